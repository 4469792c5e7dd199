// ScanControl in this process: its engine on E1's thread, served on a real
// link to a client thread that plays the application.
#include "engine/control/scancontrol/scan_control.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "platform/link/server.h"
#include "tests/engine/control/scancontrol/scan_control_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using sktest::ScanControlTest;

using namespace std::chrono_literals;

TEST(ProcessMonitor, LogsOnTheFirstPassAndOnChangesOverTheLimits) {
    const int64_t MiB = 0x100000;
    const MonitorSample last{100 * MiB, 200 * MiB, 1000 * MiB};
    struct Case {
        const char *what;
        bool first;
        MonitorSample now;
        bool logs;
    } cases[] = {
        {"first pass, nothing changed", true, last, true},
        {"nothing changed", false, last, false},
        {"application grew exactly 1 MiB", false, {101 * MiB, 200 * MiB, 1000 * MiB}, false},
        {"application grew 1 MiB and a byte", false, {101 * MiB + 1, 200 * MiB, 1000 * MiB}, true},
        {"backend shrank 1 MiB and a byte", false, {100 * MiB, 199 * MiB - 1, 1000 * MiB}, true},
        {"free space moved exactly 10 MiB", false, {100 * MiB, 200 * MiB, 990 * MiB}, false},
        {"free space moved more than 10 MiB", false, {100 * MiB, 200 * MiB, 1010 * MiB + 1}, true},
        {"sizes unreadable", false, {-1, -1, 1000 * MiB}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(monitor_should_log(c.first, last, c.now), c.logs) << c.what;
    EXPECT_EQ(monitor_line(last).rfind("VM Size UI=", 0), 0u);
    EXPECT_NE(monitor_line(last).find(" BE="), std::string::npos);
    EXPECT_NE(monitor_line(last).find(" Workspace free="), std::string::npos);
}

TEST_F(ScanControlTest, ErrorListInItsFourCases) {
    EXPECT_EQ(control_->error_list(), "");
    add_backend_error(644);
    add_backend_error(644);
    EXPECT_EQ(control_->error_list(), "[2*644]");
    add_error(224);
    EXPECT_EQ(control_->error_list(), "[2*644 224]");
    clear_backend_errors();
    EXPECT_EQ(control_->error_list(), "[224]");
    // Reading does not clear.
    EXPECT_EQ(control_->error_list(), "[224]");
}

TEST_F(ScanControlTest, StatusSetsTheMinorPhaseBeforeTheReportArrives) {
    std::atomic<bool> attached{false};
    std::string phase_seen, text_seen;
    int32_t level_seen = -1;
    std::thread driver;
    with_client([&](sktest::BackendClient &app) {
        app.on_report = [&](const sktest::BackendClient::Report &r) {
            if (r.selector != "report:level:") return;
            phase_seen = bestatus()->minor_phase;
            text_seen = r.args[0].as_string();
            level_seen = r.args[1].as_i32();
        };
        ASSERT_TRUE(app.attach());
        // The engine sends the status while the client waits in a call.
        control_->engine().post([](ScanEngine &e) { e.control()->status("Scanning catalog"); });
        EXPECT_EQ(app.call("ready_to_respond").value.as_i32(), 1);
        app.serve_until([&] { return level_seen >= 0; }, 10s);
    });
    EXPECT_EQ(text_seen, "Scanning catalog");
    EXPECT_EQ(level_seen, 1);
    EXPECT_EQ(phase_seen, "Scanning catalog");
}

TEST_F(ScanControlTest, AlertDuringATwoWayCallIsAnsweredWithoutDeadlock) {
    std::atomic<bool> calling{false};
    std::atomic<int32_t> engine_got{-1};
    control_->engine().post([&](ScanEngine &e) {
        while (!calling) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // the call is being served by now
        engine_got = e.control()->alert_title("Disk", "Go on?", "OK", "Cancel", nullptr);
    });
    std::vector<std::string> alert_args;
    with_client([&](sktest::BackendClient &app) {
        app.alert_answer = 2;
        app.on_report = [&](const sktest::BackendClient::Report &r) {
            if (r.selector == "alert_title:msg:defbutn:altbutn:otherbutn:")
                for (const auto &v : r.args)
                    alert_args.push_back(v.is_nil() ? "<nil>" : v.as_string());
        };
        ASSERT_TRUE(app.attach());
        calling = true;
        sklink::Result r = app.call("ready_to_respond");
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.value.as_i32(), 1);
    });
    EXPECT_EQ(engine_got, 2);
    EXPECT_EQ(alert_args, (std::vector<std::string>{"Disk", "Go on?", "OK", "Cancel", "<nil>"}));
}

struct Exited {
    int status;
    bool stuck;
};

TEST_F(ScanControlTest, QuitWithDeselectWhileIdleEndsCleanly) {
    control_->exit_process = [](int st) { throw Exited{st, false}; };
    control_->exit_stuck = [](int st) { throw Exited{st, true}; };
    try {
        control_->quit(1);
        FAIL() << "quit returned";
    } catch (const Exited &e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_FALSE(e.stuck);
    }
    EXPECT_EQ(backend_error_count(), 0);
    EXPECT_FALSE(control_->engine().running());
}

TEST_F(ScanControlTest, QuitWhileABlockedCommandHoldsTheBusyCodeEndsAfterFiveSeconds) {
    std::atomic<bool> release{false};
    control_->set_busy(6);
    control_->engine().post([&](ScanEngine &) {
        while (!release) std::this_thread::sleep_for(5ms);
    });
    control_->exit_process = [](int st) { throw Exited{st, false}; };
    control_->exit_stuck = [](int st) { throw Exited{st, true}; };
    auto start = std::chrono::steady_clock::now();
    try {
        control_->quit(1);
        FAIL() << "quit returned";
    } catch (const Exited &e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_TRUE(e.stuck);
    }
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 15s);
    EXPECT_NE(std::string(backend_errors_string()).find("644"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(prefs_path_cstring()));
    // The blocked command reads `release`: the engine ends here, while it lives,
    // on the quit already queued.
    bestatus()->state = 0;
    release = true;
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(control_->engine().quit(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
