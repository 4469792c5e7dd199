// The forwarding rule against the scripted fake backend: queued commands,
// their answers, synchronous calls held behind them, and refusals.
#include "tests/gui/core/backend/backend_fixture.h"

#include "VXCommon/foundation/vx_misc.h"

#include <QElapsedTimer>
#include <QTimer>

namespace sktest {
namespace {

using sklink::Value;

// Sends commands to a fake whose scans last as long as the test asks, and reads the forwarding
// order from a log. A command's send returns at once and its answers come later to the receiver
// passed with it; a synchronous send returns only after the commands before it are answered, and
// an immediate one goes past them. Recorders append a line per message to one shared vector. A
// scan gives two lines, a report and a completion, so a size of 2 means one finished scan and 4
// means two.
class Queue : public FakeBackendTest {};

TEST_F(Queue, CommandsAreAnsweredInOrderToTheirOwnReceivers) {
    auto b = started();
    std::vector<std::string> log;
    std::vector<bool> pending_at_report;
    Backend *raw = b.get();
    // The callback samples pending() while a message is being delivered, a moment the test body
    // could not catch.
    auto first = recorder("first", &log, [&] { pending_at_report.push_back(raw->pending()); });
    auto second = recorder("second", &log);
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 300, first)).ok());
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(2, 10, second)).ok());
    EXPECT_TRUE(b->pending());
    // The command already sent is not counted: of two, one is outstanding and one queued.
    EXPECT_EQ(b->queued(), 1u);
    ASSERT_TRUE(until([&] { return log.size() == 4; }));
    // The second, quick one was sent only after the first one's completion.
    EXPECT_EQ(log,
              (std::vector<std::string>{"first report:level:", "first scan_complete:n_keys: 1",
                                        "second report:level:", "second scan_complete:n_keys: 2"}));
    // A progress report passes on without ending the command.
    ASSERT_FALSE(pending_at_report.empty());
    // Entry 0 was taken during the first scan's report, before its completion.
    EXPECT_TRUE(pending_at_report[0]);
    EXPECT_FALSE(b->pending());
    // With nothing outstanding, no receiver is kept.
    EXPECT_EQ(b->proxy(), nullptr);
}

TEST_F(Queue, ImmediateCallsOvertakeAndOthersWait) {
    auto b = started();
    std::vector<std::string> log;
    auto r = recorder("scan", &log);
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 400, r)).ok());
    sklink::Result immediate = b->send("get_log_filename_immediate:", {Value(int32_t(0))});
    ASSERT_TRUE(immediate.ok());
    EXPECT_EQ(immediate.value.as_string(), "fake.log");
    EXPECT_TRUE(log.empty()) << "the immediate call waited for the command";

    // This send blocks until the scan has completed and delivers its two messages meanwhile, so
    // the log goes from 0 to 2 lines without a call to until().
    sklink::Result errors = b->send("error_list");
    ASSERT_TRUE(errors.ok());
    EXPECT_EQ(errors.value.as_string(), "fake errors");
    EXPECT_EQ(log.size(), 2u) << "error_list went out while the command was outstanding";
}

TEST_F(Queue, SynchronousCallsWaitBehindACommandStartedFromTheQueue) {
    auto b = started();
    std::vector<std::string> log;
    auto first = recorder("first", &log);
    auto second = recorder("second", &log);
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 100, first)).ok());
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(2, 400, second)).ok());
    // Two lines mark the end of the first scan. The second, at 400 against the first's 100, is
    // still running when error_list is sent.
    ASSERT_TRUE(until([&] { return log.size() == 2; }));
    // The second command now runs, started from the queue.
    EXPECT_TRUE(b->pending());
    ASSERT_TRUE(b->send("error_list").ok());
    // Two lines from each scan: error_list waited for the second one as well.
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(Queue, TheWayfoldCommandIsQueuedLikeAOnewayCommand) {
    auto b = started();
    std::vector<std::string> log;
    auto scan_r = recorder("scan", &log);
    auto wayfold = recorder("wayfold", &log);
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 300, scan_r)).ok());
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(b->send("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:",
                        {Value("app"), Value("/dev/null"), Value(false), Value(int32_t(10)),
                         Value(""), Value(wayfold)})
                    .ok());
    // The scan ahead takes 300 ms, so a send that waited for it would miss this limit.
    EXPECT_LT(t.elapsed(), 200) << "the two-way row waited for the outstanding command";
    EXPECT_EQ(b->queued(), 1u);
    // Two lines come from the scan and one from the wayfold command, which reports its completion
    // only.
    ASSERT_TRUE(until([&] { return log.size() == 3; }));
    EXPECT_EQ(log.back(), "wayfold wayfold_complete:message: 0");
}

