// The application's answers to a scripted backend that dies, stops
// answering, cannot be started, never registers, needs root, or reports
// errors during a scan.
#include "tests/gui/shell/failures/windows/failures_fixture.h"

#include "gui/shell/failures/backend_failures.h"
#include "gui/results/expert/widgets/scan_engine_log.h"
#include "ui_ScanLog.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_views.h"
#include "engine/include/sc_protocol_table.h"
#include "platform/link/protocol.h"
#include "tests/support/backend_process.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>

#include <signal.h>
#include <sys/stat.h>

namespace {

using sktest::FailuresFixture;

// Runs the whole application against a scripted backend and checks what the user is told and how
// the application recovers. SKTEST_FAKE_MODE in the test's own environment chooses the backend's
// behaviour, so it must be set before the launch that is to inherit it. Alerts are answered either
// by clicks on real message boxes, recorded in boxes, or by a hook that fills alerts. The other
// evidence is exits, for quitting, and the backend's own record, for launches and calls.
class FakeFailures : public FailuresFixture {};

const QString kDeath = "Sorry, the Skarvel backend process died.";

TEST_F(FakeFailures, DeathAlertThenRestartBringsBackTheListAndTheSource) {
    setenv("SKTEST_FAKE_MODE", "devices", 1);
    makeWithRealAlerts(settings(), {"Restart Backend"}, {"death_alert"});
    ASSERT_TRUE(launchAndWaitReady());
    ASSERT_TRUE(selectSource("/dev/fake0"));
    const pid_t first = app->backend()->pid();
    ASSERT_TRUE(alive(first));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // The wait lasts while the condition holds and keeps events running, which the fixture's timer
    // needs to find the alert and click it.
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->failures()->restarts() == 0; }, 20));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kDeath);
    EXPECT_EQ(boxes[0].info,
              "Scans that had ended are kept in the temporary storage folder, and Skarvel can start "
              "the backend again to show them.");
    EXPECT_EQ(boxes[0].buttons, (QStringList{"Restart Backend", "Quit"}));
    // A new backend, the list read again, the drive selected by its path.
    ASSERT_TRUE(SKApplication::wait_while([&] { return !sourceIs("/dev/fake0"); }, 20));
    EXPECT_NE(app->backend()->pid(), first);
    EXPECT_TRUE(app->backend()->is_running());
    EXPECT_EQ(app->model().currentStep(), 2);
    // One reading of the drive list for each of the two backends.
    EXPECT_EQ(recorded().count("fetch_devices"), 2);
    EXPECT_EQ(launches().size(), 2);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_FALSE(app->failures()->handling());
}

TEST_F(FakeFailures, DeathAlertQuitEndsTheApplication) {
    makeWithRealAlerts(settings(), {"Quit"});
    ASSERT_TRUE(launchAndWaitReady());
    ASSERT_EQ(kill(app->backend()->pid(), SIGKILL), 0);
    ASSERT_TRUE(SKApplication::wait_while([&] { return exits.isEmpty(); }, 20));
    EXPECT_EQ(exits, QList<int>{0});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kDeath);
    EXPECT_EQ(app->failures()->restarts(), 0);
    EXPECT_EQ(launches().size(), 1);
}

TEST_F(FakeFailures, AHungBackendIsEndedBeforeTheTimeOutAlertAndRestarted) {
    // be_state takes 3 s; the reply limit is 1 s.
    setenv("SKTEST_FAKE_MODE", "silent,devices", 1);
    BackendSettings s = settings();
    s.replyTimeout = std::chrono::milliseconds(1000);
    pid_t hung = -1;
    // Starts as true so that the check below fails if the alert never comes.
    bool hungAliveAtAlert = true;
    SKApplicationController::Hooks h = hooks();
    // The answer is an index into the buttons, and 0 is Restart Backend. hung is captured by
    // reference because its pid is known only after the launch.
    h.alert = [&](int style, const QString &m, const QString &i, const QStringList &b) {
        alerts.push_back({style, m, i, b});
        hungAliveAtAlert = alive(hung);
        return 0;
    };
    adopt(std::make_unique<SKApplicationController>(s, h), s);
    ASSERT_TRUE(launchAndWaitReady());
    ASSERT_TRUE(selectSource("/dev/fake0"));
    hung = app->backend()->pid();
    const sklink::Result r = app->backend()->send("be_state");
    EXPECT_FALSE(r.ok());
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->failures()->restarts() == 0; }, 30));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Sorry, the Skarvel backend communication channel timed out.");
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Restart Backend", "Quit"}));
    // Signal 0 also succeeds on a process that has ended but was not waited for, so false here
    // means the old backend was reaped as well.
    EXPECT_FALSE(alive(hung));
    EXPECT_FALSE(hungAliveAtAlert);
    ASSERT_TRUE(SKApplication::wait_while([&] { return !sourceIs("/dev/fake0"); }, 20));
    EXPECT_NE(app->backend()->pid(), hung);
    EXPECT_TRUE(exits.isEmpty());
    // The restarted one answers.
    EXPECT_EQ(app->backend()->sendInt("ready_to_respond"), 1);
}

