// The welcome page in a real window: its buttons from the welcome table,
// their drawing, accessibility and actions, and the no-drives panel.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "gui/shell/app/widgets/welcome_controller.h"
#include "gui/shell/app/startup_checks.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/window_shots.h"

#include <QAccessible>
#include <QMainWindow>
#include <QTest>

namespace {

using sktest::AppFixture;

// Checks the welcome page both inside the launched application and alone, with inputs held by the
// test. The lone page asks for its inputs through a callback, so a test changes them and calls
// remakeLayout to get a new set of buttons. No buttons come before setDoneReadingDrives. Clicks
// end up in a recording delegate, whose list of calls is then compared.
class AppWelcome : public AppFixture {};

TEST_F(AppWelcome, BothWelcomePagesOfTheApplication) {
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    QTest::qWait(100);
    ASSERT_EQ(app->model().currentStep(), 2);
    SKWelcomeController *w = app->welcomeController();
    ASSERT_EQ(w->buttons().size(), 2);
    sktest::grab_window(app->mainWindow(), "app_welcome");
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    w->remakeLayout();
    QTest::qWait(100);
    // The expert setting puts the suspended scans button between the two that were there, so index
    // 1 is now the new one. With no such scan it is shown disabled, not left out.
    ASSERT_EQ(w->buttons().size(), 3);
    EXPECT_EQ(w->buttons()[1]->info(), "No suspended scans found");
    EXPECT_FALSE(w->buttons()[1]->isEnabled());
    sktest::grab_window(app->mainWindow(), "app_welcome_expert");
    // Frames as the table gives them, in the page's content view.
    const QRect content = w->contentView()->rect();
    EXPECT_EQ(w->buttons()[0]->geometry(), QRect(20, 60, content.width() - 40, 100));
    EXPECT_EQ(w->buttons()[1]->geometry().top(), 60 + 100 + 20);
}

// Shows the page without the application. The delegate is shared by raw pointer, so TearDown
// clears it before the member is destroyed; pages are locals of the test bodies and are gone by
// then.
class WelcomePage : public ::testing::Test {
  protected:
    void SetUp() override {
        SKAppDelegate::setShared(&delegate);
        in.rootVolumeName = "System";
        in.wayfoldOffered = true;
        in.mediaCount = 2;
    }
    void TearDown() override { SKAppDelegate::setShared(nullptr); }
    std::unique_ptr<SKWelcomeController> makePage() {
        // The callback copies in at each call, so later changes reach the page at its next layout.
        // It holds this, so the page must not outlive the fixture.
        auto page = std::make_unique<SKWelcomeController>(
            SKWelcomeController::Sources{[this] { return in; }});
        page->view()->resize(640, 480);
        page->view()->show();
        return page;
    }
    sktest::RecordingAppDelegate delegate;
    SKWelcomeInputs in;
};

TEST_F(WelcomePage, NothingBeforeTheDrivesAreReadThenTheButtons) {
    auto page = makePage();
    page->remakeLayout();
    EXPECT_TRUE(page->buttons().isEmpty());
    EXPECT_FALSE(page->nodrivesView()->isVisible());
    page->startReadingDrives();
    EXPECT_EQ(page->progressElapsedField()->text(), "0:00");
    // Slightly over a second, so the counter has ticked once.
    QTest::qWait(1100);
    EXPECT_EQ(page->progressElapsedField()->text(), "0:01");
    page->setDoneReadingDrives();
    EXPECT_TRUE(page->initialized());
    EXPECT_FALSE(page->progressView()->isVisible());
    ASSERT_EQ(page->buttons().size(), 3);
    // Accessible as buttons described by their information line.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(page->buttons()[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "Start Recovering Files");
    EXPECT_EQ(a->text(QAccessible::Description), "Recover files from this computer");
    // The elapsed counter stopped with the list.
    const QString shown = page->progressElapsedField()->text();
    // A counter still running would have moved on in these 1.1 seconds.
    QTest::qWait(1100);
    EXPECT_EQ(page->progressElapsedField()->text(), shown);
}

TEST_F(WelcomePage, EachTagCallsItsAction) {
    in.expert = true;
    in.suspendedScans = 1;
    in.completedScans = 1;
    auto page = makePage();
    page->setDoneReadingDrives();
    ASSERT_EQ(page->buttons().size(), 4);
    for (SKWelcomeMenuButton *b : page->buttons()) QTest::mouseClick(b, Qt::LeftButton);
    // The clicks went down the page, so this also proves the order of the buttons.
    EXPECT_EQ(delegate.calls.filter(QRegularExpression("^(show|resume)")),
              QStringList({"showSourceMedia", "resumeScan", "showScanResults", "showWayfold2"}));
    // Four buttons: 50 from the top, 4 apart.
    EXPECT_EQ(page->buttons()[0]->geometry().top(), 50);
    EXPECT_EQ(page->buttons()[1]->geometry().top(), 154);
    // From a recovery drive: only how to start it, no restart.
    in.fromRecoveryDrive = true;
    in.expert = false;
    page->remakeLayout();
    QString told;
    page->setConfirm([&](const QString &m) {
        told = m;
        return true;
    });
    ASSERT_EQ(page->buttons().size(), 3);
    EXPECT_EQ(page->buttons()[2]->tag(), 4);
    // The confirm callback agrees, and still no restart may follow: the message only gives
    // instructions.
    QTest::mouseClick(page->buttons()[2], Qt::LeftButton);
    EXPECT_TRUE(told.startsWith("To restart into the Wayfold drive:\n\n1. Insert"));
    EXPECT_TRUE(delegate.calls.filter("restartIntoRecoveryDiskUI").isEmpty());
}

TEST_F(WelcomePage, ADisabledButtonIsWashedOut) {
    auto page = makePage();
    page->setDoneReadingDrives();
    ASSERT_EQ(page->buttons().size(), 3);
    SKWelcomeMenuButton *off = page->buttons()[1];
    ASSERT_FALSE(off->isEnabled());
    ASSERT_FALSE(off->image().isNull());
    QTest::qWait(50);
    const QImage shot = off->grab().toImage();
    // The image's centre pixel is lighter than the image's own.
    const QRgb own = off->image().pixel(off->image().width() / 2, 20);
    // Takes the image to fill a square at the button's left edge, as high as the button: x is half
    // that side and row 20 is scaled. With a 200-high image in a 100-high button, row 20 lands on
    // 100 * 20 / 200 = 10.
    const QRgb drawn = shot.pixel(off->height() / 2, off->height() * 20 / off->image().height());
    EXPECT_GT(sktest::lightness(drawn), sktest::lightness(own) + 30);
}

TEST_F(WelcomePage, RecoverySystemWithFewDrivesShowsTheNoDrivesPanel) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("etc");
    // Opening for writing creates the file, which stays empty; the temporary QFile closes it at
    // once.
    QFile(root.path() + "/etc/rc.cdrom").open(QIODevice::WriteOnly);
    QFile(root.path() + "/etc/rc.install").open(QIODevice::WriteOnly);
    SKStartup::setRootPrefix(root.path());
    in.recoveryEnvironment = true;
    in.mediaCount = 1;
    auto page = makePage();
    EXPECT_TRUE(page->wayfoldMessageView()->isVisible());
    page->setDoneReadingDrives();
    EXPECT_TRUE(page->buttons().isEmpty());
    EXPECT_TRUE(page->nodrivesView()->isVisible());
    EXPECT_EQ(page->nodrivesView()->geometry(), page->contentView()->rect());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page->view()));
    QTest::qWait(100);
    sktest::grab_window(page->view(), "app_welcome_no_drives");
    // A second drive brings the buttons back, one fewer than the three of the ordinary page with
    // the same wayfoldOffered.
    in.mediaCount = 2;
    page->remakeLayout();
    EXPECT_FALSE(page->nodrivesView()->isVisible());
    EXPECT_EQ(page->buttons().size(), 2);
    // The prefix is static and would outlast the temporary directory, so it is reset for later
    // tests.
    SKStartup::setRootPrefix(QString());
}

}  // namespace
