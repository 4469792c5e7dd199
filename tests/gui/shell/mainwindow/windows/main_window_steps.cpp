// The real main window with plain test pages: steps 2, 3, 6, 9 and 10 with
// their north page, status-bar buttons, enabled states and help text.
#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_views.h"
#include "gui/shell/mainwindow/widgets/main_window_controller.h"
#include "gui/shell/mainwindow/widgets/operation_view_controller.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/widgets/page_registry.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTextEdit>
#include <QTest>

#include <memory>

namespace {

// A page with no content whose root view carries the name it was registered under. The fixture
// registers such pages in place of the real ones, moves the window from step to step, and reads
// the object name of the north view to learn which page is showing. The window, its layout and its
// status bar are the real ones.
class TestPage : public SKBaseViewController {
  public:
    explicit TestPage(const QString &name) {
        setTitle(name);
        view()->setObjectName(name);
    }
};

// What a test compares of a status-bar button. The defaulted equality lets a whole list be checked
// at once, so an extra, missing or wrongly enabled button fails the same check.
struct Button {
    QString title;
    bool enabled;
    bool operator==(const Button &) const = default;
};

// Google Test prints values through this operator, so a failed list comparison shows titles and
// disabled marks.
std::ostream &operator<<(std::ostream &os, const Button &b) {
    return os << b.title.toStdString() << (b.enabled ? "" : " (disabled)");
}

class MainWindowSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        auto &reg = SKPageRegistry::shared();
        reg.clear();
        // Each factory copies the pointer to the name, so it stays valid after the loop has ended
        // and the window asks for the page later.
        for (const char *name : {SKMainWindowController::kWelcomePage,
                                 SKMainWindowController::kSourcesPage,
                                 SKMainWindowController::kResultsPage})
            reg.registerPage(name, [name] { return std::make_unique<TestPage>(name); });
        // The defaults are shared by the tests of this process and one test turns this setting
        // off, so it is set again for each.
        SKUserDefaults::standardUserDefaults()->setBool(true, "ShowWelcome");
        win = std::make_unique<SKMainWindowController>();
        win->setupSK3UI();
        win->setBusyCodeReader([] { return 0; });
        win->model().setAppReady(true);
        win->mainWindow()->resize(900, 640);
        win->mainWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win->mainWindow()));
    }
    void TearDown() override {
        // The progress object is shared and outlives the window. A run started by one test is
        // ended here, so the next does not begin with a scan under way.
        Progress::sharedProgress()->run().end();
        // The window goes before the registry is emptied. A test may already have destroyed it;
        // resetting an empty pointer does nothing.
        win.reset();
        SKPageRegistry::shared().clear();
    }
    // The wait runs the event loop, so layout work and deletions put off by the step change are
    // done before a test looks at the result.
    void go(int step) {
        win->selectStep(step);
        QTest::qWait(150);
    }
    QWidget *north() { return win->layoutManager()->currentNorth(); }
    // Lists the buttons that are not hidden within the drawer. They are sorted by title because
    // child order need not match screen order, so expected lists are alphabetical and say nothing
    // about placement.
    QList<Button> rightButtons() {
        QList<Button> out;
        auto *drawer = win->layoutManager()->statusBarManager()->rightDrawer();
        for (auto *b : drawer->findChildren<VXTexturedButton *>())
            if (b->isVisibleTo(drawer)) out.append({b->text(), b->isEnabled()});
        std::sort(out.begin(), out.end(),
                  [](const Button &a, const Button &b) { return a.title < b.title; });
        return out;
    }
    // Direct children only, so an item built from several widgets counts once.
    QList<QWidget *> leftItems() {
        QList<QWidget *> out;
        auto *drawer = win->layoutManager()->statusBarManager()->leftDrawer();
        for (auto *w : drawer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(drawer)) out.append(w);
        return out;
    }
    // A missing help view reads as an empty string, so a comparison with the expected text fails
    // without a crash.
    QString help() {
        auto *t = win->layoutManager()->statusBarManager()->helpTextView();
        return t ? t->text() : QString();
    }
    std::unique_ptr<SKMainWindowController> win;
};

