/*
 * Builds small application bundles in temporary folders, each with a bill of resources to install
 * and remove, and checks what the installer does with them. A test fills in a Bill, makeBundle
 * turns it into XML and has plistutil convert it to BOM.plist, and the installer loaded from that
 * bundle is pointed at an install root inside the same temporary folder. The root has to be set
 * before install(), or the targets would be paths on the real system. Results are judged by file
 * contents, owners, modes and snapshots, and by the error's code and failing path. Some checks
 * need root and are skipped or relaxed for other users.
 */
#include "tools/vxbackup/installer/trusted_installer.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/globals/be_globals.h"
#include "fslib/queue/queue.h"
#include "tests/support/bounded_run.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;

bool asRoot() {
    return geteuid() == 0;
}

// Creates missing parent folders and replaces existing contents. The temporary stream is closed at
// the end of its statement, so the file is complete when the function returns. Taking a
// std::string lets callers write binary bytes of a given length.
void writeFile(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// One entry of the bill's install list. With a `from` it asks for a copy, without one for a
// folder. xmlOf leaves out an empty `from` but writes an empty `to` as an empty string. Negative
// ids become empty names, and a negative mask becomes 755.
struct Resource {
    std::string from, to;  // empty: absent
    int uid = -1, gid = -1, mask = -1;
};
// One entry of the uninstall list. The flag marks an item that a forced clean install must leave
// in place.
struct Removal {
    std::string path;
    bool ignoreForcedClean = false;
};
// The tests fill this by position, as in {false, "", {...}, {...}}, so the order of the fields
// matters: moving one would change or break the case tables.
struct Bill {
    bool forceClean = false;
    std::string defaultLocation;
    std::vector<Resource> install;
    std::vector<Removal> uninstall;
};

// The bill names owners instead of numbering them, so ids are looked up here. A negative id gives
// an empty name, and an id without an account gives a placeholder. The result is copied into a
// string because getpwuid reuses its storage on later calls.
std::string userName(int uid) {
    if (uid < 0) return "";
    struct passwd *pw = getpwuid(uid_t(uid));
    return pw ? pw->pw_name : "unknown-user";
}
std::string groupName(int gid) {
    if (gid < 0) return "";
    struct group *gr = getgrgid(gid_t(gid));
    return gr ? gr->gr_name : "unknown-group";
}

// Values go into the XML unescaped, so paths used in a Bill must not contain characters such as &
// or <. Both resource lists are written even when empty.
std::string xmlOf(const Bill &b) {
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    x << "<key>Install</key><dict><key>ForceClean</key>" << (b.forceClean ? "<true/>" : "<false/>");
    if (!b.defaultLocation.empty())
        x << "<key>DefaultLocation</key><string>" << b.defaultLocation << "</string>";
    x << "<key>Resources</key><array>";
    for (const Resource &r : b.install) {
        x << "<dict>";
        if (!r.from.empty()) x << "<key>From</key><string>" << r.from << "</string>";
        x << "<key>To</key><string>" << r.to << "</string>";
        x << "<key>User</key><string>" << userName(r.uid) << "</string>";
        x << "<key>Group</key><string>" << groupName(r.gid) << "</string>";
        // The mode is written as octal digits without a leading zero: 04750 becomes "4750" and
        // 0170000 becomes "170000". The stream is set back to decimal afterwards because the base
        // setting sticks.
        x << "<key>Mask</key><string>" << std::oct << (r.mask >= 0 ? r.mask : 0755) << std::dec
          << "</string>";
        x << "</dict>";
    }
    x << "</array></dict><key>Uninstall</key><dict><key>Resources</key><array>";
    for (const Removal &r : b.uninstall)
        x << "<dict><key>Path</key><string>" << r.path << "</string><key>IgnoreForced</key>"
          << (r.ignoreForcedClean ? "<true/>" : "<false/>") << "</dict>";
    x << "</array></dict></dict></plist>\n";
    return x.str();
}

// A bundle in the usual layout whose bill is written by plistutil.
fs::path makeBundle(const fs::path &at, const Bill &bill, bool binary = true) {
    // The payload files are written before the bill because that also creates Contents/Resources,
    // the folder plistutil writes into. The XML source stays beside the bundle, in `at`, and is
    // not part of it.
    const fs::path bundle = at / "Tool.app";
    writeFile(bundle / "Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.tool</string></dict></plist>\n");
    writeFile(bundle / "Contents/Resources/payload/A.app/Contents/MacOS/A", "binary");
    writeFile(bundle / "Contents/Resources/payload/A.app/Contents/Info.plist", "info");
    writeFile(bundle / "Contents/Resources/payload/helper", "helper");
    writeFile(at / "bom.xml", xmlOf(bill));
    const fs::path bom = bundle / "Contents/Resources/BOM.plist";
    // This expectation does not stop the function: if plistutil fails, the test is marked failed
    // but the bundle path is still returned. `binary` selects which of the two plist formats the
    // installer has to read.
    EXPECT_EQ(sktest::run({"plistutil", "-i", (at / "bom.xml").string(), "-o", bom.string(), "-f",
                           binary ? "bin" : "xml"}),
              0);
    return bundle;
}

struct Meta {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};
// Uses lstat, so a link is described itself and not the file it points to. A path that cannot be
// examined gives `exists` false and zeros, which look like root's ids, so a zero uid alone does
// not prove that the file is there.
Meta meta(const fs::path &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return {};
    return {true, st.st_uid, st.st_gid, st.st_mode};
}

// Lists path, mode and owner for everything below the root, so that two calls can be compared for
// changes. File contents and groups are not covered, and a test that cares about them has to check
// separately. Linked folders are listed but not entered. A missing root gives an empty string.
std::string snapshot(const fs::path &root) {
    std::ostringstream out;
    if (!fs::exists(root)) return "";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        Meta m = meta(it->path());
        out << it->path() << ' ' << m.mode << ' ' << m.uid << '\n';
    }
    return out.str();
}

