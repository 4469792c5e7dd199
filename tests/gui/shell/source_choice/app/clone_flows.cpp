// The clone, erase and bootable-drive flows of the application over the
// scripted fake backend: Start Clone's confirmation, what each clone ending
// shows and which source it leaves, an erase request's round trip, and the
// bootable drive's failure and the refused copy of the running system.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_views.h"
#include "gui/settings/workspace/format_model.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

using sktest::AppFixture;

// Runs the whole application against a fake backend that records each request as a text line, and
// answers the questions a user would see. A test calls start, picks a target, sets hudAnswer and
// starts the flow, then waits on the model's step and processing state. Afterwards it compares
// three records: request lines, HUD questions in hudAlerts and result alerts in results. Replies
// arrive through the event loop, so nothing may be checked before those waits, and checks that
// nothing was sent first let some time pass.
class CloneFlows : public AppFixture {
  protected:
    void start(const char *mode = "devices") {
        // Set before the application is made and launched, so the backend finds the mode in its
        // environment.
        setenv("SKTEST_FAKE_MODE", mode, 1);
        make(settings());
        ASSERT_TRUE(launchAndWaitReady());
        // Replaces the result alert: keeps "title|text" and returns checkSuppression as the state
        // of the box that hides later alerts.
        app->sourceChoice()->setResultAlert([this](const QString &title, const QString &text) {
            results << title + "|" + text;
            return checkSuppression;
        });
        // Id 7 is the source in each test, and so the 7 in "clone 7 1000".
        source = MediaList::sharedList()->mediaWithID(7);
        ASSERT_NE(source, nullptr);
        app->set_src_media(source);
    }
    // Builds a target that is not in the shared media list. The id matters: it appears in the
    // request line and, for clones, decides the fake's answer.
    MediaPtr drive(int32_t id) {
        auto m = std::make_shared<Media>();
        m->setMediaID(id);
        m->setName("Target");
        m->setDev("/dev/sktest-target");
        m->setWhole(true);
        return m;
    }
    QStringList linesStarting(const QString &prefix) const {
        QStringList out;
        for (const QString &l : recorded())
            if (l.startsWith(prefix)) out << l;
        return out;
    }
    bool waitIdle() {
        // True once processing has ended, false if the limit passes first.
        return SKApplication::wait_while([&] { return app->model().processingState() != 0; }, 30);
    }

    MediaPtr source;
    QStringList results;
    bool checkSuppression = false;
};

