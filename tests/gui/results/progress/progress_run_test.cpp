// One run of the progress panel against a private status block written by
// the backend's own writers: the bars and their fractions, the texts, the
// time remaining, the progress window's updates, the stop dialog's choices
// and the flags it leaves in the block, and blocks that cannot be mapped.
#include "gui/results/progress/progress_run.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "tests/gui/results/progress/test_block.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using sktest::TestStatusBlock;

// Polls a progress run over a private status block with a clock the tests move by hand, and checks
// the bars, texts and flags that come out without any widgets. Most tests follow one pattern:
// start() with option bits, write the block as the engine would, tick(), then read the run's
// state. Stop results go the other way, from the run into the block's flags, and only if the block
// and the options allow them. start() clears what the last run left, while end() keeps the flags
// and the suspend text. The last cases give the run blocks it must refuse to map.
class ProgressRun : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(block.attach()); }
    // Moves the clock by one poll interval before polling, so the estimate of the time remaining
    // sees an exact 15 polls a second.
    SKProgressRun::Poll tick() {
        now += 1.0 / 15;
        return run.poll(false, nullptr);
    }
    TestStatusBlock block;
    double now = 50;
    // The attach callable returns false without harm: SetUp has attached the block already. The
    // clock reads now through this, so tick() changes the time the run sees.
    SKProgressRun run{[this] { return now; }, [] { return false; }};
};

struct FractionCase {
    const char *name;
    int options;
    // A second write stands for a later poll, used where the bar has to keep what the first poll
    // gave it.
    std::function<void(BeStatus *)> first, second;  // second may be empty
    double value;                                   // the main bar's value / maximum
    const char *percentage;
};

// step counts from zero, so steps(s, 3, 1, ...) is the second of three. The misc counts are left
// as they were.
void steps(BeStatus *s, int n, int step, int64_t p, int64_t m) {
    s->n_progress_steps = n;
    s->progress_step = step;
    s->progress = p;
    s->max_progress = m;
}

class Fraction : public ProgressRun, public ::testing::WithParamInterface<FractionCase> {};

TEST_P(Fraction, OfTheMainBar) {
    const FractionCase &c = GetParam();
    run.start(c.options);
    c.first(block.get());
    ASSERT_EQ(tick(), SKProgressRun::Poll::read);
    if (c.second) {
        c.second(block.get());
        ASSERT_EQ(tick(), SKProgressRun::Poll::read);
    }
    const SKBarState &bar = run.mainBar();
    // Stops the test before the division when the bar has no range.
    ASSERT_GT(bar.max, 0);
    // Thirds are not exact in binary, so the fraction is compared within a small margin.
    EXPECT_NEAR(bar.value / bar.max, c.value, 1e-12);
    EXPECT_EQ(run.percentage(), c.percentage);
}

