#include "engine/foundation/devices/dev_names.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// sda/sdaa and loop1/loop10 share name prefixes but not disks; dm-0 sits on
// sda2, md0 on sdaa1.
class DevNames : public ::testing::Test {
  protected:
    void SetUp() override {
        fs_.disk("pci0/ata1/block", "sda", "8:0");
        fs_.partition("pci0/ata1/block", "sda", "sda1", "8:1", 1);
        fs_.partition("pci0/ata1/block", "sda", "sda2", "8:2", 2);
        fs_.disk("pci0/usb2/block", "sdaa", "65:160");
        fs_.partition("pci0/usb2/block", "sdaa", "sdaa1", "65:161", 1);
        fs_.disk("pci1/nvme/nvme0", "nvme0n1", "259:0");
        fs_.partition("pci1/nvme/nvme0", "nvme0n1", "nvme0n1p2", "259:2", 2);
        fs_.partition("pci1/nvme/nvme0", "nvme0n1", "nvme0n1p10", "259:3", 10);
        fs_.disk("mmc0/block", "mmcblk0", "179:0");
        fs_.partition("mmc0/block", "mmcblk0", "mmcblk0p1", "179:1", 1);
        fs_.disk("virtual/block", "loop1", "7:1");
        fs_.disk("virtual/block", "loop10", "7:10");
        fs_.partition("virtual/block", "loop10", "loop10p1", "259:9", 1);
        fs_.attr("loop10", "loop/backing_file", "/images/disk image.dmg");
        fs_.disk("virtual/block", "dm-0", "254:0");
        fs_.slave("dm-0", "sda2");
        fs_.disk("virtual/block", "md0", "9:0");
        fs_.slave("md0", "sdaa1");
        dev_set_sysfs_root(fs_.root().c_str());
    }
    void TearDown() override {
        dev_set_sysfs_root(nullptr);
        fs_set_mountinfo_path(nullptr);
    }
    sktest::FakeSysfs fs_;
};

std::string whole(const char *path) {
    char buf[kDevPathSize];
    snprintf(buf, sizeof buf, "%s", path);
    dev_whole_disk_path(buf, sizeof buf);
    return buf;
}

TEST_F(DevNames, NamesOfDisksAndPartitions) {
    struct Case {
        const char *path;
        int is_disk;
        const char *whole;
        int slice;
    };
    const Case cases[] = {
        {"/dev/sda", 1, "/dev/sda", -1},
        {"/dev/sda2", 1, "/dev/sda", 2},
        {"/dev/sdaa1", 1, "/dev/sdaa", 1},
        {"/dev/nvme0n1", 1, "/dev/nvme0n1", -1},
        {"/dev/nvme0n1p2", 1, "/dev/nvme0n1", 2},
        {"/dev/nvme0n1p10", 1, "/dev/nvme0n1", 10},
        {"/dev/mmcblk0p1", 1, "/dev/mmcblk0", 1},
        {"/dev/loop1", 1, "/dev/loop1", -1},
        {"/dev/loop10p1", 1, "/dev/loop10", 1},
        {"/dev/dm-0", 1, "/dev/dm-0", -1},
        {"/dev/md0", 1, "/dev/md0", -1},
        // Not in sysfs (gone): the kernel's naming families decide.
        {"/dev/sdc3", 1, "/dev/sdc", 3},
        {"/dev/xvdb", 1, "/dev/xvdb", -1},
        {"/dev/nvme1n1p4", 1, "/dev/nvme1n1", 4},
        {"/dev/mmcblk2p7", 1, "/dev/mmcblk2", 7},
        {"/dev/loop7", 1, "/dev/loop7", -1},
        {"/dev/ram0", 1, "/dev/ram0", -1},
        // No device names.
        {"/dev/", 0, "/dev/", -1},
        {"/dev/nonsense9p", 0, "/dev/nonsense9p", -1},
        {"/tmp/disk.img", 0, "/tmp/disk.img", -1},
        {"disk2s1", 0, "disk2s1", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dev_is_disk_path(c.path), c.is_disk);
        EXPECT_EQ(whole(c.path), c.whole);
        EXPECT_EQ(dev_slice_number(c.path), c.slice);
        EXPECT_EQ(dev_is_slice_name(c.path), c.slice >= 0 ? 1 : 0);
        char buf[kDevPathSize];
        snprintf(buf, sizeof buf, "%s", c.path);
        EXPECT_EQ(dev_strip_slice(buf, sizeof buf), c.slice >= 0 ? 1 : 0);
        EXPECT_STREQ(buf, c.whole);
    }
    EXPECT_EQ(dev_is_slice_name("nvme0n1p2"), 1);
    EXPECT_EQ(dev_is_slice_name("sdaa"), 0);
}

