#include "engine/media/diskutil/diskutil.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/engine/media/diskutil/hfs_check.h"
#include "tests/engine/media/diskutil/loop_image.h"
#include "tests/engine/media/diskutil/root_standin.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uint64_t kDiskBytes = sktest::LoopImageTest::kDiskBytes;
constexpr uint64_t kMiB = 1 << 20;

std::string text_of(const MemBuf *mb) {
    return mb->count ? std::string(mb->data, size_t(mb->count)) : std::string();
}

std::string size_arg(uint64_t bytes) {
    return std::to_string(bytes) + "b";
}

class Erase : public sktest::LoopImageTest {
  protected:
    void SetUp() override {
        LoopImageTest::SetUp();
        out_ = membuf_new();
    }
    void TearDown() override {
        if (out_) membuf_free(out_);
        diskutil_set_in_use_check(nullptr);
    }
    MemBuf *out_ = nullptr;
};

class Erase4K : public Erase {
    int sector_size() override { return 4096; }
};

void check_whole_disk_erase(const std::string &disk, uint32_t block, MemBuf *out) {
    const char *name = "-Backup disk";  // an option to a careless tool
    ASSERT_EQ(diskutil_partition_disk(disk.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, name,
                                      size_arg(kDiskBytes - 2 * kMiB).c_str(), out),
              0)
        << text_of(out);
    EXPECT_NE(text_of(out).find("Finished erase on " + disk), std::string::npos) << text_of(out);
    EXPECT_TRUE(sktest::gpt_verifies(disk));
    sktest::GuidPartition p = sktest::sgdisk_info(disk, 1);
    EXPECT_EQ(p.type, "48465300-0000-11AA-AA11-00306543ECAC");
    EXPECT_EQ(p.name, name);
    EXPECT_EQ(p.first * block, kMiB);
    EXPECT_EQ((p.last - p.first + 1) * block, kDiskBytes - 2 * kMiB);
    EXPECT_TRUE(sktest::sgdisk_info(disk, 2).type.empty());
    sktest::HfsCheck hfs = sktest::check_hfs(disk, kMiB, kDiskBytes - 2 * kMiB);
    EXPECT_TRUE(hfs.fsck_ok);
    EXPECT_EQ(hfs.name, name);
}

TEST_F(Erase, WholeDiskGetsGptAndJournaledHfs) {
    check_whole_disk_erase(disk(), 512, out_);
}

TEST_F(Erase4K, WholeDiskOf4096ByteSectors) {
    check_whole_disk_erase(disk(), 4096, out_);
}

TEST_F(Erase, FullSizeAndOnePartitionErasedAgain) {
    ASSERT_EQ(diskutil_partition_disk(disk().c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "",
                                      "100%", out_),
              0)
        << text_of(out_);
    sktest::GuidPartition p = sktest::sgdisk_info(disk(), 1);
    const uint64_t start = p.first * 512, size = (p.last - p.first + 1) * 512;
    EXPECT_GT(size, kDiskBytes - 2 * kMiB);  // all the usable blocks
    EXPECT_EQ(sktest::check_hfs(disk(), start, size).name, "untitled");

    // Only a range that is a partition of the map is erased.
    EXPECT_EQ(diskutil_erase_partition(kDiskutilJournaledHFS, "x", disk().c_str(), start + 512,
                                       size - 512, out_),
              -12);
    EXPECT_EQ(
        diskutil_erase_partition(kDiskutilJournaledHFS, "x", disk().c_str(), 0, kDiskBytes, out_),
        -12);
    EXPECT_EQ(sktest::check_hfs(disk(), start, size).name, "untitled");
    ASSERT_EQ(diskutil_erase_partition(kDiskutilJournaledHFS, "Second", disk().c_str(), start, size,
                                       out_),
              0)
        << text_of(out_);
    sktest::HfsCheck hfs = sktest::check_hfs(disk(), start, size);
    EXPECT_TRUE(hfs.fsck_ok);
    EXPECT_EQ(hfs.name, "Second");
    EXPECT_TRUE(sktest::gpt_verifies(disk()));  // the map stays as it was
}

TEST_F(Erase, RequestsRefusedBeforeAnythingIsWritten) {
    ASSERT_EQ(sktest::sfdisk_write(disk(), "label: dos\nstart=2048, size=8192, type=c\n"), true);
    const std::string before = sktest::read_file(image_);
    const std::string d = disk();
    struct Case {
        const char *what, *disk, *scheme, *format, *name, *size;
    } cases[] = {
        {"other scheme", d.c_str(), "APMFormat", kDiskutilJournaledHFS, "v", "100%"},
        {"other format", d.c_str(), kDiskutilGPT, "ExFAT", "v", "100%"},
        {"size text", d.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "v", "12MB"},
        {"zero size", d.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "v", "0b"},
        {"negative size", d.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "v", "-5b"},
        {"no size", d.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "v", nullptr},
        {"name not UTF-8", d.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "bad\xC3", "100%"},
        {"no disk", "/dev/loop-nothing", kDiskutilGPT, kDiskutilJournaledHFS, "v", "100%"},
        {"a plain file", image_.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "v", "100%"},
        {"null path", nullptr, kDiskutilGPT, kDiskutilJournaledHFS, "v", "100%"},
    };
    for (const Case &c : cases) {
        out_->count = 0;
        EXPECT_EQ(diskutil_partition_disk(c.disk, c.scheme, c.format, c.name, c.size, out_), -12)
            << c.what;
        EXPECT_GT(out_->count, 0) << c.what;
    }
    EXPECT_EQ(diskutil_erase_volume(kDiskutilJournaledHFS, "v", d.c_str(), out_), -12);
    EXPECT_EQ(diskutil_erase_partition("ExFAT", "v", d.c_str(), kMiB, 8192 * 512, out_), -12);
    EXPECT_TRUE(sktest::read_file(image_) == before);
}

