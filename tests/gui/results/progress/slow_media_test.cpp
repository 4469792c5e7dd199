// Slow-read reports gathered per drive: blocks, replaced durations, ignored
// drives, and names from the list of sources before and after a refresh.
#include "gui/results/progress/sk_slow_media.h"

#include "engine/include/dev_info.h"
#include "gui/drives/media/media_list.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Sends slow-read reports to the list and checks how they gather into one row per drive with one
// entry per 512-byte block. Names and icons come from the shared list of sources, so the last test
// fills, empties and refills that list around a report. Since the list is shared, SetUp and
// TearDown both empty it, and TearDown also puts the system's own optical paths back.
class SlowMedia : public ::testing::Test {
  protected:
    void SetUp() override {
        SKAppDelegate::setShared(&delegate);
        MediaList::setOpticalRoots(tmp.path() + "/sys", tmp.path() + "/udev");
        MediaList::sharedList()->reset();
        MediaList::sharedList()->finish();
    }
    void TearDown() override {
        MediaList::sharedList()->reset();
        MediaList::sharedList()->finish();
        MediaList::setOpticalRoots("/sys", "/run/udev/data");
        SKAppDelegate::setShared(nullptr);
    }
    // The record is zeroed first, so what is not set here, such as the start, is 0. The caller has
    // to call finish() after the last drive.
    static void addDrive(const char *name, const char *dev, int32_t id) {
        DevInfo r;
        std::memset(&r, 0, sizeof r);
        std::strcpy(r.name, name);
        std::strcpy(r.dev, dev);
        std::strcpy(r.bus, "USB");
        std::strcpy(r.location, "External");
        r.size = r.stop = 1 << 30;
        r.media_id = id;
        MediaList::sharedList()->addMedia(r);
    }
    QTemporaryDir tmp;
    sktest::RecordingAppDelegate delegate;
    SKSlowMediaList list;
};

TEST_F(SlowMedia, ReportsGoToTheirDriveAndBlock) {
    QSignalSpy changed(&list, &SKSlowMediaList::changed);
    ASSERT_TRUE(list.processMediaPath("/dev/sdb", 1048576, 4200));
    ASSERT_EQ(list.count(), 1);
    SKSlowMedia *d = list.at(0);
    EXPECT_EQ(d->path(), "/dev/sdb");
    ASSERT_EQ(d->entries().size(), 1u);
    // The byte position is kept as a block number: 1048576 / 512 = 2048. Adding 511 stays in that
    // block, and adding 512 gives 2049.
    EXPECT_EQ(d->entries()[0].offset, 2048);
    EXPECT_EQ(d->entries()[0].duration, 4200u);
    // The same block (another byte inside it) replaces the time.
    ASSERT_TRUE(list.processMediaPath("/dev/sdb", 1048576 + 511, 900));
    ASSERT_EQ(d->entries().size(), 1u);
    EXPECT_EQ(d->entries()[0].duration, 900u);
    ASSERT_TRUE(list.processMediaPath("/dev/sdb", 1048576 + 512, 3000));
    ASSERT_EQ(d->entries().size(), 2u);
    EXPECT_EQ(d->entries()[1].offset, 2049);
    // One signal for each accepted report, the one that only replaced a time included.
    EXPECT_EQ(changed.count(), 3);
    // The path is kept as sent: /dev/ram0 is not /dev/am0.
    ASSERT_TRUE(list.processMediaPath("/dev/ram0", 0, 1));
    EXPECT_EQ(list.at(1)->path(), "/dev/ram0");
    // A null or empty path is refused and adds no row.
    EXPECT_FALSE(list.processMediaPath(nullptr, 0, 1));
    EXPECT_FALSE(list.processMediaPath("", 0, 1));
    EXPECT_EQ(list.count(), 2);
}

TEST_F(SlowMedia, AnIgnoredDriveDropsItsReports) {
    ASSERT_TRUE(list.processMediaPath("/dev/sdb", 0, 10));
    ASSERT_TRUE(list.processMediaPath("/dev/sdc", 0, 10));
    list.ignore(0);
    EXPECT_TRUE(list.at(0)->isIgnored());
    EXPECT_FALSE(list.processMediaPath("/dev/sdb", 4096, 10));
    // Ignoring a drive stops new reports only; its row and the entry it already had remain.
    EXPECT_EQ(list.at(0)->entries().size(), 1u);
    EXPECT_TRUE(list.processMediaPath("/dev/sdc", 4096, 10));
    EXPECT_EQ(list.at(1)->entries().size(), 2u);
    EXPECT_EQ(list.count(), 2);
}

TEST_F(SlowMedia, AnUnknownDriveIsNamedByItsDiskIdUntilTheSourcesListIt) {
    addDrive("Other Disk", "/dev/sdc", 3);
    MediaList::sharedList()->finish();
    ASSERT_TRUE(list.processMediaPath("/dev/sdb", 0, 10));
    // Only sdc is listed so far, so the row falls back to the last part of the path and a general
    // icon.
    EXPECT_EQ(list.at(0)->name(), "sdb");
    EXPECT_EQ(list.at(0)->image(), "internalDrive");
    QSignalSpy changed(&list, &SKSlowMediaList::changed);
    MediaList::sharedList()->reset();
    addDrive("Backup Disk", "/dev/sdb", 2);
    MediaList::sharedList()->finish();
    // Emptying and refilling the list may each signal, so the exact number is left open.
    EXPECT_GE(changed.count(), 1);
    MediaPtr m = MediaList::sharedList()->mediaWithDiskID("sdb");
    ASSERT_TRUE(m);
    EXPECT_EQ(list.at(0)->name(), m->displayName());
    EXPECT_EQ(list.at(0)->image(), m->iconName());
    // Rules out a pass in which the display name is itself just the disk id.
    EXPECT_NE(list.at(0)->name(), "sdb");
}

}  // namespace