// In scans (options 15) the main bar spans all steps: step 1 of 3, half done, is (1 + 0.5) / 3 =
// 0.5, and step 0 of 2, half done, is 0.25. With no steps, or on the last step without misc
// counts, the bar and its percentage stay. A total of zero or less also keeps the bar but blanks
// the percentage. With options 4 steps are ignored and the bar is 30 / 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fraction,
    ::testing::Values(FractionCase{"SecondOfThreeStepsHalfDone",
                                   15,
                                   [](BeStatus *s) { steps(s, 3, 1, 50, 100); },
                                   {},
                                   0.5,
                                   "50.00%"},
                      FractionCase{"LastStepFromTheMiscCounts",
                                   15,
                                   [](BeStatus *s) {
                                       // The last of several steps advances by the misc counts and
                                       // not by its own 10 of 100: two steps done plus 1 / 4 of
                                       // the third gives 0.75.
                                       steps(s, 3, 2, 10, 100);
                                       s->misc_n_progress_steps = 4;
                                       s->misc_progress_step = 1;
                                   },
                                   {},
                                   2.0 / 3 + 0.25 / 3,
                                   "75.00%"},
                      FractionCase{"LastStepWithoutMiscCountsKeepsTheBar", 15,
                                   [](BeStatus *s) { steps(s, 3, 1, 50, 100); },
                                   [](BeStatus *s) { steps(s, 3, 2, 60, 100); }, 0.5, "50.00%"},
                      FractionCase{"NoStepsKeepTheBar", 15,
                                   [](BeStatus *s) { steps(s, 2, 0, 50, 100); },
                                   [](BeStatus *s) { steps(s, 0, 0, 80, 100); }, 0.25, "25.00%"},
                      FractionCase{"NoTotalKeepsTheBarAndShowsNoPercentage", 15,
                                   [](BeStatus *s) { steps(s, 2, 0, 50, 100); },
                                   [](BeStatus *s) { steps(s, 2, 0, 80, 0); }, 0.25, ""},
                      FractionCase{"ANegativeTotalKeepsTheBar", 15,
                                   [](BeStatus *s) { steps(s, 2, 0, 50, 100); },
                                   [](BeStatus *s) { steps(s, 2, 0, 80, -4); }, 0.25, ""},
                      FractionCase{"OutsideScansTheDetailBarIsMirrored",
                                   4,
                                   [](BeStatus *s) { steps(s, 3, 2, 30, 120); },
                                   {},
                                   0.25,
                                   "25.00%"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProgressRun, APollBeforeAnyStartReadsTheBlock) {
    // One step that is half done fills half the bar; no start() is needed for a poll to read this.
    steps(block.get(), 1, 0, 5, 10);
    EXPECT_EQ(tick(), SKProgressRun::Poll::read);
    EXPECT_EQ(run.percentage(), "50.00%");
}

TEST_F(ProgressRun, BarsAreIndeterminateWithoutATotal) {
    run.start(15);
    steps(block.get(), 2, 0, 0, 0);
    tick();
    EXPECT_TRUE(run.mainBar().indeterminate);
    EXPECT_TRUE(run.detailBar().animating);
    EXPECT_EQ(run.percentage(), "");
    steps(block.get(), 2, 0, 10, 40);
    tick();
    EXPECT_FALSE(run.mainBar().indeterminate);
    EXPECT_FALSE(run.detailBar().animating);
    EXPECT_EQ(run.detailBar().max, 40);
    EXPECT_EQ(run.detailBar().value, 10);
    run.end();
    // The value is -1 and not 0, as 0 is itself a total that a poll can find in the block.
    EXPECT_EQ(run.lastMax(), -1);
    EXPECT_EQ(run.mainBar().value, 0);
    EXPECT_EQ(run.detailBar().value, 0);
}

TEST_F(ProgressRun, StatusCarriesTheTimeRemainingUnlessTheEngineHidesIt) {
    run.start(15);
    bestatus_set_summary_fmt("Scanned %p of %P");
    bestatus_set_minor_phase("Reading disk2");
    bestatus_set_progress_fmt("%c files");
    block->count = 4;
    // Nine samples give no estimate yet, so the status is the summary alone. The tenth poll, after
    // the loop, is the first to add the time.
    for (int i = 0; i < 9; i++) {
        steps(block.get(), 1, 0, 10 + i, 100);
        tick();
        EXPECT_EQ(run.status(), QString("Scanned %1 of 100").arg(10 + i));
    }
    steps(block.get(), 1, 0, 19, 100);
    tick();
    // 81 % left at 1 % a tick of 1/15 s: 5.4 s.
    EXPECT_EQ(run.status(), "Scanned 19 of 100 About A few seconds remaining.")
        << run.status().toStdString();
    EXPECT_EQ(run.minorPhase(), "Reading disk2");
    EXPECT_EQ(run.detailText(), "4 files");
    // The flag works on the very next poll, although the run has samples enough for an estimate.
    block->hideTimeRemaining = 1;
    steps(block.get(), 1, 0, 20, 100);
    tick();
    EXPECT_EQ(run.status(), "Scanned 20 of 100");
}

TEST_F(ProgressRun, ANewPhaseOrOutsideScansANewTotalRestartsTheEstimate) {
    run.start(15);
    for (int i = 0; i < 12; i++) {
        steps(block.get(), 2, 0, 10 + i, 100);
        tick();
    }
    EXPECT_EQ(run.tracker().count(), 12u);
    steps(block.get(), 2, 0, 130, 200);  // a scan keeps its window over a new total
    tick();
    EXPECT_EQ(run.tracker().count(), 13u);
    // The total stays at 200 and only the number of steps changes, from 2 to 3. The poll that sees
    // the change drops the old samples and then adds its own, hence 1 and not 0.
    steps(block.get(), 3, 0, 131, 200);
    tick();
    EXPECT_EQ(run.tracker().count(), 1u);

    run.start(4);
    EXPECT_EQ(run.tracker().count(), 0u);
    for (int i = 0; i < 5; i++) {
        steps(block.get(), 3, 0, 10 + i, 100);
        tick();
    }
    // Here the steps stay the same and the total goes from 100 to 300. With options 4 that alone
    // restarts the estimate, while the scan above kept its samples over such a change.
    steps(block.get(), 3, 0, 20, 300);
    tick();
    EXPECT_EQ(run.tracker().count(), 1u);
}

// The word is put in front unless the text already has it, so "A few seconds" becomes "About A few
// seconds remaining."
TEST(ProgressTexts, TheWordAboutIsNotDoubled) {
    EXPECT_EQ(SKProgressRun::remainingText("About 2 minutes"), "About 2 minutes remaining.");
    EXPECT_EQ(SKProgressRun::remainingText("A few seconds"), "About A few seconds remaining.");
}

struct HudCase {
    int32_t state;
    const char *minor;
    SKHudUpdate::Kind kind;
    // Compared only when the update sets a subtitle; the other rows leave it empty.
    const char *subtitle;
};

class HudByBusyCode : public ::testing::TestWithParam<HudCase> {};

TEST_P(HudByBusyCode, Updates) {
    const SKHudUpdate u = SKProgressRun::hudUpdate(GetParam().state, 0.25, GetParam().minor);
    EXPECT_EQ(u.kind, GetParam().kind);
    // The fraction and the subtitle are each checked only for the kind that uses them.
    if (u.kind == SKHudUpdate::setFraction) {
        EXPECT_EQ(u.fraction, 0.25);
    }
    if (u.kind == SKHudUpdate::setSubtitle) {
        EXPECT_EQ(u.subtitle, GetParam().subtitle);
    }
}

// States 8 and 9 pass the fraction on and 4 clears the subtitle. State 5 shows what follows the
// first space of the minor phase, or the whole text if it has no space. State 1 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, HudByBusyCode,
    ::testing::Values(HudCase{8, "x", SKHudUpdate::setFraction, ""},
                      HudCase{9, "x", SKHudUpdate::setFraction, ""},
                      HudCase{4, "x", SKHudUpdate::clearSubtitle, ""},
                      HudCase{5, "Fetching disk2 now", SKHudUpdate::setSubtitle, "disk2 now"},
                      HudCase{5, "Fetching", SKHudUpdate::setSubtitle, "Fetching"},
                      HudCase{1, "x", SKHudUpdate::none, ""}));

