// The scan and recovery road over the scripted fake backend: the scan's
// end messages by code and type, the recovery's ends, the keys a list
// recovery sends, the ends the application drops, recover-and-open with
// hostile names, and the node-information relay's delegates and cost.
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/scan_info.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/shell/flows/sk_node_info_relay.h"
#include "gui/shell/flows/sk_scan_flow.h"
#include "gui/shell/mainwindow/scan_types.h"
#include "gui/results/tree/cat_item.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "tests/support/fake_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Turns wait_while round: it waits as long as cond is still false, at most the given seconds. The
// tests assert on the result, so true has to mean that cond was met in time.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Feeds SKWorkspace from memory. The scan list is one byte array of ScanInfo records laid end to
// end with no header, so a test can change it at any time with addScan() or scans.clear(). A
// workspace that has already read the list needs updateScans() to see the change.
class ScriptedWorkspace : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return scans; }
    QString logFileName(int64_t) override { return {}; }
    // The defaults fit the rest of the fixture: media 7 is the one id that the host's mediaWithID
    // resolves, and keyref 100 is what browserActiveScanKeyref answers.
    void addScan(int32_t state, int64_t keyref = 100, int32_t type = 3, int32_t media = 7) {
        ScanInfo si{};
        // The slot is the number of records already held, so the first scan gets slot 0 and serial
        // 1, the second slot 1 and serial 2. After scans.clear() the numbering starts at 0 again.
        si.slot = int32_t(scans.size() / sizeof si);
        si.serial = si.slot + 1;
        si.media_id = media;
        si.keyref = keyref;
        si.type = type;
        si.state = state;
        scans.append(reinterpret_cast<const char *>(&si), sizeof si);
    }
    QByteArray scans;
};

// Builds a 1 GiB medium, whose stop is 2^30 / 512 = 2097152. The id may be negative because a test
// passes the wanted end code as the id: media_id keeps the sign, while the device path drops it,
// so -21 gives /dev/fake21.
MediaPtr medium(int32_t id, const char *name = "Fake Disk") {
    DevInfo d{};
    snprintf(d.name, sizeof d.name, "%s", name);
    snprintf(d.dev, sizeof d.dev, "/dev/fake%d", id < 0 ? -id : id);
    d.size = int64_t(1) << 30;
    d.stop = d.size / 512;
    d.media_id = id;
    return Media::fromDevInfo(d);
}

class ScanFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Resolves symbolic links in the temporary path once, since later checks compare paths
        // built from root as plain strings.
        root = QDir(tmp.path()).canonicalPath();
        SKUserDefaults::Setup setup;
        setup.systemFile = root + "/settings.conf";
        SKUserDefaults::installStandardUserDefaults(setup);
        recordPath = root + "/record.txt";
        // Has to be set before start(), because the backend program takes its environment when it
        // is launched. Its record lines are what recorded() reads back.
        setenv("SKTEST_FAKE_RECORD", recordPath.toUtf8().constData(), 1);
        QDir(root).mkpath("loc");
        workspace = std::make_unique<SKWorkspace>(&wsBackend);
        workspace->setLocation(root + "/loc");
        QDir().mkpath(workspace->directory());
    }
    void TearDown() override {
        // The flow goes before the backend, since its host functions hand out the backend pointer.
        // The environment variables belong to the whole test process and would otherwise reach the
        // backends of later tests.
        flow.reset();
        backend.reset();
        unsetenv("SKTEST_FAKE_RECORD");
        unsetenv("SKTEST_FAKE_MODE");
        unsetenv("SKTEST_FAKE_RECOVER_CODE");
    }

    // Launches the fake backend and then builds the flow on it. A null mode leaves
    // SKTEST_FAKE_MODE as it is, while an empty string sets it to empty. RecoveryEndsByCode calls
    // this once per case, so everything that the backend reads from its environment must be set
    // before the call.
    void start(const char *mode = nullptr) {
        if (mode) setenv("SKTEST_FAKE_MODE", mode, 1);
        // Together with the process id this gives each launch its own name, ending in .1, .2 and
        // so on. Repeated starts within one test, or test programs running side by side, therefore
        // do not share a name.
        static int n = 0;
        BackendSettings s;
        s.path = QString::fromStdString(sktest::fake_backend_program());
        s.uiName = QString("sktest.flows.%1.%2").arg(getpid()).arg(++n);
        s.userHome = root;
        s.workspace = root + "/loc";
        s.arguments = {"Skarvel"};
        backend = std::make_unique<Backend>(s);
        reports = std::make_shared<sklink::Servant>(sklink::Protocol("UiProtocol", {}));
        ASSERT_TRUE(backend->start(false, reports));
        flow = std::make_unique<SKScanFlow>(host());
    }

    // Builds the flow's whole view of the application out of fixture members. The functions
    // capture this and read the members at each call, so a test can change source, scanType,
    // expert or an answer after start(). What the flow does is appended to lists, which the tests
    // then compare.
    SKScanFlow::Host host() {
        SKScanFlow::Host h;
        h.backend = [this] { return backend.get(); };
        h.workspace = [this] { return workspace.get(); };
        h.busyCode = [] { return 0; };
        h.isBackendIdle = [this] { return !backend->pending(); };
        h.isExpert = [this] { return expert; };
        h.recoveryEnvironment = [] { return false; };
        h.selectStep = [this](int s) { steps << s; };
        // Before any step is chosen this answers 999, which is none of the steps that the tests
        // expect.
        h.currentStep = [this] { return steps.isEmpty() ? 999 : steps.back(); };
        h.setProcessingState = [this](int s) { states << s; };
        h.source = [this] { return source; };
        h.setSource = [this](const MediaPtr &m) { source = m; };
        h.scanType = [this] { return scanType; };
        h.setScanType = [this](uint64_t t) { scanType = t; };
        h.mediaWithID = [](int32_t id) { return id == 7 ? medium(7) : nullptr; };
        h.hudAlert = [this](const QString &m, const QString &i, const QStringList &) {
            // Message and info are joined with a bar, so an expected text that begins with the bar
            // stands for an empty message.
            huds << (m + "|" + i);
            return hudAnswer;
        };
        h.alert = [this](const QString &m, const QString &, const QStringList &) {
            alerts << m;
            return 0;
        };
        h.recoveryPanel = [this](const SKRecoveryPanel &p) {
            panels.push_back(p);
            return panelAnswer;
        };
        h.progressStart = [this](const QString &t, int o) { progress << QString("%1 %2").arg(t).arg(o); };
        h.progressEnd = [this] { progress << "end"; };
        h.progressDidAbort = [] { return false; };
        // This and showTasks write to the same list as selectStep, so steps.back() tells where the
        // flow ended whichever way it took: 2 for the welcome step, 6 for the tasks.
        h.goBackToWelcome = [this] { steps << 2; };
        h.showTasks = [this] { steps << 6; };
        h.manageScans = [this] { ++manageScans; };
        h.browserHasCatalog = [] { return false; };
        h.browserLoadNewCatalog = [this] { ++catalogLoads; };
        h.browserActiveScanKeyref = [] { return int64_t(100); };
        // The test of list recovery looks for this tab value in browserState(), which shows that
        // the flow took the browser's state when the recovery began.
        h.browserCatalogUIState = [] { return QVariantMap{{"tab", 1}}; };
        h.browserSetAllNeedRefresh = [this] { ++refreshes; };
        h.openFile = [this](const QString &path, const QString &app) {
            opened << path + "|" + app;
            return true;
        };
        h.playSound = [this](const QString &key) { sounds << key; };
        return h;
    }

    // Reads the file anew at each call, because the backend goes on writing while a test runs. A
    // record that does not exist yet counts as empty.
    QStringList recorded() const {
        QFile f(recordPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Matches the start of a line, for commands recorded with arguments. Where the whole line is
    // known, the tests use recorded().contains() instead.
    bool recordedHas(const QString &prefix) const {
        for (const QString &l : recorded())
            if (l.startsWith(prefix)) return true;
        return false;
    }

    // Declared first and so destroyed last, after the members that work with files inside it.
    QTemporaryDir tmp;
    QString root, recordPath;
    ScriptedWorkspace wsBackend;
    std::unique_ptr<SKWorkspace> workspace;
    std::unique_ptr<Backend> backend;
    std::shared_ptr<sklink::Servant> reports;
    std::unique_ptr<SKScanFlow> flow;
    MediaPtr source;
    uint64_t scanType = SKScanTypes::kDeep;
    bool expert = false;
    QList<int> steps, states;
    QStringList huds, alerts, progress, sounds, opened;
    std::vector<SKRecoveryPanel> panels;
    SKRecoveryPanelAnswer panelAnswer;
    int hudAnswer = 0, manageScans = 0, catalogLoads = 0, refreshes = 0;
};

// The fake answers a scan with its medium's id as the end code.
TEST_F(ScanFlowTest, ScanEndsByCodeAndType) {
    struct Case {
        int32_t code;
        uint64_t type;
        QString hud;  // message|info; empty: none
        int step;     // where the flow goes
    };
    const QString deep = "The Deep Scan was unable to find any files.|Sorry. Skarvel was unable to find "
                         "any files at all on the selected device or volume.";
    // The cases pin down when the error number is added: -1 gives the plain text, while -2 and -9
    // append the number. Codes -21 and -5 end without a message, and so does type 5 even with -9,
    // a code that brings a message for type 3. Only -21 leads to step 2.
    const Case cases[] = {
        {-21, 3, {}, 2},
        {-5, 3, {}, 6},
        {-1, 1, "The Quick Scan was unable to find any files.|You should try a Deep Scan.", 6},
        {-2, 1, "The Quick Scan was unable to find any files.|You should try a Deep Scan.\n\nError number -2", 6},
        {-2, 2, "The Deleted Files Scan was unable to find any files.|You should try a Deep Scan.\n\nError number -2", 6},
        {-1, 3, deep, 6},
        {-9, 3, deep + "\n\nError number -9", 6},
        {-30, 3, "The scan was aborted because the scan drive disconnected.|Check the drive cables and power and start the scan over.", 6},
        {-31, 3, "The scan was suspended because the scan drive disconnected.|Check the drive cables and power and resume the scan from the Manage Scans menu.", 6},
        {-3, 3, "The scan was canceled because of a write error.|An error has occurred with your current temporary storage location. Please make sure there is enough free space for the scan, or choose another location from File > Change Temporary Storage Location.", 6},
        {-9, 5, {}, 6},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " type " << c.type);
        huds.clear();
        steps.clear();
        progress.clear();
        // The id carries the wanted end code to the fake, so one running backend serves all the
        // cases.
        source = medium(c.code);
        scanType = c.type;
        // 99 is none of the codes in the table, so it marks a scan that has not ended yet.
        int32_t ended = 99;
        auto conn = QObject::connect(flow.get(), &SKScanFlow::scanEnded, [&](int32_t code) { ended = code; });
        flow->doScanDisk();
        ASSERT_TRUE(until([&] { return ended != 99; }, 10));
        // The flow outlives this round but the slot writes to this round's ended, so the
        // connection must go before the variable does.
        QObject::disconnect(conn);
        EXPECT_EQ(ended, c.code);
        EXPECT_EQ(huds, c.hud.isEmpty() ? QStringList() : QStringList{c.hud});
        ASSERT_FALSE(steps.isEmpty());
        EXPECT_EQ(steps.back(), c.step);
        EXPECT_EQ(states.back(), 0);
        EXPECT_EQ(progress.back(), "end");
        EXPECT_TRUE(sounds.isEmpty());
    }
    // A normal user keeps one scan; Deep and Deleted Files scans switch
    // force-all-types off, a Quick Scan leaves it.
    const QStringList r = recorded();
    EXPECT_TRUE(r.contains("delete_all_scans"));
    // Eight of the eleven cases count: seven of type 3 and one of type 2. The two of type 1 and
    // the one of type 5 send no such command.
    EXPECT_EQ(r.count("set_force_all_types: 0"), 8);
}

