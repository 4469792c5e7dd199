// "imagedisk" end to end: the staged program writes raw files, disk images
// and packages onto loop devices over sparse files, and refuses the disks it
// must not touch with nothing written.
#include "tests/engine/media/diskutil/root_standin.h"
#include "tests/tools/vxdiskimager/imager_run.h"
#include "tests/tools/vxdiskimager/loop_disk.h"
#include "tests/tools/vxdiskimager/package_files.h"
#include "tools/vxdiskimager/package/package_info.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace sktest;

constexpr uint64_t kDiskSize = 16 << 20;

std::string text_of(const std::vector<uint8_t> &b) {
    return std::string(b.begin(), b.end());
}

class ImageDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        ASSERT_TRUE(dir.ok());
        disk = std::make_unique<LoopDisk>(dir.path(), "disk.img", kDiskSize);
        if (!disk->ok()) GTEST_SKIP() << "no free loop device";
    }
    std::string path(const std::string &name) const { return (dir.path() / name).string(); }
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) const {
        EXPECT_TRUE(write_whole_file(path(name), bytes));
        return path(name);
    }
    ImagerRun imagedisk(const std::string &image, std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"imagedisk", "--file", image, "--disk", disk->path()};
        args.insert(args.end(), more.begin(), more.end());
        return run_imager(args);
    }
    // Progress values in order, from the PROGRESS lines.
    static std::vector<double> progress(const ImagerRun &r) {
        std::vector<double> v;
        for (const std::string &l : r.lines("PROGRESS,")) v.push_back(std::stod(l.substr(9)));
        return v;
    }
    static void expectRisingTo100(const std::vector<double> &p) {
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front(), -1.0);
        EXPECT_EQ(p.back(), 100.0);
        for (size_t i = 2; i < p.size(); ++i) EXPECT_LE(p[i - 1], p[i]);
    }
    // The disk's first bytes are as they were made: zeros.
    bool untouched(size_t count = 1 << 20) const {
        const std::string b = disk->bytes(count);
        return b.size() == count && b.find_first_not_of('\0') == std::string::npos;
    }
    // Back to a disk of zeros (the backing file emptied and grown again).
    // The device's cache is written out and dropped first: dirty blocks of an
    // earlier mount would otherwise reach the emptied file when the disk is
    // next closed after a read-write open.
    bool zeroDisk() const {
        return run_quiet("blockdev --flushbufs " + disk->path()) == 0 &&
               truncate(disk->image().c_str(), 0) == 0 &&
               truncate(disk->image().c_str(), off_t(kDiskSize)) == 0;
    }
    std::string package(const std::vector<ZipEntry> &entries) const {
        const std::string zip = path("p" + std::to_string(serial++) + ".zip");
        EXPECT_TRUE(make_zip(zip, entries));
        return zip;
    }

    TempDir dir{"vxdi-write"};
    std::unique_ptr<LoopDisk> disk;
    mutable int serial = 0;
};

TEST_F(ImageDisk, RawFilesAreWrittenByteExact) {
    for (const size_t size : {size_t(3000001), size_t(4 << 20), size_t(1000), size_t(kDiskSize)}) {
        SCOPED_TRACE(size);
        const auto bytes = pattern_bytes(size, uint32_t(size));
        const ImagerRun r = imagedisk(file("raw.bin", bytes));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.lines("ERROR").empty()) << r.out;
        EXPECT_EQ(disk->bytes(size), text_of(bytes));
        expectRisingTo100(progress(r));
    }
}