TEST_F(MainWindowSteps, WalksThroughTheWorkflow) {
    go(2);
    EXPECT_EQ(north()->objectName(), "welcome");
    EXPECT_EQ(help(), "Welcome! Please choose an option above to get started.");
    EXPECT_FALSE(win->layoutManager()->animationEnabled());
    EXPECT_TRUE(rightButtons().isEmpty());

    go(3);
    EXPECT_EQ(north()->objectName(), "sources");
    EXPECT_EQ(help(), "Select the drive or volume to be scanned.");
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Back", true}, {"Next", false}}));
    win->setHasSource(true);
    win->setSourceDisplay("Test Drive", QImage());
    // Read without waiting: giving the window a source must enable Next at once.
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Back", true}, {"Next", true}}));
    // What the scan starts with decides what stopping offers (the run
    // alone: the panel's poll would read whatever status block is about).
    win->model().setAfterLayoutWork(9, [] { Progress::sharedProgress()->run().start(15); });

    // Next leads from step 3 straight to 6; steps 4 and 5 are side panels of the source list and
    // not part of this path.
    QTest::mouseClick(win->nextButton(), Qt::LeftButton);
    QTest::qWait(150);
    ASSERT_EQ(win->model().currentStep(), 6);
    ASSERT_NE(win->tasksListController(), nullptr);
    EXPECT_EQ(north(), win->tasksListController()->view());
    EXPECT_EQ(help(), "Select a task to learn more.");
    // Start stays off until a task is chosen; the click on the second task below, scan type 3,
    // turns it on.
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Back", true}, {"Start", false}}));
    auto *strip = win->tasksListController()->tasksView();
    // The page's banner stands above its content, titled with the source.
    auto *tasks = win->tasksListController();
    EXPECT_EQ(tasks->innerView()->arrowTitle(), "Test Drive");
    // The page begins at the window's top left corner and its content at least 54 pixels down,
    // which leaves the banner its room.
    EXPECT_EQ(tasks->view()->mapTo(win->mainWindow(), QPoint(0, 0)), QPoint(0, 0));
    EXPECT_GE(tasks->contentView()->mapTo(win->mainWindow(), QPoint(0, 0)).y(), 54);
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, strip->itemRect(1).center());
    EXPECT_EQ(win->scanType(), 3u);
    EXPECT_TRUE(win->tasksListController()->descriptionView()->toPlainText().contains(
        "Deep Scan utilizes"));
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Back", true}, {"Start", true}}));
    QTest::qWait(100);
    const QImage six = sktest::grab_window(win->mainWindow(), "main_window_step6");
    ASSERT_FALSE(six.isNull());
    // The pointer under the chosen task, in the window's own pixels.
    const QRect item = strip->itemRect(1);
    const QPoint apex = strip->mapTo(win->mainWindow(),
                                     QPoint(item.center().x(), strip->itemBandHeight() + 8));
    const QRgb p = six.pixel(apex);
    EXPECT_NEAR(qRed(p), 153, 3);
    EXPECT_NEAR(qGreen(p), 153, 3);
    EXPECT_NEAR(qBlue(p), 153, 3);
    // The banner's band above the strip, in the window's pixels.
    const QRgb band = six.pixel(4, 25);
    EXPECT_NEAR(qRed(band), 222, 4);
    EXPECT_NEAR(qGreen(band), 228, 4);
    EXPECT_NEAR(qBlue(band), 235, 4);
    // The status-bar band at the bottom.
    const QWidget *content = static_cast<QMainWindow *>(win->mainWindow())->centralWidget();
    // The last row of the central widget, mapped to the window; 450 is half of the 900 the window
    // was resized to.
    const QPoint bottom = content->mapTo(win->mainWindow(), QPoint(450, content->height() - 1));
    EXPECT_NEAR(qRed(six.pixel(bottom)), 106, 3);
    EXPECT_NEAR(qBlue(six.pixel(bottom)), 128, 3);

    QTest::mouseClick(win->startScanButton(), Qt::LeftButton);
    QTest::qWait(1300);
    ASSERT_EQ(win->model().currentStep(), 9);
    ASSERT_NE(win->operationViewController(), nullptr);
    EXPECT_EQ(north(), win->operationViewController()->view());
    EXPECT_EQ(win->operationViewController()->operationTextField()->text(), "Deep Scan");
    EXPECT_EQ(rightButtons(), (QList<Button>{{QString::fromUtf8("Cancel\u2026"), true}}));
    // The prefix matches 0:00 to 0:09, so a slow machine may take some seconds more than the wait
    // without failing the test.
    EXPECT_TRUE(win->operationViewController()->elapsedTimeField()->text().startsWith(
        "Elapsed time: 0:0"));
    EXPECT_EQ(win->layoutManager()->statusBarManager()->currentContent(),
              Progress::sharedProgress()->view());
    EXPECT_EQ(win->statusCancelButton()->toolTip(),
              "Cancel, suspend, or end early the current operation.");
    sktest::grab_window(win->mainWindow(), "main_window_step9");
    // Shift-Z is the progress panel's: its details open and close.
    auto *progress = Progress::sharedProgress();
    const bool details = progress->showingDetailView();
    // Looked up anew for every key, since opening or closing the details may move the focus. With
    // no focused widget the key goes to the window.
    auto keyTarget = [&] {
        return QApplication::focusWidget() ? QApplication::focusWidget() : win->mainWindow();
    };
    QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ShiftModifier);
    EXPECT_NE(progress->showingDetailView(), details);
    // The second press returns the shared panel to the state it was found in.
    QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ShiftModifier);
    EXPECT_EQ(progress->showingDetailView(), details);
    // Alt held: the quick form of Cancel.
    QTest::keyPress(win->mainWindow(), Qt::Key_Alt, Qt::AltModifier);
    QTest::qWait(50);  // window events arrive through the event loop
    EXPECT_EQ(win->statusCancelButton()->text(), "Cancel");
    // Title and tag must change together: "Cancel" goes with tag 1 while Alt is down, and the form
    // with the ellipsis goes with tag 0 once it is released.
    EXPECT_EQ(win->statusCancelButton()->property("tag").toInt(), 1);
    QTest::keyRelease(win->mainWindow(), Qt::Key_Alt, Qt::AltModifier);
    QTest::qWait(50);
    EXPECT_EQ(win->statusCancelButton()->text(), QString::fromUtf8("Cancel\u2026"));
    EXPECT_EQ(win->statusCancelButton()->property("tag").toInt(), 0);

    go(10);
    EXPECT_EQ(north()->objectName(), "results");
    EXPECT_EQ(help(), "Mark files to recover, then choose Recover to begin.");
    // With no results browser to recover from, Recover… cannot act and is
    // off (the browser's own button, and the chooser it opens, are proven
    // with the application in FlowWindows).
    EXPECT_EQ(rightButtons(),
              (QList<Button>{{"Back", true}, {QString::fromUtf8("Recover\u2026"), false}}));
    // The status-bar buttons are reached with Tab.
    auto *drawer = win->layoutManager()->statusBarManager()->rightDrawer();
    for (auto *b : drawer->findChildren<VXTexturedButton *>())
        if (b->isVisibleTo(drawer)) EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->text().toStdString();
}