TEST_F(ScanFlowTest, ACompletedScanPlaysItsSoundAndShowsTheResults) {
    SKUserDefaults::standardUserDefaults()->setObject("done.wav", "scan_complete_sound");
    start();
    // State 2 is what makes the flow treat the scan as completed and show the results. The second
    // half of the test uses state 3 and ends at the tasks instead.
    wsBackend.addScan(2);
    expert = true;
    // An id of 0 makes the fake end the scan with code 0.
    source = medium(0);
    int32_t ended = 99;
    QObject::connect(flow.get(), &SKScanFlow::scanEnded, [&](int32_t code) { ended = code; });
    flow->doScanDisk();
    // Waits for step 10 as well as for the end code, so the checks below do not depend on which of
    // the two comes first.
    ASSERT_TRUE(until([&] { return ended == 0 && !steps.isEmpty() && steps.back() == 10; }, 10));
    EXPECT_EQ(sounds, QStringList{"scan_complete_sound"});
    EXPECT_EQ(catalogLoads, 1);
    EXPECT_EQ(progress.front(), "Scanning drive " + QString::number(SKScanTypes::progress_options_for_scan_type(3)));
    // In expert mode earlier scans stay.
    EXPECT_FALSE(recorded().contains("delete_all_scans"));

    // Without a completed scan: back to the tasks, no sound.
    wsBackend.scans.clear();
    wsBackend.addScan(3);
    // The record bytes were replaced behind the workspace's back, so it has to read them again
    // before the next scan ends.
    workspace->updateScans();
    sounds.clear();
    ended = 99;
    flow->doScanDisk();
    ASSERT_TRUE(until([&] { return ended == 0; }, 10));
    EXPECT_EQ(steps.back(), 6);
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(ScanFlowTest, NoFreeSlotStopsBeforeTheScanAndOpensManageScans) {
    start("no_slot");
    source = medium(7);
    flow->startScan();
    EXPECT_TRUE(steps.isEmpty());
    ASSERT_EQ(huds.size(), 1);
    EXPECT_TRUE(huds[0].startsWith("Maximum number of scans reached.|"));
    // Manage Scans may open only after startScan() has returned, so the test waits for it rather
    // than checking at once.
    ASSERT_TRUE(until([&] { return manageScans == 1; }, 5));
}

// Resuming takes two calls: resumeScan() notes the choice and goes to step 9, then resume_scan()
// asks the backend and acts on its record. The first argument picks the fake's answer: 2 is
// refused with a message, 3 has a bad length and 1 can go on.
TEST_F(ScanFlowTest, ResumeRecordsDecideWhetherTheScanGoesOn) {
    start();
    // Status -7: the engine's message and the task step.
    flow->resumeScan(2, medium(7), 3);
    EXPECT_EQ(steps.back(), 9);
    flow->resume_scan();
    EXPECT_EQ(huds, QStringList{"This scan can not be resumed.|Fake medium gone"});
    EXPECT_EQ(steps.back(), 6);
    // A record of the wrong length: nothing starts, step 9 stays.
    steps = {9};
    flow->resumeScan(3, medium(7), 3);
    flow->resume_scan();
    EXPECT_FALSE(recordedHas("resume_scan"));
    EXPECT_EQ(steps.back(), 9);
    // Resumable: the scan resumes on medium 7 and ends.
    int32_t ended = 99;
    QObject::connect(flow.get(), &SKScanFlow::scanEnded, [&](int32_t code) { ended = code; });
    flow->resumeScan(1, medium(7), 1);
    flow->resume_scan();
    EXPECT_TRUE(flow->resuming());
    ASSERT_TRUE(until([&] { return ended == 0; }, 10));
    EXPECT_TRUE(recorded().contains("resume_scan 1"));
    EXPECT_FALSE(flow->resuming());
    // The scan type is 3 here although 1 was passed as the last argument of resumeScan(). The
    // source was null until now, so medium 7 below was put there by the flow.
    EXPECT_EQ(scanType, 3u);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->media_id(), 7);
}

