// The main window's step machine and scan-type table, without windows.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/shell/mainwindow/scan_types.h"
#include "gui/shell/mainwindow/step_machine.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace {

// Captures the log lines written while an instance is in scope, so a test can check what the
// machine reports. The sink holds a pointer to this object, so keep the instance as a plain local
// and don't copy or move it.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        VXSetLogSink([this](const char *line) { lines.emplace_back(line); });
    }
    // An empty sink replaces the capturing one; otherwise a later log call in the same process
    // would write into a destroyed vector.
    ~LogLines() { VXSetLogSink({}); }
};

// A machine on step `from`, having come from `before`.
SKStepMachine at(int from, int before = 2) {
    // Both moves go through selectStep, so the machine carries the effects of entering each step,
    // including the scan type it sets. runAfterLayout is not called here; tests that need that
    // work run it themselves.
    SKStepMachine m;
    // With `before` equal to `from` the first move is left out, so the machine arrives straight
    // from its initial step 999. at(2) does this, while at(6) goes 999, 2, 6.
    if (before != from) m.selectStep(before);
    m.selectStep(from);
    return m;
}

TEST(SKStepMachine, DirectionsForEachOldAndNewStep) {
    // The order of these checks matters: the new step is judged before the old one. 12 -> 7 is 1
    // although leaving 12 otherwise gives -1, and 3 -> 2 is -1 although 3 falls under the default
    // of 1.
    auto expected = [](int o, int n) {
        if (n == 7) return 1;
        if (n == 0 || n == 2) return -1;
        switch (o) {
        case 6: return n == 3 ? -1 : 1;
        case 7: case 12: case 13: case 14: return -1;
        case 8: return n == 9 ? 1 : -1;
        case 9: return (n == 3 || n == 6) ? -1 : 1;
        case 10: return n == 12 ? 1 : -1;
        default: return 1;
        }
    };
    std::vector<int> steps;
    for (int s = 0; s <= 14; s++) steps.push_back(s);
    // 999 is the step a fresh machine reports, so it is tried as an old step but never as a new
    // one.
    steps.push_back(999);
    for (int o : steps)
        for (int n = 0; n <= 14; n++)
            EXPECT_EQ(SKStepMachine::direction(o, n), expected(o, n)) << o << " -> " << n;
    // Spot checks written out, so the table above is not the only witness.
    const struct { int o, n, d; } cases[] = {
        {6, 3, -1}, {6, 9, 1}, {8, 9, 1}, {8, 6, -1}, {9, 10, 1}, {9, 6, -1},
        {10, 12, 1}, {10, 6, -1}, {3, 2, -1}, {12, 7, 1}, {999, 0, -1}, {999, 1, 1}, {11, 10, 1},
    };
    for (auto c : cases) EXPECT_EQ(SKStepMachine::direction(c.o, c.n), c.d) << c.o << "->" << c.n;
}

TEST(SKStepMachine, FirstStepIsNotAnimatedAndRepeatsAreIgnored) {
    // Declared ahead of the machine so that the sink is in place for every message checked below.
    LogLines log;
    SKStepMachine m;
    EXPECT_TRUE(m.animationEnabled());
    EXPECT_EQ(m.currentStep(), 999);
    EXPECT_EQ(m.selectStep(1), SKStepMachine::Change::Done);
    EXPECT_FALSE(m.animationEnabled());
    EXPECT_EQ(m.lastStep(), 999);
    EXPECT_EQ(m.selectStep(1), SKStepMachine::Change::SameStep);
    // Asserted, not just expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find("Ignoring step 1"), std::string::npos);
    // The second argument says an animation is in progress. The change is then refused: the step
    // stays 1, and the accepted move to 3 that follows reports 1 as its last step.
    EXPECT_EQ(m.selectStep(3, true), SKStepMachine::Change::Animating);
    EXPECT_NE(log.lines.back().find("WARNING: trying to perform a new animation while an "
                                    "existing one is active!"),
              std::string::npos);
    EXPECT_EQ(m.currentStep(), 1);
    m.selectStep(3);
    EXPECT_EQ(m.lastStep(), 1);
    m.runAfterLayout();
    EXPECT_FALSE(m.animationEnabled());
}