TEST_F(MainWindowSteps, CloneTargetStepAndBack) {
    SKPageRegistry::shared().registerPage(SKMainWindowController::kCloneTargetPage, [] {
        return std::make_unique<TestPage>(SKMainWindowController::kCloneTargetPage);
    });
    go(3);
    win->setHasSource(true);
    go(6);
    go(8);
    EXPECT_EQ(north()->objectName(), "cloneTarget");
    // No task was clicked in this test; entering step 8 is enough to make the scan type 5.
    EXPECT_EQ(win->scanType(), 5u);
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Back", true}, {"Start Clone", false}}));
    // A QPointer turns null when its widget is deleted, so it can show later that the list was
    // destroyed and not merely hidden.
    QPointer<QWidget> list = north();
    go(6);
    // The steps visited are 3, 6, 8 and 6, so going back must land on 8. Returning by number alone
    // would give 3.
    win->goBack(nullptr);  // back from 6 goes to the step before it
    QTest::qWait(150);
    EXPECT_EQ(win->model().currentStep(), 8);
    EXPECT_TRUE(list.isNull()) << "the clone-target list outlived its step";
}

TEST_F(MainWindowSteps, StepThreeBackOnlyWithShowWelcome) {
    // Step 3 is still reached from step 2, so there is a step to go back to. Back must be missing
    // because of the setting, not for want of history.
    SKUserDefaults::standardUserDefaults()->setBool(false, "ShowWelcome");
    go(2);
    go(3);
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Next", false}}));
}

}  // namespace

