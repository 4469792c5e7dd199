// The drive list, offscreen, with a recording delegate over the shared
// media list: selection across refreshes, refused rows, icons, subtitles and
// the context menu.
#include "engine/include/dev_info.h"
#include "gui/drives/media/media_list.h"
#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "tests/support/recording_app_delegate.h"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

template <size_t N, class C>
void put(C (&field)[N], const char *text) {
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// Drives 1 and 2 (serial on the first) with two volumes each: 11, 12, 21, 22.
void fillSharedList(bool withSecond = true) {
    MediaList *list = MediaList::sharedList();
    list->reset();
    for (int d = 1; d <= (withSecond ? 2 : 1); d++) {
        auto r = std::make_unique<DevInfo>();
        std::memset(r.get(), 0, sizeof *r);
        put(r->name, d == 1 ? "Alpha Disk" : "Beta Disk");
        put(r->dev, d == 1 ? "/dev/sdx" : "/dev/sdy");
        put(r->bus, "USB");
        put(r->location, "External");
        if (d == 1) put(r->serial, "SER123");
        r->size = r->stop = int64_t(1) << 30;
        r->media_id = d;
        r->content_type = 2;
        r->n_volumes = 2;
        for (int v = 0; v < 2; v++) {
            VolInfo &vi = r->vol_info[v];
            const std::string dev = std::string(d == 1 ? "/dev/sdx" : "/dev/sdy") + char('1' + v);
            put(vi.dev, dev.c_str());
            put(vi.name, dev.c_str() + 5);
            vi.media_id = d * 10 + 1 + v;
            vi.size = int64_t(1) << 29;
        }
        list->addMedia(*r);
    }
    list->finish();
}

struct RecordingDelegate : SKDrivesDetailDelegate {
    QStringList calls;
    std::set<int32_t> refused;
    std::map<int32_t, QString> subtitles;
    QMenu menu;
    bool offersMenu = true;
    void drivesDetailControllerMediaNeedsUpdating(SKDrivesDetailViewController *c) override {
        calls << "needsUpdating";
        c->setMedia(MediaList::sharedList()->media());
    }
    void drivesDetailControllerMediaSelectionDidChange(SKDrivesDetailViewController *) override {
        calls << "selectionDidChange";
    }
    std::optional<bool> drivesDetailControllerShouldSelectMedia(SKDrivesDetailViewController *,
                                                                const Media &m) override {
        return !refused.count(m.media_id());
    }
    std::optional<QString> drivesDetailControllerAlternativeSubtitleForMedia(
        SKDrivesDetailViewController *, const Media &m) override {
        auto it = subtitles.find(m.media_id());
        if (it == subtitles.end()) return std::nullopt;
        return it->second;
    }
    void drivesDetailControllerDidDoubleClickMedia(SKDrivesDetailViewController *) override {
        calls << "doubleClick";
    }
    QMenu *drivesDetailControllerMenuForMedia(SKDrivesDetailViewController *,
                                              const MediaPtr &m) override {
        calls << QString("menuFor %1").arg(m->media_id());
        return offersMenu ? &menu : nullptr;
    }
};

class DriveList : public ::testing::Test {
  protected:
    void SetUp() override {
        SKAppDelegate::setShared(&app);
        MediaList::setOpticalRoots(dir.path() + "/sys", dir.path() + "/udev");
        fillSharedList();
        c.setDelegate(&d);
        c.view()->resize(800, 500);
        c.view()->show();
        c.refreshMedia();
        c.expandAllItems();
    }
    void TearDown() override { SKAppDelegate::setShared(nullptr); }
    MediaPtr byID(int32_t id) { return MediaList::sharedList()->mediaWithID(id); }
    QModelIndex rowOf(int32_t id) { return c.model()->indexForID(id); }
    std::vector<int32_t> selectedIDs() {
        std::vector<int32_t> out;
        if (auto s = c.selectedMedia())
            for (const MediaPtr &m : *s) out.push_back(m->media_id());
        return out;
    }
    QTemporaryDir dir;
    sktest::RecordingAppDelegate app;
    RecordingDelegate d;
    SKDrivesDetailViewController c;
};

TEST_F(DriveList, ModelIsAProperTwoLevelModel) {
    QAbstractItemModelTester tester(c.model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    DriveListModel *m = c.model();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->rowCount(m->index(0, 0)), 2);
    EXPECT_EQ(m->rowCount(m->index(0, 0).siblingAtRow(0).model()->index(0, 0, m->index(0, 0))), 0);
    EXPECT_FALSE(m->index(5, 0, m->index(0, 0)).isValid());  // a child beyond the array
    const QModelIndex drive = m->index(0, 0);
    EXPECT_EQ(m->data(drive).toString(), byID(1)->displayName());
    EXPECT_EQ(m->data(drive, Qt::ToolTipRole).toString(), byID(1)->diskID());
    EXPECT_EQ(m->data(drive.siblingAtColumn(DriveListModel::kContent), Qt::ToolTipRole).toString(),
              byID(1)->long_content_str());
    EXPECT_EQ(m->data(drive.siblingAtColumn(DriveListModel::kBus)).toString(),
              byID(1)->busString());
    EXPECT_FALSE(m->data(drive.siblingAtColumn(DriveListModel::kSize), Qt::ToolTipRole).isValid());
    fillSharedList(false);
    c.refreshMedia();
    EXPECT_EQ(m->rowCount(), 1);
}

TEST_F(DriveList, RefreshKeepsTheSelectedVolumeByID) {
    c.selectMedia(byID(22));
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{22});
    // New objects with the same ids.
    fillSharedList();
    c.refreshMedia();
    c.expandAllItems();
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{22});
    EXPECT_EQ(c.selectedMedia()->front().get(), byID(22).get());
    // Gone: whatever the reload left (nothing here).
    fillSharedList(false);
    c.refreshMedia();
    EXPECT_FALSE(c.selectedMedia());
}

