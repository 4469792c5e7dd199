// The progress panel's widgets over a private status block: the poll
// timer, what a poll shows, the stop dialog's buttons and the flags they
// leave, the detail area's setting and key, and the progress window it
// feeds; the progress window itself.
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"

#include "VXCommon/controls/progress/vx_flat_progress_bar.h"
#include "VXCommon/controls/progress/vx_progress_spinner.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/results/progress/test_block.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Mounts a progress panel in a real window over a private status block, then drives it as the
// engine and the user would. Tests write counts and texts into the block, let the timer or a
// direct update_progress() poll them, and read the result back from the widgets. The stop dialog
// runs its own event loop, so stop() queues the answer before opening it. SetUp installs the
// defaults and the delegate before the view is shown, and TearDown ends the panel while the
// delegate is still set. The last test works on the shared progress window alone.
class Panel : public ::testing::Test {
  protected:
    void SetUp() override {
        SKUserDefaults::Setup s;
        s.systemFile = tmp.path() + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(s);
        SKAppDelegate::setShared(&delegate);
        ASSERT_TRUE(block.attach());
        window.setCentralWidget(panel.view());
        window.resize(600, 300);
        window.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        panel.end();
        SKAppDelegate::setShared(nullptr);
    }
    // Runs the stop dialog; during() sees the alert's buttons once it is up.
    void stop(std::function<void(QList<QPushButton *>)> during) {
        // stop_action returns only once the dialog is answered, so this has to be queued first and
        // fires inside the dialog's event loop. The captured references stay valid for the same
        // reason. during() must close the dialog, or the test hangs.
        QTimer::singleShot(0, [&] {
            QList<QPushButton *> shown;
            // The sender button has no parent, so its window() is itself and it is left out.
            // Visible buttons of the panel in the same window can still be in the list, which is
            // why the tests look buttons up by title.
            for (QWidget *w : QApplication::allWidgets())
                if (auto *b = qobject_cast<QPushButton *>(w);
                    b && !b->isHidden() && b->window() == &window)
                    shown << b;
            // allWidgets() returns widgets in no useful order; sorting by x gives left to right.
            std::sort(shown.begin(), shown.end(),
                      [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
            during(shown);
        });
        // No "tag" property is set on this sender, so stop_action takes the path through the
        // dialog.
        QPushButton sender;
        panel.stop_action(&sender);
    }
    static QPushButton *titled(const QList<QPushButton *> &buttons, const QString &title) {
        for (QPushButton *b : buttons)
            if (b->text() == title) return b;
        // Null means the button is not offered; one test expects exactly that for End Early.
        return nullptr;
    }

    QTemporaryDir tmp;
    sktest::RecordingAppDelegate delegate;
    sktest::TestStatusBlock block;
    // The clock stands still, as no panel test changes it, so the compared texts do not depend on
    // how fast the test runs.
    double now = 0;
    // The second callable returns false, yet polls read the block, because SetUp has already
    // attached it.
    Progress panel{[this] { return now; }, [] { return false; }};
    QMainWindow window;
};

TEST_F(Panel, PollsFifteenTimesASecondWhileRunning) {
    EXPECT_FALSE(panel.timerRunning());
    panel.start("Deep Scan", 15);
    EXPECT_TRUE(panel.timerRunning());
    // 1000 ms / 15 is 66.67, cut to whole milliseconds.
    EXPECT_EQ(panel.timerInterval(), 66);
    EXPECT_EQ(panel.title(), "Deep Scan");
    EXPECT_FALSE(panel.showDetailsButton()->isHidden());
    bestatus_set_summary_fmt("Scanned %p of %P");
    block->n_progress_steps = 1;
    block->progress = 25;
    block->max_progress = 100;
    // Nothing here calls update_progress(), so the text can only come from the running timer. The
    // 5000 ms is an upper limit, not a delay.
    QTRY_COMPARE_WITH_TIMEOUT(panel.percentageField()->text(), QString("25.00%"), 5000);
    EXPECT_EQ(panel.status(), "Scanned 25 of 100");
    // The bar counts hundredths of a percent: 25 of 100 is 2500, and a full bar would be 10000.
    EXPECT_EQ(panel.progressBar()->value(), 2500);
    panel.end();
    EXPECT_FALSE(panel.timerRunning());
    EXPECT_EQ(panel.title(), "");
    EXPECT_EQ(panel.status(), "");
    EXPECT_EQ(panel.percentageField()->text(), "");
    EXPECT_EQ(panel.progressBar()->value(), 0);
    EXPECT_TRUE(panel.showDetailsButton()->isHidden());
}

TEST_F(Panel, ATotalOfZeroShowsBusyBars) {
    panel.start("Searching", 5);
    block->max_progress = 0;
    panel.update_progress();
    // A QProgressBar whose minimum and maximum are both 0 draws itself as busy.
    EXPECT_EQ(panel.progressBar()->maximum(), 0);
    EXPECT_EQ(panel.detailProgressBar()->maximum(), 0);
    block->progress = 3;
    block->max_progress = 12;
    panel.update_progress();
    EXPECT_NE(panel.detailProgressBar()->maximum(), 0);
    // No steps are set, so the percentage is simply 3 of 12.
    EXPECT_EQ(panel.percentageField()->text(), "25.00%");
}

TEST_F(Panel, TheStopDialogOffersFourButtonsAndSuspendSetsTheFlag) {
    panel.start("Deep Scan", 15);
    bestatus_set_can_early_end(1);
    bestatus_set_can_suspend(1);
    QStringList titles;
    stop([&](QList<QPushButton *> shown) {
        for (const QString t : {"Continue", "Cancel", "End Early", "Suspend"})
            if (titled(shown, t)) titles << t;
        titled(shown, "Suspend")->click();
    });
    EXPECT_EQ(titles, QStringList({"Continue", "Cancel", "End Early", "Suspend"}));
    EXPECT_EQ(block->suspend_flag, 1);
    EXPECT_EQ(block->abort_flag, 0);
    EXPECT_TRUE(panel.did_suspend());
    EXPECT_EQ(panel.status(), "Suspending. Please wait…");
    // The number is the dialog's result: 0 Continue, 1 Cancel, 2 End Early, 3 Suspend.
    EXPECT_EQ(delegate.calls.last(), "cancelAlertDidClose 3");
    // Polls leave the suspend text; the second dialog offers two buttons.
    panel.update_progress();
    EXPECT_EQ(panel.status(), "Suspending. Please wait…");
    titles.clear();
    stop([&](QList<QPushButton *> shown) {
        for (const QString t : {"Continue", "Cancel", "End Early", "Suspend"})
            if (titled(shown, t)) titles << t;
        // The window may have no focus widget, for instance when it is not active, and then takes
        // the key itself. Escape counts as Continue: result 0, and no flag is written.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Escape);
    });
    EXPECT_EQ(titles, QStringList({"Continue", "Cancel"}));
    EXPECT_EQ(block->abort_flag, 0);
    EXPECT_EQ(delegate.calls.last(), "cancelAlertDidClose 0");
}

TEST_F(Panel, CancelInTheDialogOrTagOneAborts) {
    panel.start("Recovering", 4);
    bestatus_set_can_early_end(1);
    stop([&](QList<QPushButton *> shown) {
        // The block allows an early end, but options 4 do not, and both have to.
        EXPECT_EQ(titled(shown, "End Early"), nullptr);
        titled(shown, "Cancel")->click();
    });
    EXPECT_EQ(block->abort_flag, 1);
    EXPECT_TRUE(panel.did_abort());

    // Cleared by hand so that the 1 checked below can only come from the tagged button.
    block->abort_flag = 0;
    panel.start("Recovering", 4);
    EXPECT_FALSE(panel.did_abort());
    QPushButton optionCancel;
    // Tag 1 aborts without a dialog. Nothing is queued here to answer one, so opening it would
    // block the test.
    optionCancel.setProperty("tag", 1);
    panel.stop_action(&optionCancel);
    EXPECT_EQ(block->abort_flag, 1);
    EXPECT_TRUE(panel.did_abort());
    EXPECT_EQ(delegate.calls.last(), "cancelAlertDidClose 1");
    EXPECT_EQ(panel.cancelButtonToolTip(), "Cancel the current operation.");
}

TEST_F(Panel, TheDetailAreaFollowsItsSettingAndShiftZ) {
    EXPECT_FALSE(panel.showingDetailView());
    QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::ShiftModifier);
    EXPECT_TRUE(panel.windowPerformKeyEquivalent(&window, &z));
    EXPECT_TRUE(panel.showingDetailView());
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey(Progress::kShowDetailKey));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier);
    // False leaves the plain key unhandled, so the area stays open for the click below to close.
    EXPECT_FALSE(panel.windowPerformKeyEquivalent(&window, &plain));
    QTest::mouseClick(panel.showDetailsButton(), Qt::LeftButton);
    EXPECT_FALSE(panel.showingDetailView());
    EXPECT_FALSE(SKUserDefaults::standardUserDefaults()->boolForKey(Progress::kShowDetailKey));
    // A new panel opens as the setting says.
    SKUserDefaults::standardUserDefaults()->setBool(true, Progress::kShowDetailKey);
    // Only the state after construction is checked, so this panel gets an empty clock and is never
    // started.
    Progress other({}, [] { return false; });
    EXPECT_TRUE(other.showingDetailView());
}