TEST_F(Queue, AStrayAnswerIsDropped) {
    auto b = started();
    std::vector<std::string> log;
    auto r = recorder("scan", &log);
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 10, r)).ok());
    ASSERT_TRUE(until([&] { return log.size() == 2; }));
    // The fake answers its last completion target with nothing outstanding.
    ASSERT_TRUE(b->send("early_end").ok());
    // Gives the stray answer time to arrive; without the pause the unchanged log would prove
    // nothing.
    SKApplication::pause(0.3);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(b->connection()->is_open());
    // A further scan shows that the stray answer was not saved up and taken as the end of the next
    // command.
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(2, 10, r)).ok());
    ASSERT_TRUE(until([&] { return log.size() == 4; }));
    EXPECT_EQ(log.back(), "scan scan_complete:n_keys: 2");
}

TEST_F(Queue, CallsOutsideTheTableAreRefusedBeforeSending) {
    auto b = started();
    int failures = 0;
    QObject::connect(b.get(), &Backend::call_failed,
                     [&](const QString &, const QString &) { failures++; });
    struct Case {
        const char *selector;
        sklink::Args args;
    };
    // The rows include an unknown name, a name that differs from a valid one only by its colon,
    // text where a number belongs, and nil in the receiver's place.
    const Case cases[] = {
        {"no_such_command", {}},
        {"recover_file_for_preview_async:proxy:", {Value(int64_t(1)), Value()}},
        {"error_list:", {Value(int32_t(1))}},
        {"set_ui_pid:", {Value("text")}},
        {"start_scan:type:proxy:", {Value(int32_t(1)), Value(int32_t(1)), Value()}},
    };
    for (const Case &c : cases) {
        sklink::Result r = b->send(c.selector, c.args);
        EXPECT_EQ(r.status, sklink::Status::refused) << c.selector;
        EXPECT_TRUE(r.value.is_nil()) << c.selector;
    }
    // One signal for each refused call, neither missing nor doubled.
    EXPECT_EQ(failures, int(std::size(cases)));
    EXPECT_FALSE(b->pending());
    // The refusals leave nothing outstanding, and an ordinary call still gets through.
    EXPECT_EQ(b->sendInt("ready_to_respond"), 1);
}

}  // namespace
}  // namespace sktest

namespace sktest {
namespace {

class ConnectionWait : public FakeBackendTest {};

// The other waiting form serves only the backend's connection: the
// completion arrives, timers of the event loop do not run meanwhile.
TEST_F(ConnectionWait, ServesOnlyTheBackend) {
    auto b = started();
    // The setting is global, so it is turned off again below, before later tests in this process
    // can see it.
    VXApplication::globalSetInt(1, "frontend_experimental_wait");
    std::vector<std::string> log;
    auto r = recorder("scan", &log);
    bool timer_ran = false;
    // Due after 10 ms, well inside the 200 ms scan, so a wait that ran the event loop would fire
    // it.
    QTimer::singleShot(10, [&] { timer_ran = true; });
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 200, r)).ok());
    EXPECT_TRUE(b->send("error_list").ok());
    VXApplication::globalSetInt(0, "frontend_experimental_wait");
    EXPECT_EQ(log.size(), 2u);
    EXPECT_FALSE(timer_ran);
    // Once the event loop runs again the timer fires: it was held up, not lost.
    SKApplication::pause(0.05);
    EXPECT_TRUE(timer_ran);
}

}  // namespace
}  // namespace sktest
