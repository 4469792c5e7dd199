// The source list filled from the real SKBackend's device list for a loop
// device with four partitions, then with the scan range panel and the RAID
// set builder as its bottom strip.
#include "engine/include/raid_set_info.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/media_params_link.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "gui/drives/sources/widgets/media_limits.h"
#include "gui/drives/sources/widgets/raid_config.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "tests/support/device_list_refresh.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/run_program.h"
#include "tests/support/window_shots.h"
#include "ui_AddRAID.h"
#include "ui_MediaSize.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sklink::Value;

// Shows only the test's own drive, whatever else the machine has.
struct OnlyDrive : SKDrivesDetailDelegate {
    QString dev;
    int selectionChanges = 0;
    // The controller asks for its media through this callback and receives the filtered list by
    // setMedia. Only top-level entries are compared, so the partitions come along as children of
    // the drive.
    void drivesDetailControllerMediaNeedsUpdating(SKDrivesDetailViewController *c) override {
        MediaArray mine;
        for (const MediaPtr &m : MediaList::sharedList()->media())
            if (m->dev() == dev) mine.push_back(m);
        c->setMedia(mine);
    }
    void drivesDetailControllerMediaSelectionDidChange(SKDrivesDetailViewController *) override {
        selectionChanges++;
    }
};

// The darkest pixel of a strip of rows.
int darkest(const QImage &img, int top, int bottom) {
    int d = 255;
    for (int y = std::max(0, top); y < std::min(img.height(), bottom); y++)
        for (int x = 0; x < img.width(); x += 3)
            d = std::min(d, sktest::lightness(img.pixel(x, y)));
    return d;
}