// The path's bytes name the file: no text normalisation, no UTF-8 needed,
// and (as root) no link followed.
TEST_F(ImageDisk, ImagePathsAreTakenAsTheyAre) {
    const auto bytes = pattern_bytes(4096, 11);
    const std::string nfd = file("cafe\xcc\x81.bin", bytes);
    const std::string binary = file("\xff\xfe.bin", bytes);
    ASSERT_EQ(symlink(dir.path().c_str(), path("link").c_str()), 0);
    const std::string linked = path("link") + "/\xff\xfe.bin";
    ASSERT_EQ(symlink(binary.c_str(), path("direct").c_str()), 0);
    struct Case {
        std::string image;
        bool written;
    };
    for (const Case &c :
         {Case{nfd, true}, Case{binary, true}, Case{linked, false}, Case{path("direct"), false}}) {
        SCOPED_TRACE(c.image);
        ASSERT_TRUE(zeroDisk());
        const ImagerRun r = imagedisk(c.image);
        if (c.written) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(disk->bytes(bytes.size()), text_of(bytes));
        } else {
            EXPECT_EQ(r.out, "ERROR,-1,Failed to open file.\n");
            EXPECT_TRUE(untouched());
        }
    }
}

TEST_F(ImageDisk, DiskImagesAreWrittenDecoded) {
    if (run_quiet("command -v qemu-img") != 0) GTEST_SKIP() << "qemu-img is not installed";
    // 6 MiB: pattern, a run of zeros, pattern.
    std::vector<uint8_t> raw = pattern_bytes(6 << 20, 9);
    std::fill(raw.begin() + (2 << 20), raw.begin() + (3 << 20), 0);
    const std::string source = file("source.raw", raw);
    const std::string udif = path("image.dmg"), vmdk = path("image.vmdk");
    ASSERT_EQ(run({"python3", std::string(SKARVEL_FIXTURES_DIR) + "/udif/make_udif.py", source,
                   udif, R"([[["zlib",4096],["zero",2048]],[["bzip2",2048],["raw",4096]]])"}),
              0);
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o",
                   "subformat=monolithicSparse", source, vmdk}),
              0);
    for (const std::string &image : {udif, vmdk}) {
        SCOPED_TRACE(image);
        ASSERT_TRUE(zeroDisk());
        const ImagerRun r = imagedisk(image);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(disk->bytes(raw.size()), text_of(raw));
        expectRisingTo100(progress(r));
    }
}

TEST_F(ImageDisk, PackageIsWrittenThenReadBack) {
    const auto img = pattern_bytes(5 << 20 | 777, 3);  // no multiple of the chunk size
    const std::string zip = path("made.zip");
    const ImagerRun made =
        run_imager({"makefile", "--img", file("img", img), "--output", zip}, 120);
    ASSERT_EQ(made.status, 0) << made.out;
    const ImagerRun r = imagedisk(zip);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(disk->bytes(img.size()), text_of(img));
    const std::vector<double> p = progress(r);
    expectRisingTo100(p);
    // Writing runs to 50, reading back from 50 to 100.
    const auto half = std::find(p.begin(), p.end(), 50.0);
    ASSERT_NE(half, p.end());
    EXPECT_GT(std::count_if(p.begin() + 1, half, [](double v) { return v > 0 && v < 50; }), 0);
    EXPECT_GT(std::count_if(half, p.end(), [](double v) { return v > 50 && v < 100; }), 0);
}