namespace {

TEST_F(MainWindowSteps, ResultsStepShowsTheBrowsersOwnButtons) {
    // The browser's buttons outlive the step: they are shown again, not remade.
    QPointer<VXTexturedButton> back = VXStatusBarManager::createStatusBarButtonWithTitle("Back");
    QPointer<VXTexturedButton> recover =
        VXStatusBarManager::createStatusBarButtonWithTitle(QString::fromUtf8("Recover\u2026"));
    // The window asks this function for the buttons while the test keeps owning them. The second
    // round fails if the first one deleted them or left them hidden.
    win->setResultsButtons([&] { return QList<QWidget *>{back, recover}; });
    for (int round = 0; round < 2; round++) {
        go(10);
        EXPECT_EQ(north()->objectName(), "results");
        EXPECT_EQ(rightButtons(),
                  (QList<Button>{{"Back", true}, {QString::fromUtf8("Recover\u2026"), true}}));
        EXPECT_TRUE(back->isVisibleTo(win->mainWindow())) << round;
        go(2);
        QTest::qWait(50);  // buttons of a left step are deleted later
        ASSERT_FALSE(back.isNull()) << "the browser's Back was deleted";
        ASSERT_FALSE(recover.isNull());
    }
    // The window goes first because its callback refers to these local pointers. Had it deleted
    // the buttons, the QPointers would be null and the deletes would do nothing.
    win.reset();
    delete back;
    delete recover;
}

TEST_F(MainWindowSteps, StepOneNamesTheRecoveryService) {
    auto *ud = SKUserDefaults::standardUserDefaults();
    ud->setObject(QStringLiteral("Drive Rescue"), SKMainWindowController::kRecoveryServiceNameKey);
    ud->setObject(QStringLiteral("555 0100"), SKMainWindowController::kRecoveryServicePhoneKey);
    ud->setObject(QStringLiteral("https://rescue.example"),
                  SKMainWindowController::kRecoveryServiceURLKey);
    go(1);
    EXPECT_EQ(north()->objectName(), "welcome");
    EXPECT_TRUE(help().startsWith("Checking drives... If this process takes more than a few"));
    EXPECT_TRUE(help().endsWith(
        "For help, contact Drive Rescue at 555 0100 or https://rescue.example."));
    EXPECT_TRUE(rightButtons().isEmpty());
    // The keys would otherwise stay in the shared defaults for later tests. The checks above are
    // EXPECTs, which do not leave the test, so this is reached even when one fails.
    for (const char *key : {SKMainWindowController::kRecoveryServiceNameKey,
                            SKMainWindowController::kRecoveryServicePhoneKey,
                            SKMainWindowController::kRecoveryServiceURLKey})
        ud->removeObjectForKey(key);
}

TEST_F(MainWindowSteps, SourcePanelsOfStepsFourAndFive) {
    auto &reg = SKPageRegistry::shared();
    // Takes the place of the plain page registered in SetUp. The cast below gives null if the
    // window still hands out the plain one.
    reg.registerPage(SKMainWindowController::kSourcesPage,
                     [] { return std::make_unique<SKDrivesDetailViewController>(); });
    win->setChooseMediaHelp([] { return QStringLiteral("Choose the drive to scan."); });
    auto *sources =
        dynamic_cast<SKDrivesDetailViewController *>(win->page(SKMainWindowController::kSourcesPage));
    ASSERT_NE(sources, nullptr);
    // Turned on beforehand on purpose: entering step 3 without expert mode has to set it back to
    // single selection.
    sources->setAllowsMultipleSelection(true);
    go(2);
    go(3);
    // Several sources only in expert mode.
    EXPECT_EQ(sources->mediaOutlineView()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(help(), "Choose the drive to scan.");
    win->setHasSource(true);
    // Kept to compare by address, so a source list rebuilt on the way to a panel or back would
    // fail.
    QWidget *list = north();
    auto raid = std::make_unique<QWidget>();
    auto params = std::make_unique<QWidget>();
    raid->setObjectName("raidPanel");
    params->setObjectName("parametersPanel");
    // Being visible is not enough, as a panel can be squeezed to no height or lie below the
    // window's lower edge. In a window 640 high, a panel whose top is at 640 counts as not shown.
    auto shown = [&](QWidget *panel) {
        return panel->isVisibleTo(win->mainWindow()) && panel->height() > 0 &&
               panel->mapTo(win->mainWindow(), QPoint(0, 0)).y() < win->mainWindow()->height();
    };
    const struct {
        int step;
        QWidget *panel;
        const char *help;
    } cases[] = {
        {4, raid.get(), "Choose the drive to scan."},
        {5, params.get(),
         "Manually set parameters for the selected drive/volume.  Affects scans, analyze and "
         "cloning. (Does not modify the drive/volume.)"},
    };
    for (const auto &c : cases) {
        win->setSourceBottomPanel(c.step, c.panel);
        go(c.step);
        EXPECT_EQ(north(), list) << c.step << ": the source list stays";
        EXPECT_TRUE(shown(c.panel)) << c.step;
        EXPECT_EQ(help(), c.help) << c.step;
        // The source is still set, yet Next is off while a panel is open, and comes back on when
        // step 3 is entered again.
        EXPECT_FALSE(win->nextButton()->isEnabled()) << c.step;
        go(3);
        EXPECT_EQ(north(), list) << c.step;
        EXPECT_FALSE(shown(c.panel)) << c.step << ": the panel stayed";
        EXPECT_TRUE(win->nextButton()->isEnabled()) << c.step;
    }
    // The list holds the panels while they are shown: let them go first.
    raid->setParent(nullptr);
    params->setParent(nullptr);
}

TEST_F(MainWindowSteps, LearnedTypesAndWayfoldTargetSteps) {
    auto &reg = SKPageRegistry::shared();
    for (const char *name : {SKMainWindowController::kLearnedTypesPage,
                             SKMainWindowController::kWayfoldTargetPage})
        reg.registerPage(name, [name] { return std::make_unique<TestPage>(name); });
    // Gives the history a step to return to; both going back from 7 and from 13 are expected to
    // end here.
    go(2);
    go(7);
    EXPECT_EQ(north()->objectName(), "learnedTypes");
    EXPECT_EQ(rightButtons(), (QList<Button>{{"Back", true}}));
    EXPECT_TRUE(help().startsWith("Typelore is a powerful feature"));
    ASSERT_NE(win->learnedTypesIcon(), nullptr);
    // Compared by address: the left drawer must hold the icon and nothing else, and be empty again
    // after going back.
    EXPECT_EQ(leftItems(), (QList<QWidget *>{win->learnedTypesIcon()}));
    EXPECT_EQ(win->learnedTypesIcon()->size(), QSize(64, 64));
    win->goBack(nullptr);
    QTest::qWait(150);
    EXPECT_EQ(win->model().currentStep(), 2);
    EXPECT_TRUE(leftItems().isEmpty()) << "the icon outlived its step";

    const struct {
        int mode;
        const char *help;
    } cases[] = {
        {1, "Select a drive to be used for Wayfold. A valid drive must be 16 GB or greater. "
            "Depending on drive speed, average completion time may range from 15 to 30 minutes."},
        {3, "Select a drive to be used for Wayfold. A valid drive must be 4 GB or greater. "
            "Please make sure you are connected to the internet before continuing."},
    };
    for (const auto &c : cases) {
        // Set before the step is entered, because the help text depends on it: 1 asks for a drive
        // of 16 GB, 3 for one of 4 GB and an internet connection.
        win->setWayfoldVersion(c.mode);
        go(13);
        EXPECT_EQ(north()->objectName(), "wayfoldTarget");
        EXPECT_EQ(help(), c.help) << c.mode;
        EXPECT_EQ(rightButtons(),
                  (QList<Button>{{"Back", true}, {QString::fromUtf8("Start\u2026"), false}}));
        win->goBack(nullptr);
        QTest::qWait(150);
        EXPECT_EQ(win->model().currentStep(), 2) << c.mode;
    }
}

}  // namespace
