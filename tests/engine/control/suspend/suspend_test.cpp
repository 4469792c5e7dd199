// Suspend checkpoints: state x request x can_suspend x name.
#include "engine/control/suspend/suspend.h"

#include "engine/foundation/status/bestatus.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The installed context and the status flags are global, so both are reset before and after each
// test. The reset afterwards also withdraws the pointer to ctx_ before the fixture that holds it
// is destroyed.
class Suspend : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        sr_clear_context();
        bestatus()->suspend_flag = 0;
        bestatus()->can_suspend = 0;
    }
    // sr_set_context keeps the pointer and makes no copy, so a test can go on changing ctx_
    // directly. State and checkpoint are set after the call, so that the table alone decides them.
    void install(int32_t state, const char *checkpoint) {
        memset(&ctx_, 0, sizeof ctx_);
        strcpy(ctx_.scan_name, "Scan 4");
        ASSERT_EQ(sr_set_context(&ctx_, nullptr), 0);
        ctx_.state = state;
        strcpy(ctx_.checkpoint, checkpoint);
    }
    SuspendContext ctx_{};
};

// The result is 0 to carry on, 1 while suspending and 2 while resuming. A request is taken only
// with a context, the flag and can_suspend all present; taking it stores the name and lowers the
// flag. Reaching the stored name still returns 2 but makes the state idle, so only the checkpoint
// after it returns 0.
TEST_F(Suspend, CheckpointTable) {
    struct Case {
        const char *what;
        bool installed;
        int32_t state;
        const char *stored;
        int flag, can;
        const char *name;
        int want;
        int32_t want_state;
        const char *want_stored;
        int want_flag;
    } cases[] = {
        {"no context", false, 0, "", 1, 1, "scan", 0, 0, "", 1},
        {"idle, no request", true, 0, "", 0, 1, "scan", 0, 0, "", 0},
        {"idle, flag but cannot suspend", true, 0, "", 1, 0, "scan", 0, 0, "", 1},
        {"idle, request taken", true, 0, "", 1, 1, "scan", 1, 1, "scan", 0},
        {"suspending", true, 1, "scan", 0, 1, "other", 1, 1, "scan", 0},
        {"resuming, other name", true, 2, "scan", 0, 1, "other", 2, 2, "scan", 0},
        {"resuming, stored name", true, 2, "scan", 0, 1, "scan", 2, 0, "", 0},
        {"long name stored cut and met again", true, 0, "", 1, 1, "a-checkpoint-name-longer-than-31-bytes", 1, 1,
         "a-checkpoint-name-longer-than-3", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        reset();
        if (k.installed) install(k.state, k.stored);
        bestatus()->suspend_flag = k.flag;
        bestatus()->can_suspend = k.can;
        EXPECT_EQ(sr_checkpoint(k.name), k.want);
        EXPECT_EQ(sr_state(), k.want_state);
        EXPECT_STREQ(sr_checkpoint_name(), k.want_stored);
        EXPECT_EQ(bestatus()->suspend_flag, k.want_flag);
    }
    // A long name that was stored cut ends its own resume.
    reset();
    // The stored name is 31 characters, what is left of the long one. Comparing it with the full
    // name would never match, and the resume would never end.
    install(2, "a-checkpoint-name-longer-than-3");
    EXPECT_EQ(sr_checkpoint("a-checkpoint-name-longer-than-31-bytes"), 2);
    EXPECT_EQ(sr_state(), SR_IDLE);
}

TEST_F(Suspend, SuspendAndResumePoints) {
    struct Case {
        int32_t state;
        int flag;
        const char *name;
        int suspend_want, resume_want;
    } cases[] = {
        {0, 0, "x", 0, 0}, {0, 1, "x", 1, 0}, {1, 0, "x", 1, 0}, {2, 1, "x", 0, 1}, {2, 0, "cp", 0, 1},
    };
    for (const Case &k : cases) {
        reset();
        install(k.state, k.state == 2 ? "cp" : "");
        bestatus()->suspend_flag = k.flag;
        bestatus()->can_suspend = 1;
        // sr_suspend_point may change the state, as in the second row where a request is taken.
        // Putting it back lets sr_resume_point answer for the row's own state.
        int32_t before = ctx_.state;
        EXPECT_EQ(sr_suspend_point(k.name), k.suspend_want) << k.state << k.name;
        ctx_.state = before;
        EXPECT_EQ(sr_resume_point(k.name), k.resume_want) << k.state << k.name;
    }
    reset();
    EXPECT_EQ(sr_suspend_point("x"), 0);
    EXPECT_EQ(sr_resume_point("x"), 0);
}

// While suspending, the call stores the current value, 42, and returns -1. On resume at the same
// name it returns the 42, zeroes the variable and goes idle, so a loop continues where it stopped
// and the next pass gets 0.
TEST_F(Suspend, CheckpointValueRestoresOnce) {
    install(0, "");
    bestatus()->suspend_flag = 1;
    bestatus()->can_suspend = 1;
    int32_t saved = 0;
    EXPECT_EQ(sr_checkpoint_value(&saved, 42, "loop"), -1);
    EXPECT_EQ(saved, 42);
    EXPECT_EQ(sr_checkpoint_value(&saved, 43, "loop"), -1) << "still suspending";
    // Resume: the saved value comes back once, then 0.
    ctx_.state = SR_RESUMING;
    EXPECT_EQ(sr_checkpoint_value(&saved, 0, "loop"), 42);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(sr_state(), SR_IDLE);
    EXPECT_EQ(sr_checkpoint_value(&saved, 0, "loop"), 0);
    ctx_.state = SR_RESUMING;
    EXPECT_EQ(sr_checkpoint_value(nullptr, 0, "other"), 1) << "no saved int";
}

TEST_F(Suspend, OnlyOneContextAtATime) {
    sktest::LogCapture log;
    install(0, "");
    SuspendContext second{};
    strcpy(second.scan_name, "Scan 9");
    strcpy(second.checkpoint, "scan");
    // The second context is refused without disturbing the first, and the log names both scans.
    EXPECT_EQ(sr_set_context(&second, nullptr), -15);
    EXPECT_EQ(sr_get_context(), &ctx_);
    EXPECT_TRUE(log.has("sr_set_context: Can't resume Scan 9 (scan)"));
    EXPECT_TRUE(log.has("sr_set_context: Already busy Scan 4 (), state == 0"));
    EXPECT_EQ(sr_begin_resume(), 0);
    EXPECT_EQ(sr_is_resuming(), 1);
    bestatus()->suspend_flag = 1;
    // Clearing resets the old context's state and the request flag as well as the pointer. Without
    // a context a resume can't begin.
    sr_clear_context();
    EXPECT_EQ(sr_get_context(), nullptr);
    EXPECT_EQ(ctx_.state, 0);
    EXPECT_EQ(bestatus()->suspend_flag, 0);
    EXPECT_EQ(sr_begin_resume(), -15);
}

}  // namespace