TEST_F(ImageDisk, PackageOutcomes) {
    const auto img = pattern_bytes(700000, 5);
    const std::string imgPath = file("img", img);
    const std::string md5 = md5_of(imgPath);
    std::string upper = md5;
    for (char &c : upper) c = char(toupper(c));
    auto info = [&](const std::string &size, const std::string &digest,
                    const std::string &more = "") {
        const std::string p = path("info" + std::to_string(serial++) + ".xml");
        EXPECT_TRUE(write_text(p, "<info><img><uncompressed_size>" + size +
                                      "</uncompressed_size><uncompressed_md5>" + digest +
                                      "</uncompressed_md5></img>" + more + "</info>"));
        return p;
    };
    const std::string size = std::to_string(img.size());
    struct Case {
        const char *name;
        std::vector<ZipEntry> entries;
        std::string last;  // the last line
        bool written;
    };
    const std::vector<Case> cases = {
        {"names in capitals",
         {{"INFO.XML", info(size, md5)}, {"IMG", imgPath}},
         "PROGRESS,100.0",
         true},
        {"no description: one phase", {{"img", imgPath}}, "PROGRESS,100.0", true},
        {"wrong digest",
         {{"info.xml", info(size, std::string(32, '0'))}, {"img", imgPath}},
         "ERROR,-1,MD5 for written data does not match.",
         true},
        {"upper-case digest",
         {{"info.xml", info(size, upper)}, {"img", imgPath}},
         "ERROR,-1,MD5 for written data does not match.",
         true},
        {"wrong size",
         {{"info.xml", info("700001", md5)}, {"img", imgPath}},
         "ERROR,-1,Bytes written doesn't match required size.",
         true},
        {"size that is no number",
         {{"info.xml", info("big", md5)}, {"img", imgPath}},
         "ERROR,Unknown exception thrown.",
         false},
        // An image without a partition map cannot be configured: the
        // write is no success then.
        {"configuration asked for",
         {{"info.xml", info(size, md5, "<configskwf>true</configskwf>")}, {"img", imgPath}},
         "ERROR,-1,Invalid GPT.",
         true},
        {"description alone",
         {{"info.xml", info(size, md5)}},
         "ERROR,-1,Nothing done from zip file.",
         false},
        {"image longer than the disk",
         {{"info.xml", info(std::to_string(kDiskSize + 1), md5)}, {"img", imgPath}},
         "ERROR,-1,The image is larger than the disk.",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zeroDisk());
        const ImagerRun r = imagedisk(package(c.entries));
        EXPECT_EQ(r.lastLine(), c.last) << r.out;
        EXPECT_EQ(r.status, c.last.rfind("ERROR", 0) == 0 ? 1 : 0);
        if (c.written)
            EXPECT_EQ(disk->bytes(img.size()), text_of(img));
        else
            EXPECT_TRUE(untouched());
    }
}

// The loop device's size follows its backing file once asked to: a disk of
// no blocks is claimed (its size is 0) but cannot be opened as a raw disk.
bool resize_disk(const LoopDisk &d, uint64_t bytes) {
    return truncate(d.image().c_str(), off_t(bytes)) == 0 &&
           run_quiet("losetup -c " + d.path()) == 0;
}

// A package's disk is opened in three tries one second apart; a raw file's
// in one. The stream's message ends the failure.
TEST_F(ImageDisk, DiskThatCannotBeOpenedIsTriedThreeTimes) {
    using Clock = std::chrono::steady_clock;
    // Empty, so that a disk of size 0 does not refuse it before the open.
    const std::string empty = path("img");
    ASSERT_TRUE(std::ofstream(empty).good());
    struct Case {
        const char *name;
        bool raw;
        int usableAfterMs;  // -1: never
        size_t failedOpens;  // each leaves the raw disk's log line
        std::string error;   // "" for success
        double minSeconds;  // the sleeps between tries
    };
    const Case cases[] = {
        {"no blocks throughout", false, -1, 3, "ERROR,-1,Failed to open disk: Invalid argument",
         2.0},
        {"blocks before the third try", false, 1500, 2, "", 2.0},
        {"raw file, no blocks throughout", true, -1, 1, "ERROR,-1,Failed to open disk.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(resize_disk(*disk, 0));
        const std::string source = c.raw ? empty : package({{"img", empty}});
        std::thread grow;
        if (c.usableAfterMs >= 0)
            grow = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.usableAfterMs));
                resize_disk(*disk, kDiskSize);
            });
        const auto started = Clock::now();
        const ImagerRun r = imagedisk(source);
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        if (grow.joinable()) grow.join();
        size_t failed = 0;
        for (size_t at = 0; (at = r.out.find("Failed to get drive block counts", at)) !=
                            std::string::npos;
             ++at)
            ++failed;
        EXPECT_EQ(failed, c.failedOpens) << r.out;
        const std::vector<std::string> errors = r.lines("ERROR,");
        EXPECT_EQ(errors.empty() ? "" : errors.back(), c.error) << r.out;
        EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
        EXPECT_GE(took, c.minSeconds);
        ASSERT_TRUE(resize_disk(*disk, kDiskSize));
    }
}

