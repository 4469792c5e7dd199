// Building packages with makefile's code and reading them, also ones that
// another zip writer made, with the imager's reader.
#include "engine/foundation/globals/be_globals.h"
#include "tests/tools/vxdiskimager/package_files.h"
#include "tools/vxdiskimager/package/make_package.h"
#include "tools/vxdiskimager/package/md5.h"
#include "tools/vxdiskimager/package/package_info.h"
#include "tools/vxdiskimager/package/package_script.h"
#include "tools/vxdiskimager/package/zip_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

namespace {

using namespace sktest;

// Takes packages through a full round trip: makePackage writes archives from files in a temporary
// folder, and UnzipFile, PackageInfo and the script functions read them back. gtest builds a new
// fixture for each test, so names such as p.zip can be reused between tests, while cases looping
// inside one test share the folder. Archives that need odd names, uncompressed entries or damage
// are built with make_zip instead. PackageAsUser adds a change of user, which has to be undone
// after the test because it lives in the process environment.
class Package : public ::testing::Test {
  protected:
    // A failed assertion here keeps gtest from running the test body, so no test works with a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string path(const std::string &name) const { return (dir.path() / name).string(); }
    // Accepts a null error, so it can be streamed into a failed expectation even when the call
    // reported nothing.
    std::string message(const std::shared_ptr<VX::Error> &e) const {
        return e ? std::string(e->message().c_str()) : std::string("(no error)");
    }
    TempDir dir{"vxdi-pkg"};
};

TEST_F(Package, MakefileWritesTheEntriesInOrder) {
    ASSERT_TRUE(write_text(path("pre.sh"), "#!/bin/sh\necho pre\n"));
    ASSERT_TRUE(write_text(path("post.sh"), "#!/bin/sh\necho post\n"));
    ASSERT_TRUE(write_whole_file(path("img"), pattern_bytes(300000)));
    struct Case {
        const char *name;
        bool pre, post, img, configure;
        std::vector<std::string> entries;
    };
    // The entry lists are in archive order, which zip_names must match exactly. info.xml comes
    // before the image it describes and exists only together with one, so the last case asks for
    // configuration and still gets just post.
    const std::vector<Case> cases = {
        {"all", true, true, true, false, {"pre", "post", "info.xml", "img"}},
        {"pre alone", true, false, false, false, {"pre"}},
        {"img and configuration", false, false, true, true, {"info.xml", "img"}},
        {"configuration without img has no effect", false, true, false, true, {"post"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VX::PackageRequest request;
        // Every case writes to the same path, so a package has to replace the one before it: after
        // "all" has left four entries, "pre alone" must show exactly one.
        request.output = path("out.zip");
        if (c.pre) request.pre = path("pre.sh");
        if (c.post) request.post = path("post.sh");
        if (c.img) request.img = path("img");
        request.configure = c.configure;
        std::shared_ptr<VX::Error> error;
        ASSERT_TRUE(VX::makePackage(request, &error)) << message(error);
        EXPECT_EQ(zip_names(request.output), c.entries);
        if (c.pre) {
            EXPECT_EQ(zip_entry(request.output, "pre"), read_file(path("pre.sh")));
        }
        if (c.img) {
            EXPECT_EQ(zip_entry(request.output, "img"), read_file(path("img")));
            const std::string xml = zip_entry(request.output, "info.xml");
            // The expected text is built from the known length and a digest taken with md5_of from
            // the source file, then compared whole with the entry.
            VX::PackageInfo expected;
            expected.size = 300000;
            expected.md5 = md5_of(path("img"));
            expected.configure = c.configure;
            EXPECT_EQ(xml, expected.print());
        }
        // Every entry deflated.
        const std::string listing = run_output("unzip -v '" + request.output + "'");
        // unzip -v names the method of each entry and prints "Stored" for one that is not
        // compressed.
        EXPECT_EQ(listing.find("Stored"), std::string::npos) << listing;
    }
}

TEST_F(Package, MakefileFailures) {
    ASSERT_TRUE(write_text(path("empty"), ""));
    struct Case {
        const char *name;
        std::optional<std::string> pre, img;
        std::string output;
        std::string error;
        bool packageLeft;
    };
    // An empty image is noticed only after the package file has been created, so that file stays
    // behind, while a run that finds no input creates none. The third case passes an existing file
    // as pre, so its failure comes from the output folder. Each case has its own output name,
    // which keeps the check for a leftover file from seeing another case's package.
    const std::vector<Case> cases = {
        {"nothing that exists", path("missing.sh"), std::nullopt, path("a.zip"), "No files added.",
         false},
        {"empty image", std::nullopt, path("empty"), path("b.zip"), "Empty img file.", true},
        {"package folder missing", path("empty"), std::nullopt, path("no/such/c.zip"),
         "Can't open file.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VX::PackageRequest request;
        request.output = c.output;
        request.pre = c.pre;
        request.img = c.img;
        std::shared_ptr<VX::Error> error;
        EXPECT_FALSE(VX::makePackage(request, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(message(error), c.error);
        EXPECT_EQ(error->domain(), "VX::DiskImager");
        EXPECT_EQ(error->code(), -1);
        struct stat st;
        EXPECT_EQ(stat(c.output.c_str(), &st) == 0, c.packageLeft);
    }
}

TEST_F(Package, ReaderFindsNamesWhateverTheirCaseAndOrder) {
    ASSERT_TRUE(write_text(path("a"), "first"));
    ASSERT_TRUE(write_text(path("b"), "second"));
    // Both names differ in case from the ones asked for below, and the image precedes info.xml,
    // the reverse of makefile's order. The third value stores an entry uncompressed.
    ASSERT_TRUE(make_zip(path("p.zip"), {{"IMG", path("a")}, {"Info.XML", path("b"), true}}));
    VX::UnzipFile zip(path("p.zip"));
    ASSERT_TRUE(zip.isOpen());
    uint64_t size = 0;
    EXPECT_TRUE(zip.locate("img", &size));
    // The size is the entry's uncompressed length, the five bytes of "first".
    EXPECT_EQ(size, 5u);
    VX::Buffer buffer;
    EXPECT_TRUE(zip.extractToBuffer("info.xml", buffer, nullptr, 4096));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), buffer.count()), "second");
    std::shared_ptr<VX::Error> error;
    EXPECT_FALSE(zip.extractToBuffer("pre", buffer, &error, 4096));
    ASSERT_TRUE(error);
    EXPECT_EQ(message(error), "Can't locate file.");
    EXPECT_EQ(error->domain(), "VX::Zip");
    // The image exists, so it is the piece size of 0 that makes this call fail.
    EXPECT_FALSE(zip.extractToBuffer("img", buffer, nullptr, 0));
}

TEST_F(Package, NamesThatAreNoTextAreSkipped) {
    ASSERT_TRUE(write_text(path("a"), "first"));
    ASSERT_TRUE(write_text(path("b"), "second"));
    ASSERT_TRUE(make_zip(path("p.zip"), {{"zzz", path("a")}, {"img", path("b")}}));
    // The first name becomes bytes that are no UTF-8, in both places it is
    // stored.
    std::string bytes = read_file(path("p.zip"));
    // The replacement is as long as the name, so the lengths and offsets recorded in the archive
    // stay right. It does not contain "zzz", so the search moves on and the loop ends.
    for (size_t at; (at = bytes.find("zzz")) != std::string::npos;)
        bytes.replace(at, 3, "\xff\xfe\xc3");
    ASSERT_TRUE(write_whole_file(path("p.zip"), std::vector<uint8_t>(bytes.begin(), bytes.end())));
    VX::UnzipFile zip(path("p.zip"));
    ASSERT_TRUE(zip.isOpen());
    EXPECT_FALSE(zip.contains("zzz"));
    VX::Buffer buffer;
    // The unreadable name comes first in the archive, so finding the image shows that the search
    // goes on past it.
    EXPECT_TRUE(zip.extractToBuffer("IMG", buffer, nullptr, 4096));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), buffer.count()), "second");
}

