// Start-up, the checks before the backend starts, the backend's reports and
// quitting, with the scripted fake backend launched by the application.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/foundation/vx_bundle.h"
#include "gui/shell/app/startup_checks.h"
#include "gui/shell/app/widgets/welcome_controller.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/core/base/widgets/page_registry.h"
#include "gui/settings/workspace/scan.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "platform/link/protocol.h"
#include "platform/link/server.h"
#include "tests/support/window_shots.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>

namespace {

using sktest::AppFixture;

class AppStart : public AppFixture {};

TEST_F(AppStart, StartingUpCheckingDrivesThenTheWelcomePage) {
    setenv("SKTEST_FAKE_MODE", "devices,slow_list", 1);
    make(settings());
    // What the window shows while the launch runs.
    QStringList titles;
    QTimer sample;
    sample.setInterval(1);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const QString t = Progress::sharedProgress()->title();
        if (!t.isEmpty() && (titles.isEmpty() || titles.last() != t)) titles << t;
    });
    sample.start();
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    // The drive list has been asked for; its answer comes from the loop.
    EXPECT_EQ(app->model().currentStep(), 1);
    EXPECT_FALSE(app->appReady());
    SKWelcomeController *w = app->welcomeController();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->progressView()->isVisibleTo(w->view()));
    EXPECT_EQ(Progress::sharedProgress()->currentProgressBar(), w->progressBar());
    EXPECT_EQ(w->progressElapsedField()->text(), "0:00");
    // The counter goes on while the drives are read.
    QTest::qWait(1100);
    ASSERT_FALSE(app->appReady());
    EXPECT_EQ(w->progressElapsedField()->text(), "0:01");
    EXPECT_EQ(w->progressStatusField(), Progress::sharedProgress()->currentStatusField());
    sktest::grab_window(app->mainWindow(), "app_checking_drives");
    ASSERT_TRUE(SKApplication::wait_while([&] { return !app->appReady(); }, 20));
    sample.stop();
    EXPECT_TRUE(titles.contains("Checking Drives")) << titles.join(",").toStdString();
    // The wrong-sized record was dropped, logged; the list went on.
    EXPECT_TRUE(logHas("Dropped a drive record of 100 bytes"));
    ASSERT_EQ(MediaList::sharedList()->media().size(), 1u);
    EXPECT_EQ(MediaList::sharedList()->media().front()->media_id(), 7);
    QTest::qWait(50);
    EXPECT_EQ(app->model().currentStep(), 2);
    EXPECT_FALSE(w->progressView()->isVisibleTo(w->view()));
    ASSERT_EQ(w->buttons().size(), 2);
    EXPECT_EQ(w->buttons()[0]->text(), "Start Recovering Files");
    EXPECT_EQ(Progress::sharedProgress()->currentProgressBar() == w->progressBar(), false);
    // The backend got the workspace and the list was asked once.
    const QStringList rec = recorded();
    EXPECT_EQ(rec.count("fetch_devices"), 1);
    const qsizetype ws = rec.indexOf("-workspace");
    ASSERT_GE(ws, 0);
    EXPECT_EQ(rec.value(ws + 1), root + "/ws");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(AppStart, StartingUpIsShownWhileTheBackendStarts) {
    // A backend that never comes leaves the window at its start-up title
    // (what the user is then told is the link's).
    BackendSettings s = settings();
    s.path = root + "/no-such-backend";
    alertAnswer = 1;  // Quit at the launch failure's alert, not Try Again
    make(s);
    app->applicationDidFinishLaunching();
    EXPECT_EQ(app->model().currentStep(), 1);
    EXPECT_EQ(Progress::sharedProgress()->title(), "Starting up");
    EXPECT_FALSE(app->appReady());
    // The pages the main window shows are known from the start, the
    // Typelore window among them.
    for (const char *page : {"welcome", "sources", "homeFolder", "learnedTypes"})
        EXPECT_TRUE(SKPageRegistry::shared().contains(page)) << page;
}

TEST_F(AppStart, ControlHeldEnablesCoreFilesAndTellsTheBackend) {
    rlimit before{};
    getrlimit(RLIMIT_CORE, &before);
    auto h = hooks();
    h.controlHeld = [] { return true; };
    adopt(std::make_unique<SKApplicationController>(settings(), h), settings());
    ASSERT_TRUE(launchAndWaitReady());
    EXPECT_TRUE(logHas("Coredumps enabled"));
    EXPECT_TRUE(recorded().contains("-ctrl"));
    setrlimit(RLIMIT_CORE, &before);
}

