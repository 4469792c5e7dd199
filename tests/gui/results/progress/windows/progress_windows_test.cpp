// What a person sees: the panel in the middle of a scan with its details,
// the stop dialog with all four buttons, the progress window over a
// window, and the slow-drive warning with two drives.
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/results/progress/widgets/sk_slow_media_controller.h"

#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/results/progress/test_block.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Puts the real widgets on a screen and checks their texts, their state and some pixels of grabbed
// images. The fixture attaches a status block under the test's own name; midScan fills it, partly
// through the backend's writers and partly by direct assignment, and has the panel read it on a
// clock the test moves. Defaults and delegate are process-wide and are set up before a widget is
// made. The tests wait for windows to be exposed before they look at them.
class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        SKUserDefaults::Setup s;
        s.systemFile = tmp.path() + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(s);
        SKUserDefaults::standardUserDefaults()->setBool(true, Progress::kShowDetailKey);
        SKAppDelegate::setShared(&delegate);
        // The block's pointer is null when the mapping failed, and midScan writes through it, so a
        // failure here has to stop the test before its body runs.
        ASSERT_TRUE(block.attach());
    }
    void TearDown() override { SKAppDelegate::setShared(nullptr); }
    // A Deep Scan in its first phase, a third through the medium.
    void midScan(Progress &panel) {
        panel.start("Deep Scan", 15);
        bestatus_set_summary_fmt("Scanned block %b of %B (phase %e of %E).");
        bestatus_set_minor_phase("Deep-scanning disk image medium.img");
        bestatus_set_progress_fmt("%c files found");
        // With two steps, the first phase covers half of the whole: a third of this phase shows as
        // 16.67%.
        block->n_progress_steps = 2;
        block->end_block = 131072;
        block->max_progress = 67108864;
        // Fifteen updates that move give the time estimate more than the ten samples it needs; the
        // status then ends in "remaining."
        for (int i = 0; i < 15; i++) {
            now += 1.0 / 15;
            // The divisions are whole-number ones: 67108864 / 3 / 15 = 1491308, so the last step
            // reaches 22369620. Divided by 512 that is block 43,690, and the last count is 3 * 14
            // = 42.
            block->progress = 67108864 / 3 / 15 * (i + 1);
            block->block = block->progress / 512;
            block->count = 3 * i;
            panel.update_progress();
        }
    }

    QTemporaryDir tmp;
    sktest::RecordingAppDelegate delegate;
    sktest::TestStatusBlock block;
    double now = 0;
};