TEST_F(Panel, AltFieldsTakeTheStatusAndBar) {
    QProgressBar bar;
    QLabel field;
    panel.setAltProgress(&bar, &field);
    panel.start("Checking Drives…", 4);
    bestatus_set_summary_fmt("Drive %c");
    block->count = 2;
    block->progress = 1;
    block->max_progress = 2;
    panel.update_progress();
    EXPECT_EQ(field.text(), "Drive 2");
    EXPECT_EQ(bar.value(), 5000);
    // bar and field are locals that die before the fixture does, and TearDown still calls
    // panel.end(), so the panel has to let go of them here.
    panel.clearAltProgressAndStatusField();
    EXPECT_EQ(panel.currentStatusField()->objectName(), "statusField");
    EXPECT_NE(panel.currentProgressBar(), &bar);
}

// The state picks what a poll sends to the window: 8 sends the fraction, 30 / 120 = 0.25; 5 sends
// the minor phase without its first word; 4 clears the subtitle.
TEST_F(Panel, FeedsTheProgressWindowWhileItIsUp) {
    SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
    hud->setStyle(0);
    hud->setTitle("Saving");
    hud->showCenteredAboveWindow(&window);
    ASSERT_TRUE(SKProgressHUD::isVisible());
    panel.start("Saving", 4);
    block->state = 8;
    block->progress = 30;
    block->max_progress = 120;
    panel.update_progress();
    EXPECT_DOUBLE_EQ(hud->flatProgress()->doubleValue(), 0.25);
    block->state = 5;
    bestatus_set_minor_phase("Fetching sdb");
    panel.update_progress();
    EXPECT_EQ(hud->subtitleField()->text(), "sdb");
    block->state = 4;
    panel.update_progress();
    EXPECT_EQ(hud->subtitleField()->text(), "");
    // While shown, the shared window is a child of the window below it, and Qt deletes children
    // with their parent. Closing it detaches it before the fixture's window is destroyed.
    hud->close();
    EXPECT_FALSE(SKProgressHUD::isVisible());
}