TEST_F(AppStart, WithoutTheWelcomePageTheSourceStepAndABusyFirstRecordStillSetsReady) {
    // The fake answers the list with its end record alone, as a busy backend does.
    SKUserDefaults::standardUserDefaults()->setBool(false, "ShowWelcome");
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    QTest::qWait(50);
    EXPECT_TRUE(app->appReady());
    EXPECT_EQ(MediaList::sharedList()->media().size(), 0u);
    EXPECT_EQ(app->model().currentStep(), 3);
    // Disks other programs attach meanwhile may bring a refresh of their
    // own; the queue is free and the backend idle once it is over.
    EXPECT_TRUE(SKApplication::wait_while(
        [&] { return app->backend()->pending() || !app->isBackendIdle(); }, 10));
    EXPECT_FALSE(app->backend()->pending());
    EXPECT_TRUE(app->isBackendIdle());
}

TEST_F(AppStart, AWorkspaceSettingThatIsNoAbsolutePathGivesTheDefault) {
    SKUserDefaults::standardUserDefaults()->setObject(QString("ws/relative"), SKWorkspace::kLocationKey);
    BackendSettings s = settings();
    s.workspace.clear();
    make(s);
    ASSERT_TRUE(launchAndWaitReady());
    const QStringList rec = recorded();
    const qsizetype ws = rec.indexOf("-workspace");
    ASSERT_GE(ws, 0);
    EXPECT_EQ(rec.value(ws + 1), SKWorkspace::defaultLocation());
    EXPECT_TRUE(QDir::isAbsolutePath(rec.value(ws + 1)));
    EXPECT_TRUE(logHas("is not an absolute path"));
}

TEST_F(AppStart, ASecondCopyEndsBeforeAnyBackendStarts) {
    // Another copy holds the user's lock.
    const int fd = open((root + "/lock/Skarvel.lock").toUtf8().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    make(settings());
    EXPECT_FALSE(app->applicationDidFinishLaunching());
    close(fd);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].style, 2);
    EXPECT_EQ(alerts[0].message, "Another version of Skarvel is already running.");
    EXPECT_EQ(alerts[0].info, "Only one copy at a time may be run.");
    EXPECT_EQ(alerts[0].buttons, QStringList{"Quit"});
    EXPECT_TRUE(app->terminated());
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_FALSE(app->backend());
    EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(AppStart, ALiveServerOnTheBackendNameEndsTheStart) {
    BackendSettings s = settings();
    std::string why;
    auto servant = std::make_shared<sklink::Servant>(sklink::Protocol("P", {}));
    sklink::Options o;
    o.without_token = true;
    auto server = sklink::Server::register_name(s.uiName.toStdString(), servant, o, &why);
    ASSERT_TRUE(server) << why;
    make(s);
    EXPECT_FALSE(app->applicationDidFinishLaunching());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Backend process already exists.");
    EXPECT_EQ(alerts[0].info, "Skarvel can't launch properly if its backend process is already "
                              "running. Try logging out and back in.");
    EXPECT_FALSE(app->backend());
    EXPECT_TRUE(recorded().isEmpty());
    server.reset();
    // With "-no_launch" an existing backend is the one to use: no refusal.
    alerts.clear();
    app.reset();
    BackendSettings s2 = settings();
    s2.arguments = {"Skarvel", "-no_launch"};
    auto server2 = sklink::Server::register_name(s2.uiName.toStdString(), servant, o, &why);
    ASSERT_TRUE(server2);
    alertAnswer = 1;  // Quit at the launch alert (no token comes on the input)
    make(s2);
    app->applicationDidFinishLaunching();
    for (const auto &a : alerts) EXPECT_NE(a.message, "Backend process already exists.");
}

TEST_F(AppStart, TheLicenceIsAskedOncePerVersionAndDecliningEndsBeforeTheBackend) {
    licenceAnswer = false;
    make(settings());
    EXPECT_FALSE(app->applicationDidFinishLaunching());
    EXPECT_EQ(licenceAsked, 1);
    EXPECT_TRUE(app->terminated());
    EXPECT_FALSE(app->backend());
    EXPECT_TRUE(recorded().isEmpty());
    app.reset();
    licenceAnswer = true;
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    EXPECT_EQ(licenceAsked, 2);
    app.reset();
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    EXPECT_EQ(licenceAsked, 2);
}