// One recovery and its expected end. The code is text because it travels to the fake in an
// environment variable, and at most one of hud and panel is expected.
struct RecoveryCase {
    const char *code;
    const char *mode;
    int keys;
    QString hud;          // empty: none
    bool panel;
    QString description;  // the panel's
};

TEST_F(ScanFlowTest, RecoveryEndsByCode) {
    const QString one = "Skarvel has recovered 1 file from \"Fake Disk\" to \"";
    const QString note = "\n\nSome files were not recovered due to the scan finding additional "
                         "incomplete files. This is usually harmless and can be ignored.";
    // Code -18 still shows the panel, but with the note and a warning icon. Codes -37 and -5 show
    // nothing at all and differ only in the sound. With short_info the recovery ends with code 0
    // and yet reports 0 files.
    const RecoveryCase cases[] = {
        {"0", "", 1, {}, true, one},
        {"0", "", 3, {}, true, "Skarvel has recovered 3 files from \"Fake Disk\" to \""},
        {"0", "short_info", 1, {}, true, "Skarvel has recovered 0 files from \"Fake Disk\" to \""},
        {"-18", "", 1, {}, true, one},
        {"-37", "", 1, {}, false, {}},
        {"-5", "", 1, {}, false, {}},
        {"-30", "", 1,
         "The Recover was aborted because the source drive disconnected.|Check the drive cables and "
         "power and restart the Recover.  You may wish to unselect files that were recovered to avoid "
         "recovering them again.",
         false, {}},
        {"-11", "", 1, "|An error occurred while recovering files:\n\nNot enough free disk space.", false, {}},
        {"-1", "", 1, "|An error occurred while recovering files:\n\nGeneral Error: fake errors.", false, {}},
    };
    QDir(root).mkpath("dest");
    for (const RecoveryCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " " << c.mode);
        // The fake gets its code through the environment, so each case needs a backend of its own,
        // started after this line.
        setenv("SKTEST_FAKE_RECOVER_CODE", c.code, 1);
        start(c.mode);
        source = medium(7);
        huds.clear();
        panels.clear();
        sounds.clear();
        QList<int64_t> keys;
        for (int i = 0; i < c.keys; i++) keys << 11 + i;
        // Starts at -1 because 0 is a real result, the one that the short_info case reports.
        qint64 files = -1;
        QObject::connect(flow.get(), &SKScanFlow::recoveryEnded, [&](int32_t, qint64 n) { files = n; });
        // This only prepares the recovery and moves to step 12. Nothing ends until
        // continueRecovering() is called, which is why the step can be checked in between.
        flow->recoverKeyNums(keys, root + "/dest", 2);
        EXPECT_EQ(steps.back(), 12);
        flow->continueRecovering();
        ASSERT_TRUE(until([&] { return files >= 0; }, 10));
        EXPECT_EQ(steps.back(), 10);
        EXPECT_EQ(huds, c.hud.isEmpty() ? QStringList() : QStringList{c.hud});
        ASSERT_EQ(panels.size(), c.panel ? 1u : 0u);
        if (c.panel) {
            // Compares the beginning only, since the text goes on with the destination path.
            EXPECT_TRUE(panels[0].description.startsWith(c.description)) << panels[0].description.toStdString();
            EXPECT_EQ(panels[0].description.endsWith(note), QString(c.code) == "-18");
            EXPECT_EQ(panels[0].warningIcon, QString(c.code) != "0");
            EXPECT_EQ(panels[0].buttons, (QStringList{"OK", "Reveal"}));
        }
        // The sound plays for failures too; only -5 stays silent. Success is narrower: -18 brings
        // up the panel but does not count as a completed recovery.
        EXPECT_EQ(sounds.size(), QString(c.code) == "-5" ? 0 : 1);
        EXPECT_EQ(flow->successfulRecoveryCompleted(), QString(c.code) == "0");
        // Takes this round's flow and backend down in the same order as TearDown(). Dropping the
        // flow also drops the connection that writes to the local files variable.
        flow.reset();
        backend.reset();
        unsetenv("SKTEST_FAKE_MODE");
    }
}

