#include "tools/vxbackup/system/system_handlers.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fslib/backup/backup_store.h"
#include "fslib/backup/options.h"
#include "fslib/fs/item.h"
#include "fslib/log/sink.h"
#include "fslib/notify/notification_center.h"
#include "fslib/process/system_tool_runner.h"
#include "fslib/process/test_tool_runner.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

constexpr const char *kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

void makeTree(const fs::path &root, const std::vector<std::string> &entries) {
    for (const std::string &e : entries) {
        if (!e.empty() && e.back() == '/') {
            fs::create_directories(root / e);
        } else {
            fs::create_directories((root / e).parent_path());
            std::ofstream(root / e) << "x";
        }
    }
}

Lines splitLines(const std::string &text) {
    Lines out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The lines written and the tool calls made while fn ran, in a child
// process: the sink's queue threads must not run in the test process.
struct Outcome {
    Lines lines;
    Calls calls;
};

enum class Runner { scripted, system };

Outcome inChild(const fs::path &scratch, int verbosity, Runner kind,
                const std::function<void()> &fn) {
    const fs::path out = scratch / "lines", calls = scratch / "calls";
    EXPECT_EXIT(
        {
            VX::backup::options().verbosity = verbosity;
            std::shared_ptr<VX::TestToolRunner> scripted;
            std::shared_ptr<VX::SystemToolRunner> system;
            if (kind == Runner::scripted) {
                scripted = std::make_shared<VX::TestToolRunner>();
                VX::setToolRunner(scripted);
            } else {
                system = std::make_shared<VX::SystemToolRunner>();
                VX::setToolRunner(system);
            }
            std::ostringstream text;
            std::streambuf *old = std::cout.rdbuf(text.rdbuf());
            fn();
            VX::sink::exlusive_entry_sink::instance().queue().wait();
            std::cout.rdbuf(old);
            std::ofstream(out) << text.str();
            std::ofstream c(calls);
            for (const VX::ToolCall &call : scripted ? scripted->calls() : system->record()) {
                for (const std::string &a : call.argv) c << a << '\x1f';
                c << '\n';
            }
            c.close();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    Outcome run;
    run.lines = splitLines(sktest::read_file(out));
    for (const std::string &l : splitLines(sktest::read_file(calls))) {
        std::vector<std::string> argv;
        std::istringstream in(l);
        for (std::string a; std::getline(in, a, '\x1f');) argv.push_back(a);
        run.calls.push_back(argv);
    }
    return run;
}

std::vector<std::string> envCall(std::vector<std::string> toolArgs) {
    toolArgs.insert(toolArgs.begin(), {"env", kPath});
    return toolArgs;
}

// A tmpfs named like a volume, so that bless's label is known.
class Volume {
  public:
    explicit Volume(const fs::path &at) : path_(at) {
        fs::create_directories(at);
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
    }
    ~Volume() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
    bool mounted_ = false;
};

boost::any payload(const fs::path &source, const fs::path &destination) {
    return boost::any(
        std::make_tuple(VX::FS::Item(quorbit::u8string(source.string().c_str(), 0), false),
                        quorbit::u8string(destination.string().c_str(), 0)));
}

std::string snapshot(const fs::path &root) {
    std::ostringstream out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        lstat(it->path().c_str(), &st);
        out << it->path() << ' ' << st.st_mode << ' ' << st.st_uid << ' ' << st.st_mtim.tv_sec
            << '.' << st.st_mtim.tv_nsec << '\n';
    }
    return out.str();
}

const std::vector<std::string> kSystem = {"mach_kernel", "System/Library/CoreServices/boot.efi",
                                          "System/Library/Extensions/", "Users/"};

TEST(SystemHandlers, IsBootableSystemTable) {
    struct Case {
        std::vector<std::string> entries;
        bool bootable;
    } cases[] = {
        {{"mach_kernel", "System/Library/CoreServices/"}, true},
        {{"System/Library/Kernels/", "System/Library/CoreServices/"}, true},
        {{"System/Library/Kernels", "System/Library/CoreServices/"}, false},  // Kernels a file
        {{"mach_kernel", "System/Library/CoreServices"}, false},              // CoreServices a file
        {{"mach_kernel", "com.apple.recovery.boot/"}, true},
        {{"com.apple.recovery.boot/"}, true},
        {{"com.apple.recovery.boot"}, false},
        {{"System/Library/CoreServices/"}, false},
        {{"Users/", "Applications/"}, false},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("vxsys");
        makeTree(dir.path(), c.entries);
        std::string what;
        for (auto &e : c.entries) what += e + " ";
        EXPECT_EQ(VX::backup::isBootableSystem(quorbit::u8string(dir.path().c_str(), 0)),
                  c.bootable)
            << what;
    }
}

TEST(SystemHandlers, NothingForANonBootableSourceOrAMissingDestination) {
    sktest::TempDir dir("vxsys");
    const fs::path bootable = dir.path() / "sys", plain = dir.path() / "plain",
                   dest = dir.path() / "dest";
    makeTree(bootable, kSystem);
    makeTree(plain, {"Users/", "mach_kernel"});
    makeTree(dest,
             {"com.apple.recovery.boot/.root_uuid", "System/Library/CoreServices/.root_uuid"});
    const std::string before = snapshot(dest);
    struct Case {
        fs::path source, destination;
    } cases[] = {{plain, dest}, {bootable, dir.path() / "missing"}};
    for (const Case &c : cases) {
        Outcome run = inChild(dir.path(), 2, Runner::scripted, [&] {
            VX::backup::preBackupHandler(payload(c.source, c.destination));
            VX::backup::postBackupHandler(payload(c.source, c.destination));
        });
        EXPECT_TRUE(run.lines.empty()) << c.source << " -> " << c.destination;
        EXPECT_TRUE(run.calls.empty()) << c.source << " -> " << c.destination;
        EXPECT_EQ(snapshot(dest), before);
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    }
}

TEST(SystemHandlers, ABadPayloadThrows) {
    EXPECT_THROW(VX::backup::preBackupHandler(boost::any(std::string("x"))), boost::bad_any_cast);
    EXPECT_THROW(VX::backup::postBackupHandler(boost::any(42)), boost::bad_any_cast);
}

TEST(SystemHandlers, RecoveryLayoutsBlessTheirFolderAndDropTheRootUUID) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the volume";
    struct Case {
        bool coreServices;
        bool diskLabel;
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const Case &c : cases) {
        sktest::TempDir dir("vxsys");
        makeTree(dir.path() / "src", kSystem);
        Volume volume(dir.path() / "Recovery HD");
        ASSERT_TRUE(volume.ok());
        const fs::path d = volume.path();
        const std::string ds = d.string();
        makeTree(d, {"com.apple.recovery.boot/boot.efi", "com.apple.recovery.boot/.root_uuid"});
        if (c.coreServices)
            makeTree(d, {"System/Library/CoreServices/boot.efi",
                         "System/Library/CoreServices/.root_uuid"});
        const std::string folder =
            c.coreServices ? ds + "/System/Library/CoreServices/" : ds + "/com.apple.recovery.boot";
        if (c.diskLabel) makeTree(folder, {".disk_label"});

        Outcome run = inChild(dir.path(), 2, Runner::scripted, [&] {
            VX::backup::postBackupHandler(payload(dir.path() / "src", d));
        });

        std::vector<std::string> bless = {
            "bless",
            "--folder",
            folder,
            "-folder9",
            ds + "/com.apple.recovery.boot",
            "--bootefi",
            fs::path(folder + "/boot.efi").lexically_normal().string()};
        if (!c.diskLabel) bless.insert(bless.end(), {"--label", "Recovery HD"});
        ASSERT_EQ(run.calls.size(), 1u) << c.coreServices << c.diskLabel;
        EXPECT_EQ(run.calls[0], envCall(bless));
        EXPECT_FALSE(fs::exists(folder + "/.root_uuid"));
        // Only the blessed folder's marker goes.
        if (c.coreServices) {
            EXPECT_TRUE(fs::exists(d / "com.apple.recovery.boot/.root_uuid"));
        }
        // Nothing of a normal system's steps.
        EXPECT_FALSE(fs::exists(d / "dev"));
        std::string blessLine = "INFO,bless: " + std::string(kPath) + " ";
        for (size_t i = 0; i < bless.size(); ++i) blessLine += bless[i] + " ";
        Lines expected = {"INFO,post system setup: " + ds, blessLine, "WARN,38,bless failed"};
        if (c.coreServices) expected.push_back("WARN,38,Failed to get volume bless info.");
        EXPECT_EQ(run.lines, expected);
    }
}

TEST(SystemHandlers, NormalLayoutAtEachVerbosityUnderTheSystemRunner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the volume and give folders to root";
    for (int verbosity : {0, 1, 2}) {
        sktest::TempDir dir("vxsys");
        const fs::path src = dir.path() / "src";
        makeTree(src, kSystem);
        makeTree(src, {".Spotlight-V100/store", ".fseventsd/log"});
        fs::permissions(src / ".Spotlight-V100", fs::perms(0700));
        Volume volume(dir.path() / "SystemVol");
        ASSERT_TRUE(volume.ok());
        const fs::path d = volume.path();
        const std::string ds = d.string();
        makeTree(d, {"System/Library/CoreServices/boot.efi", "System/Library/Extensions/",
                     ".Trashes/", ".Spotlight-V100/", ".fseventsd/", "home/"});
        ASSERT_EQ(chown((d / ".Trashes").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((d / "home").c_str(), 65534, 65534), 0);
        chmod((d / ".Spotlight-V100").c_str(), 0755);
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (d / "System/Library/Extensions").c_str(), old, 0);

        Outcome run = inChild(dir.path(), verbosity, Runner::system, [&] {
            VX::backup::preBackupHandler(payload(src, d));
            VX::backup::postBackupHandler(payload(src, d));
        });

        const std::string core = ds + "/System/Library/CoreServices/";
        const std::vector<std::string> diskutil = envCall({"diskutil", "enableOwnership", ds}),
                                       bless = envCall({"bless", "--folder", core, "--bootefi",
                                                        "--label", "SystemVol"}),
                                       kextcache =
                                           envCall({"kextcache", "-update-volume", ds, "-quiet"});
        EXPECT_EQ(run.calls, (Calls{diskutil, bless, kextcache})) << verbosity;
        auto joined = [](const std::vector<std::string> &v) {
            std::string s;
            for (auto &a : v) s += (s.empty() ? "" : " ") + a;
            return s;
        };
        Lines expected;
        if (verbosity >= 1) expected.push_back("INFO,pre system setup: " + ds);
        if (verbosity >= 1) expected.push_back("INFO,not run on Linux: " + joined(diskutil));
        expected.push_back("WARN,38,enableOwnership failed");
        if (verbosity >= 1) expected.push_back("INFO,post system setup: " + ds);
        if (verbosity >= 2)
            expected.push_back("INFO,bless: " + std::string(kPath) + " bless --folder " + core +
                               " --bootefi --label SystemVol ");
        if (verbosity >= 1) expected.push_back("INFO,not run on Linux: " + joined(bless));
        expected.push_back("WARN,38,bless failed");
        if (verbosity >= 1) expected.push_back("INFO,not run on Linux: " + joined(kextcache));
        expected.push_back("WARN,38,kextcache failed");
        EXPECT_EQ(run.lines, expected) << verbosity;

        for (const char *name : {"dev", "home", "net"}) {
            struct stat st;
            ASSERT_EQ(lstat((d / name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
            EXPECT_EQ(st.st_uid, 0u) << name;
            EXPECT_EQ(st.st_gid, 0u) << name;
            // An existing folder keeps its mode; a new one is 0555.
            if (std::string(name) != "home") {
                EXPECT_EQ(st.st_mode & 07777, 0555u) << name;
            }
        }
        struct stat st;
        ASSERT_EQ(lstat((d / ".Trashes").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 65534u);
        ASSERT_EQ(lstat((d / ".Spotlight-V100").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_FALSE(fs::exists(d / ".Spotlight-V100/store"))
            << "only the security information is copied";
        ASSERT_EQ(lstat((d / "System/Library/Extensions").c_str(), &st), 0);
        EXPECT_GT(st.st_mtim.tv_sec, 1000000000) << "Extensions not touched";
    }
}

TEST(SystemHandlers, ObserversOfTheStoreNotificationsRunOnce) {
    sktest::TempDir dir("vxsys");
    const fs::path src = dir.path() / "src", d = dir.path() / "dest";
    makeTree(src, kSystem);
    makeTree(d, {"System/Library/CoreServices/.disk_label", "System/Library/Extensions/"});
    Outcome run = inChild(dir.path(), 0, Runner::scripted, [&] {
        VX::backup::initSystemPreAndPostBackupHandlers();
        VX::backup::initSystemPreAndPostBackupHandlers();
        auto &center = VX::NotificationCenter::defaultCenter();
        center.post(VX::kBackupStoreWillBeginNotification, payload(src, d));
        center.post(VX::kBackupStoreWillCompleteNotification, payload(src, d));
    });
    ASSERT_EQ(run.calls.size(), 3u);
    EXPECT_EQ(run.calls[0][2], "diskutil");
    EXPECT_EQ(run.calls[1][2], "bless");
    EXPECT_EQ(run.calls[2][2], "kextcache");
}

TEST(SystemHandlers, ToolsGetTheDestinationsRealPath) {
    sktest::TempDir dir("vxsys");
    const fs::path src = dir.path() / "src", real = dir.path() / "real", link = dir.path() / "link";
    makeTree(src, kSystem);
    makeTree(real, {"System/Library/CoreServices/.disk_label", "System/Library/Extensions/"});
    fs::create_directory_symlink(real, link);
    Outcome run = inChild(dir.path(), 0, Runner::scripted, [&] {
        VX::backup::preBackupHandler(payload(src, link));
        VX::backup::postBackupHandler(payload(src, link));
    });
    const std::string r = fs::canonical(real).string();
    EXPECT_EQ(
        run.calls,
        (Calls{envCall({"diskutil", "enableOwnership", r}),
               envCall({"bless", "--folder", r + "/System/Library/CoreServices/", "--bootefi"}),
               envCall({"kextcache", "-update-volume", r, "-quiet"})}));
    EXPECT_EQ(run.lines, (Lines{"WARN,38,enableOwnership failed", "WARN,38,bless failed",
                                "WARN,38,kextcache failed"}));
}

TEST(SystemHandlers, LinksPlantedInTheDestinationAreNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "the planted links matter as root";
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // (in destination, to outside)
    } cases[] = {
        {"normal", {{"System", "sys"}, {"dev", "dev"}, {"net", "net"}, {".Trashes", "trash"}}},
        {"normal, Library", {{"System/Library", "sys/System/Library"}}},
        {"recovery", {{"com.apple.recovery.boot", "rec"}}},
        {"recovery, CoreServices",
         {{"System/Library/CoreServices", "sys/System/Library/CoreServices"}}},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("vxsys");
        const fs::path src = dir.path() / "src", d = dir.path() / "dest",
                       outside = dir.path() / "outside";
        makeTree(src, kSystem);
        makeTree(outside,
                 {"sys/System/Library/Extensions/", "sys/System/Library/CoreServices/.root_uuid",
                  "dev/", "net/", "trash/", "rec/.root_uuid"});
        (void)!chown((outside / "trash").c_str(), 65534, 65534);
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        for (auto it = fs::recursive_directory_iterator(outside);
             it != fs::recursive_directory_iterator(); ++it)
            utimensat(AT_FDCWD, it->path().c_str(), old, AT_SYMLINK_NOFOLLOW);
        makeTree(d, {"Users/"});
        if (std::string(c.what).rfind("recovery", 0) == 0)
            makeTree(d, {"com.apple.recovery.boot/"});
        for (auto &[at, to] : c.links) {
            fs::create_directories((d / at).parent_path());
            fs::remove_all(d / at);
            fs::create_directory_symlink(outside / to, d / at);
        }
        const std::string before = snapshot(outside);
        inChild(dir.path(), 2, Runner::scripted, [&] {
            VX::backup::preBackupHandler(payload(src, d));
            VX::backup::postBackupHandler(payload(src, d));
        });
        EXPECT_EQ(snapshot(outside), before) << c.what;
    }
}

}  // namespace