// Gives the path that the error blames, or an empty string when there is no error or it carries no
// path. The stored value must be a std::string, since any_cast throws on another type.
std::string failingPath(const std::shared_ptr<VX::Error> &e) {
    if (!e) return "";
    const boost::any *v = e->userInfoValue(VX::failingPathKey());
    return v ? boost::any_cast<std::string>(*v) : "";
}

// One installer serves all the cases, so the root can be changed or cleared again after loading.
// Without a root the target is used as it is. Repeated slashes collapse where the two parts join
// and inside the target: "/R/" with "/Applications//A.app" gives "/R/Applications/A.app". A root
// of "/" adds nothing.
TEST(TrustedInstaller, InstallPathsBelowTheInstallRoot) {
    sktest::TempDir dir("vxinst");
    auto installer = VX::TrustedInstaller::installerWithBundle(makeBundle(dir.path(), {}).string());
    ASSERT_TRUE(installer);
    struct Case {
        std::optional<std::string> root;
        std::string target, expected;
    } cases[] = {
        {std::nullopt, "/Applications/A.app", "/Applications/A.app"},
        {"/R", "/Applications/A.app", "/R/Applications/A.app"},
        {"/R/", "/Applications//A.app", "/R/Applications/A.app"},
        {"/Volumes/R", "/Library/x", "/Volumes/R/Library/x"},
        {"/", "/Library/x", "/Library/x"},
    };
    for (const Case &c : cases) {
        installer->setInstallRoot(c.root);
        EXPECT_EQ(installer->installPathForURL(c.target), c.expected) << c.target;
    }
}