TEST_F(Windows, ThePanelMidScanWithItsDetails) {
    Progress panel([this] { return now; });
    midScan(panel);
    QMainWindow window;
    window.setCentralWidget(panel.view());
    window.resize(560, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(panel.showingDetailView());
    EXPECT_EQ(panel.percentageField()->text(), "16.67%");
    // Only the two ends of the status are compared, which leaves the estimate's own wording open.
    EXPECT_TRUE(panel.status().startsWith("Scanned block 43,690 of 131,072 (phase 1 of 2).") &&
                panel.status().endsWith("remaining."))
        << panel.status().toStdString();
    EXPECT_EQ(panel.detailField1()->text(), "Deep-scanning disk image medium.img");
    EXPECT_EQ(panel.detailField2()->text(), "42 files found");
    // Lets pending paint events run, so that the grabbed image shows the last update.
    QApplication::processEvents();
    const QImage shot = sktest::grab_window(&window, "progress_panel_mid_scan");
    ASSERT_FALSE(shot.isNull());
    // The main bar is filled at its left end and not at its right end.
    const QRect bar(panel.progressBar()->mapTo(&window, QPoint(0, 0)), panel.progressBar()->size());
    // Six pixels in from either end keeps clear of the bar's border.
    EXPECT_NE(shot.pixel(bar.left() + 6, bar.center().y()),
              shot.pixel(bar.right() - 6, bar.center().y()));
    panel.end();
}

TEST_F(Windows, TheStopDialogWithFourButtons) {
    Progress panel([this] { return now; });
    midScan(panel);
    bestatus_set_can_early_end(1);
    bestatus_set_can_suspend(1);
    QMainWindow window;
    window.setCentralWidget(panel.view());
    window.resize(640, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList titles;
    // Set before stop_action, which is expected to return only once the dialog is answered. The
    // timer fires while the dialog waits, by then on screen, and answers it.
    QTimer::singleShot(800, [&] {
        sktest::grab_window(&window, "progress_stop_dialog");
        QPushButton *cont = nullptr;
        for (QPushButton *b : window.findChildren<QPushButton *>())
            if (b->isVisible()) {
                titles << b->text();
                if (b->text() == "Continue") cont = b;
            }
        // Clicked after the loop, because the click can close the dialog while its buttons are
        // still being listed.
        if (cont) QTest::mouseClick(cont, Qt::LeftButton);
    });
    QPushButton sender;
    panel.stop_action(&sender);
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Cancel", "Continue", "End Early", "Suspend"}));
    // The three flags joined by OR are 0 only if Continue asked the backend for nothing at all.
    EXPECT_EQ(block->abort_flag | block->suspend_flag | block->early_end_flag, 0);
    panel.end();
}

TEST_F(Windows, TheProgressWindowOverAWindow) {
    QMainWindow window;
    window.resize(600, 400);
    window.setStyleSheet("background: #d8d8d8;");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
    hud->setStyle(1);
    hud->setTitle("Checking Drives…");
    hud->setSubtitle("Please wait");
    hud->showCenteredAboveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud->window()));
    QTest::qWait(300);
    const QRect at = hud->window()->frameGeometry();
    // Two pixels are allowed because the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE(std::abs(at.center().x() - window.frameGeometry().center().x()), 2);
    QScreen *screen = window.screen();
    // Grabbed from the screen, since the progress window is a window of its own and its
    // translucent black meets the light window only there.
    const QImage shot = screen
                            ->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                         window.frameGeometry().height())
                            .toImage();
    shot.save(QStringLiteral(SKARVEL_BINARY_DIR "/tests/screenshots/progress_hud.png"));
    // Dark over the light window at its middle (alpha 0.8 of black).
    const QPoint mid = at.center() - window.pos();
    // A third of the width left of the middle is still inside the progress window. Black at 0.8
    // over the background's 216 leaves about 43, well below 90.
    EXPECT_LT(sktest::lightness(shot.pixel(mid.x() - at.width() / 3, mid.y())), 90);
    EXPECT_GT(sktest::lightness(shot.pixel(10, shot.height() - 10)), 150);
    // The progress window is one shared object, so it is closed here and not left showing for
    // another test.
    hud->close();
    EXPECT_FALSE(SKProgressHUD::isVisible());
}

TEST_F(Windows, TheWarningWindowWithTwoDrives) {
    SKSlowMediaController c;
    int beeps = 0;
    c.setBeep([&] { beeps++; });
    c.processMediaPath("/dev/sdb", 1048576, 4200);
    c.processMediaPath("/dev/sdb", 7340032, 2900);
    c.processMediaPath("/dev/sdc", 524288, 12000);
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window()));
    c.window()->resize(560, 420);
    QTest::qWait(200);
    EXPECT_EQ(c.tableView()->model()->rowCount(), 2);
    sktest::grab_window(c.window(), "slow_drive_warning");
    // Details are for a single selected drive; sdb was reported at two offsets and so has two
    // rows.
    c.tableView()->selectRow(0);
    QTest::mouseClick(c.detailsButton(), Qt::LeftButton);
    QTest::qWait(100);
    sktest::grab_window(c.window(), "slow_drive_warning_details");
    EXPECT_EQ(c.detailsTableView()->model()->rowCount(), 2);
}

}  // namespace