TEST_F(ScanFlowTest, TheSuppressionBoxHidesLaterPanels) {
    start();
    source = medium(7);
    QDir(root).mkpath("dest");
    // The first panel is answered with the box ticked, which stores the key checked at the end.
    // Both rounds end normally, but only the first adds a panel.
    panelAnswer.suppress = true;
    int ends = 0;
    QObject::connect(flow.get(), &SKScanFlow::recoveryEnded, [&](int32_t, qint64) { ++ends; });
    for (int round = 0; round < 2; round++) {
        flow->recoverKeyNums({5}, root + "/dest", 2);
        flow->continueRecovering();
        ASSERT_TRUE(until([&] { return ends == round + 1; }, 10));
    }
    EXPECT_EQ(panels.size(), 1u);
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey("SKSuppressShowRecoveryComplete"));
}

TEST_F(ScanFlowTest, AListRecoveryOfThreeKeysSends24BytesAndAScanRecoveryItsKeyref) {
    start();
    QDir(root).mkpath("dest");
    int ends = 0;
    QObject::connect(flow.get(), &SKScanFlow::recoveryEnded, [&](int32_t, qint64) { ++ends; });
    // Three keys of 8 bytes make the 24 bytes recorded below. The last key, 2^40 = 1099511627776,
    // does not fit in 32 bits, so it shows that keys travel at full width.
    flow->recoverKeyNums({41, 42, int64_t(1) << 40}, root + "/dest", 2);
    flow->continueRecovering();
    ASSERT_TRUE(until([&] { return ends == 1; }, 10));
    EXPECT_TRUE(recorded().contains("recover_list 24 41 42 1099511627776"));
    EXPECT_TRUE(recorded().contains("set_recovery_dir: " + root + "/dest"));
    EXPECT_EQ(flow->browserState().value("tab").toInt(), 1);
    // Type 1 recovers the browser's active scan, so the key list may be empty and the keyref 100
    // comes from the host. Type 2 is the one that sends the keys.
    flow->recoverKeyNums({}, root + "/dest", 1);
    flow->continueRecovering();
    ASSERT_TRUE(until([&] { return ends == 2; }, 10));
    EXPECT_TRUE(recorded().contains("recover_scan 100"));
    // An unknown type recovers nothing and stays on step 12.
    flow->recoverKeyNums({1}, root + "/dest", 7);
    flow->continueRecovering();
    // There is no end to wait for, so the pause gives a wrongly sent request time to reach the
    // record.
    SKApplication::pause(0.3);
    EXPECT_EQ(steps.back(), 12);
    // The two are recover_list and recover_scan. The set_recovery_dir: lines do not match, because
    // a y stands between "recover" and the underscore.
    EXPECT_EQ(recorded().filter("recover_").size(), 2);
}

