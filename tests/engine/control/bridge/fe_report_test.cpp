// The report bridge: texts cut to 511 bytes, the receiver chosen by thread,
// alert argument order, the recovery-device watch and a throwing receiver
// of slow-read reports.
#include "engine/control/bridge/fe_report.h"

#include "engine/foundation/status/bestatus.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_control.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using sktest::RecordingControl;

namespace {

// The thread that runs SetUp is registered as the owner of direct_, and reports from other threads
// go to queued_. The recovery device, the removed mark and the status are global, so TearDown
// resets them for the next test.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override { fe_set_control(&direct_, &queued_, pthread_self()); }
    void TearDown() override {
        fe_set_control(nullptr, nullptr, pthread_self());
        fe_set_recovery_device(nullptr);
        fe_clear_device_removed();
        bestatus()->state = 0;
        bestatus()->abort_flag = 0;
    }
    RecordingControl direct_{"direct"}, queued_{"queued"};
};

// 600 characters go in and 511 arrive, which with the terminator is 512 bytes. ui_alertf has a
// larger limit: 2000 characters become 1023.
TEST_F(Bridge, LongTextsArriveCutTo511Bytes) {
    std::string text(600, 'x');
    fe_status(0, "%s", text.c_str());
    fe_error("%s", text.c_str());
    fe_creport(2, "%s", text.c_str());
    fe_status_text(text.c_str());
    auto calls = direct_.calls();
    ASSERT_EQ(calls.size(), 4u);
    for (const auto &c : calls) EXPECT_EQ(c.texts[0], std::string(511, 'x')) << c.selector;
    EXPECT_EQ(calls[2].number, 2);
    ui_alertf("%s", std::string(2000, 'y').c_str());
    EXPECT_EQ(direct_.last().texts[0].size(), 1023u);
}

TEST_F(Bridge, ReportsReachTheReceiverOfTheirThread) {
    fe_status(0, "main %d", 1);
    fe_notify("scans_changed");
    std::thread other([] {
        fe_status(0, "engine %d", 2);
        fe_anomalous_conditions("Slow read near block %lld.", 5LL);
    });
    // Joined before the calls are read, so the reports of the second thread are complete.
    other.join();
    auto d = direct_.calls(), q = queued_.calls();
    ASSERT_EQ(d.size(), 2u);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(d[0].texts[0], "main 1");
    EXPECT_EQ(d[1].selector, "notify_control:");
    EXPECT_EQ(q[0].texts[0], "engine 2");
    EXPECT_EQ(q[1].selector, "anomalous_conditions:");
    EXPECT_EQ(q[1].texts[0], "Slow read near block 5.");
    EXPECT_NE(q[0].thread, std::this_thread::get_id());
}

TEST_F(Bridge, AlertArgumentOrder) {
    direct_.answer = 2;
    // The receiver's answer comes back unchanged. The fourth argument, "Choose again", is recorded
    // last and the fifth, "Overwrite", before it.
    EXPECT_EQ(ui_alert_title("Title", "Message", "Cancel", "Choose again", "Overwrite"), 2);
    auto c = direct_.last();
    ASSERT_EQ(c.texts.size(), 5u);
    EXPECT_EQ(c.texts[2], "Cancel") << "default";
    EXPECT_EQ(c.texts[3], "Overwrite") << "alternate";
    EXPECT_EQ(c.texts[4], "Choose again") << "other";

    ui_alert_title("T", nullptr, "OK", nullptr, nullptr);
    EXPECT_EQ(direct_.last().texts, (std::vector<std::string>{"T", "", "OK", "", ""}));
    // fe_alert keeps the order of its arguments and turns null into "(nil)", where ui_alert_title
    // gives an empty text.
    fe_alert("T", "M", "OK", nullptr, "Other");
    EXPECT_EQ(direct_.last().texts, (std::vector<std::string>{"T", "M", "OK", "(nil)", "Other"}));
}

TEST_F(Bridge, DeviceRemovedCheckActsOnlyWhileARecoveryRuns) {
    fe_set_recovery_device("/dev/loop5p1");
    char dev[128];
    fe_recovery_device(dev, sizeof dev);
    EXPECT_STREQ(dev, "/dev/loop5") << "kept as the whole disk";
    // Only state 3 lets the check act. Partitions are reduced to their disk, so loop5p2 counts as
    // loop5, while loop50 merely shares its first letters and does not match.
    struct Case {
        int32_t busy;
        const char *path;
        int want;
    } cases[] = {
        {1, "/dev/loop5", 0},   {2, "/dev/loop5p1", 0}, {3, "/dev/loop50", 0},
        {3, "/dev/loop6", 0},   {3, "/dev/loop5p2", 1}, {3, "/dev/loop5", 1},
    };
    for (const Case &k : cases) {
        bestatus()->state = k.busy;
        bestatus()->abort_flag = 0;
        // The mark and the abort flag stay set after a match, so they are cleared before each
        // case.
        fe_clear_device_removed();
        EXPECT_EQ(fe_device_removed_check(k.path), k.want) << k.busy << " " << k.path;
        EXPECT_EQ(fe_device_removed(), k.want);
        EXPECT_EQ(bestatus()->abort_flag, k.want);
    }
    fe_set_recovery_device(nullptr);
    bestatus()->state = 3;
    EXPECT_EQ(recovery_device_removed("/dev/loop5"), 0) << "no recovery device";
}

TEST_F(Bridge, AThrowingSlowReadReceiverIsLoggedAndTheReaderGoesOn) {
    sktest::LogCapture log;
    direct_.throw_on_slow_read = true;
    int reads_after = 0;
    // An exception that left the thread's function would end the whole process. Reaching 2 shows
    // that both throws were caught inside the report call.
    std::thread reader([&] {
        fe_slow_media_read("/dev/loop3", 4096, 2500);
        ++reads_after;
        fe_slow_media_read("/dev/loop3", 8192, 2500);
        ++reads_after;
    });
    reader.join();
    EXPECT_EQ(reads_after, 2);
    auto calls = direct_.calls();
    // Slow reads are an exception to the choice by thread: they reach direct_ even from another
    // thread.
    ASSERT_EQ(calls.size(), 2u) << "sent to the connection object itself";
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"/dev/loop3", "2500"}));
    EXPECT_EQ(calls[1].number, 8192);
    EXPECT_TRUE(log.has("Caught std::runtime_error: receiver gone"));
    EXPECT_EQ(queued_.count(), 0u);
}

}  // namespace