TEST_F(ProgressRun, TheProgressWindowGetsNoFractionWithoutATotal) {
    run.start(4);
    block->state = 8;
    // 30 of 0 has no fraction, so the window is told nothing instead of being sent a made-up
    // value.
    steps(block.get(), 0, 0, 30, 0);
    SKHudUpdate hud;
    run.poll(true, &hud);
    EXPECT_EQ(hud.kind, SKHudUpdate::none);
    steps(block.get(), 0, 0, 30, 120);
    run.poll(true, &hud);
    EXPECT_EQ(hud.kind, SKHudUpdate::setFraction);
    EXPECT_EQ(hud.fraction, 0.25);
    // hud still holds the fraction from the poll before. A poll with the window down must
    // overwrite it with none, or a caller that reuses the object would act on old data.
    run.poll(false, &hud);
    EXPECT_EQ(hud.kind, SKHudUpdate::none);
}

struct StopCase {
    int options;
    int canEarlyEnd, canSuspend;
    // Applies a Suspend first, so the plan is that of a second dialog.
    bool afterSuspend;
    std::vector<int> results;
};

class StopDialog : public ProgressRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDialog, OffersTheAllowedButtons) {
    const StopCase &c = GetParam();
    run.start(c.options);
    bestatus_set_can_early_end(c.canEarlyEnd);
    bestatus_set_can_suspend(c.canSuspend);
    if (c.afterSuspend) run.applyStopResult(3);
    const SKStopDialogPlan plan = run.stopDialogPlan();
    EXPECT_EQ(plan.results, QList<int>(c.results.begin(), c.results.end()));
    // Indexed by result code, not by position. For results {0, 1, 3} the third button is
    // titles[3], "Suspend".
    QStringList titles = {"Continue", "Cancel", "End Early", "Suspend"};
    QString description = "Choose Cancel to abandon the current operation completely. ";
    ASSERT_EQ(plan.buttons.size(), plan.results.size());
    for (qsizetype i = 0; i < plan.buttons.size(); i++)
        EXPECT_EQ(plan.buttons[i], titles[plan.results[i]]);
    // Each optional button adds its own sentence, in this order.
    if (plan.results.contains(2))
        description += "Choose End Early to proceed with what has been found so far. ";
    if (plan.results.contains(3)) description += "Choose Suspend to continue later. ";
    EXPECT_EQ(plan.description, description);
}