TEST_F(ScanFlowTest, ADestinationInsideTheWorkspaceIsRefused) {
    start();
    // This folder is never created, so the refusal rests on the path alone. It comes before step
    // 12 and before any directory is sent to the backend.
    const QString inside = workspace->directory() + "/sub";
    flow->recoverKeyNums({1}, inside, 2);
    EXPECT_EQ(alerts, QStringList{"The location you have chosen is inside Skarvel's temporary storage location."});
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_FALSE(recordedHas("set_recovery_dir:"));
}

// The name comes from the medium: it never leads out of "Recovered Files",
// and nothing already there is removed or followed.
TEST_F(ScanFlowTest, RecoverAndOpenKeepsHostileNamesInsideRecoveredFiles) {
    struct Case {
        const char *name;
        const char *stored;  // the file's name in "Recovered Files"
    };
    // The expected names have slashes turned into underscores and one leading dot removed:
    // "../../x" becomes ".._.._x" and then "._.._x". For ".." no usable name is left, and the
    // keyref 77 takes its place.
    const Case cases[] = {{"../../x", "._.._x"}, {".x", "x"}, {"..", "77"}, {"a/b", "a_b"}};
    start();
    const QString folder = workspace->directory() + "/Recovered Files";
    QDir().mkpath(folder);
    // An earlier file of the same name, and a link planted where the
    // recovered file would go.
    QFile keep(folder + "/x");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("earlier");
    keep.close();
    ASSERT_EQ(symlink((root + "/outside").toUtf8().constData(), (folder + "/a_b").toUtf8().constData()), 0);
    int ends = 0;
    QObject::connect(flow.get(), &SKScanFlow::recoveryEnded, [&](int32_t, qint64) { ++ends; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        NodeInfo ni{};
        ni.keyref = 77;
        snprintf(ni.name, sizeof ni.name, "%s", c.name);
        CatItem::Ptr item = CatItem::withNodeInfo(ni, nullptr);
        flow->recoverFileAndOpen(item, "viewer.desktop");
        // The scratch folder has to exist before continueRecovering(), since the recovered file is
        // written into it first.
        ASSERT_TRUE(QFileInfo(folder + "/RFTemp").isDir());
        // What the backend writes into the scratch folder.
        QFile f(folder + "/RFTemp/" + c.stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The content is the medium's own name for the file, different in each case, so reading it
        // back proves that the opened file is the one just recovered and not the earlier "x".
        f.write(c.name);
        f.close();
        flow->continueRecovering();
        ASSERT_TRUE(until([&] { return ends > 0; }, 10));
        ends = 0;
        ASSERT_EQ(opened.size(), 1);
        const QString path = opened[0].section('|', 0, 0);
        EXPECT_EQ(opened[0].section('|', 1), "viewer.desktop");
        EXPECT_EQ(QFileInfo(path).path(), folder);
        // isFile() follows links, so the link test is needed as well to show that a_b was not
        // simply written through.
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        QFile got(path);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll(), QByteArray(c.name));
        EXPECT_TRUE(panels.empty()) << "recover-and-open shows no panel";
        EXPECT_TRUE(recorded().contains("set_recovery_dir: " + folder + "/RFTemp"));
    }
    // The names "x" and "a_b" were taken, so the recovered files must have gone under other names
    // in the same folder. The link still points to a file that was never created, and the empty
    // scratch folder shows that each recovered file was moved out.
    QFile earlier(folder + "/x");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier");
    EXPECT_TRUE(QFileInfo(folder + "/a_b").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(root + "/outside"));
    EXPECT_TRUE(QDir(folder + "/RFTemp").isEmpty());
}

TEST_F(ScanFlowTest, TheEndsTheApplicationDropsAreAcceptedAndChangeNothing) {
    start();
    const QList<int> before = states;
    for (const char *cmd : {"scan_op:operation:result:options:proxy:", "save_scan_file:keyrefs:proxy:",
                            "load_scans_from_file:keyrefs:proxy:", "tree_info:flags:proxy:"}) {
        // The arguments must match the selector part by part, with the flow's receiver last for
        // proxy:. For example, tree_info:flags:proxy: takes an int64, an int32 and the receiver.
        sklink::Args args;
        const std::string c = cmd;
        if (c.starts_with("scan_op"))
            args = {sklink::Value(sklink::Bytes()), sklink::Value(int32_t(1)), sklink::Value(int32_t(0)),
                    sklink::Value(int32_t(0))};
        else if (c.starts_with("tree_info"))
            args = {sklink::Value(int64_t(5)), sklink::Value(int32_t(0))};
        else
            args = {sklink::Value("scans.skscan"), sklink::Value(sklink::Bytes())};
        args.push_back(sklink::Value(flow->receiver()));
        ASSERT_TRUE(backend->send(cmd, args).ok());
    }
    // Waits for all four ends in the record and for nothing pending, so the checks that nothing
    // changed run only after the ends have gone out.
    ASSERT_TRUE(until([&] { return recorded().filter("end ").size() == 4 && !backend->pending(); }, 10));
    for (const QString &l : recorded().filter("end ")) EXPECT_TRUE(l.endsWith(" sent")) << l.toStdString();
    EXPECT_TRUE(backend->is_running());
    EXPECT_EQ(states, before);
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_TRUE(huds.isEmpty());
    EXPECT_EQ(backend->sendInt("ready_to_respond"), 1);
}

TEST(WriteCheckStrings, Code6NamesExpertModeOutsideIt) {
    EXPECT_EQ(SKScanFlow::write_check_string0(0), "");
    EXPECT_EQ(SKScanFlow::write_check_string0(9), "(Unknown reason)");
    bool expert = false;
    // Only isExpert is filled in, so this flow can be used just for calls that need nothing else
    // from the host. The function is asked at each call, which lets the later change of expert
    // alter the text without a new flow.
    SKScanFlow::Host h;
    h.isExpert = [&] { return expert; };
    SKScanFlow flow(h);
    EXPECT_EQ(flow.write_check_string(6),
              "The location is on the same drive as the source. (This is only allowed in expert mode.)");
    EXPECT_EQ(flow.write_check_string(5), "The location is on the same volume as the source.");
    expert = true;
    EXPECT_EQ(flow.write_check_string(6), "The location is on the same drive as the source.");
}

// Two requests under way at once: each answer reaches the object that
// asked; a large answer is handed on at once.
TEST_F(ScanFlowTest, EachNodeRequestKeepsItsOwnDelegate) {
    start();
    SKNodeInfoRelay::Host rh;
    rh.backend = [this] { return backend.get(); };
    rh.setProcessingState = [this](int s) { states << s; };
    SKNodeInfoRelay relay(rh);
    QObject first, second;
    QList<QString> got;
    // Splits an answer into its records and joins their names. It stops when less than a whole
    // record is left, copies each one out because the bytes need not be aligned, and bounds the
    // name by its field in case no zero ends it.
    auto namesOf = [](const QByteArray &d) {
        QStringList names;
        for (qsizetype at = 0; at + qsizetype(sizeof(NodeInfo)) <= d.size(); at += sizeof(NodeInfo)) {
            NodeInfo ni;
            memcpy(&ni, d.constData() + at, sizeof ni);
            names << QString::fromUtf8(ni.name, qsizetype(strnlen(ni.name, sizeof ni.name)));
        }
        return names.join(",");
    };
    const int64_t keys[2] = {3, 4};
    // Two keys of 8 bytes make the 16. The second request goes out before the event loop turns, so
    // both are open together, and state 14 must hold until both are answered.
    ASSERT_TRUE(relay.start_node_info_list(QByteArray(reinterpret_cast<const char *>(keys), 16), &first,
                                           [&](const QByteArray &d, int32_t s) {
                                               got << "first " + namesOf(d) + " " + QString::number(s);
                                           }));
    ASSERT_TRUE(relay.start_node_children_info(9, &second, [&](const QByteArray &d, int32_t s) {
        got << "second " + QString::number(d.size()) + " " + QString::number(s);
    }));
    EXPECT_EQ(states.back(), 14);
    ASSERT_TRUE(until([&] { return got.size() == 2; }, 10));
    EXPECT_EQ(got, (QList<QString>{"first k3,k4 0", "second 0 -1"}));
    EXPECT_EQ(states.back(), 0);

    // A delegate that has gone gets nothing.
    {
        // The object dies at the end of this block, before the answer is waited for, so the relay
        // has to notice by itself that its delegate is gone.
        auto gone = std::make_unique<QObject>();
        ASSERT_TRUE(relay.start_node_children_info(-2, gone.get(), [&](const QByteArray &, int32_t) {
            got << "gone";
        }));
    }
    ASSERT_TRUE(until([&] { return !backend->pending(); }, 10));
    EXPECT_EQ(got.size(), 2);

    // 100,000 records in one answer reach the delegate at once after they
    // have arrived, and the event loop keeps turning meanwhile.
    struct Timed : sklink::Receiver {
        std::shared_ptr<sklink::Servant> inner;
        QElapsedTimer since;
        const sklink::Method *find_method(std::string_view s) const override { return inner->find_method(s); }
        sklink::Value receive(sklink::Invocation &c) override {
            since.start();
            return inner->receive(c);
        }
    };
    auto timed = std::make_shared<Timed>();
    double relayMs = -1, sinceTheBackendSent = -1;
    qsizetype size = 0;
    timed->inner = relay.nodeInfoReceiver(&first, [&](const QByteArray &d, int32_t s) {
        relayMs = double(timed->since.nsecsElapsed()) / 1e6;
        timespec now;
        // The monotonic clock is common to all processes of one machine, so the time in
        // nanoseconds that the fake puts in the first record's name can be subtracted from it.
        // Dividing by 1e6 gives milliseconds.
        clock_gettime(CLOCK_MONOTONIC, &now);
        EXPECT_EQ(s, 0);
        size = d.size();
        NodeInfo ni;
        if (d.size() < qsizetype(sizeof ni)) return;
        memcpy(&ni, d.constData(), sizeof ni);
        const long long sent = atoll(std::string(ni.name, strnlen(ni.name, sizeof ni.name)).c_str());
        sinceTheBackendSent = double(now.tv_sec * 1000000000LL + now.tv_nsec - sent) / 1e6;
    });
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(5);
    // Sent straight to the backend rather than through the relay, so that the timing receiver can
    // be named as the proxy. The keyref -3 makes the fake answer with 100,000 records.
    ASSERT_TRUE(backend->send("node_children_info_async:proxy:",
                              {sklink::Value(int64_t(-3)), sklink::Value(std::static_pointer_cast<sklink::Object>(timed))})
                    .ok());
    ASSERT_TRUE(until([&] { return relayMs >= 0; }, 20));
    EXPECT_EQ(size, qsizetype(100000 * sizeof(NodeInfo)));
    // The limit covers only the way from arrival to the delegate. The time since the backend's
    // send depends on the transfer too, so it is printed and not checked.
    EXPECT_LT(relayMs, 100.0);
    EXPECT_GT(ticks, 0);
    RecordProperty("relay_ms", QString::number(relayMs, 'f', 1).toStdString());
    printf("100,000 records: %.1f ms from arrival to the delegate, %.1f ms from the backend's send\n",
           relayMs, sinceTheBackendSent);
}

}  // namespace
