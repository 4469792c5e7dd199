// The write precheck: the texts' rules without devices, then, as root, a
// loop disk with two mounted partitions, another loop disk, a tmpfs and a
// folder of another user judged by a child that gave up root.
#include "gui/results/recovery/write_precheck.h"

#include "tests/support/dest_media.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace stdfs = std::filesystem;
using namespace sktest;

namespace {

// Checks the code that write_precheck_path returns for a destination and an optional source, first
// on plain folders and then on loop devices. precheck passes an empty source as a null pointer,
// meaning no source. The case tables expect 0 for an allowed folder, 1 for no path, 2 for the
// workspace, 3 for a place that cannot be written as a folder, 4 for the source itself, 5 for its
// volume and 6 for another partition of its drive. The tests on PrecheckOnDisks skip without root.
int precheck(const std::string &path, const std::string &source) {
    return write_precheck_path(path.c_str(), source.empty() ? nullptr : source.c_str());
}

// Compares the end of each line, because /proc/filesystems puts "nodev" or a tab before the name.
// A driver that is a module not yet loaded is not listed and counts as absent.
bool kernel_mounts(const char *type) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line))
        if (line.size() >= strlen(type) && line.substr(line.size() - strlen(type)) == type)
            return true;
    return false;
}

TEST(WritePrecheck, RulesThatNeedNoDevice) {
    TempDir t("precheck");
    ASSERT_TRUE(t.ok());
    const std::string base = t.path().string();
    stdfs::create_directories(t.path() / "SkarvelWorkspace" / "deep");
    // Shares its first letters with the workspace folder, so a plain prefix comparison would
    // wrongly refuse it.
    stdfs::create_directories(t.path() / "SkarvelWorkspaceOld");
    stdfs::create_directories(t.path() / "out");
    const std::string image = base + "/disk.img";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the cases use it.
    std::ofstream(image) << "image";
    stdfs::create_directory_symlink(t.path() / "SkarvelWorkspace", t.path() / "ws-link");
    struct Case {
        const char *what;
        std::string path, source;
        int code;
    };
    const Case cases[] = {
        {"empty path", "", "", 1},
        {"the workspace folder", base + "/SkarvelWorkspace", "", 2},
        {"the workspace folder with a slash", base + "/SkarvelWorkspace/", "", 2},
        {"below it", base + "/SkarvelWorkspace/deep", "", 2},
        {"below it, not made yet", base + "/SkarvelWorkspace/new/x", "", 2},
        {"through a link to it", base + "/ws-link", "", 2},
        {"a longer name", base + "/SkarvelWorkspaceOld", "", 0},
        {"a plain folder", base + "/out", "", 0},
        {"a folder not made yet", base + "/out/a/b", "", 0},
        {"an image against itself", image, image, 4},
        {"beside the image", base + "/out", image, 0},
        {"a file is no folder", image, "", 3},
        {"a path too long", base + "/" + std::string(1100, 'a'), "", 3},
    };
    for (const Case &c : cases) {
        // Names the failing row; the loop goes on, so one run shows every wrong case.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(precheck(c.path, c.source), c.code);
    }
    // Called directly because precheck takes a std::string and cannot pass a null path.
    EXPECT_EQ(write_precheck_path(nullptr, nullptr), 1);
}

class PrecheckOnDisks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        ASSERT_TRUE(t_.ok());
    }
    TempDir t_{"precheck-disk"};
};