// Option bit 1 allows End Early and bit 2 allows Suspend: 13 offers the first, 14 the second, 12
// and 4 neither. The block's own flag has to agree, so 15 with can_suspend at 0 still has no
// Suspend. After a first Suspend only Continue and Cancel are left, whatever the options say.
INSTANTIATE_TEST_SUITE_P(
    ByOptionsBlockAndFirstCancel, StopDialog,
    ::testing::Values(StopCase{15, 1, 1, false, {0, 1, 2, 3}}, StopCase{15, 0, 1, false, {0, 1, 3}},
                      StopCase{15, 1, 0, false, {0, 1, 2}}, StopCase{12, 1, 1, false, {0, 1}},
                      StopCase{4, 1, 1, false, {0, 1}}, StopCase{13, 1, 1, false, {0, 1, 2}},
                      StopCase{14, 1, 1, false, {0, 1, 3}}, StopCase{15, 1, 1, true, {0, 1}}));

TEST_F(ProgressRun, StopResultsLeaveTheirFlagsInTheBlock) {
    run.start(15);
    bestatus_set_can_early_end(1);
    bestatus_set_can_suspend(1);
    // The result tells the caller whether to beep; it is false for a choice that was carried out
    // and for Continue, which writes nothing.
    EXPECT_FALSE(run.applyStopResult(0));
    EXPECT_EQ(block->abort_flag | block->early_end_flag | block->suspend_flag, 0);
    EXPECT_FALSE(run.applyStopResult(2));
    EXPECT_EQ(block->early_end_flag, 1);
    EXPECT_TRUE(run.did_early_end());
    EXPECT_FALSE(run.applyStopResult(3));
    EXPECT_EQ(block->suspend_flag, 1);
    EXPECT_TRUE(run.did_suspend());
    EXPECT_TRUE(run.isSuspending());
    EXPECT_EQ(run.status(), "Suspending. Please wait…");
    EXPECT_FALSE(run.did_abort());
    EXPECT_FALSE(run.applyStopResult(1));
    EXPECT_EQ(block->abort_flag, 1);
    EXPECT_TRUE(run.did_abort());
    run.end();
    // The flags and the suspend text outlast end(), so a caller can still ask how the run
    // finished. The next start() clears the flags.
    EXPECT_EQ(run.status(), "Suspending. Please wait…");
    EXPECT_TRUE(run.did_abort() && run.did_suspend() && run.did_early_end());
    run.start(15);
    EXPECT_FALSE(run.did_abort() || run.did_suspend() || run.did_early_end() || run.isSuspending());
}

TEST_F(ProgressRun, ARefusedSuspendBeepsAndStillEndsTheOffer) {
    run.start(15);
    bestatus_set_can_early_end(1);
    bestatus_set_can_suspend(0);  // the engine cleared it meanwhile
    // True asks for the beep. The refused request still counts as the first cancel, so the next
    // dialog has lost End Early too, though the block allows it.
    EXPECT_TRUE(run.applyStopResult(3));
    EXPECT_EQ(block->suspend_flag, 0);
    EXPECT_FALSE(run.did_suspend());
    EXPECT_FALSE(run.isSuspending());
    EXPECT_TRUE(run.didFirstCancel());
    EXPECT_EQ(run.stopDialogPlan().results, QList<int>({0, 1}));
    // A refused end early changes nothing.
    bestatus_set_can_early_end(0);
    // Unlike a refused suspend, this asks for no beep.
    EXPECT_FALSE(run.applyStopResult(2));
    EXPECT_EQ(block->early_end_flag, 0);
    EXPECT_FALSE(run.did_early_end());
}