// The disk that holds "/", the one holding the workspace and one that a scan
// reads are never erased.
TEST_F(Erase, ProtectedDisksAreRefused) {
    // The disk of "/" is asked for by its name, but in a private mount
    // namespace where that name leads to this test's loop device: a
    // regression erases the stand-in, never the machine.
    const std::string before = sktest::read_file(image_);
    const sktest::StandIn root_run =
        sktest::run_with_root_standin(disk(), [](const std::string &root) {
            MemBuf *out = membuf_new();
            bool ok = diskutil_check_erasable(root.c_str(), out) == -12 &&
                      text_of(out).find("\"/\"") != std::string::npos;
            ok = diskutil_partition_disk(root.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "x",
                                         "100%", out) == -12 &&
                 ok;
            if (!ok) fprintf(stderr, "%s\n", text_of(out).c_str());
            membuf_free(out);
            return ok;
        });
    if (root_run == sktest::StandIn::kUnavailable)
        GTEST_SKIP() << "no private mount namespace or no device node for \"/\"";
    EXPECT_EQ(root_run, sktest::StandIn::kPassed);
    EXPECT_TRUE(sktest::read_file(image_) == before) << "the stand-in of \"/\" was written";

    ASSERT_EQ(sktest::run_quiet("mkfs.ext2 -q -F " + disk()), 0);
    sktest::TempDir mnt("mnt");
    sktest::Mount mount(disk(), mnt.path().string());
    ASSERT_TRUE(mount.ok());
    const std::string old_location = be_workspace_location();
    be_set_workspace_location(mnt.path().c_str());
    out_->count = 0;
    int r = diskutil_partition_disk(disk().c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "x",
                                    "100%", out_);
    be_set_workspace_location(old_location.c_str());
    EXPECT_EQ(r, -12);
    EXPECT_NE(text_of(out_).find("workspace"), std::string::npos) << text_of(out_);
    char mp[kDevPathSize];
    EXPECT_EQ(fs_mount_point_of_device(disk().c_str(), mp, sizeof mp), 0);  // still mounted

    static std::string busy;
    busy = disk();
    diskutil_set_in_use_check([](const char *path) { return int(busy == path); });
    out_->count = 0;
    EXPECT_EQ(diskutil_check_erasable(disk().c_str(), out_), -12);
    EXPECT_NE(text_of(out_).find("scan"), std::string::npos) << text_of(out_);
}

TEST_F(Erase, MountedVolumeIsUnmountedFirst) {
    ASSERT_EQ(sktest::run_quiet("mkfs.ext2 -q -F " + disk()), 0);
    sktest::TempDir mnt("mnt");
    sktest::Mount mount(disk(), mnt.path().string());
    ASSERT_TRUE(mount.ok());
    ASSERT_EQ(diskutil_partition_disk(disk().c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "New",
                                      "100%", out_),
              0)
        << text_of(out_);
    mount.release();
    char mp[kDevPathSize];
    EXPECT_NE(fs_mount_point_of_device(disk().c_str(), mp, sizeof mp), 0);
    EXPECT_TRUE(sktest::gpt_verifies(disk()));
}

// A process that enters its own mount namespace while the volume is mounted
// keeps the disk busy after our unmount until it exits.
TEST_F(Erase, AMountCopiedIntoAnotherNamespaceIsWaitedOut) {
    ASSERT_EQ(sktest::run_quiet("mkfs.ext2 -q -F " + disk()), 0);
    sktest::TempDir mnt("mnt");
    sktest::Mount mount(disk(), mnt.path().string());
    ASSERT_TRUE(mount.ok());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        // Private, as a foreign process's namespace may be: our unmount
        // does not reach its copy.
        const char ok = unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                            ? 'y'
                            : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        usleep(800 * 1000);
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    if (ok != 'y') {
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "no private mount namespace";
    }
    const int r = diskutil_partition_disk(disk().c_str(), kDiskutilGPT, kDiskutilJournaledHFS,
                                          "New", "100%", out_);
    waitpid(pid, nullptr, 0);
    mount.release();
    ASSERT_EQ(r, 0) << text_of(out_);
    EXPECT_TRUE(sktest::gpt_verifies(disk()));
}

TEST_F(Erase, ADiskHeldByAnotherOwnerFailsAndStaysUnwritten) {
    const std::string before = sktest::read_file(image_);
    const int holder = open(disk().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    const int r = diskutil_partition_disk(disk().c_str(), kDiskutilGPT, kDiskutilJournaledHFS,
                                          "New", "100%", out_);
    close(holder);
    EXPECT_LT(r, 0);
    EXPECT_NE(text_of(out_).find("is in use"), std::string::npos) << text_of(out_);
    EXPECT_EQ(text_of(out_).find("Finished erase"), std::string::npos) << text_of(out_);
    EXPECT_TRUE(sktest::read_file(image_) == before) << "a held disk was written";
}

}  // namespace