TEST_F(PrecheckOnDisks, PartitionsOfOneDriveAnotherDriveAndATmpfs) {
    const std::string img = (t_.path() / "two.img").string(),
                      other = (t_.path() / "o.img").string();
    ASSERT_TRUE(make_sparse_image(img, 64ull << 20));
    // The first partition takes 24 MiB, the second the rest with type c, the MBR type for FAT32.
    ASSERT_TRUE(sfdisk_write(img, "label: dos\n,24M,L\n,,c\n"));
    // This image holds a file system and no partition table, so the whole loop device is mounted
    // further down.
    ASSERT_EQ(run_quiet("truncate -s 16M '" + other + "' && mkfs.ext4 -q -F '" + other + "'"), 0);
    LoopDevice loop(img), loop2(other);
    if (!loop.ok() || !loop2.ok()) GTEST_SKIP() << "no loop device";
    ASSERT_EQ(run_quiet("partx -a " + loop.path()), 0);
    const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
    // The second partition is FAT where the kernel mounts it.
    const bool fat = kernel_mounts("vfat");
    ASSERT_EQ(run_quiet("mkfs.ext4 -q -F " + p1), 0);
    // Falls back to ext4 when vfat is not listed; the expected codes are the same for both.
    ASSERT_EQ(run_quiet(fat ? "mkfs.vfat " + p2 + " >/dev/null" : "mkfs.ext4 -q -F " + p2), 0);
    for (const char *d : {"m1", "m2", "m3", "tmp"}) stdfs::create_directories(t_.path() / d);
    const std::string m1 = (t_.path() / "m1").string(), m2 = (t_.path() / "m2").string(),
                      m3 = (t_.path() / "m3").string(), tmp = (t_.path() / "tmp").string();
    Mount v1(p1, m1), v2(p2, m2), v3(loop2.path(), m3);
    ASSERT_TRUE(v1.ok() && v2.ok() && v3.ok());
    ASSERT_EQ(run_quiet("mount -t tmpfs -o size=1m tmpfs '" + tmp + "'"), 0);
    struct Unmount {
        std::string dir;
        ~Unmount() { unmount_dir(dir); }
    } tmpfs{tmp};
    struct Case {
        const char *what;
        std::string path, source;
        int code;
    };
    // The last three rows name an image file as the source. m2 lies on a partition of the loop
    // device over two.img, hence 6; m3 is the whole of o.img, hence 5; m3 against two.img shares
    // nothing, hence 0.
    const Case cases[] = {
        {"the source partition", m1, p1, 5},
        {"a folder to be made on it", m1 + "/a/b", p1, 5},
        {"the other partition", m2, p1, 6},
        {"a partition of a whole-disk source", m2, loop.path(), 6},
        {"the source disk itself", m3, loop2.path(), 5},
        {"another loop device", m3, p1, 0},
        {"a tmpfs", tmp, p1, 0},
        {"a tmpfs against the whole disk", tmp, loop.path(), 0},
        {"a partition of a loop device over the image", m2, img, 6},
        {"a loop device over the image", m3, other, 5},
        {"another image's loop device", m3, img, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(precheck(c.path, c.source), c.code);
    }
}

// The backend's destination table: the precheck answers what the backend
// does, with loops followed to their end.
TEST_F(PrecheckOnDisks, TheBackendsDestinationRule) {
    DestMedia media;
    ASSERT_TRUE(media.make(t_.path())) << media.why();
    for (const DestCase &c : media.cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.dest + " from " + c.source);
        // Verdicts other than these three mean that the destination is allowed.
        const int code = c.verdict == DEST_IS_SOURCE       ? kPrecheckSameFile
                         : c.verdict == DEST_SOURCE_VOLUME ? kPrecheckSameVolume
                         : c.verdict == DEST_SOURCE_DRIVE  ? kPrecheckSameDrive
                                                           : kPrecheckOK;
        EXPECT_EQ(precheck(c.dest, c.source), code);
    }
}

TEST_F(PrecheckOnDisks, AFolderOfAnotherUserIsWritableOnlyForRoot) {
    const stdfs::path folder = t_.path() / "theirs";
    stdfs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Lets the child pass through the parent folder, so that the refusal comes from the mode of
    // "theirs" itself.
    ASSERT_EQ(chmod(t_.path().c_str(), 0755), 0);
    EXPECT_EQ(precheck(folder.string(), ""), 0) << "root";
    // Root is given up in a child, since the test process could not take it back for the tests and
    // clean-up that follow.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Groups go first and the user id last: once the user id is changed, the process may no
        // longer change its groups. 99 sets a failure here apart from the precheck codes.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(99);
        // _exit ends the child without running destructors, which would otherwise clean up the
        // folder the parent still uses.
        _exit(write_precheck_path(folder.c_str(), nullptr));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "a user without root";
}

}  // namespace