TEST(ProgressHUD, SpinnerOrBarAndItsWindow) {
    SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
    EXPECT_EQ(hud, SKProgressHUD::sharedProgressHUD());
    EXPECT_EQ(hud->window()->windowOpacity(), 0.8);
    hud->setStyle(1);
    EXPECT_EQ(hud->visibleProgress(), hud->spinnerProgress());
    // Set on the bar directly, past setProgress(), to leave a known value that the next call must
    // not change.
    hud->flatProgress()->setDoubleValue(0.5);
    hud->setProgress(0.9);  // the bar is hidden: nothing changes
    EXPECT_EQ(hud->flatProgress()->doubleValue(), 0.5);
    QMainWindow window;
    window.resize(500, 400);
    window.show();
    hud->setTitle("Checking Drives…");
    hud->showCenteredAboveWindow(&window);
    EXPECT_TRUE(SKProgressHUD::isVisible());
    EXPECT_TRUE(hud->spinnerProgress()->isAnimating());
    EXPECT_EQ(hud->window()->parentWidget(), &window);
    EXPECT_EQ(hud->titleField()->text(), "Checking Drives…");
    hud->close();
    EXPECT_EQ(hud->window()->parentWidget(), nullptr);
    // The threaded animation ends at its next step.
    QTRY_VERIFY_WITH_TIMEOUT(!hud->spinnerProgress()->isAnimating(), 5000);
    EXPECT_EQ(hud->titleField()->text(), "");
    EXPECT_FALSE(SKProgressHUD::isVisible());
    // Style 2 shows the bar where style 1 showed the spinner, so setProgress() now takes effect.
    hud->setStyle(2);
    EXPECT_EQ(hud->visibleProgress(), hud->flatProgress());
    hud->setProgress(0.75);
    EXPECT_EQ(hud->flatProgress()->doubleValue(), 0.75);
    EXPECT_EQ(hud->flatProgress()->maxValue(), 1);
    hud->hideProgressIndicator();
    EXPECT_TRUE(hud->flatProgress()->isHidden());
}

}  // namespace