TEST_F(AppStart, AnIncompatibleLibraryAsksOrEnds) {
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    // The C library is loaded in every process: it stands for the plug-in.
    ud->setObject(QString("libc"), SKApplicationController::kIncompatibleLibraryKey);
    alertAnswer = 1;  // Continue
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Software Incompatibility");
    EXPECT_EQ(alerts[0].buttons, QStringList({"Quit", "Continue"}));
    EXPECT_TRUE(alerts[0].info.startsWith("\"libc\" has known stability issues and is incompatible with Skarvel."));
    EXPECT_TRUE(alerts[0].info.endsWith("\n\nIf you choose to Continue, Skarvel may crash or behave incorrectly."));
    app.reset();
    alerts.clear();
    ud->setObject(QString("6"), SKApplicationController::kIncompatibleVersionKey);
    make(settings());
    EXPECT_FALSE(app->applicationDidFinishLaunching());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons, QStringList{"Quit"});
    EXPECT_FALSE(app->backend());
}

// Quitting, by the edge list.
TEST_F(AppStart, QuitAtStepZeroNeedsNoBackend) {
    make(settings());
    app->setupSK3UI();
    app->select_home_action(nullptr);
    EXPECT_EQ(app->model().currentStep(), 0);
    EXPECT_TRUE(app->terminate());
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(app->backend());
}

TEST_F(AppStart, QuitIsRefusedBeforeTheListAndWhileBusy) {
    make(settings());
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    ASSERT_FALSE(app->appReady());
    EXPECT_FALSE(app->terminate());
    ASSERT_TRUE(SKApplication::wait_while([&] { return !app->appReady(); }, 20));
    app->set_processing_state(14);
    EXPECT_FALSE(app->terminate());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(exits.isEmpty());
    app->set_processing_state(0);
    alertAnswer = 1;  // Cancel in the confirmation
    EXPECT_FALSE(app->terminate());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Are you sure you want to quit?");
    EXPECT_EQ(alerts[0].buttons, QStringList({"Quit", "Cancel"}));
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_FALSE(recorded().filter("quit").size());
}

ScanList oneScan() {
    ScanInfo info{};
    info.slot = 1;
    info.keyref = 1;
    info.serial = 1;
    info.state = 2;
    info.type = 3;
    snprintf(info.media_name, sizeof info.media_name, "Backup Disk");
    return {std::make_shared<Scan>(&info)};
}