// A launch that fails, then Try Again once it is repaired.
TEST_F(FakeFailures, LaunchFailuresOfferTryAgain) {
    const struct Case {
        const char *name;
        bool missing;  // the executable is not there (else: it never registers)
        const char *message;
    } cases[] = {
        {"missing", true, "An error occurred while trying to launch Skarvel's backend process."},
        {"never registers", false, "Skarvel failed to connect to its backend process."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        exits.clear();
        BackendSettings s = settings();
        const QString fake = s.path;
        if (c.missing) {
            s.path = root + "/bin/" + c.name + "/SKBackend";
        } else {
            setenv("SKTEST_FAKE_MODE", "no_register", 1);
            s.retry = sklink::Retry{std::chrono::milliseconds(50), 20, std::chrono::milliseconds(0)};
        }
        const QString path = s.path;
        auto h = hooks();
        // The answer repairs the cause first.
        h.alert = [&](int style, const QString &m, const QString &i, const QStringList &b) {
            alerts.push_back({style, m, i, b});
            // The repair has to be done before 0, Try Again, is returned, since the next launch
            // follows from that answer. The missing program is copied into a new directory and
            // made executable; in the other case the next process inherits an environment without
            // the mode.
            if (c.missing) {
                QDir().mkpath(QFileInfo(path).path());
                QFile::copy(fake, path);
                QFile(path).setPermissions(QFile::ExeOwner | QFile::ReadOwner);
            } else {
                unsetenv("SKTEST_FAKE_MODE");
            }
            return 0;
        };
        adopt(std::make_unique<SKApplicationController>(s, h), s);
        // The record grows over both rounds, so launches are counted from here. A missing program
        // leaves no entry, hence 1 in the end; the one that never registers did run and left its
        // own, hence 2.
        const qsizetype before = launches().size();
        ASSERT_TRUE(launchAndWaitReady());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].buttons, (QStringList{"Try Again", "Quit"}));
        if (c.missing) EXPECT_EQ(alerts[0].info, path + ": No such file or directory");
        EXPECT_TRUE(exits.isEmpty());
        EXPECT_TRUE(app->backend()->is_running());
        // The one that never registered was ended, not left holding on.
        EXPECT_EQ(launches().size() - before, c.missing ? 1 : 2);
        EXPECT_TRUE(app->terminate());
        // The hook refers to this round's c and path, so the application is destroyed before they
        // are.
        app.reset();
    }
}

TEST_F(FakeFailures, QuitAtTheLaunchAlertEndsTheApplication) {
    BackendSettings s = settings();
    s.path = root + "/nowhere/SKBackend";
    alertAnswer = 1;
    make(s);
    // Called directly, since the application never gets ready here: alertAnswer 1 picks the second
    // button, Quit, and the launch returns false.
    EXPECT_FALSE(app->applicationDidFinishLaunching());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(exits, QList<int>{0});
}

