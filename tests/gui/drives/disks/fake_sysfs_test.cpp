// The controller over a sysfs tree and a mount table of the test's making:
// a device-mapper volume over two partitions of two disks, mounted at "/"
// (no device-mapper on the machines the tests run on).
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "tests/gui/drives/disks/disk_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using disktest::waitFor;

// Builds a small sysfs tree and a mountinfo file in a temporary folder, points the device and
// mount code at them, and runs a real VXMediaController over the result. SetUp lays out two disks
// with a partition each and one volume over both partitions, and redirects the paths only when the
// tree is complete; the controller is created afterwards, in the test body, and is gone before
// TearDown restores the paths. The tests then check the relations between the media and how
// notices are queued, dropped and merged on the main thread. put() ends its text with a newline,
// as the kernel's own files do.
void put(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text + "\n");
}

// QFile::link() makes no folders, so the parent comes first. A failed assertion returns from this
// helper only; the rest of SetUp still runs, but googletest then leaves out the test body.
void link(const QString &target, const QString &at) {
    QDir().mkpath(QFileInfo(at).path());
    ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
}

// The redirected paths belong to the whole process, so only one such tree can be in use at a time.
// dir_ deletes the tree with the fixture object, after TearDown.
class FakeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path() + "/sys";
        // The "ata1" in this path is the only place where the tree names a transport; the test
        // expects 0x4000 for sda.
        const QString ata =
            root_ + "/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block";
        disk(ata, "sda", "8:0", "8:1");
        disk(ata, "sdb", "8:16", "8:17");
        const QString dm = root_ + "/devices/virtual/block/dm-0";
        put(dm + "/size", "1000000");
        put(dm + "/ro", "0");
        put(dm + "/removable", "0");
        put(dm + "/dev", "253:0");
        put(dm + "/dm/name", "vg-root");
        put(dm + "/dm/uuid", "LVM-abcdef");
        // The same folder is reachable by name and by device number. The mount line below
        // identifies the volume as 253:0, and its source, /dev/mapper/vg-root, does not contain
        // the name dm-0.
        link(dm, root_ + "/class/block/dm-0");
        link(dm, root_ + "/dev/block/253:0");
        // The slaves links are what ties the volume to its backing partitions, one on each disk.
        link(ata + "/sda/sda1", dm + "/slaves/sda1");
        link(ata + "/sdb/sdb1", dm + "/slaves/sdb1");
        mountinfo_ = dir_.path() + "/mountinfo";
        put(mountinfo_, "20 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw");
        dev_set_sysfs_root(root_.toUtf8().constData());
        fs_set_mountinfo_path(mountinfo_.toUtf8().constData());
    }
    // Without this, later tests in the program would look for devices in a tree that has been
    // deleted.
    void TearDown() override {
        dev_set_sysfs_root("/sys");
        fs_set_mountinfo_path(nullptr);
    }
    // Lays out a disk and its single partition, the latter a folder inside the disk's, as in the
    // real sysfs. Sizes and starts are in sectors.
    void disk(const QString &base, const QString &name, const QByteArray &dev,
              const QByteArray &pdev) {
        const QString d = base + "/" + name;
        put(d + "/size", "2000000");
        put(d + "/ro", "0");
        put(d + "/removable", "0");
        put(d + "/dev", dev);
        put(d + "/queue/rotational", "1");
        put(d + "/queue/logical_block_size", "512");
        // In the kernel's order the first field is reads completed (1200), the fifth writes
        // completed (300) and the seventh sectors written (4800). The partition gets no stat file,
        // so its figures can come only from the disk.
        put(d + "/stat",
            "    1200        3    96000      450      300       10     4800      120        0      "
            "700      570");
        const QString p = d + "/" + name + "1";
        put(p + "/size", "1000000");
        put(p + "/ro", "0");
        put(p + "/dev", pdev);
        put(p + "/partition", "1");
        put(p + "/start", "2048");
        link(d, root_ + "/class/block/" + name);
        link(p, root_ + "/class/block/" + name + "1");
        link(d, root_ + "/dev/block/" + dev);
        link(p, root_ + "/dev/block/" + pdev);
    }
    static VXMediaController::Options options() {
        VXMediaController::Options o;
        o.pollMs = 100;
        o.probeTool = "-";
        // A folder that does not exist keeps the real machine's udev data out of the results.
        o.udevDir = "/nonexistent";
        return o;
    }
    QTemporaryDir dir_;
    QString root_, mountinfo_;
};

