// The shell's decisions without windows: engine result texts, the alert
// answer, the quit decision, the menu rules, the welcome table, the device
// refresh timing and the start-up checks.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/shell/app/device_refresh.h"
#include "gui/shell/app/menu_table.h"
#include "gui/shell/app/quit_sequence.h"
#include "gui/shell/app/report_receiver.h"
#include "gui/shell/app/startup_checks.h"
#include "gui/shell/app/welcome_layout.h"
#include "gui/core/backend/waits.h"
#include "platform/link/protocol.h"
#include "platform/link/registry.h"
#include "platform/link/server.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Collects log lines while it is alive. The sink is global and holds this object's address, so the
// destructor has to remove it, and an object of this type must not be copied or overlap with a
// second one.
struct LogLines {
    LogLines() { VXSetLogSink([this](const char *l) { lines.emplace_back(l); }); }
    ~LogLines() { VXSetLogSink({}); }
    // Finds t as a substring of a single line; text split over two lines is not found.
    bool has(const std::string &t) const {
        for (const auto &l : lines)
            if (l.find(t) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST(EngineErrorStrings, EveryCodeOfTheTableAndTheRest) {
    // The codes from 0 on come after the known texts to pin the gaps and the ends of the table: 0,
    // -2, -14, -33, -39 and 40 have no text of their own and fall back to a message with the
    // number.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {39, "Media error (drive may have hardware problems)"},
        {-38, "No appropriate filesystem could be found"},
        {-37, "Too many similarly named files in the same folder for recovery"},
        {-36, "A symbolic link could not be created"},
        {-35, "One or more files were missing some data"},
        {-34, "The drive encountered one or more read errors"},
        {-18, "Data for one or more files could not be found on the drive."},
        {-13, "The selected item already exists."},
        {-12, "User-specified item had invalid contents"},
        {-11, "Not enough free disk space"},
        {-10, "Insufficient free memory"},
        {-9, "The requested operation is disabled"},
        {-8, "Drive/volume is too large"},
        {-7, "No such file or device"},
        {-6, "Scan engine is busy"},
        {-5, "User abort"},
        {-4, "Insufficient access permissions"},
        {-3, "Write Error (may mean your disk is full)"},
        {0, "Unknown scan engine error 0"},
        {-2, "Unknown scan engine error -2"},
        {-14, "Unknown scan engine error -14"},
        {-33, "Unknown scan engine error -33"},
        {-39, "Unknown scan engine error -39"},
        {40, "Unknown scan engine error 40"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan_engine_error_string(c.code).toStdString(), c.text) << c.code;
    // -1 carries the backend's anomalous conditions, asked only for it.
    int asked = 0;
    // Counts its calls, because fetching the conditions is to happen for code -1 alone: after the
    // calls with -1 and -5 the count must be 1.
    auto errors = [&] {
        ++asked;
        return QString("bad sector at 12");
    };
    EXPECT_EQ(scan_engine_error_string(-1, errors), "General Error: bad sector at 12");
    EXPECT_EQ(scan_engine_error_string(-5, errors), "User abort");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(scan_engine_error_string(-1, [] { return QString(); }), "General Error: ");
    // The provider is optional. Without one the text matches that of a provider returning nothing.
    EXPECT_EQ(scan_engine_error_string(-1), "General Error: ");
}

TEST(ReportReceiver, AlertAnswersNeverTurnAFailureIntoConsent) {
    // The first number is the answer shown and the second the one sent. 0, 1 and 2 pass unchanged,
    // -1 is sent as 1, and the larger values 3 and 7 are sent as 0.
    const std::pair<qint64, int32_t> cases[] = {{-1, 1}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}};
    for (auto [shown, sent] : cases) EXPECT_EQ(SKUiReports::alertAnswer(shown), sent) << shown;
}

TEST(ReportReceiver, OnlyTheKnownNotificationsArePosted) {
    // Compares the complete list, so adding, dropping or reordering a name fails here.
    EXPECT_EQ(SKUiReports::allowedNotifications(),
              QStringList({"device_added", "device_removed", "scans_changed", "phase_1_complete"}));
}

// The quit decision for each state; what the hooks were asked, in order.
TEST(QuitSequence, EdgeList) {
    // The two flags script what the confirmation and the dialog answer. The calls string is the
    // expected trace of hooks, where the digit after "quit" is the clear argument.
    struct Case {
        const char *name;
        SKQuitState state;
        bool confirmCancels, dialogCancels;
        SKQuitSequence::Reply reply;
        const char *calls;
    };
    // By the case names, action 0 asks, 1 deletes the scans and 2 keeps them. A marks value of 0
    // clears the marks when there are scans, and 1 keeps them.
    auto st = [](int step, bool ready, bool busy, int action, int scans, int marks = 0) {
        SKQuitState s;
        s.step = step;
        s.appReady = ready;
        s.backendBusy = busy;
        s.quittingAction = action;
        s.numberOfScans = scans;
        s.marksAction = marks;
        return s;
    };
    // Neither ready nor idle, and with scans present: each of these would otherwise stop or delay
    // the quit, so the case shows that forcing goes ahead of them.
    SKQuitState forced = st(2, false, true, 2, 3);
    forced.forceTerminate = true;
    SKQuitState animating = st(2, true, false, 2, 0);
    animating.animating = true;
    SKQuitState step0Recovery = st(0, false, false, 2, 0);
    step0Recovery.recoveryDisk = true;
    const Case cases[] = {
        {"step 0, no backend", st(0, false, false, 2, 0), false, false, SKQuitSequence::TerminateNow, ""},
        {"step 0 on the recovery drive", step0Recovery, false, false, SKQuitSequence::TerminateNow, "restart"},
        {"forced", forced, false, false, SKQuitSequence::TerminateNow, ""},
        {"not ready", st(1, false, false, 2, 0), false, false, SKQuitSequence::TerminateCancel, ""},
        {"busy", st(9, true, true, 2, 0), false, false, SKQuitSequence::TerminateCancel, ""},
        {"animating", animating, false, false, SKQuitSequence::TerminateCancel, ""},
        {"confirmation cancelled", st(2, true, false, 2, 0), true, false, SKQuitSequence::TerminateCancel,
         "confirm"},
        {"no scans: marks kept", st(2, true, false, 2, 0), false, false, SKQuitSequence::TerminateLater,
         "confirm hud quit0"},
        {"keep scans, clear marks", st(2, true, false, 2, 2), false, false, SKQuitSequence::TerminateLater,
         "confirm hud quit1"},
        {"keep scans and marks", st(2, true, false, 2, 2, 1), false, false, SKQuitSequence::TerminateLater,
         "confirm hud quit0"},
        {"delete scans", st(2, true, false, 1, 2), false, false, SKQuitSequence::TerminateLater,
         "confirm delete hud quit1"},
        {"ask, no scans: the confirmation", st(2, true, false, 0, 0), false, false,
         SKQuitSequence::TerminateLater, "confirm hud quit0"},
        {"ask with scans: only the dialog", st(2, true, false, 0, 1), true, false,
         SKQuitSequence::TerminateLater, "dialog hud quit1"},
        {"dialog cancelled", st(2, true, false, 0, 1), false, true, SKQuitSequence::TerminateCancel,
         "dialog"},
    };
    // Reading the traces: the question comes first, then any deletion, then the HUD, and the
    // message to the backend last. In the "ask with scans" case confirmCancels is true yet the
    // quit goes on, because the dialog replaces the confirmation.
    for (const Case &c : cases) {
        // A new trace and new hooks for each case, so calls cannot carry over. The hooks refer to
        // these locals, which outlive the sequence q.
        QStringList calls;
        SKQuitSequence::Hooks h;
        h.shouldCancelTermination = [&] {
            calls << "confirm";
            return c.confirmCancels;
        };
        h.deleteCompletedOrAbortedScans = [&] { calls << "delete"; };
        h.runSaveDeleteScans = [&] {
            calls << "dialog";
            return c.dialogCancels;
        };
        // Returning true reports that the backend was reached.
        h.sendQuit = [&](int clear) {
            calls << QString("quit%1").arg(clear);
            return true;
        };
        h.restartSystem = [&] { calls << "restart"; };
        h.scheduleQuittingHUD = [&] { calls << "hud"; };
        SKQuitSequence q(h);
        EXPECT_EQ(q.shouldTerminate(c.state), c.reply) << c.name;
        // The joined text checks both which hooks ran and in what order.
        EXPECT_EQ(calls.join(' ').toStdString(), c.calls) << c.name;
        // The sequence waits for the backend exactly when it answered TerminateLater, not after an
        // immediate or cancelled quit.
        EXPECT_EQ(q.waitingForBackend(), c.reply == SKQuitSequence::TerminateLater) << c.name;
    }
}

TEST(QuitSequence, OnceTheBackendWasToldThereIsNoWayBack) {
    int quits = 0;
    SKQuitSequence::Hooks h;
    h.shouldCancelTermination = [] { return false; };
    h.sendQuit = [&](int) {
        ++quits;
        return true;
    };
    SKQuitSequence q(h);
    SKQuitState s;
    s.step = 2;
    s.appReady = true;
    EXPECT_EQ(q.shouldTerminate(s), SKQuitSequence::TerminateLater);
    // On a new sequence a busy backend gives TerminateCancel. Here the quit was already sent, so
    // the answer stays TerminateLater and a second message must not follow.
    s.backendBusy = true;
    EXPECT_EQ(q.shouldTerminate(s), SKQuitSequence::TerminateLater);
    EXPECT_EQ(quits, 1);
}

TEST(MenuValidation, TagsByState) {
    SKMenuState notReady;
    // The other states are copies of this one with a few fields changed, and mounted builds on
    // volume. A change here therefore reaches most of the cases below.
    SKMenuState idle3;
    idle3.appReady = true;
    idle3.step = 3;
    SKMenuState busy = idle3;
    busy.backendIdle = false;
    SKMenuState volume = idle3;
    volume.hasSource = true;
    volume.sourceIsVolume = true;
    SKMenuState mounted = volume;
    mounted.sourceMounted = true;
    SKMenuState welcome = idle3;
    welcome.step = 2;
    SKMenuState recovery = idle3;
    recovery.recoveryEnvironment = true;
    const struct {
        const char *name;
        // Refers to the local states above, so they must not be altered between building the table
        // and running the loop.
        const SKMenuState &state;
        std::vector<int> on, off;
    } cases[] = {
        {"before ready", notReady, {10, 6002, 7001, 7003, 110}, {20, 40, 1200, 4015, 100, 1040}},
        {"idle at the sources", idle3, {20, 40, 1200, 1300, 4015, 7004}, {100, 1040, 1060, 1050, 1090, 3030, 4140}},
        {"busy", busy, {4015, 4130, 10, 6002, 7001, 7003, 110}, {20, 40, 1200, 1300, 7004}},
        {"unmounted volume", volume, {1090, 1060, 3030}, {1050}},
        {"mounted volume", mounted, {1050, 1060}, {1090}},
        {"welcome", welcome, {1300}, {7004, 1200, 1060, 4140}},
        {"recovery system", recovery, {4100}, {110, 1300}},
    };
    // The lists name just the tags of interest for a state; a tag in neither list is left
    // unchecked. Tag 1090, for example, is on for an unmounted volume and off for a mounted one,
    // and 1050 is the reverse.
    for (const auto &c : cases) {
        for (int t : c.on) EXPECT_TRUE(sk_validate_menu_item(t, c.state)) << c.name << " " << t;
        for (int t : c.off) EXPECT_FALSE(sk_validate_menu_item(t, c.state)) << c.name << " " << t;
    }
    // A modal window turns off tag 20, which the idle state allows, but leaves 6002 on.
    SKMenuState modal = idle3;
    modal.modal = true;
    EXPECT_FALSE(sk_validate_menu_item(20, modal));
    EXPECT_TRUE(sk_validate_menu_item(6002, modal));
}

TEST(MenuTable, TagsOfTheDriveMenuAndNoDuplicates) {
    QList<int> tags;
    for (const SKMenuEntry &e : SKMenuTable::entries()) {
        // An entry must belong to one of the declared menus. Building a QString makes this a
        // comparison of text and not of addresses.
        EXPECT_TRUE(std::any_of(SKMenuTable::menus().begin(), SKMenuTable::menus().end(),
                                [&](const char *m) { return QString(m) == e.menu; }))
            << e.menu;
        // Entries with an empty title are left out, so they may share a tag without counting as
        // duplicates.
        if (!e.title[0]) continue;
        EXPECT_FALSE(tags.contains(e.tag)) << e.title;
        tags << e.tag;
    }
    for (int t : {1050, 1060, 1090, 3030, 6002, 7001}) EXPECT_TRUE(tags.contains(t)) << t;
}

// The welcome table: the buttons, their texts, tags, states and frames.
TEST(WelcomeLayout, Table) {
    const QRectF bounds(0, 0, 600, 420);
    // Starts from a plain, non-expert state with three media and the Wayfold drive offered. Each
    // input set below then states just what differs from it.
    auto base = [&] {
        SKWelcomeInputs in;
        in.contentBounds = bounds;
        in.rootVolumeName = "System";
        in.wayfoldOffered = true;
        in.mediaCount = 3;
        return in;
    };
    // The expected part of one button. The frames are not listed because the loop computes them
    // from the number of rows.
    struct Row {
        int tag;
        const char *title, *info;
        bool enabled;
    };
    struct Case {
        const char *name;
        SKWelcomeInputs in;
        bool noDrives;
        std::vector<Row> rows;
    };
    SKWelcomeInputs expertNone = base();
    expertNone.expert = true;
    SKWelcomeInputs expertSome = expertNone;
    expertSome.suspendedScans = 1;
    expertSome.completedScans = 3;
    SKWelcomeInputs expertRecovery = expertNone;
    expertRecovery.recoveryEnvironment = true;
    // One medium on the recovery system: the expert table still appears, without the Wayfold row,
    // while the plain table in recoveryFew reports that there are no drives.
    expertRecovery.mediaCount = 1;
    SKWelcomeInputs plainNone = base();
    SKWelcomeInputs plainBoth = base();
    // With both a suspended and a completed scan, the suspended one wins: the single resume row
    // gets tag 1 and names the type and medium from firstSuspended. With completed scans alone the
    // row has tag 2.
    plainBoth.suspendedScans = 1;
    plainBoth.completedScans = 1;
    plainBoth.firstSuspended = std::make_pair(QString("Deep Scan"), QString("Backup Disk"));
    plainBoth.firstCompletedMedium = "Other";
    SKWelcomeInputs plainCompleted = base();
    plainCompleted.completedScans = 2;
    plainCompleted.firstCompletedMedium = "Photos";
    SKWelcomeInputs fromDrive = base();
    fromDrive.fromRecoveryDrive = true;
    SKWelcomeInputs noWayfold = base();
    noWayfold.wayfoldOffered = false;
    SKWelcomeInputs recoveryFew = base();
    recoveryFew.recoveryEnvironment = true;
    recoveryFew.mediaCount = 1;
    SKWelcomeInputs recoveryTwo = recoveryFew;
    recoveryTwo.mediaCount = 2;
    const Row start{0, "Start Recovering Files", "Recover files from this computer", true};
    const Row create{3, "Create Wayfold Drive",
                     "Safely recover files from \"System\" or a main drive on another computer", true};
    const Row xstart{0, "Start New Scan", "Begin the process of scanning a drive", true};
    const Case cases[] = {
        {"expert, no scans", expertNone, false,
         {xstart,
          {1, "Resume Suspended Scan", "No suspended scans found", false},
          {2, "Browse Completed Scans", "No completed scans found", false},
          create}},
        {"expert, scans", expertSome, false,
         {xstart,
          {1, "Resume Suspended Scan", "1 suspended scan found", true},
          {2, "Browse Completed Scans", "3 completed scans found", true},
          create}},
        {"expert on the recovery system, one drive", expertRecovery, false,
         {xstart,
          {1, "Resume Suspended Scan", "No suspended scans found", false},
          {2, "Browse Completed Scans", "No completed scans found", false}}},
        {"plain, no scans", plainNone, false,
         {start, {2, "Resume Recovering Files", "No completed or suspended scans found", false}, create}},
        {"plain, suspended and completed", plainBoth, false,
         {start, {1, "Resume Recovering Files", "Resume Deep Scan of \"Backup Disk\"", true}, create}},
        {"plain, completed", plainCompleted, false,
         {start, {2, "Resume Recovering Files", "Recover files from \"Photos\"", true}, create}},
        {"from a recovery drive", fromDrive, false,
         {start,
          {2, "Resume Recovering Files", "No completed or suspended scans found", false},
          {4, "Restart into Wayfold Drive\u2026", "Safely recover files from \"System\"", true}}},
        {"no Wayfold drive here", noWayfold, false,
         {start, {2, "Resume Recovering Files", "No completed or suspended scans found", false}}},
        {"recovery system, one drive", recoveryFew, true, {}},
        {"recovery system, two drives", recoveryTwo, false,
         {start, {2, "Resume Recovering Files", "No completed or suspended scans found", false}}},
    };
    for (const Case &c : cases) {
        const SKWelcomeLayout l = SKWelcomeLayoutMaker::make(c.in);
        EXPECT_EQ(l.noDrives, c.noDrives) << c.name;
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(size_t(l.buttons.size()), c.rows.size()) << c.name;
        const bool four = c.rows.size() == 4;
        // Four rows start at 50 with a step of 104, giving 50, 154, 258 and 362. Fewer rows start
        // at 60 with a step of 120, giving 60, 180 and 300. The width of 560 is 600 less 20 on
        // each side.
        double y = four ? 50 : 60;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const SKWelcomeButton &b = l.buttons[qsizetype(i)];
            EXPECT_EQ(b.tag, c.rows[i].tag) << c.name << " " << i;
            EXPECT_EQ(b.title.toStdString(), c.rows[i].title) << c.name << " " << i;
            EXPECT_EQ(b.info.toStdString(), c.rows[i].info) << c.name << " " << i;
            EXPECT_EQ(b.enabled, c.rows[i].enabled) << c.name << " " << i;
            EXPECT_EQ(b.frame, QRectF(20, y, 560, 100)) << c.name << " " << i;
            y += 100 + (four ? 4 : 20);
        }
    }
    // Images by kind: start, resume, browse, Wayfold.
    const SKWelcomeLayout l = SKWelcomeLayoutMaker::make(expertSome);
    // Uses the expert input with scans because it yields four buttons, one of each kind, so the
    // indexes 0 to 3 exist.
    EXPECT_EQ(l.buttons[0].image, "SCAN_OFF");
    EXPECT_EQ(l.buttons[1].altImage, "RESUME_ON");
    EXPECT_EQ(l.buttons[2].image, "BROWSE_OFF");
    EXPECT_EQ(l.buttons[3].image, "WAYFOLD_OFF");
    SKWelcomeInputs moved = expertSome;
    // The layout follows the origin of the bounds: x is 10 + 20 = 30, y is 30 + 50 = 80 and the
    // width is 500 - 40 = 460.
    moved.contentBounds = QRectF(10, 30, 500, 400);
    EXPECT_EQ(SKWelcomeLayoutMaker::make(moved).buttons[0].frame, QRectF(30, 80, 460, 100));
}

TEST(DeviceRefresh, NoticesWithinTheDelayGiveOneRefreshAfterTheLast) {
    SKDeviceRefreshScheduler s;
    bool ready = true;
    // Captures ready by reference, so changing the variable later changes the answer.
    s.setReadyCheck([&] { return ready; });
    s.setDelay(500);
    QSignalSpy due(&s, &SKDeviceRefreshScheduler::refreshDue);
    QSignalSpy owed(&s, &SKDeviceRefreshScheduler::refreshOwed);
    QElapsedTimer t;
    t.start();
    qint64 last = 0;
    // Notices come at about 0, 100 and 200 ms, and each restarts the 500 ms delay, so the refresh
    // is expected near 700 ms and not at 500.
    for (int i = 0; i < 3; ++i) {
        s.deviceMountOrUnmount();
        last = t.elapsed();
        // No pause after the third notice, so that last marks the moment from which the delay is
        // measured.
        if (i < 2) SKApplication::pause(0.1);
        // A loaded machine may have let the delay pass between two notices.
        ASSERT_EQ(due.count(), 0) << "the machine was too slow for this test";
    }
    ASSERT_TRUE(due.wait(2000));
    // Allows 10 ms less than the delay for timer rounding.
    EXPECT_GE(t.elapsed() - last, 490);
    // Waits a further full delay, so a second refresh left over from the earlier notices would
    // show in the count.
    SKApplication::pause(0.5);
    EXPECT_EQ(due.count(), 1);
    EXPECT_EQ(owed.count(), 0);
    // Not ready (or a modal window): only owed.
    ready = false;
    s.deviceMountOrUnmount();
    // The owed signal comes at once, without the delay, and no timer is left running.
    EXPECT_EQ(owed.count(), 1);
    EXPECT_FALSE(s.scheduled());
}

// Three real mount table changes of a test volume within 2 s: one refresh.
TEST(DeviceRefresh, MountChangesOfATestVolume) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    QTemporaryDir dir;
    const std::string at = dir.path().toStdString();
    SKMountInfoWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    SKDeviceRefreshScheduler s;
    // No delay is set here, so the scheduler's own default applies. It has to be longer than the
    // 0.2 pauses below for the changes to merge.
    s.setReadyCheck([] { return true; });
    int changes = 0;
    QObject::connect(&watcher, &SKMountInfoWatcher::changed, &s, [&] {
        // Counted separately from the refreshes, so a watcher that misses changes is told apart
        // from a scheduler that merges them.
        ++changes;
        s.deviceMountOrUnmount();
    });
    QSignalSpy due(&s, &SKDeviceRefreshScheduler::refreshDue);
    ASSERT_EQ(sktest::run_quiet("mount -t tmpfs -o size=1m sktest " + at), 0);
    // Lets the event loop deliver this change before the next one. Back to back, several changes
    // could arrive as one notice and the count would fall short.
    SKApplication::pause(0.2);
    ASSERT_EQ(sktest::run_quiet("umount " + at), 0);
    SKApplication::pause(0.2);
    ASSERT_EQ(sktest::run_quiet("mount -t tmpfs -o size=1m sktest " + at), 0);
    SKApplication::pause(0.2);
    // Cleans up so the temporary folder can be removed. Its notice may not have been delivered
    // yet, so the check below asks for at least three changes and not four.
    sktest::run_quiet("umount " + at);
    EXPECT_GE(changes, 3);
    EXPECT_EQ(due.count(), 0);
    ASSERT_TRUE(due.wait(4000));
    SKApplication::pause(0.3);
    EXPECT_EQ(due.count(), 1);
}