TEST_F(Package, LargeEntryIsReadWholeInPieces) {
    // An info.xml of more than one 4096-byte piece.
    std::string text = "<info><!--" + std::string(10000, 'x') +
                       "--><img><uncompressed_size>77</uncompressed_size></img></info>";
    ASSERT_TRUE(write_text(path("info.xml"), text));
    ASSERT_TRUE(make_zip(path("p.zip"), {{"info.xml", path("info.xml")}}));
    VX::UnzipFile zip(path("p.zip"));
    VX::Buffer buffer;
    size_t pieces = 0;
    ASSERT_TRUE(zip.extract(
        "info.xml",
        [&](const uint8_t *data, size_t count) {
            EXPECT_LE(count, 4096u);
            buffer.append(data, count);
            ++pieces;
            return true;
        },
        nullptr, 4096));
    // The text is 10072 bytes long, which gives pieces of 4096, 4096 and 1880. The size element
    // lies in the last one, behind the long comment, so parsing finds 77 only if the pieces were
    // joined in order.
    EXPECT_EQ(pieces, 3u);
    const auto info =
        VX::PackageInfo::parse(reinterpret_cast<const char *>(buffer.data()), buffer.count());
    EXPECT_EQ(info.size, 77u);
}

TEST_F(Package, DamagedEntryIsAReadError) {
    ASSERT_TRUE(write_whole_file(path("img"), pattern_bytes(5000)));
    // Stored without compression, the changed byte still reads as plain data, so only the checksum
    // kept in the archive can reveal the damage.
    ASSERT_TRUE(make_zip(path("p.zip"), {{"img", path("img"), true}}));
    // Flip one byte of the stored data (it follows the 30-byte header and
    // the 3-byte name).
    std::vector<uint8_t> zip;
    {
        const std::string s = read_file(path("p.zip"));
        zip.assign(s.begin(), s.end());
    }
    // This is index 133, byte 100 of the image. XOR with 0xFF changes any value, and the headers
    // stay intact, so the archive still opens and the error appears only on reading.
    zip[30 + 3 + 100] ^= 0xFF;
    ASSERT_TRUE(write_whole_file(path("p.zip"), zip));
    VX::UnzipFile reader(path("p.zip"));
    ASSERT_TRUE(reader.isOpen());
    VX::Buffer buffer;
    std::shared_ptr<VX::Error> error;
    EXPECT_FALSE(reader.extractToBuffer("img", buffer, &error, 4096));
    ASSERT_TRUE(error);
    EXPECT_EQ(message(error), "Can't read file.");
    EXPECT_EQ(error->domain(), "VX::Zip");
}