TEST_F(DriveList, NoSelectionStaysNoneAndIsNil) {
    EXPECT_FALSE(c.selectedMedia().has_value());
    c.refreshMedia();
    EXPECT_FALSE(c.selectedMedia().has_value());
    c.selectMedia(byID(1));
    c.selectMedia(nullptr);
    EXPECT_FALSE(c.selectedMedia().has_value());
}

TEST_F(DriveList, SelectingAVolumeOfACollapsedDiskExpandsIt) {
    c.mediaOutlineView()->collapseAll();
    ASSERT_FALSE(c.mediaOutlineView()->isExpanded(rowOf(2)));
    d.calls.clear();
    c.selectMedia(byID(21));
    EXPECT_TRUE(c.mediaOutlineView()->isExpanded(rowOf(2)));
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{21});
    EXPECT_TRUE(d.calls.contains("selectionDidChange"));
}

TEST_F(DriveList, RefusedRowsAreGreyDimmedAndUnselectable) {
    d.refused = {12};
    c.refreshMedia();
    c.expandAllItems();
    DriveListModel *m = c.model();
    const QModelIndex refused = rowOf(12);
    EXPECT_EQ(m->data(refused, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_EQ(m->data(refused.siblingAtColumn(DriveListModel::kSize), Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(Qt::gray));
    EXPECT_TRUE(m->data(refused, DriveListModel::kDisableImageRole).toBool());
    EXPECT_FALSE(m->flags(refused) & Qt::ItemIsSelectable);
    // By click.
    QTreeView *v = c.mediaOutlineView();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(refused).center());
    EXPECT_FALSE(c.selectedMedia());
    // By keys: Down from the volume above leaves the selection where it is.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(rowOf(11)).center());
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{11});
    v->setFocus();
    QTest::keyClick(v, Qt::Key_Down);
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{11});
    // selectMedia of it selects nothing refused either.
    c.selectMedia(byID(12));
    EXPECT_NE(selectedIDs(), std::vector<int32_t>{12});
}

