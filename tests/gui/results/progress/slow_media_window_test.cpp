// The slow-drive window over its reports: the beep and the window, the
// buttons by selection, ignoring, the details and the links; its two lists
// pass the model tester.
#include "gui/results/progress/widgets/sk_slow_media_controller.h"

#include "VXCommon/controls/link_text/vx_url_text.h"
#include "VXCommon/controls/views/vx_table_cell.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace {

// Drives an SKSlowMediaController with reports through processMediaPath and reads the effect back
// from its window, tables and buttons, a beep counter and a recording delegate. The user defaults,
// the shared delegate and the optical roots are process-wide, so SetUp installs them before it
// makes the controller. TearDown destroys the controller while the delegate is still shared, then
// puts the roots back. The tests change the selection through the view's selection model and use
// the buttons as a person would.
class SlowWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed anew before every test, because the links test stores a value in the shared
        // defaults.
        SKUserDefaults::Setup s;
        s.systemFile = tmp.path() + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(s);
        SKAppDelegate::setShared(&delegate);
        // The fixture never creates these two folders, so nothing looked up below them comes from
        // the drives of the machine that runs the test.
        MediaList::setOpticalRoots(tmp.path() + "/sys", tmp.path() + "/udev");
        c = std::make_unique<SKSlowMediaController>();
        c->setBeep([this] { beeps++; });
        // The testers are children of the controller and go with it. In Fatal mode a broken model
        // rule aborts the program at the moment it happens, not at a later expectation.
        new QAbstractItemModelTester(c->tableView()->model(),
                                     QAbstractItemModelTester::FailureReportingMode::Fatal,
                                     c.get());
        new QAbstractItemModelTester(c->detailsTableView()->model(),
                                     QAbstractItemModelTester::FailureReportingMode::Fatal,
                                     c.get());
    }
    void TearDown() override {
        c.reset();
        MediaList::setOpticalRoots("/sys", "/run/udev/data");
        SKAppDelegate::setShared(nullptr);
    }
    // Replaces the selection with the given rows. Select without Clear adds to what is selected,
    // so select({0, 1}) ends with both rows selected and row 1 current.
    void select(std::initializer_list<int> rows) {
        auto *sel = c->tableView()->selectionModel();
        sel->clearSelection();
        for (int r : rows) {
            const QModelIndex i = c->tableView()->model()->index(r, 0);
            sel->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QString cell(QTableView *v, int row, int column) {
        return v->model()->index(row, column).data().toString();
    }

    QTemporaryDir tmp;
    sktest::RecordingAppDelegate delegate;
    std::unique_ptr<SKSlowMediaController> c;
    int beeps = 0;
};

TEST_F(SlowWindow, TheFirstReportOpensTheWindowWithOneBeep) {
    EXPECT_FALSE(c->window()->isVisible());
    c->processMediaPath("/dev/sdb", 1048576, 4200);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_EQ(c->window()->windowTitle(), "Drive Failure Warning");
    EXPECT_EQ(cell(c->tableView(), 0, 0), "sdb");
    // The name column shows the short name, and the full device path travels in the same cell
    // under the subtitle role.
    EXPECT_EQ(c->tableView()->model()->index(0, 0).data(VXSubtitleRole).toString(), "/dev/sdb");
    EXPECT_EQ(cell(c->tableView(), 0, 1), "1");
    // A second report for an offset already listed adds no entry, while a new offset does: three
    // reports make a count of 2. The window is already open, so the beep count stays at 1.
    c->processMediaPath("/dev/sdb", 1048576, 5000);
    c->processMediaPath("/dev/sdb", 2097152, 800);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(cell(c->tableView(), 0, 1), "2");
    select({0});
    // Checked before the click, since a click on a disabled button does nothing and the page would
    // silently stay the same.
    EXPECT_TRUE(c->detailsButton()->isEnabled());
    QTest::mouseClick(c->detailsButton(), Qt::LeftButton);
    EXPECT_EQ(c->tabView()->currentIndex(), 1);
    ASSERT_EQ(c->detailsTableView()->model()->rowCount(), 2);
    // Offsets are shown in units of 512 bytes: 1048576 / 512 = 2,048 and 2097152 / 512 = 4,096.
    // The repeated offset shows the 5,000 of its second report, not the 4,200 of its first.
    EXPECT_EQ(cell(c->detailsTableView(), 0, 0), "2,048");
    EXPECT_EQ(cell(c->detailsTableView(), 0, 1), "5,000");
    EXPECT_EQ(cell(c->detailsTableView(), 1, 0), "4,096");
    c->back();
    EXPECT_EQ(c->tabView()->currentIndex(), 0);
    // Closed, the window opens again, with a beep, for the next report.
    c->window()->close();
    c->processMediaPath("/dev/sdc", 0, 1);
    EXPECT_EQ(beeps, 2);
}

TEST_F(SlowWindow, ButtonsFollowTheSelectionAndIgnoreDropsLaterReports) {
    c->processMediaPath("/dev/sdb", 0, 10);
    c->processMediaPath("/dev/sdc", 0, 10);
    EXPECT_FALSE(c->ignoreButton()->isEnabled());
    EXPECT_FALSE(c->detailsButton()->isEnabled());
    // Ignoring works on several rows, but details belong to one drive, so with two rows selected
    // the details button is off and the details table is empty.
    select({0, 1});
    EXPECT_TRUE(c->ignoreButton()->isEnabled());
    EXPECT_FALSE(c->detailsButton()->isEnabled());
    EXPECT_EQ(c->detailsTableView()->model()->rowCount(), 0);
    QTest::mouseClick(c->ignoreButton(), Qt::LeftButton);
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_FALSE(c->slows().at(0)->isIgnored());
    EXPECT_TRUE(c->slows().at(1)->isIgnored());
    // sdc is ignored by now, so its report neither opens the window nor beeps. The sdb report that
    // follows does both, because sdb is not ignored.
    c->processMediaPath("/dev/sdc", 4096, 10);
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_EQ(beeps, 1);
    c->processMediaPath("/dev/sdb", 4096, 10);
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_EQ(beeps, 2);
}

TEST_F(SlowWindow, LinksGoToTheHelpPageAndTheServiceOnlyWhenSet) {
    EXPECT_TRUE(c->textField()->document()->toHtml().contains("sk3_slow_media:"));
    EXPECT_FALSE(c->textField()->document()->toHtml().contains("<a href=\"http"));
    c->urlTextDidClickLink("sk3_slow_media:");
    c->urlTextDidClickLink("https://service.example/");
    EXPECT_EQ(delegate.calls, QStringList({"displayHelpForKey drivefailure",
                                           "openURLOrShow https://service.example/"}));
    SKUserDefaults::standardUserDefaults()->setObject("https://service.example/recovery",
                                                      SKSlowMediaController::kRecoveryServiceKey);
    // The link is expected to follow the key as it stands when a controller is made, so a value is
    // stored first and a new controller built after it.
    SKSlowMediaController withService;
    EXPECT_TRUE(
        withService.textField()->document()->toHtml().contains("https://service.example/recovery"));
    SKUserDefaults::standardUserDefaults()->setObject("file:///bin/sh",
                                                      SKSlowMediaController::kRecoveryServiceKey);
    SKSlowMediaController withFile;
    // A file URL must not reach the text at all, neither as a link nor as plain words, even though
    // the key is set.
    EXPECT_FALSE(withFile.textField()->document()->toHtml().contains("/bin/sh"));
}

}  // namespace