TEST(SKStepMachine, NextAndStartEnabling) {
    struct Case {
        int step, processing;
        bool source;
        uint64_t type;
        bool wsPage, wsValid, next, start;
    };
    // Next at step 3 needs a source; at step 6 it stays on even when Start is off. Start needs a
    // real task and, for types 1, 2 and 3, a valid workspace if the page exists. With no page,
    // validity doesn't count: type 1 starts with both flags false.
    const Case cases[] = {
        {3, 0, true, 999, false, false, true, false},
        {3, 0, false, 999, false, false, false, false},
        {1, 0, true, 1, false, false, false, false},
        {4, 0, true, 1, false, false, false, false},
        {5, 0, true, 1, false, false, false, false},
        {6, 1, true, 1, false, false, false, false},
        {6, 0, true, 1, false, false, true, true},
        {6, 0, true, 1, true, false, true, false},
        {6, 0, true, 3, true, true, true, true},
        {6, 0, true, 2, true, false, true, false},
        {6, 0, true, 5, true, false, true, true},  // a clone needs no workspace
        {6, 0, true, 15, true, false, true, true},
        {6, 0, true, 999, true, true, true, false},
    };
    for (const auto &c : cases) {
        SKStepMachine m;
        // The step is selected before the scan type is set, because entering steps 3, 6 and 8
        // overwrites the type. The other way round, the step 6 rows would all be tested with 999.
        m.selectStep(c.step);
        m.setProcessingState(c.processing);
        m.setHasSource(c.source);
        m.setScanType(c.type);
        m.setStartButtonExists(true);
        m.setWorkspaceValidity(c.wsPage, c.wsValid);
        EXPECT_EQ(m.nextEnabled(), c.next) << c.step << " " << c.type;
        EXPECT_EQ(m.startEnabled(), c.start) << c.step << " " << c.type;
    }
    // The same state as the row for step 6 and type 1 that allows Start, except that no start
    // button was declared.
    SKStepMachine noStart;
    noStart.selectStep(6);
    noStart.setHasSource(true);
    noStart.setScanType(1);
    EXPECT_FALSE(noStart.startEnabled());
}

TEST(SKStepMachine, EnteringStepsSetsTheScanType) {
    // Entering a step discards the earlier choice: 3 and 6 set 999, no task, and 8 sets 5. The
    // type is changed by hand before some moves so that a value merely left over would fail.
    SKStepMachine m = at(3);
    m.setScanType(1);
    m.selectStep(6);
    EXPECT_EQ(m.scanType(), 999u);
    EXPECT_EQ(SKScanTypes::startButtonTitle(m.scanType()), "Start");
    // Source and button are both supplied, so the missing task is the only thing left holding
    // Start back.
    m.setHasSource(true);
    m.setStartButtonExists(true);
    EXPECT_FALSE(m.startEnabled());
    m.selectStep(8);
    EXPECT_EQ(m.scanType(), 5u);
    EXPECT_EQ(SKScanTypes::startButtonTitle(5), "Continue");
    m.setScanType(2);
    m.selectStep(3);
    EXPECT_EQ(m.scanType(), 999u);
}

TEST(SKStepMachine, TaskPageChanges) {
    struct Case {
        uint64_t type;
        unsigned clicks;
        bool wsPage, wsValid, source, panel, start;
    };
    // An invalid workspace asks for the panel on a single click as well as a double one, but only
    // for types that need a workspace. A scan starts only on a double click with Start enabled, so
    // type 5 starts with an invalid workspace and type 1 doesn't start on one click.
    const Case cases[] = {
        {1, 1, true, true, true, false, false},
        {1, 2, true, true, true, false, true},
        {3, 2, true, false, true, true, false},  // Start disabled: no start
        {2, 1, true, false, true, true, false},
        {1, 2, false, false, true, false, true},
        {5, 2, true, false, true, false, true},
        {15, 1, true, false, true, false, false},
        {999, 2, true, true, true, false, false},
        {5, 2, true, true, false, false, false},  // no source
    };
    for (const auto &c : cases) {
        SKStepMachine m = at(6, 3);
        m.setStartButtonExists(true);
        m.setHasSource(c.source);
        m.setWorkspaceValidity(c.wsPage, c.wsValid);
        // The new type is stored before Start is judged: at() leaves the machine with type 999,
        // for which Start is off, yet a double click on type 1 starts at once.
        const auto change = m.taskSelectionDidChange(c.type, c.clicks);
        EXPECT_EQ(m.scanType(), c.type);
        EXPECT_EQ(change.showWorkspacePanel, c.panel) << c.type << " " << c.clicks;
        EXPECT_EQ(change.startScan, c.start) << c.type << " " << c.clicks;
    }
}

TEST(SKStepMachine, ButtonsThatDependOnSettings) {
    SKStepMachine m;
    // Back on step 3 depends on the welcome setting, which is off in a new machine. Skip on step 0
    // goes away once the app is ready, even with the setting still on.
    EXPECT_FALSE(m.step3ShowsBack());
    m.setShowWelcome(true);
    EXPECT_TRUE(m.step3ShowsBack());
    EXPECT_TRUE(m.step0ShowsSkip());
    m.setAppReady(true);
    EXPECT_FALSE(m.step0ShowsSkip());
}