TEST_F(ProgressRun, TagOneAbortsAtOnce) {
    run.start(15);
    run.abortNow();
    EXPECT_EQ(block->abort_flag, 1);
    EXPECT_TRUE(run.did_abort());
}

// The first argument stands for ending early and the second for suspending.
TEST(ProgressToolTip, ByTheOptions) {
    EXPECT_EQ(SKProgressRun::cancelButtonToolTip(true, true),
              "Cancel, suspend, or end early the current operation.");
    EXPECT_EQ(SKProgressRun::cancelButtonToolTip(true, false),
              "Cancel or end early the current operation.");
    EXPECT_EQ(SKProgressRun::cancelButtonToolTip(false, true),
              "Cancel or suspend the current operation.");
    EXPECT_EQ(SKProgressRun::cancelButtonToolTip(false, false), "Cancel the current operation.");
}

// A block by another name, of a size and owner of the test's choice.
std::string badBlock(size_t size, uid_t owner) {
    static int serial = 0;
    std::string name =
        "/sktest.progress.bad." + std::to_string(getpid()) + "." + std::to_string(serial++);
    // O_EXCL fails on a name that exists, so a block left by an earlier process with the same id
    // is removed first.
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return "";
    // Giving the block to another user takes root, so fchown is called only when the owner
    // differs. An empty name reports failure. Closing the descriptor keeps the block, which lives
    // until the test unlinks its name.
    bool ok =
        ftruncate(fd, off_t(size)) == 0 && (owner == getuid() || fchown(fd, owner, owner) == 0);
    close(fd);
    return ok ? name : "";
}

struct BadCase {
    const char *name;
    size_t size;
    uid_t owner;
};

class BadBlock : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadBlock, GivesTheWaitingTextAndOneLogLine) {
    if (GetParam().owner != getuid() && getuid() != 0) GTEST_SKIP() << "needs root to give away";
    // A block still attached from another test would be read instead of the bad one.
    be_status_detach();
    const std::string name = badBlock(GetParam().size, GetParam().owner);
    ASSERT_FALSE(name.empty());
    std::vector<std::string> lines;
    // The sink writes into the local vector, so it has to be removed before this test returns.
    VXSetLogSink([&](const char *line) { lines.push_back(line); });
    // Attaches for real, by name, so each refusal comes from the mapping code itself. Five polls
    // follow, and together they may log only one line.
    SKProgressRun run({}, [&] { return be_status_attach_named(name.c_str()); });
    run.start(15);
    for (int i = 0; i < 5; i++) {
        SKHudUpdate hud;
        EXPECT_EQ(run.poll(true, &hud), SKProgressRun::Poll::unmapped);
        EXPECT_EQ(hud.kind, SKHudUpdate::none);
        EXPECT_EQ(run.status(), "Waiting for the scan engine…");
        EXPECT_EQ(run.percentage(), "");
    }
    // Without a block nothing says that suspending is allowed, so it is not offered even with
    // options 15.
    EXPECT_FALSE(run.stopDialogPlan().results.contains(3));
    run.abortNow();  // nothing to write into, no crash
    VXSetLogSink({});
    shm_unlink(name.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // 36864 is 0x9000, the size a block must have. Only this beginning is compared; the reason
    // after it differs by case.
    EXPECT_EQ(lines[0].rfind("BeStatus size 36864 failed to attach: ", 0), 0u) << lines[0];
}

// The first two blocks are too small and too large. The third has the right size, so only its
// owner can be the reason to refuse it.
INSTANTIATE_TEST_SUITE_P(Blocks, BadBlock,
                         ::testing::Values(BadCase{"HundredBytes", 100, getuid()},
                                           BadCase{"TooLarge", 0xa000, getuid()},
                                           BadCase{"AnotherUsers", 0x9000, 65534}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