TEST(TrustedInstaller, InstallsCopiesWithOwnersAndModesAndMakesFolders) {
    // The whole scenario runs once with a binary bill and once with an XML one, and the outcome
    // must be the same.
    for (bool binary : {true, false}) {
        sktest::TempDir dir("vxinst");
        const fs::path root = dir.path() / "R";
        // Root can give files away, so ids other than its own are used and files that merely kept
        // their creator's ids would fail the check. Other users cannot do that, so the test then
        // asks for their own ids.
        const int uid = asRoot() ? 1 : int(getuid()), gid = asRoot() ? 2 : int(getgid());
        Bill bill;
        bill.install = {
            {"Contents/Resources/payload/A.app", "/Applications/A.app", uid, gid, 0755},
            {"Contents/Resources/payload/helper", "/usr/local/bin/helper", 0 + uid, gid,
             asRoot() ? 04750 : 0750},
            {"", "/Library/Made/Deep/Er", -1, -1, -1},
            {"", "/Library/Kept", -1, -1, -1},
        };
        const fs::path bundle = makeBundle(dir.path(), bill, binary);
        // Sets up what is already there: an older A.app with an extra folder inside, an older
        // helper file, and a folder that the bill also asks for.
        fs::create_directories(root / "Applications/A.app/Stale");
        fs::create_directories(root / "usr/local/bin");
        writeFile(root / "usr/local/bin/helper", "old helper");
        fs::create_directories(root / "Library/Kept");
        // 0700 is not the 0755 that the bill carries for this folder, and as root the owner
        // differs too, so an installer that reset an existing folder would be noticed below.
        chmod((root / "Library/Kept").c_str(), 0700);
        if (asRoot()) (void)!chown((root / "Library/Kept").c_str(), 65534, 65534);
        const Meta kept = meta(root / "Library/Kept");

        auto installer = VX::TrustedInstaller::installerWithBundle(bundle.string());
        ASSERT_TRUE(installer);
        installer->setInstallRoot(root.string());
        auto error = installer->install();
        ASSERT_FALSE(error) << error->message().bytes() << " " << failingPath(error);

        // Merging the new A.app into the old one would leave this folder behind, so its absence
        // shows that the whole tree was exchanged.
        EXPECT_FALSE(fs::exists(root / "Applications/A.app/Stale"))
            << "an existing copy is replaced";
        EXPECT_EQ(sktest::read_file(root / "Applications/A.app/Contents/MacOS/A"), "binary");
        EXPECT_EQ(sktest::read_file(root / "usr/local/bin/helper"), "helper");
        // Looks at the top folder, a folder inside it and a file deeper down, since the owner and
        // group in the bill apply to everything in a copied tree and not just to its top.
        for (const char *p : {"Applications/A.app", "Applications/A.app/Contents",
                              "Applications/A.app/Contents/MacOS/A", "usr/local/bin/helper"}) {
            Meta m = meta(root / p);
            EXPECT_EQ(m.uid, uid_t(uid)) << p;
            EXPECT_EQ(m.gid, gid_t(gid)) << p;
        }
        EXPECT_EQ(meta(root / "Applications/A.app").mode & 07777, 0755u);
        // The mask 07777 keeps the set-user-ID bit in the comparison. Changing the owner of an
        // executable can clear that bit on Linux, so 04750 has to hold after any change of owner.
        EXPECT_EQ(meta(root / "usr/local/bin/helper").mode & 07777, asRoot() ? 04750u : 0750u);
        EXPECT_TRUE(fs::is_directory(root / "Library/Made/Deep/Er"));
        Meta now = meta(root / "Library/Kept");
        EXPECT_EQ(now.mode, kept.mode);
        EXPECT_EQ(now.uid, kept.uid);
        EXPECT_FALSE(fs::exists(dir.path() / "Applications")) << "nothing outside the install root";
    }
}

// Both entries leave the target empty, so the default location stands in for it. The helper has to
// land at /Library/Tools/helper, the default location plus the last part of its source path. The
// first entry has no source either and must be accepted as well.
TEST(TrustedInstaller, DefaultLocationTakesTheSourceName) {
    sktest::TempDir dir("vxinst");
    const fs::path root = dir.path() / "R";
    Bill bill;
    fs::create_directories(root);
    bill.defaultLocation = "/Library/Tools";
    bill.install = {
        {"", "", -1, -1, -1},
        {"Contents/Resources/payload/helper", "", int(geteuid()), int(getegid()), 0644}};
    auto installer =
        VX::TrustedInstaller::installerWithBundle(makeBundle(dir.path(), bill).string());
    ASSERT_TRUE(installer);
    installer->setInstallRoot(root.string());
    auto error = installer->install();
    ASSERT_FALSE(error) << error->message().bytes();
    EXPECT_EQ(sktest::read_file(root / "Library/Tools/helper"), "helper");
    EXPECT_EQ(meta(root / "Library/Tools/helper").mode & 07777, 0644u);
}