TEST(StartupChecks, RecoveryTestsFollowTheRootPrefix) {
    // With no prefix set the checks look at the running machine, so these two lines expect an
    // ordinary system.
    EXPECT_FALSE(SKStartup::recoveryEnvironment());
    EXPECT_FALSE(SKStartup::runningFromRecoveryDisk());
    QTemporaryDir root;
    QDir(root.path()).mkpath("etc");
    QDir(root.path()).mkpath("System/Library/CoreServices");
    // Opening for writing creates the empty file, and the temporary QFile closes it at once. The
    // folder above it must exist already, hence the mkpath calls.
    auto touch = [&](const char *p) { QFile(root.path() + p).open(QIODevice::WriteOnly); };
    touch("/etc/rc.cdrom");
    SKStartup::setRootPrefix(root.path());
    // rc.cdrom alone is not enough; adding rc.install turns the answer to true.
    EXPECT_FALSE(SKStartup::recoveryEnvironment());
    touch("/etc/rc.install");
    EXPECT_TRUE(SKStartup::recoveryEnvironment());
    // The two questions are independent: the files below etc say nothing about the recovery drive,
    // which has its own marker file in the root.
    EXPECT_FALSE(SKStartup::runningFromRecoveryDisk());
    touch("/.com.quorbitlabs.recoverydisk");
    EXPECT_TRUE(SKStartup::runningFromRecoveryDisk());
    // The prefix is shared by the whole process, so it is cleared for the tests that follow.
    SKStartup::setRootPrefix(QString());
    EXPECT_FALSE(SKStartup::recoveryEnvironment());
}