TEST_F(ImageDisk, DamagedImageEntryFails) {
    const auto img = pattern_bytes(300000, 8);
    const std::string zip = package({{"img", file("img", img), true}});
    std::string bytes = read_file(zip);
    bytes[30 + 3 + 200000] ^= 0x5A;
    ASSERT_TRUE(write_whole_file(zip, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    const ImagerRun r = imagedisk(zip);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lastLine(), "ERROR,-105,Can't read file.") << r.out;
}

TEST_F(ImageDisk, PackageScripts) {
    const std::string marker = path("ran");
    const std::string pre = path("pre.sh"), post = path("post.sh"), bad = path("bad.sh");
    ASSERT_TRUE(write_text(pre, "#!/bin/sh\necho \"pre $1\" >> '" + marker + "'\n", 0600));
    ASSERT_TRUE(write_text(post, "#!/bin/sh\necho \"post $1\" >> '" + marker + "'\n", 0600));
    ASSERT_TRUE(write_text(bad, "#!/bin/sh\necho 'no good'\nexit 3\n", 0600));
    const std::string img = file("img", pattern_bytes(100000, 4));

    // Refused without --allow-scripts: nothing runs, nothing is written.
    const ImagerRun refused = imagedisk(package({{"pre", pre}, {"img", img}}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "ERROR,-1,Package scripts are not allowed.\n");
    EXPECT_TRUE(untouched());
    EXPECT_EQ(read_file(marker), "");

    const ImagerRun failed = imagedisk(package({{"pre", bad}, {"img", img}}), {"--allow-scripts"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.lastLine(), "ERROR,-1,Script failed (3): no good");
    EXPECT_TRUE(untouched());

    // Both scripts run, with the disk path; the disk itself is never opened.
    const ImagerRun both = imagedisk(package({{"post", post}, {"pre", pre}}), {"--allow-scripts"});
    EXPECT_EQ(both.status, 0) << both.out;
    EXPECT_EQ(read_file(marker), "pre " + disk->path() + "\npost " + disk->path() + "\n");
    EXPECT_TRUE(untouched());
}

// Run as root for another user, the image is opened with that user's rights.
TEST_F(ImageDisk, ImageTheUserCannotReadIsNotWritten) {
    const std::string image = file("secret.bin", pattern_bytes(8192, 12));
    ASSERT_EQ(chmod(image.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const ImagerRun asUser = run_imager({"imagedisk", "--file", image, "--disk", disk->path()}, 60,
                                        {"SUDO_UID=65534", "SUDO_GID=65534"});
    EXPECT_EQ(asUser.out, "ERROR,-1,Failed to open file.\n");
    EXPECT_TRUE(untouched());
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    const ImagerRun readable = run_imager({"imagedisk", "--file", image, "--disk", disk->path()},
                                          60, {"SUDO_UID=65534", "SUDO_GID=65534"});
    EXPECT_EQ(readable.status, 0) << readable.out;
}

// A failure to make the scripts' private folder ends the command as an
// exception whose text ends in a line feed: an empty line follows.
TEST_F(ImageDisk, ScriptFolderThatCannotBeMadeIsReported) {
    ASSERT_TRUE(write_text(path("pre.sh"), "#!/bin/sh\nexit 0\n"));
    const std::string zip = package({{"pre", path("pre.sh")}});
    const ImagerRun r =
        run_imager({"imagedisk", "--file", zip, "--disk", disk->path(), "--allow-scripts"}, 60,
                   {"TMPDIR=" + path("no-such-folder")});
    EXPECT_EQ(r.status, 1);
    const std::string tail =
        "ERROR,Exception thrown: mkdtemp failed: No such file or directory\n\n\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST_F(ImageDisk, RefusalsWriteNothing) {
    const std::string mnt = path("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    ASSERT_EQ(run_quiet("mkfs.ext4 -q -F " + disk->path()), 0);
    const auto img = pattern_bytes(64 << 10, 6);
    const std::string raw = file("raw.bin", img);
    {
        Mount volume(disk->path(), mnt);
        ASSERT_TRUE(volume.ok());
        // ext4 leaves its first 1024 bytes alone: the image would begin there.
        ASSERT_TRUE(untouched(1024));
        const ImagerRun onWorkspace = imagedisk(raw, {"--workspace", mnt + "/Workspace"});
        EXPECT_EQ(onWorkspace.lastLine(), "ERROR,-1,Failed to claim disk.") << onWorkspace.out;
        EXPECT_NE(onWorkspace.out.find("workspace"), std::string::npos);

        const std::string held = mnt + "/held";
        const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const ImagerRun busy = imagedisk(raw);
        ::close(fd);
        EXPECT_EQ(busy.lastLine(), "ERROR,-1,Failed to claim disk.") << busy.out;
        EXPECT_EQ(busy.status, 1);
        EXPECT_NE(run_output("findmnt -n -o TARGET " + disk->path()).find(mnt), std::string::npos)
            << "still mounted";
        EXPECT_TRUE(untouched(1024));
    }
    // A volume unmounted a moment ago can keep its disk busy for long on a
    // loaded machine (a copy of the mount in another namespace): the last
    // refusal gets a fresh disk of its own.
    disk = std::make_unique<LoopDisk>(dir.path(), "fresh.img", kDiskSize);
    if (!disk->ok()) GTEST_SKIP() << "no free loop device for the last case";
    const ImagerRun tooLong = imagedisk(file("long.bin", pattern_bytes(kDiskSize + 512, 2)));
    EXPECT_EQ(tooLong.lastLine(), "ERROR,-1,The image is larger than the disk.") << tooLong.out;
    EXPECT_TRUE(untouched(kDiskSize));
}

// A link in a folder anyone can write (/dev/shm) flips between this test's
// disk and the disk that holds "/" while the imager runs. The disk of "/" is
// a stand-in loop device in a private mount namespace: whatever the timing,
// the stand-in never gets a byte.
TEST_F(ImageDisk, LinkFlippedToTheRootDiskNeverGetsWritten) {
    LoopDisk standIn(dir.path(), "standin.img", kDiskSize);
    if (!standIn.ok()) GTEST_SKIP() << "no free loop device";
    const std::string image = file("raw.bin", pattern_bytes(64 << 10, 21));
    const std::string scratch = disk->path();
    const std::string link = "/dev/shm/skarvel-imager-race-" + std::to_string(getpid());
    const std::string flip = link + ".next";
    const StandIn run = run_with_root_standin(
        standIn.path(),
        [&](const std::string &root) {
            std::atomic<bool> stop{false};
            if (symlink(scratch.c_str(), link.c_str()) != 0) return false;
            std::thread flipper([&] {
                for (bool toRoot = true; !stop; toRoot = !toRoot) {
                    unlink(flip.c_str());
                    if (symlink((toRoot ? root : scratch).c_str(), flip.c_str()) == 0)
                        rename(flip.c_str(), link.c_str());
                    usleep(20);
                }
            });
            int written = 0;
            for (int i = 0; i < 200; ++i) {
                const ImagerRun r = run_imager({"imagedisk", "--file", image, "--disk", link}, 60);
                if (r.status == 0) ++written;
            }
            stop = true;
            flipper.join();
            unlink(link.c_str());
            unlink(flip.c_str());
            fprintf(stderr, "%d of 200 runs wrote the scratch disk\n", written);
            return true;
        },
        600);
    if (run == StandIn::kUnavailable)
        GTEST_SKIP() << "no private mount namespace or no device node for \"/\"";
    EXPECT_EQ(run, StandIn::kPassed);
    const std::string standInBytes = read_file(standIn.image());
    EXPECT_EQ(standInBytes.find_first_not_of('\0'), std::string::npos)
        << "the stand-in of \"/\" was written";
}

}  // namespace
