// The support information window and the details panel as the menu opens
// them: made once, what goes into the screenshots, how sending ends, and
// when the panel refreshes.
#include "VXCommon/foundation/vx_task.h"
#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support/vx_support_utils.h"
#include "VXCommon/support_windows/vx_window_source.h"
#include "gui/shell/details/vx_details_model.h"
#include "gui/shell/support_windows/sk_support_actions.h"
#include "gui/shell/support_windows/vx_details_panel_controller.h"
#include "gui/shell/support_windows/vx_support_info.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/support_log_service.h"
#include "ui_VXDetailsPanel.h"
#include "ui_VXSupportInfo.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The service address is static in SKSupportActions and so shared by all its objects. Each test
// points it at its own loopback service, and TearDown clears it so that no later test inherits it.
class SupportWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, while TearDown still runs.
        ASSERT_TRUE(service_.ok());
        SKSupportActions::setServiceAddress(QString::fromStdString(service_.address()));
    }
    void TearDown() override { SKSupportActions::setServiceAddress(QString()); }

    // As a member it exists from before SetUp until after TearDown, so the address is withdrawn
    // before the service goes away.
    sktest::SupportLogService service_;
};

TEST_F(SupportWindowTest, MadeOnceAndShownWithItsControlsEnabled) {
    SKSupportActions actions;
    EXPECT_TRUE(SKSupportActions::supportItemWanted());
    actions.sendSupportInfo();
    VXSupportInfo *info = actions.supportInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->window()->isVisible());
    // Configured for the backend's processes.
    EXPECT_TRUE(info->supportLog()->ancillaryProcesses().contains("SKBackend"));
    EXPECT_TRUE(info->supportLog()->ancillaryProcesses().contains("SKFilePreview"));
    EXPECT_TRUE(static_cast<bool>(info->supportLog()->handler));
    // The text starts as a format with a %@ placeholder, and the process name must have taken its
    // place.
    EXPECT_TRUE(info->ui()->includeScreenshot->text().contains(VXSupportUtils::processName()));
    EXPECT_FALSE(info->ui()->includeScreenshot->text().contains("%@"));
    // Puts the window in the state of an interrupted sending, with locked controls and an old
    // status. Opening it again must reuse the same object and undo all of this.
    info->enableUI(false);
    info->ui()->statusField->setText("old");
    info->window()->close();
    actions.sendSupportInfo();
    EXPECT_EQ(actions.supportInfo(), info);
    EXPECT_TRUE(info->window()->isVisible());
    EXPECT_TRUE(info->ui()->sendButton->isEnabled());
    EXPECT_FALSE(info->ui()->textField->isReadOnly());
    EXPECT_EQ(info->ui()->statusField->text(), "");
    // Without an address there is nowhere to send to: the menu item is not wanted, and no crash
    // reporter is made.
    SKSupportActions::setServiceAddress(QString());
    EXPECT_FALSE(SKSupportActions::supportItemWanted());
    EXPECT_EQ(actions.startCrashReporter(nullptr), nullptr);
}

TEST_F(SupportWindowTest, ItsOwnWindowIsNeverInTheScreenshotsAndFailureAlerts) {
    QWidget other;
    // The title holds a colon and a slash on purpose. Both become a dash in the archive, giving
    // "Results- disk-one.png"; a slash left in place would read as a subfolder.
    other.setWindowTitle("Results: disk/one");
    other.resize(200, 100);
    other.show();
    VXSupportInfo info;
    // With the list empty the log has no other processes to sample.
    info.supportLog()->ancillaryProcesses().clear();
    info.showWindow();
    info.ui()->includeScreenshot->setChecked(true);
    info.ui()->textField->setText("user@example.org");
    // This reply makes the window treat the submission as failed, although the service has
    // received the archive.
    service_.set_reply("no");
    QTest::mouseClick(info.ui()->sendButton, Qt::LeftButton);
    // Checked straight after the click, before the event loop runs again: the controls are locked
    // by the click itself.
    EXPECT_FALSE(info.ui()->sendButton->isEnabled());
    EXPECT_TRUE(info.ui()->textField->isReadOnly());
    QMessageBox *alert = nullptr;
    // The predicate also stores the alert it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (alert = info.window()->findChild<QMessageBox *>()) != nullptr; }, 30000));
    EXPECT_EQ(alert->text(), "An error occurred while sending.");
    EXPECT_EQ(alert->informativeText(), "Please try again.");
    EXPECT_TRUE(info.ui()->sendButton->isEnabled() && info.ui()->cancelButton->isEnabled());
    EXPECT_TRUE(info.ui()->includeScreenshot->isEnabled());
    EXPECT_EQ(info.ui()->statusField->text(), "");
    alert->close();

    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QStringList names =
        VXTask::outputStringForTaskAtPath("/usr/bin/bsdtar", {"-tf", QString::fromStdString(requests[0][3])})
            .split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(names.contains("Screenshots/Results- disk-one.png")) << names.join('\n').toStdString();
    EXPECT_FALSE(names.contains("Screenshots/Send Support Info.png"));
    // The filter matches any entry containing the folder's name, so a count of 1 rules out further
    // windows as well as an entry for the folder itself.
    EXPECT_EQ(names.filter("Screenshots/").size(), 1);
}

