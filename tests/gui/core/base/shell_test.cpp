// The idle manager's timing and order, and the installed delegate.
#include "gui/core/base/idle_manager.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <vector>

namespace {

// Runs the event loop for the given milliseconds, since timers fire only while events are handled.
// The timer is bound to the loop object, so it cannot outlive it.
void serve(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(SKIdleManager, BlocksRunOnePerTimeOutWhileIdle) {
    SKIdleManager idle(0.25);
    QElapsedTimer t;
    std::vector<qint64> ran;
    // The clock starts just before goIdle, so the recorded times count from the moment the owner
    // turned idle.
    for (int i = 0; i < 3; i++) idle.addBlock([&] { ran.push_back(t.elapsed()); });
    serve(400);
    EXPECT_TRUE(ran.empty()) << "a busy owner ran a block";
    t.start();
    idle.goIdle();
    serve(900);
    ASSERT_EQ(ran.size(), 3u);
    // With a time-out of 0.25 s each block waits for its own period, and 900 ms is enough for the
    // three of them.
    const qint64 want[] = {250, 500, 750};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_GE(ran[i], want[i] - 10) << i;
        EXPECT_LT(ran[i], want[i] + 100) << i;
    }
    EXPECT_FALSE(idle.hasBlocks());
}

TEST(SKIdleManager, GoBusyKeepsTheRestQueued) {
    SKIdleManager idle(0.25);
    int ran = 0;
    // The first block turns the manager busy from inside its own run, which must stop the next
    // time-out from being set up.
    idle.addBlock([&] {
        ran++;
        idle.goBusy();
    });
    idle.addBlock([&] { ran++; });
    idle.addBlock([&] { ran++; });
    idle.goIdle();
    serve(900);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(idle.blockCount(), 2u);
    EXPECT_FALSE(idle.timerPending());

    // Idle again: the full time-out starts over; a block added while idle
    // with a timer pending does not restart it.
    QElapsedTimer t;
    t.start();
    idle.goIdle();
    // The timer set by goIdle is due at 250 ms, and serving ends at about 300 ms, so one more
    // block has run. Had the block added at 100 ms restarted it, it would be due at 350 ms and the
    // count would still be 1.
    serve(100);
    idle.addBlock([&] { ran++; });
    serve(200);
    EXPECT_EQ(ran, 2);
    idle.invalidate();
    EXPECT_FALSE(idle.timerPending());
}

TEST(SKAppDelegate, SharedHandsOutTheInstalledImplementation) {
    EXPECT_EQ(SKAppDelegate::shared(), nullptr);
    {
        sktest::RecordingAppDelegate d;
        SKAppDelegate::setShared(&d);
        ASSERT_EQ(SKAppDelegate::shared(), &d);
        SKAppDelegate::shared()->set_processing_state(5);
        EXPECT_FALSE(SKAppDelegate::shared()->isBackendIdle());
        SKAppDelegate::shared()->selectStep(3);
        // Setting the state records two calls, the second being the update it triggers, while the
        // isBackendIdle query leaves no entry.
        EXPECT_EQ(d.calls, (QStringList{"set_processing_state 5", "updateUIWithSelectedSource",
                                        "selectStep 3"}));
    }
    EXPECT_EQ(SKAppDelegate::shared(), nullptr) << "a destroyed delegate stayed installed";
}

}  // namespace