// What the machine may lack, such as root rights, the backend, sgdisk or a free loop device, skips
// the test; later steps mostly assert. The image, its partitions and its volumes have to exist
// before the backend starts, because the device list is read once, right after that.
TEST(SourceListWindow, LoopDriveWithFourPartitionsThenTheBottomPanels) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "no sgdisk";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QDir(root).mkpath("home");
    // Puts the system settings file under the temporary directory, and does so before the backend
    // and the widgets are created.
    SKUserDefaults::Setup us;
    us.systemFile = root + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(us);
    const std::string disk = (root + "/disk.img").toStdString();
    // The first partition starts at sector 2048, which is 1 MiB in, and four partitions of 10 MiB
    // follow. That makes about 41 MiB, so 64 MiB leaves room for the partition table's backup copy
    // at the end.
    ASSERT_TRUE(sktest::make_sparse_image(disk, 64 << 20));
    std::string out;
    // Basic data partitions, as the FAT volumes below are.
    ASSERT_EQ(
        sktest::sgdisk({"-n", "1:2048:+10M", "-n", "2:0:+10M", "-n", "3:0:+10M", "-n", "4:0:+10M",
                        "-t", "1:0700", "-t", "2:0700", "-t", "3:0700", "-t", "4:0700"},
                       disk, &out),
        0)
        << out;
    // Declared after tmp and therefore destroyed before it, while the directory with the image
    // file still exists.
    sktest::LoopDevice loop(disk);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    // partx -a makes the kernel add the partitions it finds on the loop device. Without it there
    // would be no p1 to p4 nodes for mkfs.fat to format.
    ASSERT_EQ(sktest::run_quiet("partx -a " + loop.path()), 0);
    // Volumes the file-system tools make.
    for (int i = 1; i <= 4; i++)
        if (sktest::run_quiet("mkfs.fat -n PART" + std::to_string(i) + " " + loop.path() + "p" +
                              std::to_string(i)) != 0)
            GTEST_SKIP() << "mkfs.fat failed";

    sktest::RecordingAppDelegate app;
    SKAppDelegate::setShared(&app);
    // Clears the shared pointer on every way out of the test, including the early return of a
    // failed ASSERT. It stands between app and the backend: the backend and the widgets are
    // destroyed first, then the pointer is reset, and only then does app go away.
    struct Unset {
        ~Unset() { SKAppDelegate::setShared(nullptr); }
    } unset;
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the names of test runs going on at the same time apart.
    s.uiName = QString("sktest.sourcewin.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_TRUE(b.start(false, nullptr));
    ASSERT_TRUE(sktest::refresh_media_list(b, *MediaList::sharedList()));

    OnlyDrive delegate;
    delegate.dev = QString::fromStdString(loop.path());
    SKDrivesDetailViewController list;
    list.setDelegate(&delegate);
    list.setTitle("Source");
    list.setSubtitle("");
    QWidget *window = list.view();
    window->resize(900, 620);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    list.refreshMedia();
    // Needed for the later rectangles too: visualRect gives an empty one for a row whose parent is
    // collapsed.
    list.expandAllItems();
    ASSERT_EQ(list.media().size(), 1u) << loop.path();
    // Shared pointers to the drive and its children are used from here on, so the same objects
    // serve the selection, the limits panel and the RAID members.
    const MediaPtr drive = list.media().front();
    ASSERT_EQ(drive->children().size(), 4u);
    DriveListModel *model = list.model();
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 4);
    list.selectMedia(drive->children()[0]);
    list.setFocus();
    QTest::qWait(100);
    DriveOutlineView *outline = list.mediaOutlineView();
    EXPECT_EQ(outline->visualRect(model->index(0, 0)).height(), 34);
    const QImage plain = sktest::grab_window(window, "source_list");
    ASSERT_FALSE(plain.isNull());
    // The selected row is highlighted: darker than the list around it.
    const QRect sel = outline->visualRect(model->indexOf(drive->children()[0].get()));
    // The row's rectangle is in viewport coordinates but the picture shows the whole window, so
    // the point has to be mapped before a pixel is read.
    const QPoint at = outline->viewport()->mapTo(window, sel.center());
    EXPECT_LT(sktest::lightness(plain.pixel(at.x() + 200, at.y())), 235);

    // The scan range panel under the list, for the first partition.
    BackendMediaParamsLink link(&b);
    MediaLimits limits(&link);
    limits.setTitle("Drive Parameters", QColor::fromRgbF(0.4627, 0.5216, 0.6118));
    limits.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
    limits.hex_dec_action();
    limits.setMedia(drive->children()[0]);
    // Text other than "0" shows that the end of the partition has arrived in the panel.
    EXPECT_FALSE(limits.field(MediaLimitsState::kEndByte)->text().isEmpty());
    EXPECT_NE(limits.field(MediaLimitsState::kEndByte)->text(), "0");
    list.setBottomView(limits.view());
    QTest::qWait(150);
    EXPECT_TRUE(limits.view()->isVisible());
    const QImage withLimits = sktest::grab_window(window, "source_list_scan_range");
    ASSERT_FALSE(withLimits.isNull());
    // The dark strip at the bottom.
    EXPECT_LT(darkest(withLimits, withLimits.height() - 12, withLimits.height()), 80);
    // Refused in the panel: nothing reaches the backend.
    limits.field(MediaLimitsState::kEndBlock)->setText("0");
    // setText changes only the widget, so the field is handed over with takeField before
    // done_action judges it.
    limits.takeField(MediaLimitsState::kEndBlock);
    limits.done_action();
    EXPECT_FALSE(limits.message().isEmpty());
    QTest::qWait(50);
    sktest::grab_window(window, "source_list_scan_range_refused");

    // The RAID set builder for the second and third partitions, built by the
    // backend the way the main window does.
    list.resetBottomView();
    RAIDConfig raid;
    raid.setTitle("Add RAID Set", QColor::fromRgbF(0.4627, 0.5216, 0.6118));
    const MediaArray members = {drive->children()[1], drive->children()[2]};
    // The ids travel as raw bytes: two int32_t in native byte order, 8 bytes in all, in the order
    // the members shall have.
    int32_t ids[2] = {members[0]->media_id(), members[1]->media_id()};
    const auto *p = reinterpret_cast<const uint8_t *>(ids);
    // The values follow the order of the command's parts: the ids, then block size 0, type 11 and
    // the name. That name is the key for both the query and the deletion below.
    b.sendInt("add_raid_set:block_size:type:name:",
              {Value(sklink::bytes_from(p, sizeof ids)), Value(int32_t(0)), Value(int32_t(11)),
               Value("RAID Set 1")});
    const sklink::Result info = b.send("get_raid_info:", {Value("RAID Set 1")});
    RaidSetInfo ri{};
    ASSERT_TRUE(info.ok());
    // The record comes back as raw bytes too, so its length has to equal the struct's before
    // memcpy; a shorter reply would be read past its end.
    ASSERT_EQ(info.value.as_bytes().size(), sizeof ri);
    std::memcpy(&ri, info.value.as_bytes().data(), sizeof ri);
    raid.setDevices(members, &ri, "RAID Set 1");
    // Compares shared pointers, so the builder must find the very medium passed in by the id in
    // the backend's record, and not merely an equal one.
    EXPECT_EQ(raid.device_with_index(0), members[0]);
    EXPECT_EQ(raid.device_with_index(1), members[1]);
    list.setBottomView(raid.view());
    QTest::qWait(150);
    EXPECT_TRUE(raid.view()->isVisible());
    EXPECT_FALSE(limits.view()->isVisible());
    raid.ui()->tableview->selectRow(0);
    const QImage withRaid = sktest::grab_window(window, "source_list_raid");
    ASSERT_FALSE(withRaid.isNull());
    EXPECT_LT(darkest(withRaid, withRaid.height() - 12, withRaid.height()), 80);
    // The set exists in the running backend and not just in the panel, so it is deleted there
    // before the backend quits.
    b.sendInt("delete_raid_set_by_name:", {Value("RAID Set 1")});
    // Empties the strip while both panels still exist: limits and raid are declared after list and
    // are therefore destroyed before it.
    list.resetBottomView();
    window->hide();
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