// The clock starts when the thanks are noticed, which is a little after they were set. The lower
// bound is therefore 1300 ms and not the full 1500.
TEST_F(SupportWindowTest, SuccessThanksAndClosesAfterASecondAndAHalf) {
    VXSupportInfo info;
    info.supportLog()->ancillaryProcesses().clear();
    info.showWindow();
    QTest::mouseClick(info.ui()->sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return info.ui()->statusField->text() == "Thank you!"; }, 30000));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(info.window()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !info.window()->isVisible(); }, 5000));
    EXPECT_GE(t.elapsed(), 1300);
}

TEST(DetailsPanel, RefreshesEverySecondWhileShownAndStopsWhenClosed) {
    SKSupportActions actions;
    actions.showInspectorAction();
    VXDetailsPanelController *panel = actions.detailsPanel();
    ASSERT_NE(panel, nullptr);
    int asked = 0;
    QString value = "12";
    panel->model()->setSource([&](QStringList *l, QStringList *v) {
        // Counts the refreshes. Of the three values only "12" becomes a row; the zero and the text
        // that is no number are left out, hence the row count of 1 below.
        asked++;
        *l = {"JPEG images", "Zero", "Broken"};
        *v = {value, "0", "abc"};
        return true;
    });
    // Called directly, so the first check need not wait for the timer.
    panel->timer_fired();
    EXPECT_EQ(panel->model()->rowCount(), 1);
    ASSERT_NE(panel->updateTimer(), nullptr);
    EXPECT_EQ(panel->updateTimer()->interval(), 1000);
    const int before = asked;
    value = "13";
    // Two more calls can come only from the timer, and the second is sure to have read the new
    // value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked >= before + 2; }, 5000));
    EXPECT_EQ(panel->model()->rows().front().value, 13);

    // Many rows, and the user holds the table's scroller: still refreshed.
    panel->model()->setSource([&](QStringList *l, QStringList *v) {
        asked++;
        l->clear();
        v->clear();
        for (int i = 1; i <= 80; i++) {
            *l << QString("Type %1").arg(i);
            *v << QString::number(i);
        }
        return true;
    });
    panel->timer_fired();
    QScrollBar *bar = panel->ui()->tableView->verticalScrollBar();
    // The bar gets its range only when the table is laid out, which needs the event loop to run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, 2000));
    // Filled by hand because the scroll bar's own initStyleOption is protected. The style needs
    // range, position and page step to work out where the knob lies.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    const QRect knob =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    // The press must land on the knob; beside it the bar would scroll by a page and the slider
    // would not be held down.
    QTest::mousePress(bar, Qt::LeftButton, {}, knob.center());
    ASSERT_TRUE(bar->isSliderDown());
    const int dragging = asked;
    // At an interval of 1000 ms, 2300 ms leave room for two refreshes with 300 ms to spare.
    QTest::qWait(2300);
    EXPECT_GE(asked, dragging + 2);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, knob.center());
    // The source lists the types from 1 to 80, so the model puts the largest value first.
    EXPECT_EQ(panel->model()->rows().front().label, "Type 80");

    panel->window()->close();
    EXPECT_EQ(panel->updateTimer(), nullptr);
    const int closed_at = asked;
    QTest::qWait(2200);
    EXPECT_EQ(asked, closed_at);

    // Shown again: the same panel, a new timer, refreshed at once.
    actions.showInspectorAction();
    EXPECT_EQ(actions.detailsPanel(), panel);
    EXPECT_NE(panel->updateTimer(), nullptr);
    // Exactly one more: the event loop has not run since the panel was shown, so the new timer
    // cannot have added a call.
    EXPECT_EQ(asked, closed_at + 1);
}

}  // namespace

// The frame given to the panel is the one it opens with next time, kept in
// the settings store under "Starts".
TEST(DetailsPanel, ItsFrameIsKeptUnderStarts) {
    // The store is installed before any panel is made, so that the frame is written to and read
    // from this temporary folder.
    QTemporaryDir dir;
    SKUserDefaults::Setup store;
    store.systemFile = dir.path() + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(store);
    const QRect frame(140, 90, 420, 260);
    {
        VXDetailsPanelController panel;
        panel.showWindow();
        panel.window()->setGeometry(frame);
        // Lets the window handle its new geometry before it is closed.
        QTest::qWait(20);
        panel.window()->close();
    }
    // The first panel is already destroyed here, so the second can get the frame only from the
    // store.
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("Starts").typeId(), QMetaType::QByteArray);
    VXDetailsPanelController again;
    again.showWindow();
    EXPECT_EQ(again.window()->geometry().size(), frame.size());
    EXPECT_EQ(again.window()->geometry().topLeft(), frame.topLeft());
    again.window()->close();
}