TEST(TrustedInstaller, ForcedCleanInstallRemovesAllButTheKeptItems) {
    sktest::TempDir dir("vxinst");
    const fs::path root = dir.path() / "R", outside = dir.path() / "outside";
    Bill bill;
    // With this set, install() also works through the uninstall list. Only /Old/keep carries the
    // flag that spares it. /Old/missing does not exist and /Gone/x lacks even its parent folder,
    // and neither may turn into an error.
    bill.forceClean = true;
    bill.install = {{"", "/Library/New", -1, -1, -1}};
    bill.uninstall = {{"/Old/file"},    {"/Old/tree"}, {"/Old/keep", true},
                      {"/Old/missing"}, {"/Gone/x"},   {"/Old/link"}};
    writeFile(root / "Old/file", "a");
    writeFile(root / "Old/tree/sub/f", "b");
    writeFile(root / "Old/keep", "c");
    writeFile(outside / "target", "d");
    fs::create_symlink(outside / "target", root / "Old/link");
    auto installer =
        VX::TrustedInstaller::installerWithBundle(makeBundle(dir.path(), bill).string());
    ASSERT_TRUE(installer);
    installer->setInstallRoot(root.string());
    auto error = installer->install();
    ASSERT_FALSE(error) << error->message().bytes() << " " << failingPath(error);
    EXPECT_FALSE(fs::exists(root / "Old/file"));
    EXPECT_FALSE(fs::exists(root / "Old/tree"));
    // is_symlink looks at the link itself. fs::exists would follow it and report false for a link
    // left dangling, hiding a case where the target was deleted instead of the link.
    EXPECT_FALSE(fs::is_symlink(root / "Old/link"));
    EXPECT_TRUE(fs::exists(root / "Old/keep"));
    EXPECT_EQ(sktest::read_file(outside / "target"), "d")
        << "a link is removed, not what it points to";
    EXPECT_TRUE(fs::is_directory(root / "Library/New"));
}

// Each case damages a bill that has just been loaded successfully, so the refusal can only come
// from what `prepare` did. Refusal here means a null installer, not an error from install().
TEST(TrustedInstaller, NoInstallerWithoutAReadableBill) {
    sktest::TempDir dir("vxinst");
    const fs::path bundle = makeBundle(dir.path(), {});
    const fs::path bom = bundle / "Contents/Resources/BOM.plist";
    struct Case {
        const char *what;
        std::function<void()> prepare;
    } cases[] = {
        {"no bill", [&] { fs::remove(bom); }},
        {"a linked bill",
         [&] {
             // The link leads to a perfectly valid bill, so being a link is the only reason left
             // to refuse it.
             fs::rename(bom, dir.path() / "real.plist");
             fs::create_symlink(dir.path() / "real.plist", bom);
         }},
        {"not a property list", [&] { writeFile(bom, "not a plist"); }},
        {"an empty file", [&] { writeFile(bom, ""); }},
        {"a truncated binary list",
         [&] { writeFile(bom, std::string("bplist00\xd1\x01\x02", 11)); }},
        {"a folder",
         [&] {
             // Replaces the bill with a folder of the same name: the path still exists but cannot
             // be read as a file.
             fs::remove(bom);
             fs::create_directory(bom);
         }},
    };
    for (const Case &c : cases) {
        // remove_all is needed because the previous case may have left a file, a link or a folder
        // here, and copy_file below throws if its destination already exists.
        fs::remove_all(bom);
        fs::remove_all(dir.path() / "real.plist");
        writeFile(dir.path() / "real.plist", xmlOf({}));
        fs::copy_file(dir.path() / "real.plist", bom);
        ASSERT_TRUE(VX::TrustedInstaller::installerWithBundle(bundle.string()));
        fs::remove_all(dir.path() / "real.plist");
        c.prepare();
        EXPECT_FALSE(VX::TrustedInstaller::installerWithBundle(bundle.string())) << c.what;
    }
}

// Bills made to crash the parser, a copy or the release: refused, or read and
// released, within the limits.
TEST(TrustedInstaller, HostileBillsAreRefusedOrReadAndReleased) {
    // No bundle is built here: create() takes the path of the bill and the folder directly, so the
    // bytes of each hostile list reach the parser unchanged, without passing through plistutil.
    sktest::TempDir dir("vxinst-hostile");
    const fs::path bom = dir.path() / "BOM.plist";
    for (const sktest::HostilePlist &c : sktest::hostile_plists()) {
        SCOPED_TRACE(c.name);
        writeFile(bom, c.bytes);
        // The installer is released inside the measured function, so time, memory or a crash in
        // the release counts against the limits as well. The function returns whether the bill was
        // readable exactly when the case says it should be.
        const sktest::BoundedRun r = sktest::run_bounded([&] {
            auto installer = VX::TrustedInstaller::create(bom.string(), dir.path().string());
            const bool read = installer != nullptr;
            installer.reset();
            return read == c.readable;
        });
        // A crash shows up as a run that did not exit by itself, and the signal number is printed
        // to help find the cause.
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_LT(r.seconds, sktest::kBoundedSeconds);
        EXPECT_LT(r.grown_kb, sktest::kBoundedKb);
    }
}