// A stand-in for the administrator launcher: it runs what it is given with
// PKEXEC_UID set, or exits with SKTEST_LAUNCHER_EXIT.
QString writeLauncher(const QString &root) {
    const QString path = root + "/launcher";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    // A code in SKTEST_LAUNCHER_EXIT ends the script before the backend runs; unset or empty lets
    // it go on. exec replaces the shell, so the backend keeps the process id of the launcher.
    f.write("#!/bin/sh\n"
            "if [ -n \"$SKTEST_LAUNCHER_EXIT\" ]; then exit \"$SKTEST_LAUNCHER_EXIT\"; fi\n"
            "PKEXEC_UID=$(id -u)\nexport PKEXEC_UID\nexec \"$@\"\n");
    f.close();
    f.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

TEST_F(FakeFailures, ASourceOnlyRootReadsRestartsTheBackendThroughTheLauncher) {
    setenv("SKTEST_FAKE_MODE", "devices", 1);
    // A value left in the environment would make the launcher exit instead of starting the
    // backend.
    unsetenv("SKTEST_LAUNCHER_EXIT");
    BackendSettings s = settings();
    s.adminLauncher = writeLauncher(root);
    makeWithRealAlerts(s, {"Continue"}, {"rights_question"});
    ASSERT_TRUE(launchAndWaitReady());
    // Decides by the path alone, so the answer does not depend on the machine's real devices.
    app->failures()->needsAdministrator = [](const QString &dev) { return dev == "/dev/fake0"; };
    ASSERT_TRUE(selectSource("/dev/fake0"));
    const QString name = app->sourceMedia()->displayName();
    const pid_t user = app->backend()->pid();
    // One call covers the question, the end of the user's backend and the start through the
    // launcher, so the outcome can be checked without a wait.
    EXPECT_TRUE(app->failures()->ensureRights(app->sourceMedia()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Skarvel needs administrator rights to read \"" + name + "\".");
    EXPECT_EQ(boxes[0].buttons, (QStringList{"Continue", "Cancel"}));
    EXPECT_TRUE(app->failures()->asAdministrator());
    EXPECT_FALSE(alive(user));
    // The same command line through the launcher, which set PKEXEC_UID.
    const QList<QStringList> runs = launches();
    ASSERT_EQ(runs.size(), 2);
    // launches() leaves out the PKEXEC_UID lines, so the two runs can be equal; those lines are
    // compared separately. The empty one is from the direct launch, the one with the user id from
    // the launcher.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(pkexecLines(), (QStringList{"PKEXEC_UID=", "PKEXEC_UID=" + QString::number(getuid())}));
    EXPECT_TRUE(sourceIs("/dev/fake0"));
    // Once root, the question is not asked again.
    EXPECT_TRUE(app->failures()->ensureRights(app->sourceMedia()));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(FakeFailures, ALauncherThatIsDismissedOrRefusedLeavesTheUserBackend) {
    // The third answer is a spare: two boxes are expected, and one more would be answered with
    // Quit and show up in exits.
    const struct Case {
        const char *exit;
        const char *message;
        QStringList buttons;
        QStringList answers;  // the question, the launcher's alert, the quit
    } cases[] = {
        {"126", "Skarvel requires administrative access.", {"Try Again", "Cancel"}, {"Continue", "Cancel", "Quit"}},
        {"127", "Authorization was denied.", {"OK"}, {"Continue", "OK", "Quit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exit);
        setenv("SKTEST_FAKE_MODE", "devices", 1);
        setenv("SKTEST_LAUNCHER_EXIT", c.exit, 1);
        // The record file outlasts a round, and the earlier launches would spoil the comparison of
        // the PKEXEC_UID lines below.
        QFile::remove(recordPath);
        boxes.clear();
        exits.clear();
        BackendSettings s = settings();
        s.adminLauncher = writeLauncher(root);
        makeWithRealAlerts(s, c.answers);
        ASSERT_TRUE(launchAndWaitReady());
        app->failures()->needsAdministrator = [](const QString &dev) { return dev == "/dev/fake0"; };
        ASSERT_TRUE(selectSource("/dev/fake0"));
        EXPECT_FALSE(app->failures()->ensureRights(app->sourceMedia()));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, c.message);
        EXPECT_EQ(boxes[1].buttons, c.buttons);
        // Back with the user's backend: running, answering, the list read.
        EXPECT_FALSE(app->failures()->asAdministrator());
        EXPECT_TRUE(app->backend()->is_running());
        EXPECT_EQ(app->backend()->sendInt("ready_to_respond"), 1);
        // Two empty lines: the first backend and the user's backend started again. The launcher
        // exited before its exec and so added none.
        EXPECT_EQ(pkexecLines(), (QStringList{"PKEXEC_UID=", "PKEXEC_UID="}));
        ASSERT_TRUE(SKApplication::wait_while([&] { return !sourceIs("/dev/fake0"); }, 20));
        EXPECT_TRUE(exits.isEmpty());
        EXPECT_TRUE(app->terminate());
        app.reset();
    }
    // The environment belongs to the test process, so the code would still be set for later tests.
    unsetenv("SKTEST_LAUNCHER_EXIT");
}

TEST_F(FakeFailures, AnErrorDuringAScanShowsInTheStatusBarAndTheLogWindow) {
    setenv("SKTEST_FAKE_MODE", "devices,scan_error", 1);
    // The message store is shared by the process, so lines from earlier tests are dropped first.
    SKEngineMessages::shared()->clear();
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    ASSERT_TRUE(selectSource("/dev/fake0"));
    app->selectStep(9);
    bool ended = false;
    auto receiver = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    // Every selector first gets an empty answer, so that no call of this protocol lacks a handler.
    // The handler for the scan's end is set after this loop; set before it, the empty one would
    // take its place.
    for (const ScMethod &m : kUiProtocol) receiver->on(m.selector, [](sklink::Invocation &) { return sklink::Value(); });
    receiver->on("scan_complete:n_keys:", [&](sklink::Invocation &) {
        ended = true;
        return sklink::Value();
    });
    // ok() tells only that the request was answered. The end of the scan comes as a separate call
    // to the receiver, handled during the wait below.
    ASSERT_TRUE(app->backend()
                    ->send("start_scan:type:proxy:",
                           {sklink::Value(int32_t(7)), sklink::Value(int32_t(300)), sklink::Value(receiver)})
                    .ok());
    ASSERT_TRUE(SKApplication::wait_while([&] { return !ended; }, 20));
    VXStatusBarManager *bar = app->layoutManager()->statusBarManager();
    // The conditions reported in the same scan do not replace the read error here, though the log
    // window shows both.
    EXPECT_EQ(bar->helpTextView()->text(), "Fake read error");
    ScanEngineLog *log = ScanEngineLog::sharedLog();
    log->showWindow();
    const QString shown = log->form()->reportTextView->toPlainText();
    EXPECT_TRUE(shown.contains("Fake read error")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Fake conditions")) << shown.toStdString();
    // Status lines stay out of the window.
    EXPECT_FALSE(shown.contains("progress 7"));
    sktest::grab_window(log, "engine_log_errors");
    log->close();
    // An error inside a scan is not a failure of the backend: it goes to the status bar and the
    // log and raises no alert.
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