TEST_F(DriveList, UnmountedVolumeGreysOnlyItsName) {
    DriveListModel *m = c.model();
    const QModelIndex vol = rowOf(11);  // never mounted here
    EXPECT_EQ(m->data(vol, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_EQ(m->data(vol.siblingAtColumn(DriveListModel::kBus), Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(Qt::black));
    EXPECT_FALSE(m->data(vol, DriveListModel::kDisableImageRole).toBool());
    EXPECT_EQ(m->data(rowOf(1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
    EXPECT_TRUE(m->flags(vol) & Qt::ItemIsSelectable);
}

TEST_F(DriveList, IconCacheAndRowHeights) {
    DriveListModel *m = c.model();
    const QImage big = m->data(rowOf(1), Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(big.size(), QSize(32, 32));
    m->data(rowOf(11), Qt::DecorationRole);
    EXPECT_GE(m->iconCacheSize(), 2);
    EXPECT_EQ(DriveListModel::iconKey(*byID(1)), byID(1)->displayName() + " 1");
    c.setMedia(MediaList::sharedList()->media());
    EXPECT_EQ(m->iconCacheSize(), 0);
    m->data(rowOf(1), Qt::DecorationRole);
    c.setUsesLargeIcons(false);
    EXPECT_EQ(m->iconCacheSize(), 0);
    EXPECT_EQ(m->data(rowOf(1), Qt::DecorationRole).value<QImage>().size(), QSize(16, 16));
    QCoreApplication::processEvents();
    EXPECT_EQ(c.mediaOutlineView()->visualRect(rowOf(1)).height(), 17);
    c.setUsesLargeIcons(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.mediaOutlineView()->visualRect(rowOf(1)).height(), 34);
}

TEST_F(DriveList, SerialSubtitleOnlyWithLargeIconsForWholeDisks) {
    DriveListModel *m = c.model();
    EXPECT_EQ(m->data(rowOf(1), DriveListModel::kSubtitleRole).toString(), "SN: SER123");
    EXPECT_EQ(m->data(rowOf(2), DriveListModel::kSubtitleRole).toString(), "");   // no serial
    EXPECT_EQ(m->data(rowOf(11), DriveListModel::kSubtitleRole).toString(), "");  // a volume
    c.setUsesLargeIcons(false);
    EXPECT_EQ(m->data(rowOf(1), DriveListModel::kSubtitleRole).toString(), "");
    c.setUsesLargeIcons(true);
    d.subtitles[1] = "Boot disk";
    d.subtitles[11] = "Home";
    EXPECT_EQ(m->data(rowOf(1), DriveListModel::kSubtitleRole).toString(), "Boot disk");
    EXPECT_EQ(m->data(rowOf(11), DriveListModel::kSubtitleRole).toString(), "Home");
}

TEST_F(DriveList, ContextMenu) {
    QTreeView *v = c.mediaOutlineView();
    c.selectMedia(byID(21));
    // Below the rows: no menu, the selection stays, the delegate is not asked.
    d.calls.clear();
    const QPoint below(20, v->viewport()->height() - 3);
    ASSERT_FALSE(v->indexAt(below).isValid());
    EXPECT_EQ(c.menuForEvent(below), nullptr);
    QTest::mouseClick(v->viewport(), Qt::RightButton, {}, below);
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{21});
    EXPECT_FALSE(d.calls.join(' ').contains("menuFor"));
    // On a row: that row is selected first.
    const QPoint on = v->visualRect(rowOf(12)).center();
    EXPECT_EQ(c.menuForEvent(on), &d.menu);
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{12});
    // A delegate without a menu for it: none, and the selection stays.
    d.offersMenu = false;
    EXPECT_EQ(c.menuForEvent(v->visualRect(rowOf(1)).center()), nullptr);
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{12});
}

TEST_F(DriveList, DoubleClickAndMultipleSelection) {
    QTreeView *v = c.mediaOutlineView();
    d.calls.clear();
    // A press, then the double click that follows it.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(rowOf(2)).center());
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(rowOf(2)).center());
    EXPECT_TRUE(d.calls.contains("doubleClick"));
    c.setAllowsMultipleSelection(true);
    c.selectMedia(byID(21));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      v->visualRect(rowOf(11)).center());
    // Row order, not click order; also for rows a closed drive hides.
    EXPECT_EQ(selectedIDs(), (std::vector<int32_t>{11, 21}));
    v->collapse(rowOf(1));
    EXPECT_EQ(selectedIDs(), (std::vector<int32_t>{11, 21}));
}

TEST_F(DriveList, AMediumReportedGoneIsGreyAndRefused) {
    c.selectMedia(byID(11));
    bool present = true;
    c.setPresenceTest([&](const Media &m) { return present || m.media_id() != 11; });
    EXPECT_TRUE(c.model()->flags(rowOf(11)) & Qt::ItemIsSelectable);
    present = false;
    DriveListModel *m = c.model();
    EXPECT_FALSE(m->flags(rowOf(11)) & Qt::ItemIsSelectable);
    EXPECT_EQ(m->data(rowOf(11).siblingAtColumn(DriveListModel::kBus), Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(Qt::gray));
    EXPECT_TRUE(m->data(rowOf(11), DriveListModel::kDisableImageRole).toBool());
    QTreeView *v = c.mediaOutlineView();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(rowOf(12)).center());
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(rowOf(11)).center());
    EXPECT_EQ(selectedIDs(), std::vector<int32_t>{12});
}

TEST_F(DriveList, BottomPanelSlidesInAndOut) {
    QWidget panel;
    c.setBottomView(&panel);
    EXPECT_EQ(panel.parentWidget(), c.sourceBottomView());
    EXPECT_EQ(c.layoutManager()->currentView(VXSouth), c.botView());
    EXPECT_EQ(c.botView()->parentWidget(), c.view());
    c.resetBottomView();
    EXPECT_EQ(c.layoutManager()->currentView(VXSouth), nullptr);
    EXPECT_EQ(c.layoutManager()->currentView(VXNorth), c.innerView());
    EXPECT_EQ(c.botView()->parentWidget(), nullptr);
    // The container keeps its last panel.
    EXPECT_EQ(panel.parentWidget(), c.sourceBottomView());
    panel.setParent(nullptr);
}

}  // namespace