// These bills are well formed, so loading succeeds and only install() refuses them, with EINVAL.
// The first case puts a valid folder before the bad target: finding the root still empty proves
// that all entries are checked before the first one is carried out. In the last case 0170000 lies
// outside 07777, the permission and set-id bits.
TEST(TrustedInstaller, BadBillsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char *what;
        Bill bill;
    } cases[] = {
        {"a .. target",
         {false,
          "",
          {{"", "/Library/New", -1, -1, -1}, {"", "/Library/../../escape", -1, -1, -1}},
          {}}},
        {"a relative target", {false, "", {{"", "Library/rel", -1, -1, -1}}, {}}},
        {"a .. source", {false, "", {{"../../etc/passwd", "/etc/passwd", 0, 0, 0644}}, {}}},
        {"a .. default location", {false, "/Library/../..", {{"", "", -1, -1, -1}}, {}}},
        {"a .. removal", {true, "", {}, {{"/../../victim"}}}},
        {"a mode beyond the permission bits",
         {false, "", {{"Contents/Info.plist", "/x", 0, 0, 0170000}}, {}}},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("vxinst");
        const fs::path root = dir.path() / "R";
        fs::create_directories(root);
        writeFile(dir.path() / "victim", "v");
        auto installer =
            VX::TrustedInstaller::installerWithBundle(makeBundle(dir.path(), c.bill).string());
        ASSERT_TRUE(installer) << c.what;
        installer->setInstallRoot(root.string());
        auto error = installer->install();
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), EINVAL) << c.what;
        EXPECT_TRUE(fs::is_empty(root)) << c.what;
        EXPECT_TRUE(fs::exists(dir.path() / "victim")) << c.what;
    }
}

// The bundle is changed between loading and install(), so the installer has to notice that the
// path no longer leads to the file it saw when loading. The error must name the source path, and
// the target must not appear.
TEST(TrustedInstaller, ASourceSwappedAfterLoadingIsRejected) {
    struct Case {
        const char *what;
        bool link;
    } cases[] = {{"replaced by a link", true}, {"replaced by another file", false}};
    for (const Case &c : cases) {
        sktest::TempDir dir("vxinst");
        const fs::path root = dir.path() / "R";
        fs::create_directories(root / "bin");
        Bill bill;
        bill.install = {{"Contents/Resources/payload/helper", "/bin/helper", int(geteuid()),
                         int(getegid()), 0755}};
        const fs::path bundle = makeBundle(dir.path(), bill);
        auto installer = VX::TrustedInstaller::installerWithBundle(bundle.string());
        ASSERT_TRUE(installer);
        installer->setInstallRoot(root.string());
        const fs::path helper = bundle / "Contents/Resources/payload/helper";
        writeFile(dir.path() / "other", "other");
        // Both ways put a different file at the same path. The link needs the old name removed
        // first, since create_symlink fails on an existing path. The rename replaces the helper in
        // one step with another regular file; rewriting the helper in place would have kept the
        // same file and tested something else.
        if (c.link) {
            fs::remove(helper);
            fs::create_symlink(dir.path() / "other", helper);
        } else {
            fs::rename(dir.path() / "other", helper);
        }
        auto error = installer->install();
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), 1) << c.what;
        EXPECT_EQ(failingPath(error), helper.string()) << c.what;
        EXPECT_FALSE(fs::exists(root / "bin/helper")) << c.what;
    }
}