TEST_F(AppStart, QuitSendsWhatTheMarksSettingSaysAndEndsAfterTheBackend) {
    const struct {
        const char *name;
        int action, marks;
        bool scans;
        const char *quit;
        int dialogs;
    } cases[] = {
        {"no scans", 2, 0, false, "quit 0", 0},
        {"scans kept, marks cleared", 2, 0, true, "quit 1", 0},
        {"scans kept, marks kept", 2, 1, true, "quit 0", 0},
        {"the dialog, then marks cleared", 0, 0, true, "quit 1", 1},
        {"finished scans deleted", 1, 0, true, "quit 1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(recordPath);
        exits.clear();
        alerts.clear();
        dialogs = 0;
        SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
        ud->setInteger(c.action, "SKQuittingAction");
        ud->setInteger(c.marks, "SKQuittingMarkedNodesActionKey");
        make(settings());
        ASSERT_TRUE(launchAndWaitReady());
        if (c.scans) app->workspace()->setScans(oneScan());
        EXPECT_TRUE(app->terminate());
        EXPECT_EQ(recorded().filter(QRegularExpression("^quit ")), QStringList{c.quit});
        EXPECT_EQ(exits, QList<int>{0});
        EXPECT_FALSE(backendRunningAtExit);
        EXPECT_EQ(dialogs, c.dialogs);
        // The dialog replaces the confirmation when there are scans.
        EXPECT_EQ(alerts.size(), c.dialogs ? 0u : 1u);
        // Only "Deleted" deletes, before the backend is told to quit.
        const QStringList order = recorded().filter(QRegularExpression("^(quit|delete_scan) "));
        EXPECT_EQ(order.size() == 2 && order[0] == "delete_scan 1", c.action == 1) << order.join(',').toStdString();
        app.reset();
    }
}

TEST_F(AppStart, TheScansDialogsCancelKeepsTheApplication) {
    SKUserDefaults::standardUserDefaults()->setInteger(0, "SKQuittingAction");
    dialogCancels = true;
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    app->workspace()->setScans(oneScan());
    EXPECT_FALSE(app->terminate());
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(app->backend()->is_running());
    EXPECT_TRUE(recorded().filter(QRegularExpression("^quit ")).isEmpty());
}

TEST_F(AppStart, ClosingTheWindowIsQuitting) {
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    app->mainWindow()->close();
    ASSERT_TRUE(SKApplication::wait_while([&] { return exits.isEmpty(); }, 10));
    EXPECT_EQ(recorded().filter(QRegularExpression("^quit ")), QStringList{"quit 0"});
}

// A question during the drive list while other reports arrive: answered,
// no deadlock, and only the known notification is posted.
TEST_F(AppStart, NestedQuestionAndTheNotificationAllowList) {
    setenv("SKTEST_FAKE_MODE", "ask,devices", 1);
    hudSpin = 0.3;  // the alert serves the loop, as a real one does
    // The button chosen reaches the backend; out of range is the default,
    // an alert not shown the alternate.
    const std::pair<qint64, const char *> answers[] = {{5, "asked 0"}, {2, "asked 2"}, {-1, "asked 1"}};
    for (auto [answer, sent] : answers) {
        SCOPED_TRACE(answer);
        QFile::remove(recordPath);
        hudAlerts.clear();
        log.clear();
        hudAnswer = answer;
        make(settings());
        QStringList posted;
        QObject::connect(app->reports(), &SKUiReports::notification,
                         [&](const QString &n) { posted << n; });
        ASSERT_TRUE(launchAndWaitReady());
        // A notice has no title; the question its own.
        EXPECT_EQ(hudAlerts, QStringList({"|Fake notice", "Fake question|Go on?"}));
        // The notices came in before the question and were posted while it was up.
        EXPECT_EQ(posted, QStringList{"scans_changed"});
        EXPECT_TRUE(logHas("Ignored the backend's notification \"not_a_notice\""));
        EXPECT_TRUE(recorded().contains(sent)) << recorded().join(",").toStdString();
        EXPECT_EQ(MediaList::sharedList()->media().size(), 1u);
        app.reset();
    }
}

TEST_F(AppStart, TheMenuBarByTable) {
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    QStringList menus;
    for (QAction *a : app->menuBar()->actions()) menus << a->text();
    // The expert menu only in expert mode, before the last two menus.
    EXPECT_EQ(menus, QStringList({"Skarvel", "File", "Edit", "Drive", "Window", "Help"}));
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    app->handleExpertMenu();
    menus.clear();
    for (QAction *a : app->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"Skarvel", "File", "Edit", "Drive", "Expert", "Window", "Help"}));
    QStringList expert;
    for (QAction *a : app->menuTitled("Expert")->actions())
        expert << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(expert, QStringList({"Go to Block\u2026", "Show Data Fork Blocks", "Show Resource Fork Blocks",
                                   "Allocation Block Layout\u2026", "Choose Drive or Volume for Scan\u2026",
                                   "Erase Drive/Volume\u2026",
                                   "Set Drive/Volume Parameters\u2026", "Add RAID Set\u2026", "-",
                                   "Show Node Inspector"}));
    QAction *inspector = app->menuTitled("Expert")->actions().last();
    EXPECT_EQ(inspector->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    EXPECT_EQ(app->actionWithTag(6002)->shortcut(), QKeySequence(QKeySequence::Quit));
    // Mount, unmount and eject need a source at the source step.
    app->validateMenus();
    EXPECT_FALSE(app->actionWithTag(1060)->isEnabled());
    EXPECT_TRUE(app->actionWithTag(6002)->isEnabled());
    // Not offered here: the Wayfold items stay hidden.
    EXPECT_FALSE(app->actionWithTag(1300)->isVisible());
    EXPECT_FALSE(app->actionWithTag(1300)->isEnabled());
}

}  // namespace

namespace {

QAbstractButton *buttonTitled(QWidget *window, const QString &title) {
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->text() == title && b->isVisible()) return b;
    return nullptr;
}