// Sorted, so that the comparisons do not depend on the order in which the controller found the
// media.
std::vector<QString> names(const std::vector<VXMediaPtr> &list) {
    std::vector<QString> out;
    for (const VXMediaPtr &m : list) out.push_back(m->bsdName());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FakeTree, LogicalVolumeBackingStoreAndTheStartupVolume) {
    VXMediaController c(options());
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());
    // Two disks, their two partitions and dm-0.
    EXPECT_EQ(c.mediaCount(), 5u);
    VXMediaPtr dm = c.mediaWithBSDName("dm-0");
    ASSERT_TRUE(dm);
    EXPECT_TRUE(dm->isLogicalVolume());
    EXPECT_TRUE(waitFor([&] { return dm->physicalBackingStore().size() == 2; }, 5000));
    EXPECT_EQ(names(dm->physicalBackingStore()), (std::vector<QString>{"sda1", "sdb1"}));
    // The bus alone: the word the table test expects for "dm" is 0x10004, with a further 0x4.
    EXPECT_EQ(dm->transportBus(), 0x10000u);
    EXPECT_EQ(dm->valueForKey("raiduuid").toString(), "LVM-abcdef");

    // The shell's start-up disk test: what is mounted at "/", exactly there.
    EXPECT_TRUE(waitFor([&] { return dm->isMounted(); }, 5000));
    EXPECT_EQ(c.mediaMountedAtPath("/"), dm);
    EXPECT_EQ(dm->mountPoint(), "/");
    EXPECT_EQ(dm->fsType(), 14);
    EXPECT_EQ(c.mediaMountedAtPath("/usr"), nullptr);

    VXMediaPtr sda = c.mediaWithBSDName("sda"), sda1 = c.mediaWithBSDName("sda1");
    ASSERT_TRUE(sda && sda1);
    EXPECT_EQ(sda1->parent(), sda);
    EXPECT_EQ(names(sda->children()), (std::vector<QString>{"sda1"}));
    // The backing store goes one step down: from dm-0 to the partitions, from a partition to its
    // disk, and from a disk to itself. logicalVolumes() goes the other way and reaches dm-0 from
    // sda through sda1.
    EXPECT_EQ(names(sda1->physicalBackingStore()), (std::vector<QString>{"sda"}));
    EXPECT_EQ(names(sda->physicalBackingStore()), (std::vector<QString>{"sda"}));
    EXPECT_EQ(names(sda->logicalVolumes()), (std::vector<QString>{"dm-0"}));
    EXPECT_FALSE(sda1->isLogicalVolume());
    EXPECT_EQ(sda->transportBus(), 0x4000u);
    // dm-0 is a root too: lying on partitions gives it a backing store, not a parent.
    EXPECT_EQ(names(c.rootMedia()), (std::vector<QString>{"dm-0", "sda", "sdb"}));
    EXPECT_EQ(names(c.mediaWithIOTransportBus(0x4000)),
              (std::vector<QString>{"sda", "sda1", "sdb", "sdb1"}));
    EXPECT_EQ(names(c.mediaWithFSType(14)), (std::vector<QString>{"dm-0"}));
    // A partition's statistics are its disk's, read again after a second.
    const QVariantMap stats = sda1->ioStatistics();
    EXPECT_EQ(stats.value("Operations (Read)").toULongLong(), 1200u);
    EXPECT_EQ(stats.value("Sectors (Write)").toULongLong(), 4800u);
    EXPECT_EQ(sda1->valueForKey("Statistics").toMap().value("Operations (Write)").toULongLong(),
              300u);
    EXPECT_EQ(sda->iconName(), "drive-harddisk");
    EXPECT_TRUE(sda1->isEqual(c.mediaWithBSDName("sda1").get()));
    EXPECT_FALSE(sda1->isEqual(sda.get()));
    EXPECT_TRUE(notices.has("VezEDMediaNotificationAppeared", "sdb1"));
    EXPECT_TRUE(notices.has("VezEDMediaNotificationMounted", "dm-0"));
}

TEST_F(FakeTree, RemovalDisappearsOnceAndDropsQueuedNotices) {
    VXMediaController c(options());
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());
    VXMediaPtr sdb1 = c.mediaWithBSDName("sdb1");
    ASSERT_TRUE(sdb1);
    // Queued for the main thread, then the medium goes before it runs.
    c.postNotification("VezEDMediaNotificationUpdatedInfo", sdb1);
    c.postNotification("VezEDMediaNotificationRenamed", sdb1);
    // Removes only the link; the partition's folder stays, so the entry in class/block is what
    // decides whether the medium exists.
    ASSERT_TRUE(QFile::remove(root_ + "/class/block/sdb1"));
    c.rescan();
    // Sleeps instead of calling waitFor(), which would run the main thread's events and deliver
    // the two queued notices before the medium has gone. Gives up after 500 rounds of 10 ms, 5
    // seconds.
    for (int i = 0; i < 500 && c.mediaWithBSDName("sdb1"); i++) QThread::msleep(10);
    ASSERT_EQ(c.mediaWithBSDName("sdb1"), nullptr);
    ASSERT_TRUE(
        waitFor([&] { return notices.has("VezEDMediaNotificationDisappeared", "sdb1"); }, 3000));
    // A condition that is never true turns waitFor() into 400 ms of event handling, in which a
    // second or late notice would show up.
    waitFor([] { return false; }, 400);
    EXPECT_EQ(notices.count("VezEDMediaNotificationDisappeared", "sdb1"), 1);
    EXPECT_FALSE(notices.has("VezEDMediaNotificationRenamed", "sdb1"));
    EXPECT_FALSE(notices.has("VezEDMediaNotificationUpdatedInfo", "sdb1"));
    EXPECT_EQ(sdb1->parent(), nullptr);
    EXPECT_EQ(c.mediaWithBSDName("sdb")->childCount(), 0u);
    EXPECT_GT(notices.changes, 0);
}

TEST_F(FakeTree, TenUpdatesWithinAFifthOfASecondPostOne) {
    VXMediaController c(options());
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());
    VXMediaPtr sda = c.mediaWithBSDName("sda");
    ASSERT_TRUE(sda);
    waitFor([] { return false; }, 500);  // what discovery itself posted
    // Discovery may have posted updates of its own, so only the difference from this count is
    // checked.
    const int before = notices.count("VezEDMediaNotificationUpdatedInfo", "sda");
    for (int i = 0; i < 10; i++) {
        c.postNotification("VezEDMediaNotificationUpdatedInfo", sda);
        // Ten waits of about 15 ms keep the whole burst near 150 ms, with events running in
        // between.
        waitFor([] { return false; }, 15);
    }
    // Long enough for a held-back notice to arrive, and for a surplus one to be counted.
    waitFor([] { return false; }, 600);
    EXPECT_EQ(notices.count("VezEDMediaNotificationUpdatedInfo", "sda") - before, 1);
}

}  // namespace