// When run as root, the bill and all sources, including files deep inside a source folder, must
// belong to root and not be writable by others. One item is spoiled per case, and install() must
// answer EPERM and name exactly that item.
TEST(TrustedInstaller, AsRootOnlyRootsBillAndSourcesAreInstalled) {
    if (!asRoot()) GTEST_SKIP() << "owners matter as root";
    struct Case {
        const char *what;
        std::string changed;  // relative to the bundle
        bool chownNobody;     // else group-writable
    } cases[] = {
        {"a bill that nobody owns", "Contents/Resources/BOM.plist", true},
        {"a group-writable bill", "Contents/Resources/BOM.plist", false},
        {"a source that nobody owns", "Contents/Resources/payload/helper", true},
        {"a file inside a source folder", "Contents/Resources/payload/A.app/Contents/MacOS/A",
         true},
        {"a world-writable folder inside a source", "Contents/Resources/payload/A.app/Contents",
         false},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("vxinst");
        const fs::path root = dir.path() / "R";
        fs::create_directories(root / "bin");
        fs::create_directories(root / "Applications");
        Bill bill;
        // The valid folder entry comes first on purpose: if sources were checked one at a time
        // during the installation, /Library/Made would already exist when the bad one was found.
        bill.install = {{"", "/Library/Made", -1, -1, -1},
                        {"Contents/Resources/payload/A.app", "/Applications/A.app", 0, 0, 0755},
                        {"Contents/Resources/payload/helper", "/bin/helper", 0, 0, 04755}};
        const fs::path bundle = makeBundle(dir.path(), bill);
        const fs::path changed = bundle / c.changed;
        // The write-permission cases keep root as owner and only widen the mode, to 0777 for a
        // folder and 0664 for a file, so ownership and mode are tested apart from each other.
        if (c.chownNobody)
            ASSERT_EQ(chown(changed.c_str(), 65534, 65534), 0);
        else
            ASSERT_EQ(chmod(changed.c_str(), fs::is_directory(changed) ? 0777 : 0664), 0);
        auto installer = VX::TrustedInstaller::installerWithBundle(bundle.string());
        ASSERT_TRUE(installer) << c.what;
        installer->setInstallRoot(root.string());
        // The root already holds bin and Applications, so checking for an empty folder would not
        // work; the listing before and after is compared instead.
        const std::string before = snapshot(root);
        auto error = installer->install();
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), EPERM) << c.what;
        EXPECT_EQ(failingPath(error), changed.string()) << c.what;
        EXPECT_EQ(snapshot(root), before) << c.what << ": nothing installed";
    }
}

// A link planted inside the install root leads to a folder outside it. Copying, making folders and
// removing must all stop at such a link when it is a parent of the target, and nothing outside may
// change. When the link is the target itself, it is replaced.
TEST(TrustedInstaller, AFolderSwappedForALinkIsNotWrittenThrough) {
    struct Case {
        const char *what;
        std::string link;  // below the install root, to the outside folder
        Bill bill;
    } cases[] = {
        {"copy into a linked folder",
         "Applications",
         {false,
          "",
          {{"Contents/Resources/payload/A.app", "/Applications/A.app", int(geteuid()),
            int(getegid()), 0755}},
          {}}},
        {"copy onto a link",
         "bin/helper",
         {false,
          "",
          {{"Contents/Resources/payload/helper", "/bin/helper", int(geteuid()), int(getegid()),
            04755}},
          {}}},
        {"folders below a linked folder",
         "Library",
         {false, "", {{"", "/Library/Made/Deep", -1, -1, -1}}, {}}},
        {"removal below a linked folder", "Old", {true, "", {}, {{"/Old/victim"}}}},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("vxinst");
        const fs::path root = dir.path() / "R", outside = dir.path() / "outside";
        fs::create_directories(root / "bin");
        writeFile(outside / "victim", "v");
        writeFile(outside / "helper", "h");
        fs::create_directories((root / c.link).parent_path());
        // Here the last part of the target is the link and it leads to a file. In the other cases
        // a folder on the way to the target is the link.
        if (c.link == "bin/helper")
            fs::create_symlink(outside / "helper", root / c.link);
        else
            fs::create_directory_symlink(outside, root / c.link);
        const std::string before = snapshot(outside);
        auto installer =
            VX::TrustedInstaller::installerWithBundle(makeBundle(dir.path(), c.bill).string());
        ASSERT_TRUE(installer) << c.what;
        installer->setInstallRoot(root.string());
        auto error = installer->install();
        EXPECT_EQ(snapshot(outside), before) << c.what;
        // The snapshot does not cover contents, so the outside file is read too. Writing through
        // the link would have turned "h" into "helper", and setting the mode through it would have
        // shown up as 04755 in the snapshot.
        EXPECT_EQ(sktest::read_file(outside / "helper"), "h") << c.what;
        if (c.link == "bin/helper") {
            // The link itself is replaced by the copy.
            EXPECT_FALSE(error) << c.what;
            EXPECT_FALSE(fs::is_symlink(root / c.link)) << c.what;
        } else {
            EXPECT_TRUE(error) << c.what;
        }
    }
}