TEST_F(Package, OnlyArchivesOpen) {
    // At 70000 bytes this file is longer than the stretch in which a zip end record can lie, which
    // is 22 bytes plus a comment of up to 65535.
    ASSERT_TRUE(write_whole_file(path("raw"), pattern_bytes(70000)));
    // These are the first two bytes of a zip signature, but the file is far shorter than an end
    // record.
    ASSERT_TRUE(write_text(path("tiny"), "PK"));
    for (const char *name : {"raw", "tiny", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(VX::UnzipFile(path(name)).isOpen());
    }
}

TEST_F(Package, ScriptsRunFromAPrivateCopy) {
    ASSERT_TRUE(write_text(path("ok.sh"), "#!/bin/sh\necho \"disk=$1\"\nexit 0\n"));
    ASSERT_TRUE(write_text(path("bad.sh"), "#!/bin/sh\necho 'went wrong, badly'\nexit 3\n"));
    ASSERT_TRUE(make_zip(path("p.zip"), {{"pre", path("ok.sh")}, {"dir/post", path("bad.sh")}}));
    VX::UnzipFile zip(path("p.zip"));
    // Kept outside the block so that the path can still be checked after the folder object is
    // gone.
    std::string folderPath;
    {
        VX::ScriptFolder folder;
        folderPath = folder.path();
        struct stat st;
        ASSERT_EQ(stat(folderPath.c_str(), &st), 0);
        // The mask drops the file type bits; what is left must give access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::string pre, post;
        ASSERT_TRUE(VX::extractToTemporaryFile(zip, "PRE", folder, &pre));
        ASSERT_TRUE(VX::extractToTemporaryFile(zip, "dir/post", folder, &post));
        // Named after the name asked for.
        EXPECT_EQ(pre.rfind(folderPath + "/PRE-", 0), 0u) << pre;
        // rfind with position 0 matches only at the start, so this is a prefix test. Of "dir/post"
        // only the last part goes into the file name, so no subfolder is needed.
        EXPECT_EQ(post.rfind(folderPath + "/post-", 0), 0u) << post;
        EXPECT_EQ(read_file(pre), read_file(path("ok.sh")));
        // The missing entry is extracted into pre, which still holds the first script's path and
        // is run below. A failed extraction must therefore leave the string as it was.
        EXPECT_FALSE(VX::extractToTemporaryFile(zip, "img", folder, &pre));

        std::shared_ptr<VX::Error> error;
        EXPECT_TRUE(VX::runPackageScript(pre, "/dev/loop99", &error));
        EXPECT_FALSE(VX::runPackageScript(post, "/dev/loop99", &error));
        ASSERT_TRUE(error);
        // The message holds the exit status and the script's output, without the newline that echo
        // adds.
        EXPECT_EQ(message(error), "Script failed (3): went wrong, badly");
        EXPECT_EQ(error->domain(), "VX::DiskImager");
        EXPECT_EQ(error->code(), -1);
        ASSERT_TRUE(write_text(path("noexec"), "no interpreter line"));
        // Here -1 stands in place of an exit status, and no output follows the colon. The error
        // object still holds the previous failure, so the call must also replace it.
        EXPECT_FALSE(VX::runPackageScript(path("noexec"), "/dev/loop99", &error));
        EXPECT_EQ(message(error), "Script failed (-1): ");
    }
    struct stat st;
    // The destructor has to remove the folder along with the two scripts extracted into it.
    EXPECT_NE(stat(folderPath.c_str(), &st), 0) << "the private folder stays behind";
}

TEST_F(Package, TrimmedOutput) {
    // Blanks, tabs and line ends go from both ends only; the line break between the two lines
    // stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\r\n\t line one\r\nline two \r\n", "line one\r\nline two"},
        {" \t\r\n", ""},
        {"", ""},
        {"x", "x"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(VX::trimOutput(in), out);
}

TEST(Md5, KnownDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(VX::md5HexDigest(in.data(), in.size()), out);
    // Pieces give the digest of the whole, and the computation starts over.
    VX::Md5 md5;
    // The lengths 16 and 27 add up to the 43 bytes of the sentence in the table, so the digest
    // must be the same.
    md5.update("The quick brown ", 16);
    md5.update("fox jumps over the lazy dog", 27);
    EXPECT_EQ(md5.hexDigest(), "9e107d9d372bb6826bd81d3542a419d6");
    // Without the restart in hexDigest, this would continue the sentence and not give the digest
    // of "abc" alone.
    md5.update("abc", 3);
    EXPECT_EQ(md5.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

// As root for another user the files are opened with that user's rights,
// and no link in their paths is followed.
class PackageAsUser : public Package {
  protected:
    // Runs even if the test was skipped or stopped at a failed assertion, so the assumed user does
    // not carry over into later tests of the process. The variables must go first, because
    // be_init_real_user works out the user from them.
    void TearDown() override {
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        be_init_real_user();
    }
};

TEST_F(PackageAsUser, FilesTheUserCannotReadOrReachesThroughALinkAreRefused) {
    if (!have_root()) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(write_whole_file(path("secret"), pattern_bytes(4096)));
    ASSERT_EQ(chmod(path("secret").c_str(), 0600), 0);
    ASSERT_TRUE(write_whole_file(path("open"), pattern_bytes(4096)));
    ASSERT_EQ(chmod(path("open").c_str(), 0644), 0);
    // The other user must be able to create out.zip here; otherwise the case that should succeed
    // would fail because of the folder.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // The link leads back to the same folder, so link/open is the very file that the first case
    // reads. Its refusal can come only from the link in the path.
    ASSERT_EQ(symlink(dir.path().c_str(), path("link").c_str()), 0);

    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    // Must follow both setenv calls to take effect. The assertion after it makes sure the switch
    // worked before any refusal is tested.
    be_init_real_user();
    ASSERT_EQ(be_real_uid(), 65534u);
    struct Case {
        const char *name;
        std::string img;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"readable by the user", path("open"), true},
        {"root's own file", path("secret"), false},
        {"through a link", path("link") + "/open", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VX::PackageRequest request;
        request.output = path("out.zip");
        request.img = c.img;
        std::shared_ptr<VX::Error> error;
        EXPECT_EQ(VX::makePackage(request, &error), c.ok) << message(error);
        if (!c.ok) {
            EXPECT_EQ(message(error), "Can't open img file.");
        } else {
            struct stat st;
            ASSERT_EQ(stat(request.output.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u) << "the package is the user's";
        }
    }
}

}  // namespace
