// Discovery of real devices, as root: a loop device over a GUID-partitioned
// image with FAT and ext4 volumes, attached, probed, mounted and detached.
// Other tests attach loop devices at the same time: only the names made
// here are looked at.
#include "tests/gui/drives/disks/disk_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

using disktest::waitFor;

struct Names {
    QString disk, p1, p2;
    explicit Names(const QString &d) : disk(d), p1(d + "p1"), p2(d + "p2") {}
};

TEST(LoopDiscovery, AppearProbeMountAndDisappear) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    QTemporaryDir tmp;
    const std::string image = disktest::make_gpt_image(tmp.path().toStdString());
    if (image.empty()) GTEST_SKIP() << "the partitioning or file-system tools failed";
    VXMediaController::Options o;
    o.probeTool = disktest::probeTool();
    VXMediaController c(o);
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());

    QElapsedTimer clock;
    disktest::PartitionedLoop loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    clock.start();
    const Names n(loop.name());
    ASSERT_TRUE(waitFor(
        [&] {
            return notices.has("VezEDMediaNotificationAppeared", n.disk) &&
                   notices.has("VezEDMediaNotificationAppeared", n.p1) &&
                   notices.has("VezEDMediaNotificationAppeared", n.p2);
        },
        5000));
    // Within 2 s on an idle machine; the bound allows for a suite running
    // fifteen tests at once.
    EXPECT_LE(clock.elapsed(), 10000);
    // A notice for the name may be of the device another test had there a
    // moment before: the disk is ours once it is over this image.
    VXMediaPtr disk, p1, p2;
    ASSERT_TRUE(waitFor(
        [&] {
            disk = c.mediaWithBSDName(n.disk);
            p1 = c.mediaWithBSDName(n.p1);
            p2 = c.mediaWithBSDName(n.p2);
            return disk && p1 && p2 && disk->virtualLocation().toStdString() == image;
        },
        10000));
    EXPECT_TRUE(disk->isWholeDisk());
    EXPECT_FALSE(disk->canMount());
    EXPECT_EQ(p1->parent(), disk);
    EXPECT_EQ(disk->childCount(), 2u);
    EXPECT_TRUE(disk->isDiskImage());
    EXPECT_TRUE(disk->isEjectable());
    EXPECT_EQ(disk->virtualLocation().toStdString(), image);
    EXPECT_EQ(p2->size(), 28u << 20);

    // The probe helper names both file systems and their labels.
    ASSERT_TRUE(waitFor([&] { return p1->fsType() == 10 && p2->fsType() == 14; }, 10000))
        << p1->fsType() << " " << p2->fsType();
    EXPECT_EQ(p1->volumeName(), "FATVOL");
    EXPECT_EQ(p2->volumeName(), "extvol");
    EXPECT_EQ(p1->probedAttributes().value("fstype").toUInt(), 10u);
    EXPECT_TRUE(p2->probedAttributes().value("journaled").toBool());
    EXPECT_TRUE(p1->canMount());
    EXPECT_TRUE(waitFor([&] { return notices.hasFor("VezEDMediaNotificationProbed", p2); }, 2000));

    {
        const QString at = tmp.path() + "/mnt";
        QDir().mkpath(at);
        sktest::Mount m(loop.path() + "p2", at.toStdString());
        ASSERT_TRUE(m.ok());
        ASSERT_TRUE(
            waitFor([&] { return notices.hasFor("VezEDMediaNotificationMounted", p2); }, 3000));
        EXPECT_TRUE(p2->isMounted());
        EXPECT_EQ(p2->mountPoint(), QDir(at).canonicalPath());
        EXPECT_EQ(c.mediaMountedAtPath(QDir(at).canonicalPath()), p2);
        EXPECT_EQ(c.mediaMountedAtPath(QDir(at).canonicalPath() + "/lost+found"), nullptr);
        EXPECT_GT(p2->availableSize(), 0u);
    }
    ASSERT_TRUE(
        waitFor([&] { return notices.hasFor("VezEDMediaNotificationUnmounted", p2); }, 3000));
    EXPECT_FALSE(p2->isMounted());

    const int changes = notices.changes;
    loop.detach();
    ASSERT_TRUE(waitFor(
        [&] {
            return notices.hasFor("VezEDMediaNotificationDisappeared", disk) &&
                   notices.hasFor("VezEDMediaNotificationDisappeared", p1) &&
                   notices.hasFor("VezEDMediaNotificationDisappeared", p2);
        },
        5000));
    waitFor([] { return false; }, 300);
    for (const auto &[name, ours] : {std::pair{n.disk, disk}, {n.p1, p1}, {n.p2, p2}}) {
        EXPECT_NE(c.mediaWithBSDName(name), ours) << name.toStdString();
        EXPECT_EQ(notices.countFor("VezEDMediaNotificationDisappeared", ours), 1)
            << name.toStdString();
        // A test beside this one may take the freed loop device at once;
        // the name is then another disk's.
        if (notices.count("VezEDMediaNotificationAppeared", name) > 1) continue;
        EXPECT_EQ(c.mediaWithBSDName(name), nullptr);
    }
    EXPECT_GT(notices.changes, changes);
    EXPECT_EQ(p1->parent(), nullptr);
}

// Attach, mount, unmount and detach again and again while the main thread
// asks the registry: no crash, nothing of ours left registered.
TEST(LoopDiscovery, ThirtyCyclesWhileTheMainThreadQueries) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    QTemporaryDir tmp;
    const std::string image = disktest::make_gpt_image(tmp.path().toStdString());
    if (image.empty()) GTEST_SKIP() << "the partitioning or file-system tools failed";
    VXMediaController::Options o;
    o.probeTool = disktest::probeTool();
    o.pollMs = 200;
    VXMediaController c(o);
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());
    const QString at = tmp.path() + "/mnt";
    QDir().mkpath(at);
    uint64_t looked = 0;
    auto query = [&](const Names &n) {
        for (const VXMediaPtr &m : c.media()) {
            looked += m->size() + m->childCount() + uint64_t(m->fsType());
            (void)m->volumeName();
            (void)m->physicalBackingStore();
        }
        if (VXMediaPtr p = c.mediaWithBSDName(n.p2)) looked += p->isMounted();
        (void)c.mediaMountedAtPath(at);
    };
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        disktest::PartitionedLoop loop(image);
        if (!loop.ok()) GTEST_SKIP() << "no free loop device";
        const Names n(loop.name());
        ASSERT_TRUE(waitFor(
            [&] {
                query(n);
                VXMediaPtr p = c.mediaWithBSDName(n.p2);
                return p && p->parent();
            },
            5000));
        const VXMediaPtr disk = c.mediaWithBSDName(n.disk), p1 = c.mediaWithBSDName(n.p1),
                         p2 = c.mediaWithBSDName(n.p2);
        {
            sktest::Mount m(loop.path() + "p2", at.toStdString());
            ASSERT_TRUE(m.ok());
            ASSERT_TRUE(waitFor(
                [&] {
                    query(n);
                    VXMediaPtr p = c.mediaWithBSDName(n.p2);
                    return p && p->isMounted();
                },
                5000));
        }
        loop.detach();
        // Gone: the names are free, or another test beside this one took
        // the freed loop device and they are another disk's.
        ASSERT_TRUE(waitFor(
            [&] {
                query(n);
                return c.mediaWithBSDName(n.disk) != disk && c.mediaWithBSDName(n.p1) != p1 &&
                       c.mediaWithBSDName(n.p2) != p2;
            },
            20000));
    }
    EXPECT_GT(looked, 0u);
}

}  // namespace