// Ids 1000, 970, 995 and 997 give answers 0, -30, -5 and -3. Success shows an alert and makes the
// target the new source; the other endings keep the old one. A disconnect is told through the HUD,
// -5 says nothing, and the suppression setting silences the failure alert as well as the success
// one.
TEST_F(CloneFlows, EachEndingShowsItsMessageAndLeavesItsSource) {
    start();
    struct Case {
        int32_t destID;  // the fake answers destID - 1000
        bool suppressed;
        const char *result;  // "" none
        const char *hud;     // "" none besides the confirmation
        bool becomesSource;
    } cases[] = {
        {1000, false, "Clone Complete|Clone has completed successfully.", "", true},
        {970, false, "",
         "The Clone was aborted because the source drive disconnected.|Check the drive cables and "
         "power and restart the Clone.",
         false},
        {995, false, "", "", false},
        {997, false, "Clone Failed|Clone complete with errors: Write Error (may mean your disk is full)",
         "", false},
        {997, true, "", "", false},
        {1000, true, "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destID - 1000);
        // A successful case leaves its target as the source, so each round puts the original back.
        app->set_src_media(source);
        SKUserDefaults::standardUserDefaults()->setBool(c.suppressed, "SKSuppressShowCloneComplete");
        results.clear();
        hudAlerts.clear();
        const MediaPtr dest = drive(c.destID);
        app->sourceChoice()->setCloneDestination(dest);
        hudAnswer = 0;  // Continue
        ASSERT_TRUE(app->sourceChoice()->startClone());
        // Waits until step 6 is reached, which is where each of these endings lands.
        ASSERT_TRUE(SKApplication::wait_while([&] { return app->model().currentStep() != 6; }, 30));
        ASSERT_TRUE(waitIdle());
        // The backend's record grows over all the cases, so the last line is this round's.
        EXPECT_EQ(linesStarting("clone ").last(), QString("clone 7 %1").arg(c.destID));
        // Fatal, because hudAlerts[0] is read next.
        ASSERT_GE(hudAlerts.size(), 1);
        EXPECT_TRUE(hudAlerts[0].startsWith("Cloning could cause data loss on the target destination.|"
                                            "You are about to overwrite \"Target\"."));
        // Drops the confirmation and joins the rest; an empty list joins to "", which matches a
        // case that expects no further HUD.
        EXPECT_EQ(hudAlerts.mid(1).join("\n").toStdString(), c.hud);
        EXPECT_EQ(results.join("\n").toStdString(), c.result);
        EXPECT_EQ(app->src_media(), c.becomesSource ? dest : source);
        // The destination is used up by the clone, so the next one needs a fresh choice.
        EXPECT_EQ(app->sourceChoice()->cloneDestination(), nullptr);
    }
}

TEST_F(CloneFlows, AnImageTargetStaysAFileAndTheSuppressionBoxIsKept) {
    start();
    auto image = NewDiskImageMedia::make();
    // An image is known by its path, so the request line carries the path where a drive has its
    // id.
    image->setFile(root + "/copy.img");
    app->sourceChoice()->setCloneDestination(image);
    // The ticked box takes effect for later clones: this alert is still shown once, and the
    // default is stored from its answer.
    checkSuppression = true;
    ASSERT_TRUE(app->sourceChoice()->startClone());
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->model().currentStep() != 6; }, 30));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(linesStarting("clone ").last(), "clone 7 " + root + "/copy.img");
    // No overwrite question for a new file; the source stays.
    EXPECT_TRUE(hudAlerts.isEmpty()) << hudAlerts.join("\n").toStdString();
    EXPECT_EQ(results, QStringList{"Clone Complete|Clone has completed successfully."});
    EXPECT_EQ(app->src_media(), source);
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey("SKSuppressShowCloneComplete"));
}

TEST_F(CloneFlows, OnlyAnExplicitContinueOverwritesATarget) {
    start();
    // Of the answers tried, 0 alone lets a clone proceed; 1 and -1 both make startClone return
    // false.
    for (qint64 answer : {qint64(1), qint64(-1)}) {
        app->sourceChoice()->setCloneDestination(drive(1000));
        hudAnswer = answer;
        EXPECT_FALSE(app->sourceChoice()->startClone());
    }
    // Gives a wrongly sent request time to be recorded before the test looks for none.
    QTest::qWait(200);
    EXPECT_TRUE(linesStarting("clone ").isEmpty());
    EXPECT_NE(app->model().currentStep(), 9);
}

class Delegate : public SKFormatDelegate {
  public:
    QStringList got;
    // Keeps code and message together, as in "0 erased ONE".
    void format_complete(int32_t code, const QString &msg) override {
        got << QString("%1 %2").arg(code).arg(msg);
    }
};

// Both requests go out before either answer is waited for, one by media id and one by path. A
// reply sent to the latest delegate instead of its own would swap or double the entries.
TEST_F(CloneFlows, EachEraseRequestAnswersItsOwnDelegate) {
    start();
    ASSERT_EQ(SKFormatStarter::current(), app->sourceChoice());
    Delegate first, second;
    SKFormatStarter::current()->start_format(7, "ONE", &first);
    SKFormatStarter::current()->start_format_with_path(root + "/ws", "TWO", false, &second);
    // Goes on until both have answered, which also keeps the two stack delegates alive for as long
    // as they may be called.
    ASSERT_TRUE(SKApplication::wait_while([&] { return first.got.isEmpty() || second.got.isEmpty(); }, 10));
    EXPECT_EQ(first.got, QStringList{"0 erased ONE"});
    EXPECT_EQ(second.got, QStringList{"0 erased TWO"});
    EXPECT_EQ(linesStarting("format "), (QStringList{"format ONE", "format TWO"}));
    EXPECT_EQ(app->model().processingState(), 0);
}

