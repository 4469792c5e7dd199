// The time-remaining estimate on a clock the test moves.
#include "gui/results/progress/sk_time_remaining.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds percentages to SKTimeRemaining on a clock that moves only in add, so the expected
// durations are exact. A sample is taken at the current time before the clock steps, which puts
// sample i at 1000 + i / 15 seconds by default.
struct Clocked {
    double now = 1000;
    SKTimeRemaining t{[this] { return now; }};
    void add(double percent, double step = 1.0 / 15) {
        t.addProgress(percent);
        now += step;
    }
};

TEST(TimeRemaining, NeedsTenSamplesThatMove) {
    Clocked c;
    double s = -1;
    EXPECT_FALSE(c.t.getTimeRemaining(&s));
    // Nine moving samples are not enough; the tenth, 19 percent, makes an estimate possible.
    for (int i = 0; i < 9; i++) c.add(10 + i);
    EXPECT_FALSE(c.t.getTimeRemaining(&s));
    c.add(19);
    EXPECT_TRUE(c.t.getTimeRemaining(&s));
    EXPECT_FALSE(c.t.getTimeRemaining(nullptr));

    Clocked flat;
    for (int i = 0; i < 30; i++) flat.add(42);
    EXPECT_EQ(flat.t.count(), 30u);
    // Thirty samples are plenty, but without movement there is no rate to divide by.
    EXPECT_FALSE(flat.t.getTimeRemaining(&s));
}

TEST(TimeRemaining, TenToTwentyPercentOverNineTicksLeavesFourPointEightSeconds) {
    Clocked c;
    for (int i = 0; i <= 9; i++) c.add(10 + 10.0 * i / 9);
    double duration = 0, unit = 0, s = 0;
    c.t.getAverageProgressDuration(&duration, &unit);
    EXPECT_NEAR(duration, 1.0 / 15, 1e-9);
    EXPECT_NEAR(unit, 10.0 / 9, 1e-9);
    ASSERT_TRUE(c.t.getTimeRemaining(&s));
    // 80 percent is left at 10/9 percent a tick, which is 72 ticks of 1/15 second, or 4.8 seconds.
    EXPECT_NEAR(s, 4.8, 1e-9);
}

TEST(TimeRemaining, ALowerPercentageStartsANewWindow) {
    Clocked c;
    for (int i = 0; i < 20; i++) c.add(i);
    c.add(5);
    ASSERT_EQ(c.t.count(), 1u);
    EXPECT_EQ(c.t.values().front().percent, 5);
    c.add(5);  // an equal one is kept
    EXPECT_EQ(c.t.count(), 2u);
}

TEST(TimeRemaining, KeepsTheNewestTwoHundred) {
    Clocked c;
    for (int i = 0; i < 250; i++) c.add(i * 0.4);
    ASSERT_EQ(c.t.count(), 200u);
    // Of 250 samples the oldest 50 are dropped, so the front is sample 50.
    EXPECT_DOUBLE_EQ(c.t.values().front().percent, 50 * 0.4);
    EXPECT_DOUBLE_EQ(c.t.values().back().percent, 249 * 0.4);
    c.t.reset();
    EXPECT_EQ(c.t.count(), 0u);
}

TEST(TimeRemaining, RefusesPercentagesOutsideTheRange) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *line) { lines.push_back(line); });
    Clocked c;
    c.add(100.5);
    c.add(-1);
    // A block stuck on one bad value logs it once.
    for (int i = 0; i < 30; i++) c.add(-1);
    c.add(0);
    c.add(100);
    // The sink holds a reference to the local lines, so it is removed before they go.
    VXSetLogSink({});
    // The bounds 0 and 100 are themselves accepted.
    EXPECT_EQ(c.t.count(), 2u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Invalid progress 100.5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Invalid progress -1"), std::string::npos) << lines[1];
}

}  // namespace
