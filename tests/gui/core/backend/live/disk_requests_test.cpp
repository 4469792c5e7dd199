// Disk requests through the real SKBackend, as root, on a loop device with
// two partitions: one partition's unmount and mount leave its neighbour
// alone; the whole disk's unmount and eject leave nothing mounted.
#include "VXCommon/foundation/vx_file_manager.h"
#include "gui/core/backend/backend.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using sklink::Value;

// Where the device is mounted, from our mount table; "" when it is not.
std::string mount_point(const std::string &device) {
    struct stat st;
    if (stat(device.c_str(), &st) != 0) return "";
    // Matching goes by device number, not name: major 259 and minor 3 give "259:3", the form of
    // the third field in mountinfo.
    const std::string id =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string mount_id, parent, dev, root, point;
        in >> mount_id >> parent >> dev >> root >> point;
        if (dev == id) return point;
    }
    // A missing device node and an unmounted device give the same answer.
    return "";
}

// Also false once the node itself is gone, as can happen after an eject.
bool mounted(const std::string &device) {
    return !mount_point(device).empty();
}

TEST(DiskRequests, OneVolumeFormsAndWholeDiskForms) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "no sgdisk";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    const std::string image = root + "/disk.img";
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    // Partition 1 starts at sector 2048, and the 0 lets sgdisk pick the first free sector for
    // partition 2. Twice 24 MiB is 48 of the image's 64 MiB, which leaves room for both copies of
    // the partition table.
    ASSERT_EQ(sktest::sgdisk({"--clear", "--new=1:2048:+24M", "--new=2:0:+24M"}, image), 0);
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    // No udev here: the kernel adds the partitions when told.
    ASSERT_EQ(sktest::run_quiet("partx -a " + loop.path()), 0);
    const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
    // The nodes may show up a little after partx returns. This waits at most 50 times 20 ms, one
    // second; if p2 is still missing, making its file system fails below.
    for (int i = 0; i < 50 && access(p2.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The tab and newline make this match the whole name. A kernel that does not list vfat gets
    // ext4 instead.
    const bool fat = sktest::read_text("/proc/filesystems").find("\tvfat\n") != std::string::npos;
    for (const std::string &p : {p1, p2})
        ASSERT_EQ(fat ? sktest::run({"mkfs.fat", p}) : sktest::run({"mkfs.ext4", "-q", "-F", p}), 0)
            << p;

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The pid keeps the link names of parallel runs apart.
    s.uiName = QString("sktest.disks.%1").arg(getpid());
    QDir(dir.path()).mkpath("home");
    s.userHome = dir.path() + "/home";
    s.workspace = dir.path();
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_TRUE(b.start(false, nullptr));
    // substr(5) cuts off "/dev/", so "/dev/loop0p1" becomes the disk id "loop0p1".
    const QString id1 = QString::fromStdString(p1.substr(5)),
                  id2 = QString::fromStdString(p2.substr(5));

    EXPECT_TRUE(VXFileManager::mountVolumeWithDiskID(id1));
    EXPECT_TRUE(VXFileManager::mountVolumeWithDiskID(id2));
    EXPECT_TRUE(mounted(p1) && mounted(p2));
    EXPECT_TRUE(VXFileManager::unmountVolumeWithDiskID(id1));
    EXPECT_FALSE(mounted(p1));
    EXPECT_TRUE(mounted(p2)) << "unmounting one partition unmounted its neighbour";
    // Partition 1 must mount again while its neighbour stays mounted, which also sets up the busy
    // case.
    EXPECT_TRUE(VXFileManager::mountVolumeWithDiskID(id1));
    EXPECT_TRUE(mounted(p1) && mounted(p2));

    // A volume held busy stays mounted and the request fails.
    {
        const std::string held = mount_point(p1) + "/held";
        // An open file makes the kernel refuse the unmount. O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile, which could otherwise hold the volume busy after the close.
        int fd = open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(VXFileManager::unmountVolumeWithDiskID(id1));
        EXPECT_TRUE(mounted(p1));
        // Without this close the whole disk's unmount below would meet the same busy volume.
        close(fd);
    }
    // The whole disk's unmount leaves none.
    EXPECT_TRUE(VXFileManager::performOperation(1, id1));
    // The request named only partition 1, yet partition 2 must be gone as well.
    EXPECT_FALSE(mounted(p1) || mounted(p2));

    // Paths that are no disk answer -1.
    for (const Value &v : {Value("/etc/passwd"), Value(""), Value()})
        for (const char *sel : {"mount:", "unmount:", "eject:"})
            EXPECT_EQ(b.call(sel, {v}, std::chrono::seconds(15)).value.as_i32(99), -1) << sel;

    // Both are mounted again so that the eject has something to unmount.
    EXPECT_TRUE(VXFileManager::mountVolumeWithDiskID(id1));
    EXPECT_TRUE(VXFileManager::mountVolumeWithDiskID(id2));
    // The eject is judged by its effects: it names partition 2, but both mounts must go and the
    // image must be detached from its loop device.
    VXFileManager::ejectDeviceWithDiskID(id2);
    EXPECT_FALSE(mounted(p1) || mounted(p2));
    EXPECT_TRUE(loop.detached(image)) << "an ejected image stays attached";
    b.quit(0);
    // A failed EXPECT does not end the test, so a partition may still be mounted here; it has to
    // go before the temporary folder is deleted.
    for (const std::string &p : {p1, p2})
        if (mounted(p)) sktest::unmount_dir(mount_point(p));
}

}  // namespace