TEST_F(CloneFlows, AFailedWayfoldDriveShowsTheErrorAndTheWelcomeStep) {
    SKUserDefaults::standardUserDefaults()->setObject(QString("https://example.invalid/wf/[VERSION]"),
                                                      "WayfoldURL");
    // The mode is a comma-separated list: the usual devices plus a failing drive creation.
    start("devices,wayfold_fail");
    EXPECT_TRUE(app->canCreateWayfoldDrive());
    app->showWayfold2();
    ASSERT_EQ(app->model().currentStep(), 13);
    EXPECT_EQ(app->layoutManager()->statusBarManager()->helpTextView()->text(),
              "Select a drive to be used for Wayfold. A valid drive must be 4 GB or greater. Please "
              "make sure you are connected to the internet before continuing.");
    ASSERT_NE(app->startWayfoldButton(), nullptr);
    // Disabled because no target has been chosen yet.
    EXPECT_FALSE(app->startWayfoldButton()->isEnabled());
    app->sourceChoice()->setWayfoldTarget(drive(9));
    hudAnswer = 0;
    app->sourceChoice()->startWayfold();
    // Waits for step 2, where the failure returns the user.
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->model().currentStep() != 2; }, 30));
    ASSERT_TRUE(waitIdle());
    const QStringList sent = linesStarting("wayfold ");
    ASSERT_EQ(sent.size(), 1);
    // The device is sent without its folder: "/dev/sktest-target" becomes "sktest-target".
    EXPECT_TRUE(sent[0].startsWith("wayfold sktest-target 3 https://example.invalid/wf/")) << sent[0].toStdString();
    EXPECT_FALSE(sent[0].contains("[VERSION]"));
    // One question before the start and one error after it.
    ASSERT_EQ(hudAlerts.size(), 2);
    EXPECT_TRUE(hudAlerts[0].startsWith("Creating a Wayfold drive could cause data loss.|"));
    EXPECT_EQ(hudAlerts[1], "Failed to create Wayfold drive.|An internal error has occurred (-1)");
}

TEST_F(CloneFlows, TheFullSystemWayfoldDriveIsRefusedAndNothingIsSent) {
    SKUserDefaults::standardUserDefaults()->setObject(QString("https://example.invalid/wf"), "WayfoldURL");
    start();
    QAction *full = nullptr;
    // The action is looked up by its translated text, ellipsis character included.
    for (QAction *a : app->menuTitled(VXLocalizedString("File"))->actions())
        if (a->text() == VXLocalizedString("Create Full System Wayfold Drive\u2026")) full = a;
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->isVisible());
    app->validateMenus();
    // trigger does nothing on a disabled action, so the checks below mean something only if this
    // holds.
    ASSERT_TRUE(full->isEnabled());
    // The refusal must leave the user on the step they were on.
    const int step = app->model().currentStep();
    full->trigger();
    QTest::qWait(200);
    EXPECT_EQ(hudAlerts, QStringList{"A Wayfold drive that copies the running system cannot be made on "
                                     "Linux.|Use Create Wayfold Drive\u2026 to write a prepared image "
                                     "instead."});
    EXPECT_EQ(app->model().currentStep(), step);
    EXPECT_TRUE(linesStarting("wayfold ").isEmpty());
}

// Relies on WayfoldURL not being set in the fixture's defaults.
TEST_F(CloneFlows, WithoutAnImageAddressNoWayfoldDriveIsOffered) {
    start();
    EXPECT_FALSE(app->canCreateWayfoldDrive());
}

}  // namespace
