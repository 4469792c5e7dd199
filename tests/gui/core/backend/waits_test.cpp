// The main thread's waits and the system version number.
#include "gui/core/backend/waits.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <string>
#include <vector>

namespace {

// The flags are plain variables changed by timers on this same thread, so a wait can end early
// only if it handles events while it waits.
TEST(Waits, ClearFlagTimeOutAndNesting) {
    bool clear = false;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(SKApplication::wait_while(&clear, 0));
    EXPECT_LT(t.elapsed(), 50);

    bool stuck = true;
    t.restart();
    EXPECT_FALSE(SKApplication::wait_while(&stuck, 0.5));
    // The time-out is given in seconds, 0.5 being 500 ms; the lower bound allows 10 ms for a timer
    // that fires early.
    EXPECT_GE(t.elapsed(), 490);
    EXPECT_LT(t.elapsed(), 700) << "more than one extra pass";

    // An event handled during the outer wait starts an inner one; the outer
    // sees its flag only after the inner ends.
    bool outer = true, inner = true;
    std::vector<std::string> order;
    // The outer wait is running when this fires at 20 ms. Its flag clears at about 70 ms, but the
    // wait cannot return before this handler does, at about 170 ms, so "inner" is recorded first.
    QTimer::singleShot(20, [&] {
        QTimer::singleShot(50, [&] { outer = false; });
        QTimer::singleShot(150, [&] { inner = false; });
        EXPECT_TRUE(SKApplication::wait_while(&inner, 5));
        order.push_back("inner");
    });
    EXPECT_TRUE(SKApplication::wait_while(&outer, 5));
    order.push_back("outer");
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));

    int32_t count = 1;
    QTimer::singleShot(30, [&] { count = 0; });
    EXPECT_TRUE(SKApplication::wait_while_int(&count, 5));
    bool set = false;
    QTimer::singleShot(30, [&] { set = true; });
    EXPECT_TRUE(SKApplication::wait_for(&set, 5));

    t.restart();
    SKApplication::pause(0.001);
    EXPECT_LT(t.elapsed(), 150);
}

TEST(OsVersion, PacksTheKernelRelease) {
    struct Case {
        const char *release;
        uint32_t want;
    };
    // Major, minor and patch take one byte each from the top, and the lowest byte stays zero:
    // 5.10.178 becomes 0x050AB200. A part above 255 is capped, as with 999, and text without a
    // leading number gives 0.
    const Case cases[] = {
        {"6.1.0-13-amd64", 6u << 24 | 1u << 16},
        {"5.10.178", 5u << 24 | 10u << 16 | 178u << 8},
        {"4.19", 4u << 24 | 19u << 16},
        {"999.1.1", 255u << 24 | 1u << 16 | 1u << 8},
        {"", 0},
        {"x.y", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(os_version_of(c.release), c.want) << c.release;
    EXPECT_EQ(os_version(), os_version());
    EXPECT_GE(os_version() >> 24, 3u);
}

}  // namespace