TEST(SKStepMachine, BottomPanelOnlyFromFourOrFiveToThree) {
    for (int from : {2, 4, 5, 6}) {
        // Steps 4, 5 and 6 are reached from 3, so the move under test returns to where they came
        // from. That alone isn't enough: 5 -> 3 only removes the panel, 6 -> 3 does not.
        SKStepMachine m = at(from, from == 2 ? 2 : 3);
        m.selectStep(3);
        EXPECT_EQ(m.onlyRemovesBottomPanel(), from == 4 || from == 5) << from;
    }
}

TEST(SKStepMachine, OwedRefreshRunsOnlyAfterSomeSteps) {
    for (int step = 0; step <= 14; step++) {
        // Step 2 is entered from 3 because the helper's usual predecessor is 2 itself; this way
        // each step under test is entered from a different one.
        SKStepMachine m = at(step, step == 2 ? 3 : 2);
        int refreshed = 0;
        m.setDeviceRefresh([&] { refreshed++; });
        m.setNeedDeviceRefresh(true);
        m.runAfterLayout();
        // On the remaining steps, 0, 4, 5, 9, 11, 12 and 14, the refresh is held back even though
        // it is owed.
        const bool want = step == 1 || step == 2 || step == 3 || step == 6 || step == 7 ||
                          step == 8 || step == 10 || step == 13;
        EXPECT_EQ(refreshed, want ? 1 : 0) << step;
    }
    SKStepMachine m = at(3);
    int refreshed = 0;
    m.setDeviceRefresh([&] { refreshed++; });
    m.runAfterLayout();
    EXPECT_EQ(refreshed, 0) << "no refresh owed";
}

TEST(SKStepMachine, AfterLayoutWorkInOrder) {
    std::vector<std::string> ran;
    SKStepMachine m = at(8, 6);
    // The first argument is the step being left for this hook, but the step being entered for
    // setAfterLayoutWork. Moving 8 -> 9 therefore triggers both, with the release first.
    m.setReleaseOnLeaving(8, [&] { ran.push_back("release clone target"); });
    m.setAfterLayoutWork(9, [&] { ran.push_back("beginScan"); });
    m.setAfterLayoutWork(10, [&] { ran.push_back("refresh browser"); });
    m.setDeviceRefresh([&] { ran.push_back("refresh devices"); });
    m.setNeedDeviceRefresh(true);
    m.selectStep(9);
    m.runAfterLayout();
    // The device refresh is missing here because step 9 holds it back. It stays owed and runs at
    // step 10, after that step's own work.
    EXPECT_EQ(ran, (std::vector<std::string>{"release clone target", "beginScan"}));
    EXPECT_TRUE(m.elapsedRunning());

    ran.clear();
    m.selectStep(10);
    m.runAfterLayout();
    EXPECT_EQ(ran, (std::vector<std::string>{"refresh browser", "refresh devices"}));
    ran.clear();
    m.selectStep(11);
    m.runAfterLayout();
    m.selectStep(10);
    m.runAfterLayout();
    // Coming back from 11 skips the browser work of step 10. The device refresh runs again
    // although nobody set the flag a second time, so running the callback does not by itself clear
    // what is owed.
    EXPECT_EQ(ran, (std::vector<std::string>{"refresh devices"})) << "11 -> 10 refreshes the browser";
}

TEST(SKStepMachine, ElapsedTimeOnAnInjectedClock) {
    QDateTime now = QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC);
    SKStepMachine m = at(6, 3);
    // The clock captures `now` by reference, so changing the variable moves the machine's time. It
    // is installed before step 9 starts the count; 65 seconds later the line must read 1:05, with
    // the seconds padded to two digits.
    m.setClock([&] { return now; });
    EXPECT_TRUE(m.elapsedTick().isEmpty());
    m.selectStep(9);
    m.runAfterLayout();
    now = now.addSecs(65);
    EXPECT_EQ(m.elapsedTick(), "Elapsed time: 1:05");
    m.selectStep(10);
    // Leaving step 9 is enough to empty the line; runAfterLayout has not been called for step 10
    // yet.
    EXPECT_TRUE(m.elapsedTick().isEmpty());
    EXPECT_FALSE(m.elapsedRunning()) << "the line stops once its step is left";
}

TEST(SKStepMachine, AltTurnsCancelIntoItsQuickForm) {
    // Title and tag change together with the Alt state: tag 0 goes with the ellipsis form, tag 1
    // with the plain one.
    SKStepMachine m;
    EXPECT_EQ(m.cancelTitle(), QString::fromUtf8("Cancel\u2026"));
    EXPECT_EQ(m.cancelTag(), 0);
    m.setAltHeld(true);
    EXPECT_EQ(m.cancelTitle(), "Cancel");
    EXPECT_EQ(m.cancelTag(), 1);
}