// The home-folder step from the File menu: Skip goes back to the step
// shown before it; Choose waits for a choice.
TEST_F(AppStart, HomeFolderStepButtonsActOnTheHomePage) {
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    QTest::qWait(50);
    ASSERT_EQ(app->model().currentStep(), 2);
    app->select_home_action(nullptr);
    ASSERT_EQ(app->model().currentStep(), 0);
    QTest::qWait(50);
    QAbstractButton *choose = buttonTitled(app->mainWindow(), "Choose");
    ASSERT_TRUE(choose);
    EXPECT_FALSE(choose->isEnabled());
    // Skip shows only before the application is ready.
    EXPECT_FALSE(buttonTitled(app->mainWindow(), "Skip"));
    app->continueAfterHomeDirectoryStep();
    EXPECT_EQ(app->model().currentStep(), 2);
}

}  // namespace

namespace {

TEST_F(AppStart, TheReviewPromptOnceAfterTheBackendHasGone) {
    SKUserDefaults::standardUserDefaults()->setObject(QString("https://review.invalid/skarvel"),
                                                      SKApplicationController::kReviewURLKey);
    QStringList opened;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        alerts.clear();
        auto h = hooks();
        h.openURL = [&](const QString &u) {
            opened << u;
            EXPECT_FALSE(app->backend()->is_running());
        };
        adopt(std::make_unique<SKApplicationController>(settings(), h), settings());
        ASSERT_TRUE(launchAndWaitReady());
        EXPECT_TRUE(app->terminate());
        ASSERT_EQ(alerts.size(), run == 0 ? 2u : 1u);
        if (run == 0) {
            EXPECT_EQ(alerts[1].message, "Please Review Skarvel");
            EXPECT_EQ(alerts[1].buttons, QStringList({"Write a Review", "Cancel"}));
        }
        app.reset();
    }
    EXPECT_EQ(opened, QStringList{"https://review.invalid/skarvel"});
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey("HasSeenReviewPrompt"));
}

TEST_F(AppStart, ARefreshTheUserAskedForWithNoChangeOffersTheRecoveryService) {
    for (bool suppressed : {false, true}) {
        SCOPED_TRACE(suppressed);
        alerts.clear();
        SKUserDefaults::standardUserDefaults()->setBool(suppressed, "SKSuppressSKC");
        make(settings());
        ASSERT_TRUE(launchAndWaitReady());
        app->showSourceMedia(nullptr);
        ASSERT_EQ(app->model().currentStep(), 3);
        const int before = app->refreshCount();
        alertAnswer = 1;  // Close
        QAction *refresh = app->actionWithTag(1200);
        ASSERT_TRUE(refresh && refresh->isEnabled());
        refresh->trigger();
        ASSERT_TRUE(SKApplication::wait_while([&] { return app->backend()->pending() || !app->isBackendIdle(); }, 10));
        QTest::qWait(50);
        EXPECT_EQ(app->refreshCount(), before + 1);
        if (suppressed) {
            EXPECT_TRUE(alerts.empty());
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].message, "Hard drive not showing up?");
            EXPECT_EQ(alerts[0].buttons, QStringList({"More Info\u2026", "Close"}));
        }
        app.reset();
    }
}

}  // namespace

namespace {

// On the recovery system: the home folder first, its menu item, and the
// notice when the AirPort helper is not running.
TEST_F(AppStart, OnTheRecoverySystem) {
    QDir(root).mkpath("recovery/etc");
    QFile(root + "/recovery/etc/rc.cdrom").open(QIODevice::WriteOnly);
    QFile(root + "/recovery/etc/rc.install").open(QIODevice::WriteOnly);
    SKStartup::setRootPrefix(root + "/recovery");
    // No helpers in this tree: nothing is started.
    VXBundle::setMainBundleRoot(root + "/bundle");
    make(settings());
    const bool launched = app->applicationDidFinishLaunching();
    VXBundle::setMainBundleRoot(SKARVEL_BINARY_DIR "/stage");
    SKStartup::setRootPrefix(QString());
    EXPECT_TRUE(launched);
    QAction *home = app->actionWithTag(4100);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->text(), "Change Home Folder\u2026");
    EXPECT_EQ(app->model().currentStep(), 0);
    EXPECT_FALSE(app->backend());
    EXPECT_TRUE(logHas("Could not start"));
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().message, "Unable to load AirPort. AirPort functionality will not be available.");
    // Quitting before a home folder was chosen needs no backend.
    EXPECT_TRUE(app->terminate());
    EXPECT_EQ(exits, QList<int>{0});
}

}  // namespace