TEST(StartupChecks, ALiveServerHoldsTheBackendNameAStaleFileDoesNot) {
    const QString name = QString("sktest.held.%1").arg(getpid());
    EXPECT_FALSE(SKStartup::backendNameHeld(name));
    auto servant = std::make_shared<sklink::Servant>(sklink::Protocol("P", {}));
    std::string why;
    {
        sklink::Options o;
        o.without_token = true;
        // The server holds the name until the end of this block. The second half of the test needs
        // it gone.
        auto server = sklink::Server::register_name(name.toStdString(), servant, o, &why);
        ASSERT_TRUE(server) << why;
        EXPECT_TRUE(SKStartup::backendNameHeld(name));
    }
    // A socket file nobody listens on.
    std::string path;
    ASSERT_TRUE(sklink::Registry::user().socket_path(name.toStdString(), &path, &why));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and one byte is left uncopied, so the path stays terminated even when it is
    // cut.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // bind fails if the path exists already, so anything left at that path has to go first.
    unlink(path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Closing the descriptor does not remove the socket file. As listen was never called, the file
    // is there but a connection to it is refused, which is the state a crashed server leaves
    // behind.
    close(fd);
    EXPECT_FALSE(SKStartup::backendNameHeld(name));
    unlink(path.c_str());
    // A name that is not valid simply counts as not held.
    EXPECT_FALSE(SKStartup::backendNameHeld("../not a name"));
}

TEST(StartupChecks, IncompatibleLibraryByNameAndVersion) {
    // Follows the layout of /proc/self/maps, with the path as the last column. The heap line has
    // no library path and must not confuse the search.
    const QString maps =
        "7f00-7f01 r-xp 00000000 08:01 12 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f02-7f03 r-xp 00000000 08:01 13 /opt/vendor/lib/libshaky.so.1.1\n"
        "7f04-7f05 rw-p 00000000 00:00 0 [heap]\n";
    const SKStartup::LoadedLibrary hit = SKStartup::loadedLibrary("libshaky", maps);
    EXPECT_EQ(hit.path, "/opt/vendor/lib/libshaky.so.1.1");
    // The version is the part after ".so.", here "1.1".
    EXPECT_EQ(hit.version, "1.1");
    // The name has to match in full: "libshak" is a prefix of "libshaky" and finds nothing, nor
    // does an empty name.
    EXPECT_TRUE(SKStartup::loadedLibrary("libshak", maps).path.isEmpty());
    EXPECT_TRUE(SKStartup::loadedLibrary("", maps).path.isEmpty());
    EXPECT_TRUE(SKStartup::loadedLibrary("libother", maps).path.isEmpty());
    // Reads the maps of the test process itself, which on a glibc system has libc.so.6 loaded, so
    // the version is "6".
    EXPECT_EQ(SKStartup::loadedLibrary("libc", SKStartup::currentMaps()).version, "6");
}

TEST(StartupChecks, WorkspaceArgument) {
    LogLines log;
    const QString def = "/home/u/.local/share/Skarvel";
    // An unset QVariant means that no argument was given: the default is used and nothing is
    // logged.
    EXPECT_EQ(SKStartup::workspaceArgument(QVariant(), def), def);
    EXPECT_TRUE(log.lines.empty());
    // The trailing slash is dropped, so later comparisons of paths as text match.
    EXPECT_EQ(SKStartup::workspaceArgument(QString("/data/ws/"), def), "/data/ws");
    // The tilde is not expanded, and an empty argument counts as a bad one, unlike an unset one:
    // it gives the default too, but with a log line.
    for (const char *bad : {"relative/path", "~/ws", "", "-workspace"}) {
        // Without this the line logged for the previous value would satisfy the check for the next
        // one.
        log.lines.clear();
        EXPECT_EQ(SKStartup::workspaceArgument(QString(bad), def), def) << bad;
        EXPECT_TRUE(log.has("is not an absolute path")) << bad;
    }
}

TEST(StartupChecks, CoreFilesAndNoRestartIntoTheRecoveryDrive) {
    LogLines log;
    rlimit before{};
    // The limit belongs to the whole test process, so it is saved here and put back below for the
    // tests that follow.
    getrlimit(RLIMIT_CORE, &before);
    EXPECT_TRUE(SKStartup::enableCoreDumps());
    EXPECT_TRUE(log.has("Coredumps enabled"));
    rlimit after{};
    getrlimit(RLIMIT_CORE, &after);
    // The soft limit is raised to the hard one, which a process may do without privileges.
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
    setrlimit(RLIMIT_CORE, &before);
    // The call returns false and logs the device, so the caller can carry on after a declined
    // restart.
    EXPECT_FALSE(SKStartup::restartIntoRecoveryDisk("/dev/sdb"));
    EXPECT_TRUE(log.has("/dev/sdb"));
}

}  // namespace