TEST(SKStepMachine, StartupAndWayfoldHelpLines) {
    const QString checking = "Checking drives... If this process takes more than a few minutes, "
                             "that may indicate a hardware problem with one of your drives.";
    const struct {
        const char *name, *phone, *url, *sentence;
    } cases[] = {
        {"Drive Rescue", "555 0100", "https://r.example",
         " For help, contact Drive Rescue at 555 0100 or https://r.example."},
        {"Drive Rescue", "", "https://r.example", " For help, contact Drive Rescue at https://r.example."},
        {"Drive Rescue", "555 0100", "", " For help, contact Drive Rescue at 555 0100."},
        {"Drive Rescue", "", "", " For help, contact Drive Rescue."},
        {"", "555 0100", "https://r.example", ""},  // no name: no sentence
        {"  ", "", "", ""},
        // Placeholders in a setting stay text.
        {"%2 Rescue", "%1", "", " For help, contact %2 Rescue at %1."},
    };
    // The name decides whether there is a help sentence at all, and a blank one counts as empty.
    // Phone and address are joined by "or" only when both are set. The placeholder row guards
    // against chained arg() calls, where a "%2" inside the name would be replaced by the next
    // value.
    for (const auto &c : cases)
        EXPECT_EQ(SKStepMachine::startupHelp(c.name, c.phone, c.url), checking + c.sentence)
            << c.name << "|" << c.phone << "|" << c.url;
    EXPECT_TRUE(SKStepMachine::wayfoldTargetHelp(1).contains("16 GB or greater"));
    EXPECT_TRUE(SKStepMachine::wayfoldTargetHelp(3).contains("4 GB or greater"));
    // Modes other than 1 and 3 tried here give an empty text, not a default size.
    for (int mode : {0, 2, 4}) EXPECT_TRUE(SKStepMachine::wayfoldTargetHelp(mode).isEmpty()) << mode;
}

TEST(SKScanTypes, Table) {
    using namespace SKScanTypes;
    const struct {
        uint64_t type;
        int options;
        const char *title, *toolTip, *summaryStart;
    } cases[] = {
        {1, 12, "Start", "Start the selected task.", "Quick Scan utilizes existing"},
        {2, 15, "Start", "Start the selected task.", "Deleted Files Scan will search"},
        {3, 15, "Start", "Start the selected task.", "Deep Scan utilizes the most"},
        {5, 4, "Continue", "Continue to next step.", "The Clone function makes"},
        {15, 4, "Continue", "Continue to next step.", "Typelore is a powerful"},
        {999, 4, "Start", "Start the selected task.", "Select a task to learn more."},
        {4, 4, "Start", "Start the selected task.", "Select a task to learn more."},
        {0, 4, "Start", "Start the selected task.", "Select a task to learn more."},
    };
    // Types 0 and 4 have no entry of their own and must give the same answers as 999.
    for (const auto &c : cases) {
        EXPECT_EQ(progress_options_for_scan_type(int(c.type)), c.options) << c.type;
        EXPECT_EQ(startButtonTitle(c.type), c.title) << c.type;
        EXPECT_EQ(startButtonToolTip(c.type), c.toolTip) << c.type;
        EXPECT_TRUE(helpSummaryForScanType(c.type).startsWith(c.summaryStart)) << c.type;
    }
    EXPECT_EQ(helpSummaryForScanType(999), "Select a task to learn more.");
    // Bit 4 is set for every type, known or not: 12 is 8 + 4, 15 is 8 + 4 + 2 + 1, and the
    // fallback is 4 alone. The range runs past both ends of the known scan types.
    for (int t = -1; t < 20; t++)
        EXPECT_NE(progress_options_for_scan_type(t) & 4, 0) << t;
}

TEST(SKScanTypes, TaskStripOrder) {
    using namespace SKScanTypes;
    const struct {
        int64_t index;
        uint64_t type;
        const char *description;
    } cases[] = {
        {0, 1, "taskQuickScan"}, {1, 3, "taskDeepScan"}, {2, 2, "taskDeletedFilesScan"},
        {3, 5, "taskClone"},     {-1, 999, "taskNone"},  {4, 999, "taskNone"},
    };
    // The strip's order is not the numeric order of the types: index 1 is type 3 and index 2 is
    // type 2. An index off either end, -1 or 4, gives 999 and so "taskNone".
    for (const auto &c : cases) {
        EXPECT_EQ(scanTypeForTaskIndex(c.index), c.type) << c.index;
        EXPECT_EQ(descriptionResourceForScanType(c.type), c.description) << c.index;
    }
}

}  // namespace