// The bundle lies below a folder that only root may enter. With SUDO_UID naming user 65534 it must
// not load even though the process runs as root, and without it the same bundle loads. So the
// reading is done with the rights of the user on whose behalf root acts.
TEST(TrustedInstaller, AsRootForAUserTheBundleIsReadAsThatUser) {
    if (!asRoot()) GTEST_SKIP() << "needs root acting for another user";
    sktest::TempDir dir("vxinst");
    const fs::path bundle = makeBundle(dir.path() / "private", {});
    chmod((dir.path() / "private").c_str(), 0700);
    struct Case {
        const char *sudoUid;
        bool readable;
    } cases[] = {{"65534", false}, {nullptr, true}};
    for (const Case &c : cases) {
        if (c.sudoUid) {
            setenv("SUDO_UID", c.sudoUid, 1);
            setenv("SUDO_GID", c.sudoUid, 1);
        } else {
            unsetenv("SUDO_UID");
            unsetenv("SUDO_GID");
        }
        // Cleared so that a value inherited from the environment of the test run cannot name yet
        // another user.
        unsetenv("PKEXEC_UID");
        // Called after each change to the variables, so that the user acted for is worked out
        // again before the bundle is loaded.
        be_init_real_user();
        EXPECT_EQ(bool(VX::TrustedInstaller::installerWithBundle(bundle.string())), c.readable)
            << (c.sudoUid ? c.sudoUid : "root");
    }
    // The user acted for is state of the whole process, so it is set back here; otherwise later
    // tests could run on behalf of the user from this one.
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    be_init_real_user();
}

// The block forms deliver on "_main", so they run in a child whose main
// thread serves it.
TEST(TrustedInstaller, BlockFormsDeliverOnTheMainQueue) {
    sktest::TempDir dir("vxinst");
    const fs::path root = dir.path() / "R";
    Bill bill;
    fs::create_directories(root);
    // The same folder is installed and then removed, so its presence in the first handler and its
    // absence in the second show that each operation had finished before its handler ran.
    bill.install = {{"", "/Library/Made", -1, -1, -1}};
    bill.uninstall = {{"/Library/Made"}};
    auto installer =
        VX::TrustedInstaller::installerWithBundle(makeBundle(dir.path(), bill).string());
    ASSERT_TRUE(installer);
    installer->setInstallRoot(root.string());
    const fs::path report = dir.path() / "report";
    // The child's alarm ends it by a signal after 60 seconds if a handler never arrives, which
    // fails the exit check instead of hanging the test run. run_main keeps serving the queue until
    // the inner handler ends the process.
    EXPECT_EXIT(
        {
            alarm(60);
            const pthread_t mainThread = pthread_self();
            installer->install([&, mainThread](std::shared_ptr<VX::Error> e) {
                // This text reaches the file when the handler returns and the stream is destroyed.
                // The second handler is delivered through the same main queue, so it appends only
                // after that.
                std::ofstream out(report);
                out << (e ? "error" : "ok") << ' '
                    << (pthread_equal(pthread_self(), mainThread) ? "main" : "other") << ' '
                    << fs::is_directory(root / "Library/Made");
                // Requested from inside the first handler, so the removal cannot start before the
                // installation is complete.
                installer->uninstall([&, mainThread](std::shared_ptr<VX::Error> e2) {
                    std::ofstream out2(report, std::ios::app);
                    out2 << ' ' << (e2 ? "error" : "ok") << ' '
                         << (pthread_equal(pthread_self(), mainThread) ? "main" : "other") << ' '
                         << fs::exists(root / "Library/Made");
                    // The explicit close is required: std::_Exit runs no destructors, so the
                    // buffered second half of the report would be lost.
                    out2.close();
                    std::_Exit(0);
                });
            });
            VX::async::run_main();
        },
        testing::ExitedWithCode(0), "");
    // The 1 and the 0 are the folder checks: present after install, gone after uninstall. The
    // child passes its results through this file because its exit status only says that both
    // handlers ran.
    EXPECT_EQ(sktest::read_file(report), "ok main 1 ok main 0");
}

}  // namespace