TEST_F(DevNames, SameDiskNeverByPrefix) {
    struct Case {
        const char *a, *b;
        int same_disk, same_slice, within;
    };
    const Case cases[] = {
        {"/dev/sda", "/dev/sda1", 1, 0, 1},        {"/dev/sda1", "/dev/sda", 1, 0, 0},
        {"/dev/sda1", "/dev/sda1", 1, 1, 1},       {"/dev/sda1", "/dev/sda2", 1, 0, 0},
        {"/dev/sda", "/dev/sdaa", 0, 0, 0},        {"/dev/sda", "/dev/sdaa1", 0, 0, 0},
        {"/dev/loop1", "/dev/loop10", 0, 0, 0},    {"/dev/loop1", "/dev/loop10p1", 0, 0, 0},
        {"/dev/loop10", "/dev/loop10p1", 1, 0, 1}, {"/dev/nvme0n1p2", "/dev/nvme0n1p10", 1, 0, 0},
        {"/dev/sdc3", "/dev/sdc", 1, 0, 0},        {"/tmp/a.img", "/tmp/b.img", 1, 0, 0},
        {"/dev/sda", "/tmp/b.img", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(dev_same_disk(c.a, c.b), c.same_disk);
        EXPECT_EQ(dev_same_slice(c.a, c.b), c.same_slice);
        EXPECT_EQ(dev_is_within(c.a, c.b), c.within);
    }
    EXPECT_EQ(dev_same_disk(nullptr, "/dev/sda"), 0);

    EXPECT_EQ(dev_disk_number("/dev/sda1"), dev_disk_number("/dev/sda"));
    EXPECT_NE(dev_disk_number("/dev/loop1"), dev_disk_number("/dev/loop10"));
    EXPECT_NE(dev_disk_number("/dev/sda"), dev_disk_number("/dev/sdaa"));
    EXPECT_GE(dev_disk_number("/dev/loop1"), 0);
    EXPECT_EQ(dev_disk_number("/dev/sdc3"), -1);  // gone: no number
    EXPECT_EQ(dev_disk_number("/tmp/x"), -1);
    EXPECT_EQ(dev_disk_number(nullptr), -1);
}

TEST_F(DevNames, StackedDevicesAndLoopBackingFiles) {
    EXPECT_EQ(dev_disk_carries("/dev/sda", "/dev/dm-0"), 1);
    EXPECT_EQ(dev_disk_carries("/dev/sda1", "/dev/dm-0"), 1);
    EXPECT_EQ(dev_disk_carries("/dev/sdaa", "/dev/dm-0"), 0);
    EXPECT_EQ(dev_disk_carries("/dev/sdaa", "/dev/md0"), 1);
    EXPECT_EQ(dev_disk_carries("/dev/sda", "/dev/sda2"), 1);

    char buf[kDevPathSize];
    EXPECT_EQ(dev_loop_backing_file("/dev/loop10p1", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/images/disk image.dmg");
    EXPECT_EQ(dev_loop_backing_file("/dev/loop1", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(dev_path_of_number(259, 2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dev/nvme0n1p2");

    MemBuf *parts = strptr_list_new();
    EXPECT_EQ(dev_list_partitions("/dev/nvme0n1p2", parts), 2);
    EXPECT_STREQ(strptr_list_get(parts, 0), "/dev/nvme0n1p2");
    EXPECT_STREQ(strptr_list_get(parts, 1), "/dev/nvme0n1p10");
    membuf_free(parts);
}

TEST_F(DevNames, BlockAndRawForms) {
    EXPECT_STREQ(dev_block_path("/dev/sda2"), "/dev/sda2");
    EXPECT_EQ(dev_block_path("/tmp/sda2"), nullptr);
    EXPECT_STREQ(dev_raw_path_static("/dev/ram0"), "/dev/ram0");
    EXPECT_STREQ(dev_raw_path_static("disk3s2"), "");
    char small[8];
    dev_raw_path("/dev/nvme0n1p2", small, sizeof small);
    EXPECT_STREQ(small, "/dev/nv");
}

// The volume at "/" lies on dm-0 over sda2: sda is the boot disk, sdaa not,
// and the mounted volumes of a disk include those of devices stacked on it.
TEST_F(DevNames, BootDiskAndMountedVolumesThroughStacks) {
    sktest::TempDir dir("mountinfo");
    std::string info = (dir.path() / "mountinfo").string();
    std::ofstream(info) << "21 1 254:0 / / rw,relatime - ext4 /dev/mapper/vg-root rw\n"
                           "30 21 8:1 / /boot rw - vfat /dev/sda1 rw\n"
                           "31 21 65:161 / /mnt/my\\040stick rw,nosuid - exfat /dev/sdaa1 rw\n"
                           "32 21 0:40 / /tmp rw - tmpfs tmpfs rw\n";
    fs_set_mountinfo_path(info.c_str());

    EXPECT_EQ(dev_is_boot_disk("/dev/sda"), 1);
    EXPECT_EQ(dev_is_boot_disk("/dev/dm-0"), 1);
    EXPECT_EQ(dev_is_boot_disk("/dev/sdaa"), 0);
    EXPECT_STREQ(boot_raw_device(), "/dev/dm-0");

    char **list = nullptr;
    ASSERT_EQ(dev_mounted_volumes("/dev/sda", &list), 2);
    EXPECT_STREQ(list[0], "/");
    EXPECT_STREQ(list[1], "/boot");
    free(list);
    ASSERT_EQ(dev_mounted_volumes("/dev/sdaa", &list), 1);
    EXPECT_STREQ(list[0], "/mnt/my stick");
    free(list);
    list = nullptr;
    EXPECT_EQ(dev_mounted_volumes("/dev/loop1", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(dev_mounted_volumes("/tmp/disk.img", &list), -1);

    char mp[kDevPathSize];
    EXPECT_EQ(fs_mount_point_of_device("/dev/sdaa1", mp, sizeof mp), 0);
    EXPECT_STREQ(mp, "/mnt/my stick");
    EXPECT_EQ(fs_mount_point_of_device("/dev/sdc1", mp, sizeof mp), -1);
    MemBuf *devs = strptr_list_new();
    EXPECT_EQ(fs_devices_under("/mnt", devs), 0);
    ASSERT_EQ(devs->count, 1);
    EXPECT_STREQ(strptr_list_get(devs, 0), "/dev/sdaa1");
    membuf_free(devs);
}

TEST(DevNamesReal, LoopDeviceAsRoot) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for losetup";
    sktest::TempDir dir("loopname");
    std::string image = (dir.path() / "disk.img").string();
    { std::ofstream(image).seekp(1 << 20) << '\0'; }
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const char *dev = loop.path().c_str();
    EXPECT_EQ(dev_is_disk_path(dev), 1);
    EXPECT_EQ(dev_slice_number(dev), -1);
    EXPECT_GE(dev_disk_number(dev), 0);
    EXPECT_EQ(whole(dev), loop.path());
    char buf[kDevPathSize];
    ASSERT_EQ(dev_loop_backing_file(dev, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), image);
    EXPECT_EQ(dev_is_within(dev, dev), 1);
    // Another loop device is another disk, whatever its number.
    sktest::LoopDevice other(image);
    if (other.ok()) {
        EXPECT_EQ(dev_same_disk(dev, other.path().c_str()), 0);
        EXPECT_NE(dev_disk_number(dev), dev_disk_number(other.path().c_str()));
    }
}

}  // namespace
