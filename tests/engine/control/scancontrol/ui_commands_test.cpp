// Every command of the application's protocol over a real link, with a
// recording engine behind ScanControl: what the engine receives, what the
// client gets, the busy answers and their recorded codes.
#include "platform/link/byte_sum.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scancontrol/engine_side.h"
#include "engine/control/scancontrol/scan_control.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/node_info.h"
#include "engine/include/preview_result.h"
#include "engine/include/sc_protocol_table.h"
#include "platform/link/server.h"
#include "tests/support/backend_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sklink::Value;

// The fill byte lets a test tell a payload it supplied from zeros the backend makes itself. The
// tables below fill with 1 or 2, while a zero-filled buffer, such as the 16 bytes expected for
// current_abl without an engine answer, is built with fill 0.
sklink::Bytes bytes(size_t n, uint8_t fill = 0) {
    return sklink::Bytes(n, fill);
}

// One engine call as text: the selector, then each argument's kind and value.
std::string describe(const EngineCall &c) {
    // The result is compared as a whole string, so selector, argument order, argument kind and
    // value are checked together. For example an i64 77 given to resume_scan becomes
    // "resume_scan:(i64 77)", and the same number sent as i32 would not match.
    std::string s = c.selector + "(";
    for (size_t i = 0; i < c.args.size(); i++) {
        const EngineArg &a = c.args[i];
        if (i) s += ",";
        switch (a.kind) {
            case EngineArg::Kind::i32:
                s += "i32 " + std::to_string(a.number);
                break;
            case EngineArg::Kind::u32:
                s += "u32 " + std::to_string(a.number);
                break;
            case EngineArg::Kind::i64:
                s += "i64 " + std::to_string(a.number);
                break;
            case EngineArg::Kind::text:
                s += "text '" + a.bytes + "'";
                break;
            // Records show their layout, not their content: element size, then count. 24 bytes cut
            // into 8-byte elements read "rec8x3", and an empty list still shows its element size
            // as "rec8x0".
            case EngineArg::Kind::records:
                s += "rec" + std::to_string(a.element_size) + "x" + std::to_string(a.count());
                break;
            // A value argument is printed by the link's own describe(), which puts strings in
            // double quotes. That is how an expectation tells value "/home/u/W" from text
            // '/home/u/W': the same characters handed to the engine in a different form.
            case EngineArg::Kind::value:
                s += "value " + a.value.describe();
                break;
        }
    }
    return s + ")";
}

// Builds the buffer an engine would hand to a completion: n elements of es bytes, each byte set to
// fill. The tests pass the result straight to a ScanControl completion method and do not free it
// themselves.
MemBuf *membuf_with(size_t n, int32_t es, uint8_t fill) {
    MemBuf *mb = membuf_alloc(0, 0);
    // The element size is set before the append because the append is given a count of elements,
    // not of bytes: membuf_with(2, 24, 1) passes 2 and the client is expected to receive 48 bytes.
    mb->element_size = es;
    std::vector<uint8_t> b(n * size_t(es), fill);
    // With n zero the vector is empty, so nothing is appended and the buffer keeps just its
    // element size.
    if (n) membuf_append(mb, b.data(), int32_t(n));
    return mb;
}

// Records every call; a posted call's completion runs later on the main
// thread, through the inbox, as the engine's would.
class FakeEngine : public EngineSide {
  public:
    // The pointer leads back to the ScanControl that takes ownership of this engine, so it is not
    // owned here. The control must exist before the fake is built.
    explicit FakeEngine(ScanControl *c) : control(c) {}
    // Models a one-way engine call: the return value says whether the call was taken, and the
    // result comes later through the inbox. The call is recorded before the refusal test, so a
    // refused call still shows up in take().
    bool post(EngineCall c) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(describe(c));
        if (refuse) return false;
        // The closure carries its own copy of finish, so a later set() does not change a
        // completion that is already queued. With no finish set the call is accepted and no
        // completion follows, which leaves the command pending.
        if (finish) control->engine().inbox().post([f = finish, ctl = control] { f(*ctl); });
        return true;
    }
    // Models a two-way engine call, where the caller waits for the answer. With no answer set the
    // engine returns a nil value, which several synchronous rows use to check how nil is turned
    // into the client's result.
    Value call(EngineCall c) override {
        // The answer is copied under the lock and run after the lock is released. It may call back
        // into ScanControl, and a std::mutex cannot be locked twice by one thread, so running it
        // under the lock would hang if that led to another engine call.
        std::function<Value(ScanControl &)> a;
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(describe(c));
            a = answer;
        }
        return a ? a(*control) : Value();
    }
    // Returns the recorded calls and empties the list in one locked step. Tests use it to check
    // what arrived and also to throw away calls left from an earlier step, so each comparison
    // starts from nothing.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(seen, {});
    }
    // Replaces both behaviours together, so passing nullptr for one of them also removes what an
    // earlier step had set. Posted calls use f, two-way calls use a.
    void set(std::function<void(ScanControl &)> f, std::function<Value(ScanControl &)> a) {
        std::lock_guard<std::mutex> lock(mutex);
        finish = std::move(f);
        answer = std::move(a);
    }

    ScanControl *control;
    // Guards seen, finish and answer. The client thread changes and reads them through set() and
    // take() while the main thread, serving the link, enters post() and call().
    std::mutex mutex;
    std::vector<std::string> seen;
    std::function<void(ScanControl &)> finish;
    std::function<Value(ScanControl &)> answer;
    // Atomic because a test sets it directly from the client thread, without the mutex, while
    // post() reads it on the main thread.
    std::atomic<bool> refuse{false};
};

// Gives each test a fresh ScanControl with a recording engine behind it. The busy state and the
// two error lists are global to the process rather than part of ScanControl, so the fixture has to
// reset them itself on both sides of a test.
class UiCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bestatus()->state = 0;
        clear_engine_errors();
        clear_backend_errors();
        // The control comes first because the fake needs its address. The raw pointer to the fake
        // is then taken before the unique_ptr is moved into the control, after which the local
        // pointer is empty.
        control_ = std::make_unique<ScanControl>();
        auto fake = std::make_unique<FakeEngine>(control_.get());
        fake_ = fake.get();
        control_->set_engine_side(std::move(fake));
    }
    void TearDown() override {
        // The control goes first, and the global state is cleared after it, so anything written to
        // that state during its destruction does not reach the next test. fake_ must not be used
        // beyond this point.
        control_.reset();
        bestatus()->state = 0;
        clear_engine_errors();
        clear_backend_errors();
    }
    // The main thread serves the link and delivers the engine's completions.
    void with_client(const std::function<void(sktest::BackendClient &)> &client) {
        // The process id is part of the name so that test processes running side by side on one
        // machine do not try to register the same one.
        std::string name = "sktest-ui-" + std::to_string(getpid());
        sklink::Options o;
        // The same token is given to the server here and to the client's connect() below; the two
        // must agree for the connection to be accepted.
        o.token = "abcdef0123";
        o.authenticator = std::make_shared<Authenticator>();
        std::string why;
        auto server = sklink::Server::register_name(name, control_->make_servant(), o, &why);
        // This fatal check has to stay above the thread's creation. It returns from the function,
        // and leaving with a std::thread that has not been joined would end the process.
        ASSERT_TRUE(server) << why;
        std::atomic<bool> done{false};
        // The client runs on its own thread because its calls wait for answers that the main
        // thread has to serve. A fatal assertion inside the client function returns from that
        // function only, so the drop and the done flag below are still reached.
        std::thread t([&] {
            sktest::BackendClient app;
            std::string w;
            if (app.connect(name, o.token, &w) && app.attach())
                client(app);
            else
                ADD_FAILURE() << w;
            app.drop();
            // Set last, after the connection is dropped, because it ends the serving loop on the
            // main thread. Setting it earlier could leave the client waiting on a link that nobody
            // serves.
            done = true;
        });
        // A limit for the whole test, so that a client that never finishes shows up as a failed
        // done check rather than as an endless serving loop.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < end) {
            // Serving happens in slices of at most 10 ms so that the inbox gets its turn. A posted
            // completion thus runs in drain(), after the command that posted it has returned,
            // which is what makes the busy period between the two observable.
            server->run_until([&] { return done.load(); }, 10ms);
            control_->engine().inbox().drain();
        }
        // The thread is joined before done is checked and before the server closes, since it uses
        // references to this function's locals, among them done and the options.
        t.join();
        EXPECT_TRUE(done);
        server->close();
    }

    std::unique_ptr<ScanControl> control_;
    // Borrowed: control_ owns the engine once SetUp has handed it over, so this pointer is valid
    // only as long as control_ is.
    FakeEngine *fake_ = nullptr;
};

// Waits for a report or completion with this selector; its arguments.
std::optional<sklink::Args> wait_for(sktest::BackendClient &app, const std::string &selector,
                                     size_t from = 0) {
    // The arguments are copied out, so the result stays valid when app.reports grows afterwards.
    // It stays empty if five seconds pass without a match, and callers test for that before using
    // it.
    std::optional<sklink::Args> got;
    app.serve_until(
        [&] {
            // The reports pile up over the life of the client, and many table rows share one
            // completion selector. Callers note app.reports.size() before sending a command and
            // pass it as from, so an older completion of the same name is not taken for the new
            // one.
            for (size_t i = from; i < app.reports.size(); i++)
                if (app.reports[i].selector == selector) {
                    got = app.reports[i].args;
                    return true;
                }
            return false;
        },
        5s);
    return got;
}

// Turns an argument list into one line, so a mismatch prints readable text. {-6, 0} becomes "-6,
// 0", and an empty byte value appears as "<0 bytes>", which keeps it apart from nil.
std::string describe_args(const sklink::Args &args) {
    std::string s;
    for (const Value &v : args) s += (s.empty() ? "" : ", ") + v.describe();
    return s;
}

// One row of the asynchronous table, holding both halves of the test: what must happen when the
// backend is idle, and what the same command must answer when another one is running. The
// arguments are functions, so each is built when the test asks for it.
struct AsyncCase {
    const char *selector;
    std::function<sklink::Args()> args;  // without the target
    const char *engine;                  // what the engine receives
    // Runs from the inbox after a posted call. A row sets either this or answer, never both: which
    // one is set says whether the command uses the engine's one-way or two-way path.
    std::function<void(ScanControl &)> finish;
    std::function<Value(ScanControl &)> answer;  // two-way engine calls
    const char *completion;
    std::function<sklink::Args()> expect;       // the completion's arguments
    // Must be readable as the state while the engine works on the command, and be gone once the
    // completion has arrived. Commands of one family share a code, for example 7 for the searches
    // and comb_search.
    int32_t busy_code;                          // written to state
    int32_t record;                             // recorded when refused busy
    std::function<sklink::Args()> busy_answer;  // the completion when busy
    bool reports;                               // engine conditions reported after it
};

// A text buffer that also carries a status. The format completion takes a single buffer and the
// client gets two arguments from it: membuf_text("", -9) is expected to arrive as -9 and an empty
// string.
MemBuf *membuf_text(const char *s, int32_t error) {
    MemBuf *mb = membuf_of_text(s);
    mb->error = error;
    return mb;
}

// The table is returned after this function's locals are gone, so its lambdas capture by value.
// Capturing the helpers or the prepared byte strings by reference would leave them dangling when
// the test calls them.
std::vector<AsyncCase> async_cases() {
    auto Q = [](int64_t v) { return Value(v); };
    auto I = [](int32_t v) { return Value(v); };
    auto S = [](const char *s) { return Value(s); };
    auto B = [](size_t n) { return Value(bytes(n, 1)); };
    auto E = [] { return Value(bytes(0)); };
    // The busy answer for a preview is a complete result structure with its status set to -6, not
    // a separate status argument. The braces zero the other fields, and 1040 bytes are taken, the
    // same length as the row's successful answer.
    PreviewResult busy_preview{};
    busy_preview.status = -6;
    const sklink::Bytes preview(reinterpret_cast<const uint8_t *>(&busy_preview),
                                reinterpret_cast<const uint8_t *>(&busy_preview) + 1040);
    // A nonzero file count makes this structure differ from an all-zero one. The lambdas that pass
    // &tree hold their own copy, so the address they give points into the closure and not at this
    // local.
    TreeInfo tree{};
    tree.files = 3;
    const sklink::Bytes tree_bytes(reinterpret_cast<const uint8_t *>(&tree),
                                   reinterpret_cast<const uint8_t *>(&tree) + sizeof tree);
    return {
        {"start_scan:type:proxy:",
         [=] {
             // Two different numbers show that the arguments change places: the client sends 5 and
             // then type 3, and the engine receives the type first, as (i32 3,i32 5).
             return sklink::Args{I(5), I(3)};
         },
         "start_scan_type:with_id:(i32 3,i32 5)", [](ScanControl &c) { c.scan_complete(0, 42); },
         nullptr, "scan_complete:n_keys:",
         [=] {
             return sklink::Args{I(0), Q(42)};
         },
         1, 282,
         [=] {
             // A busy refusal has the shape of the normal completion, with -6 as status and zero
             // as key count, so the client handles it with the same method as a real result.
             return sklink::Args{I(-6), Q(0)};
         },
         false},
        {"resume_scan:proxy:", [=] { return sklink::Args{Q(77)}; }, "resume_scan:(i64 77)",
         [](ScanControl &c) { c.scan_complete(-31, 0); }, nullptr, "scan_complete:n_keys:",
         [=] {
             // The engine's own failure status passes through unchanged, so -31 reaches the client
             // as -31 and remains distinct from the busy -6.
             return sklink::Args{I(-31), Q(0)};
         },
         1, 584,
         [=] {
             return sklink::Args{I(-6), Q(0)};
         },
         false},
        {"recover_scan:proxy:", [=] { return sklink::Args{Q(9)}; }, "recover_scan:(i64 9)",
         [](ScanControl &c) { c.recover_complete(0, membuf_with(2, 24, 1)); }, nullptr,
         "recover_complete:info:",
         [=] {
             // Two elements of 24 bytes arrive as one flat run of 48 bytes; the client gets no
             // element size along with it.
             return sklink::Args{I(0), B(48)};
         },
         3, 290,
         [=] {
             return sklink::Args{I(-6), E()};
         },
         true},
        {"recover_list:proxy:", [=] { return sklink::Args{B(24)}; }, "recover_list:(rec8x3)",
         [](ScanControl &c) { c.recover_complete(-7, nullptr); }, nullptr, "recover_complete:info:",
         [=] {
             // A null buffer with a failure status becomes empty bytes, not nil. The 24 bytes the
             // client sent are handed to the engine as three 8-byte records.
             return sklink::Args{I(-7), E()};
         },
         3, 291,
         [=] {
             return sklink::Args{I(-6), E()};
         },
         true},
        {"recover_file_for_preview_async:proxy:", [=] { return sklink::Args{Q(4)}; },
         "recover_file_for_preview_async:(i64 4)",
         [](ScanControl &c) { c.preview_recover_complete(membuf_with(1, 1040, 1)); }, nullptr,
         "recover_for_preview_complete:", [=] { return sklink::Args{B(1040)}; }, 3, 590,
         [=] { return sklink::Args{Value(preview)}; }, false},
        {"node_info_with_keyref_async:proxy:", [=] { return sklink::Args{Q(-2)}; },
         "node_info_async:(i64 -2)",
         [](ScanControl &c) { c.node_info_complete1(membuf_with(1, 384, 1), 0); }, nullptr,
         "node_info_complete:status:",
         [=] {
             // Here the data comes before the status, the reverse of recover_complete. The busy
             // answer keeps that order too: empty bytes first, then -6.
             return sklink::Args{B(384), I(0)};
         },
         14, 678,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"node_info_list_async:proxy:", [=] { return sklink::Args{B(16)}; },
         "node_info_list_async:(rec8x2)",
         [](ScanControl &c) { c.node_info_complete1(membuf_with(2, 384, 1), 0); }, nullptr,
         "node_info_complete:status:",
         [=] {
             // The 16 bytes sent are two 8-byte records, and the two 384-byte results come back
             // joined as 768 bytes.
             return sklink::Args{B(768), I(0)};
         },
         14, 680,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"node_children_info_async:proxy:", [=] { return sklink::Args{Q(-2)}; },
         "node_children_info_async:(i64 -2)",
         [](ScanControl &c) { c.node_info_complete1(nullptr, -7); }, nullptr,
         "node_info_complete:status:",
         [=] {
             return sklink::Args{E(), I(-7)};
         },
         14, 679,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"node_children_page:start:count:proxy:", [=] { return sklink::Args{Q(-2), I(0), I(500)}; },
         "node_children_page:start:count:(i64 -2,i32 0,i32 500)",
         [](ScanControl &c) { c.node_info_complete1(membuf_with(1, 384, 1), 1); }, nullptr,
         "node_info_complete:status:",
         [=] {
             // A positive status can come with data. The 1 set by the engine must reach the client
             // beside the 384 bytes and not be treated as a failure. This command records the same
             // busy code, 679, as the unpaged one above.
             return sklink::Args{B(384), I(1)};
         },
         14, 679,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"node_select:value:proxy:",
         [=] {
             return sklink::Args{B(8), I(1)};
         },
         "node_select:value:(rec8x1,i32 1)", [](ScanControl &c) { c.node_select_complete(0); },
         nullptr, "node_select_complete:", [=] { return sklink::Args{I(0)}; }, 6, 294,
         [=] { return sklink::Args{I(-6)}; }, true},
        {"node_select_list:value:proxy:",
         [=] {
             return sklink::Args{B(16), I(0)};
         },
         "node_select_list:value:(rec8x2,i32 0)", [](ScanControl &c) { c.node_select_complete(0); },
         nullptr, "node_select_complete:", [=] { return sklink::Args{I(0)}; }, 6, 295,
         [=] { return sklink::Args{I(-6)}; }, true},
        {"search_list:by_name:criteria:result:proxy:",
         [=] {
             // The last number names the result set. The engine receives it as an argument and the
             // completion brings it back, so the client can tell which search a completion belongs
             // to.
             return sklink::Args{B(8), S("a*.jpg"), Value(uint32_t(3)), I(2)};
         },
         "search_list:by_name:criteria:result:(rec8x1,text 'a*.jpg',u32 3,i32 2)",
         [](ScanControl &c) { c.search_complete(0, 12, 2); }, nullptr, "search_complete:count:set:",
         [=] {
             return sklink::Args{I(0), I(12), I(2)};
         },
         7, 296,
         [=] {
             // The set number comes from the refused request itself, as the engine was never
             // asked: status -6, count 0, and the 2 the client had sent.
             return sklink::Args{I(-6), I(0), I(2)};
         },
         true},
        {"search_list:by_size:to:criteria:result:proxy:",
         [=] {
             return sklink::Args{B(8), Q(10), Q(20), Value(uint32_t(1)), I(3)};
         },
         "search_list:by_size:to:criteria:result:(rec8x1,i64 10,i64 20,u32 1,i32 3)",
         [](ScanControl &c) { c.search_complete(0, 1, 3); }, nullptr, "search_complete:count:set:",
         [=] {
             return sklink::Args{I(0), I(1), I(3)};
         },
         7, 296,
         [=] {
             return sklink::Args{I(-6), I(0), I(3)};
         },
         true},
        {"search_list:by_date:to:criteria:result:proxy:",
         [=] {
             // An empty list is a valid request: it is forwarded as "rec8x0" and not refused,
             // unlike a list whose length is no multiple of 8. This search records 460 when busy,
             // while the searches by name and size record 296.
             return sklink::Args{B(0), Q(100), Q(200), Value(uint32_t(0)), I(4)};
         },
         "search_list:by_date:to:criteria:result:(rec8x0,i64 100,i64 200,u32 0,i32 4)",
         [](ScanControl &c) { c.search_complete(0, 0, 4); }, nullptr, "search_complete:count:set:",
         [=] {
             return sklink::Args{I(0), I(0), I(4)};
         },
         7, 460,
         [=] {
             return sklink::Args{I(-6), I(0), I(4)};
         },
         true},
        {"comb_search:operation:result:options:proxy:",
         [=] {
             // These records are 4 bytes wide, not 8, so 12 bytes make three of them.
             return sklink::Args{B(12), I(1), I(5), I(0)};
         },
         "comb_search:operation:result:options:(rec4x3,i32 1,i32 5,i32 0)",
         [](ScanControl &c) { c.search_complete(0, 7, 5); }, nullptr, "search_complete:count:set:",
         [=] {
             return sklink::Args{I(0), I(7), I(5)};
         },
         7, 630,
         [=] {
             return sklink::Args{I(-6), I(0), I(5)};
         },
         true},
        {"scan_op:operation:result:options:proxy:",
         [=] {
             return sklink::Args{B(8), I(2), I(6), I(1)};
         },
         "scan_op:operation:result:options:(rec8x1,i32 2,i32 6,i32 1)",
         [](ScanControl &c) { c.scan_op_complete0(0, 6, membuf_of_text("compared")); }, nullptr,
         "scan_op_complete:set:msg:",
         [=] {
             return sklink::Args{I(0), I(6), S("compared")};
         },
         12, 641,
         [=] {
             // The refused answer carries an empty string for the message and repeats the
             // requested set 6, so the argument kinds match those of a finished operation.
             return sklink::Args{I(-6), I(6), S("")};
         },
         true},
        {"save_scan_file:keyrefs:proxy:",
         [=] {
             return sklink::Args{S("/home/u/x.scan"), B(8)};
         },
         "save_scan_file:keyrefs:(text '/home/u/x.scan',rec8x1)",
         [](ScanControl &c) { c.save_scan_file_complete(0); }, nullptr, "save_scan_file_complete:",
         [=] { return sklink::Args{I(0)}; }, 8, 297, [=] { return sklink::Args{I(-6)}; }, true},
        {"load_scans_from_file:keyrefs:proxy:",
         [=] {
             // The empty key list goes through as "rec8x0" beside the path, and the engine's -4 is
             // returned as the completion's single argument.
             return sklink::Args{S("/home/u/x.scan"), B(0)};
         },
         "load_scans_from_file:keyrefs:(text '/home/u/x.scan',rec8x0)",
         [](ScanControl &c) { c.load_scans_from_file_complete(-4); }, nullptr,
         "load_scans_from_file_complete:", [=] { return sklink::Args{I(-4)}; }, 9, 585,
         [=] { return sklink::Args{I(-6)}; }, true},
        // Two-way: the engine sends the completion before it answers.
        {"tree_info:flags:proxy:",
         [=] {
             return sklink::Args{Q(-2), I(1)};
         },
         "tree_info:flags:(i64 -2,i32 1)", nullptr,
         [tree](ScanControl &c) {
             // The completion is sent from inside the engine call, before the 0 below is returned.
             // The return value alone is not enough: the special cases test shows that a 0 without
             // this completion turns into a failure with status -1.
             c.tree_info_complete2(&tree, 0);
             return Value(int32_t(0));
         },
         "tree_info_complete:status:",
         [=] {
             return sklink::Args{Value(tree_bytes), I(0)};
         },
         10, 298,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"tree_info:flags:proxy:",
         [=] {
             return sklink::Args{Q(5), I(0)};
         },
         "tree_info:flags:(i64 5,i32 0)", nullptr,
         [](ScanControl &c) {
             // On failure the status is given twice, in the completion and as the return value,
             // yet the client must see one result: empty bytes and -7.
             c.tree_info_complete2(nullptr, -7);
             return Value(int32_t(-7));
         },
         "tree_info_complete:status:",
         [=] {
             return sklink::Args{E(), I(-7)};
         },
         10, 298,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"tree_info_selected:", [=] { return sklink::Args{}; }, "tree_info_selected_async()",
         [tree](ScanControl &c) { c.tree_info_complete2(&tree, 0); }, nullptr,
         "tree_info_complete:status:",
         [=] {
             // The one argument of this selector is the receiver, so the row itself has none. The
             // engine gets the selector ending in _async, whereas the synchronous command without
             // the colon is forwarded as tree_info_selected().
             return sklink::Args{Value(tree_bytes), I(0)};
         },
         10, 299,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"tree_info_list:proxy:", [=] { return sklink::Args{B(16)}; }, "tree_info_list:(rec8x2)",
         [tree](ScanControl &c) { c.tree_info_complete2(&tree, 0); }, nullptr,
         "tree_info_complete:status:",
         [=] {
             return sklink::Args{Value(tree_bytes), I(0)};
         },
         10, 300,
         [=] {
             return sklink::Args{E(), I(-6)};
         },
         true},
        {"start_clone:destination:proxy:",
         [=] {
             // The clone commands differ in the kind of their destination. A number leads to the
             // engine's to_media: selector and a path, in the next row, to to_file:, though both
             // finish with clone_complete: and record 304 when busy.
             return sklink::Args{I(1), I(2)};
         },
         "start_clone_from:to_media:(i32 1,i32 2)", [](ScanControl &c) { c.clone_complete(0); },
         nullptr, "clone_complete:", [=] { return sklink::Args{I(0)}; }, 11, 304,
         [=] { return sklink::Args{I(-6)}; }, true},
        {"start_clone:to_file:proxy:",
         [=] {
             return sklink::Args{I(1), S("/home/u/d.img")};
         },
         "start_clone_from:to_file:(i32 1,text '/home/u/d.img')",
         [](ScanControl &c) { c.clone_complete(-7); }, nullptr, "clone_complete:",
         [=] { return sklink::Args{I(-7)}; }, 11, 304, [=] { return sklink::Args{I(-6)}; }, true},
        {"start_format:name:proxy:",
         [=] {
             return sklink::Args{I(3), S("Untitled")};
         },
         "start_format:name:(i32 3,text 'Untitled')",
         [](ScanControl &c) { c.format_complete(membuf_text("done", 0)); }, nullptr,
         "format_complete:msg:",
         [=] {
             return sklink::Args{I(0), S("done")};
         },
         13, 677,
         [=] {
             return sklink::Args{I(-6), S("")};
         },
         true},
        {"start_format_with_path:name:whole:proxy:",
         [=] {
             // The client's boolean reaches the engine as an i32, so true is expected as "i32 1".
             return sklink::Args{S("/dev/sdz"), S("N"), Value(true)};
         },
         "start_format_with_path:name:whole:(text '/dev/sdz',text 'N',i32 1)",
         [](ScanControl &c) { c.format_complete(membuf_text("", -9)); }, nullptr,
         "format_complete:msg:",
         [=] {
             return sklink::Args{I(-9), S("")};
         },
         13, 677,
         [=] {
             return sklink::Args{I(-6), S("")};
         },
         true},
    };
}

TEST_F(UiCommandsTest, EveryAsynchronousCommandIdleAndBusy) {
    // The check on the format commands further down asserts that a device list exists afterwards.
    // That proves something only if there was none at the start.
    ASSERT_EQ(control_->device_list(), nullptr);
    with_client([&](sktest::BackendClient &app) {
        for (const AsyncCase &c : async_cases()) {
            SCOPED_TRACE(c.selector);
            // Idle: forwarded, busy code held until the completion.
            add_error(201);  // a condition for the report after the completion
            fake_->take();
            // -1 is not a busy code of the table, so if neither wrapper runs, the later comparison
            // fails instead of passing by chance.
            std::atomic<int32_t> state_seen{-1};
            auto finish = c.finish;
            fake_->set(
                finish ? std::function<void(ScanControl &)>([&, finish](ScanControl &ctl) {
                    state_seen = ctl.be_state();
                    finish(ctl);
                })
                       : nullptr,
                c.answer ? std::function<Value(ScanControl &)>([&, a = c.answer](ScanControl &ctl) {
                    state_seen = ctl.be_state();
                    return a(ctl);
                })
                         : nullptr);
            // Taken before the command is sent, because a completion may already have been
            // received by the time the call returns.
            size_t from = app.reports.size();
            sklink::Args args = c.args();
            // The receiver is always the last argument, which is why the table rows leave it out.
            args.push_back(Value(app.receiver()));
            // The call itself only confirms that the command was accepted by the link. Results and
            // refusals arrive as a completion, so this must hold in the busy half as well.
            ASSERT_TRUE(app.call(c.selector, args).ok());
            auto got = wait_for(app, c.completion, from);
            ASSERT_TRUE(got);
            EXPECT_EQ(describe_args(*got), describe_args(c.expect()));
            EXPECT_EQ(fake_->take(), std::vector<std::string>{c.engine});
            EXPECT_EQ(state_seen.load(), c.busy_code);
            // The state has to be 0 again by the time the client holds the completion, or a client
            // that sends its next command straight away would be refused as busy.
            EXPECT_EQ(control_->be_state(), 0);
            if (c.reports) {
                auto acc = wait_for(app, "anomalous_conditions:", from);
                ASSERT_TRUE(acc);
                // The format commands refresh the device list first; its
                // own conditions follow ours.
                const std::string text = (*acc)[0].as_string();
                if (c.busy_code == 13) {
                    // rfind with position 0 can match at the very start only, so this is a prefix
                    // test. The closing bracket is left out of the text because more codes may
                    // follow 201.
                    EXPECT_EQ(text.rfind("Anomalous condition codes: [201", 0), 0u) << text;
                } else {
                    EXPECT_EQ(text, "Anomalous condition codes: [201]");
                }
            }
            // No list before (a fresh ScanControl): the format made one.
            if (c.busy_code == 13) {
                EXPECT_NE(control_->device_list(), nullptr);
            }
            // Rows that expect no report could leave 201 in the list. Clearing it keeps the next
            // row, which adds its own 201, from seeing two codes where it expects exactly "[201]".
            clear_engine_errors();

            // Busy: the busy answer at once, the code recorded, nothing forwarded.
            bestatus()->state = 7;
            // Moved forward past the idle half. Otherwise the search would find the first
            // completion again and compare a successful result with the busy answer.
            from = app.reports.size();
            ASSERT_TRUE(app.call(c.selector, args).ok());
            got = wait_for(app, c.completion, from);
            ASSERT_TRUE(got);
            EXPECT_EQ(describe_args(*got), describe_args(c.busy_answer()));
            EXPECT_TRUE(fake_->take().empty());
            // A refusal must leave the running command's state alone. If it were reset to 0, or
            // replaced by the refused command's own code, the command in progress would lose its
            // hold on the backend.
            EXPECT_EQ(bestatus()->state, 7);
            const char *list = backend_errors_string_or_null();
            // The whole list is compared, so exactly one code may have been recorded: "[282]" for
            // the first row. A null list means that nothing was recorded and is treated as an
            // empty string.
            EXPECT_EQ(std::string(list ? list : ""), "[" + std::to_string(c.record) + "]");
            clear_backend_errors();
            bestatus()->state = 0;
        }
    });
}

// The steps here run in sequence on one connection and build on each other. State, recorded codes,
// engine behaviour and the position in the report list carry over, so a step that is moved or
// added has to restore what the next one relies on.
TEST_F(UiCommandsTest, AsynchronousSpecialCases) {
    with_client([&](sktest::BackendClient &app) {
        auto target = Value(app.receiver());
        // node_select:value:proxy: without a target answers the report receiver.
        bestatus()->state = 3;
        size_t from = app.reports.size();
        // The last argument is nil where a receiver would normally stand. The refusal must still
        // reach the client, with -6 as its status.
        ASSERT_TRUE(
            app.call("node_select:value:proxy:", {Value(bytes(8)), Value(int32_t(1)), Value()})
                .ok());
        auto got = wait_for(app, "node_select_complete:", from);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[0].as_i32(), -6);
        clear_backend_errors();

        // The busy preview answer, byte for byte: zeros but -6 at byte 8.
        from = app.reports.size();
        ASSERT_TRUE(
            app.call("recover_file_for_preview_async:proxy:", {Value(int64_t(4)), target}).ok());
        got = wait_for(app, "recover_for_preview_complete:", from);
        ASSERT_TRUE(got);
        sklink::Bytes golden(1040, 0);
        // -6 as a 32-bit number is 0xfffffffa; stored lowest byte first it is fa ff ff ff, here in
        // bytes 8 to 11. This comparison is on the bytes themselves, not on their description.
        golden[8] = 0xfa, golden[9] = golden[10] = golden[11] = 0xff;
        EXPECT_TRUE((*got)[0].as_bytes() == golden);
        clear_backend_errors();
        bestatus()->state = 0;

        // start_add_agfm_files:list:proxy: inside the call; busy: empty data, no code.
        fake_->take();
        // The engine is asked while the command is still being handled, and state 15 must already
        // be set by then. The four bytes it returns become the completion's data, with no
        // completion call from the engine.
        fake_->set(nullptr, [](ScanControl &ctl) {
            EXPECT_EQ(ctl.be_state(), 15);
            return Value(bytes(4, 9));
        });
        ASSERT_TRUE(app.call("start_add_agfm_files:list:proxy:",
                             {Value(int32_t(2)), Value(bytes(0)), target})
                        .ok());
        // The position still dates from the preview step. That is enough, since no completion with
        // this name has been received before.
        got = wait_for(app, "add_agfm_files_complete:", from);
        EXPECT_EQ(describe_args(*got), describe_args({Value(bytes(4, 9))}));
        EXPECT_EQ(bestatus()->state, 0);
        EXPECT_EQ(bestatus()->state, 3 - 3);
        from = app.reports.size();
        ASSERT_TRUE(app.call("start_add_agfm_files:list:proxy:",
                             {Value(int32_t(2)), Value(bytes(1028)), target})
                        .ok());
        got = wait_for(app, "add_agfm_files_complete:", from);
        EXPECT_EQ(describe_args(*got), describe_args({Value(bytes(4, 9))}));
        // Both calls have piled up since the last take(). The record is 1028 bytes wide, so an
        // empty list counts as zero records and 1028 bytes as one.
        EXPECT_EQ(fake_->take(),
                  (std::vector<std::string>{"add_agfm_files:list:(i32 2,rec1028x0)",
                                            "add_agfm_files:list:(i32 2,rec1028x1)"}));
        bestatus()->state = 4;
        from = app.reports.size();
        ASSERT_TRUE(app.call("start_add_agfm_files:list:proxy:",
                             {Value(int32_t(2)), Value(bytes(1028)), target})
                        .ok());
        got = wait_for(app, "add_agfm_files_complete:", from);
        EXPECT_EQ(describe_args(*got), describe_args({Value(bytes(0))}));
        // Unlike the refusals in the table, this one leaves no code behind: the list must be null,
        // not just hold other codes.
        EXPECT_EQ(backend_errors_string_or_null(), nullptr);
        bestatus()->state = 0;

        // A partial record: refused with the failure answer, the engine not asked.
        from = app.reports.size();
        // 12 bytes are one and a half 8-byte records. The answer is -15, distinct from the busy
        // -6, and the checks below make sure that the engine saw nothing and that no busy code
        // stays set.
        ASSERT_TRUE(app.call("recover_list:proxy:", {Value(bytes(12)), target}).ok());
        got = wait_for(app, "recover_complete:info:", from);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[0].as_i32(), -15);
        EXPECT_TRUE(fake_->take().empty());
        EXPECT_EQ(bestatus()->state, 0);

        // The recovery-drive builder is forwarded under busy code 16; a
        // completion without a message reaches the target as nil.
        std::atomic<int32_t> wayfold_state{-1};
        fake_->set(
            [&](ScanControl &ctl) {
                wayfold_state = ctl.be_state();
                // A null message arrives as nil here, whereas a null data buffer in
                // recover_complete arrives as empty bytes. The client therefore has to accept both
                // forms, depending on the completion.
                ctl.wayfold_complete(-1, nullptr);
            },
            nullptr);
        from = app.reports.size();
        sklink::Result r =
            app.call("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:",
                     {Value("a"), Value("b"), Value(true), Value(int32_t(4)), Value("u"), target});
        EXPECT_TRUE(r.ok());
        got = wait_for(app, "wayfold_complete:message:", from);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[0].as_i32(), -1);
        EXPECT_TRUE((*got)[1].is_nil());
        EXPECT_EQ(wayfold_state.load(), 16);
        EXPECT_EQ(fake_->take(),
                  std::vector<std::string>{"start_wayfold:appPath:formatPartition:version:wf3URL:"
                                           "(text 'a',text 'b',i32 1,i32 4,text 'u')"});
        EXPECT_EQ(bestatus()->state, 0);
        // Removes the closure that sends the recovery-drive completion, so that later steps do not
        // trigger it by accident.
        fake_->set(nullptr, nullptr);

        // No engine to take it, or a two-way command answered without its
        // completion: the command fails and the busy code is cleared.
        fake_->refuse = true;
        from = app.reports.size();
        // The engine's post() returns false, so no completion will ever come from it. The client
        // must still get one, with -1, and the state must return to 0; otherwise each later
        // command would be refused as busy.
        ASSERT_TRUE(app.call("start_clone:destination:proxy:",
                             {Value(int32_t(1)), Value(int32_t(2)), target})
                        .ok());
        got = wait_for(app, "clone_complete:", from);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[0].as_i32(), -1);
        EXPECT_EQ(bestatus()->state, 0);
        fake_->refuse = false;
        // The answer reports success but never calls tree_info_complete2, so the command has to
        // produce the completion itself. Its status is the second argument, after the data, hence
        // the index 1 below.
        fake_->set(nullptr, [](ScanControl &) { return Value(int32_t(0)); });
        from = app.reports.size();
        ASSERT_TRUE(
            app.call("tree_info:flags:proxy:", {Value(int64_t(1)), Value(int32_t(0)), target})
                .ok());
        got = wait_for(app, "tree_info_complete:status:", from);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[1].as_i32(), -1);
        EXPECT_EQ(bestatus()->state, 0);
        fake_->take();

        // A completion with no command waiting is dropped.
        from = app.reports.size();
        fake_->set([](ScanControl &ctl) { ctl.scan_complete(0, 1); }, nullptr);
        ASSERT_TRUE(
            app.call("start_scan:type:proxy:", {Value(int32_t(1)), Value(int32_t(3)), target})
                .ok());
        ASSERT_TRUE(wait_for(app, "scan_complete:n_keys:", from));
        // Posts a second completion after the first has ended the command. It goes through the
        // inbox so that it runs on the main thread, like the engine's own completions, and its
        // values 5 and 5 differ from the first one's 0 and 1.
        control_->engine().inbox().post([c = control_.get()] { c->scan_complete(5, 5); });
        // There is no event to wait for when nothing should arrive, so the client serves the link
        // for 200 ms with a condition that is never met and then counts the completions: one, from
        // the real command.
        app.serve_until([] { return false; }, 200ms);
        int n = 0;
        for (size_t i = from; i < app.reports.size(); i++)
            n += app.reports[i].selector == "scan_complete:n_keys:";
        EXPECT_EQ(n, 1);
    });
}

// One row of the synchronous table. There is no receiver and no completion; the answer is the
// call's return value, so a row compares what the engine returned with what the client sees.
struct SyncCase {
    const char *selector;
    sklink::Args args;
    Value engine_answer;  // what the engine answers
    const char *engine;   // what the engine receives ("" not asked)
    Value expect;         // what the client gets
};

TEST_F(UiCommandsTest, EverySynchronousCommand) {
    auto I = [](int32_t v) { return Value(v); };
    auto Q = [](int64_t v) { return Value(v); };
    auto S = [](const char *s) { return Value(s); };
    auto B = [](size_t n) { return Value(bytes(n, 2)); };
    // Nil is given as an engine answer to see what each command makes of it:
    // node_info_with_keyref: gives empty bytes, set_recovery_dir: gives 0, get_current_abl: gives
    // 16 zero bytes, and extended_attributes_for_keyref: passes nil on.
    const Value nil;
    // Rows with an empty engine text must be refused before the engine is asked, though an answer
    // may be supplied to show that it is not used. Lists are checked by record size: 15 bytes do
    // not divide by 8, nor 6 by 4, and 471 is one short of 472. Lengths of -1 or one above the
    // frame limit give empty data. Commands returning a status usually give -15, but
    // set_raid_info:data: gives -1. One row rewrites its request: enabling "Images/JPEG" sets the
    // property "Images/JPEG/enabled" to true.
    const std::vector<SyncCase> cases = {
        {"node_info_with_keyref:", {Q(7)}, B(384), "node_info:with_keyref:(i64 7)", B(384)},
        {"node_info_with_keyref:", {Q(8)}, nil, "node_info:with_keyref:(i64 8)", B(0)},
        {"node_info_list:", {B(16)}, B(768), "node_info_list:(rec8x2)", B(768)},
        {"node_info_list:", {B(15)}, B(768), "", B(0)},
        {"node_children_info:", {Q(-2)}, B(384), "node_children_info:(i64 -2)", B(384)},
        {"node_parent:parent:",
         {Q(5), nil},
         Value(sklink::Array{I(0), Q(-2)}),
         "node_parent:parent:(i64 5,value nil)",
         Value(sklink::Array{I(0), Q(-2)})},
        {"fork_start:fork:", {Q(5), I(1)}, Q(4096), "fork_start:fork:(i64 5,i32 1)", Q(4096)},
        {"file_data:offset:length:fork:",
         {Q(5), Q(0), I(100), I(0)},
         B(100),
         "file_data:offset:length:fork:(i64 5,i64 0,i32 100,i32 0)",
         B(100)},
        {"file_data:offset:length:fork:", {Q(5), Q(0), I(-1), I(0)}, B(100), "", B(0)},
        {"file_data:offset:length:fork:",
         {Q(5), Q(0), I(int32_t(sklink::kDefaultMaxFrame) + 1), I(0)},
         B(100),
         "",
         B(0)},
        {"file_extents:fork:", {Q(5), I(0)}, B(32), "file_extents:fork:(i64 5,i32 0)", B(32)},
        {"media_data:start:length:",
         {I(2), Q(512), I(512)},
         B(512),
         "media_data:start:length:(i32 2,i64 512,i32 512)",
         B(512)},
        {"media_data:start:length:", {I(2), Q(512), I(-512)}, B(512), "", B(0)},
        {"extended_attributes_for_keyref:",
         {Q(5)},
         nil,
         "extended_attributes_for_keyref:(i64 5)",
         nil},
        {"compressed_info_for_keyref:", {Q(5)}, B(16), "compressed_info_for_keyref:(i64 5)", B(16)},
        {"root_keyrefs", {}, B(16), "get_root_keyrefs:()", B(16)},
        {"tree_info_selected", {}, B(24), "tree_info_selected()", B(24)},
        {"scans_info", {}, B(672), "get_scans_info()", B(672)},
        {"scans_info_from_file:",
         {S("/home/u/a.scan")},
         B(672),
         "get_scans_info_from_file:(text '/home/u/a.scan')",
         B(672)},
        {"get_resume_info_for_scan:", {Q(3)}, B(8), "get_resume_info_for_scan:mb:(i64 3)", B(8)},
        {"delete_scan:", {Q(3)}, I(0), "delete_scan:(i64 3)", I(0)},
        {"delete_all_scans", {}, I(0), "delete_all_scans()", I(0)},
        {"is_scan_slot_available", {}, Value(true), "is_scan_slot_available()", Value(true)},
        {"get_scans_readiness", {}, B(8), "get_scans_readiness()", B(8)},
        {"get_media_choices_for_scan:show_all:",
         {Q(3), Value(true)},
         B(4),
         "get_media_choices_for_scan:options:(i64 3,i32 1)",
         B(4)},
        {"get_media_info:", {I(2)}, B(2536), "get_media_info:for_id:(i32 2)", B(2536)},
        {"get_archived_media_info_for_scan:",
         {Q(3)},
         nil,
         "get_archived_media_info:for_scan:(i64 3)",
         B(0)},
        {"set_media:for_scan:", {I(2), Q(3)}, I(0), "set_media:for_scan:(i32 2,i64 3)", I(0)},
        {"set_recovery_dir:", {S("/home/u/R")}, nil, "set_recovery_dir:(text '/home/u/R')", I(0)},
        {"reread_prefs", {}, nil, "reread_prefs()", nil},
        {"set_default_prefs:", {Value(true)}, nil, "set_default_prefs:(i32 1)", nil},
        {"get_fm_info:", {I(0)}, B(9), "get_fm_info:(i32 0)", B(9)},
        {"set_fm_property:to_value:test:",
         {S("Global/x"), I(4), I(1)},
         I(0),
         "set_fm_property:to_value:test:(text 'Global/x',value 4,i32 1)",
         I(0)},
        {"set_fm_enable:to_value:",
         {S("Images/JPEG"), Value(true)},
         I(0),
         "set_fm_property:to_value:test:(text 'Images/JPEG/enabled',value true,i32 0)",
         I(0)},
        {"get_fm_sources:", {I(0)}, B(8), "get_fm_sources:(i32 0)", B(8)},
        {"set_fm_source:enabled:", {I(1), I(0)}, I(0), "set_fm_source:enabled:(i32 1,i32 0)", I(0)},
        {"delete_sources_by_index:", {B(8)}, I(0), "delete_sources_by_index:count:(rec4x2)", I(0)},
        {"delete_sources_by_index:", {B(6)}, I(0), "", I(-15)},
        {"load_gfm_file:overwrite:",
         {S("/home/u/t.gfm"), I(1)},
         I(0),
         "load_gfm_file:overwrite:(value \"/home/u/t.gfm\",i32 1)",
         I(0)},
        {"set_force_all_types:", {I(1)}, nil, "set_force_all_types:(i32 1)", nil},
        {"get_fm_conflicts", {}, B(3), "get_fm_conflicts()", B(3)},
        {"enable_fm:enable:",
         {S("Images/JPEG"), I(0)},
         nil,
         "enable_fm:enable:(text 'Images/JPEG',i32 0)",
         nil},
        {"fms_auto_disabled:", {I(1)}, I(2), "fms_auto_disabled:(i32 1)", I(2)},
        {"new_agfm", {}, I(9), "new_agfm()", I(9)},
        {"set_agfm_info:info:", {I(9), B(472)}, I(0), "set_agfm_info:info:(i32 9,rec472x1)", I(0)},
        {"set_agfm_info:info:", {I(9), B(471)}, I(0), "", I(-15)},
        {"get_agfm_info:", {I(9)}, B(472), "get_agfm_info:(i32 9)", B(472)},
        {"get_agfm_edit:",
         {S("/home/u/s.bin")},
         B(5),
         "get_agfm_edit:(text '/home/u/s.bin')",
         B(5)},
        {"get_gfm_info_by_fmpath:",
         {S("Images/JPEG")},
         B(5),
         "get_gfm_info_by_fmpath:(text 'Images/JPEG')",
         B(5)},
        {"delete_agfm:", {I(9)}, I(0), "delete_agfm:(i32 9)", I(0)},
        {"save_agfm:", {I(9)}, I(0), "save_agfm:(i32 9)", I(0)},
        {"add_agfm_files:list:",
         {I(9), B(2056)},
         B(8),
         "add_agfm_files:list:(i32 9,rec1028x2)",
         B(8)},
        {"add_agfm_files:list:", {I(9), B(1000)}, B(8), "", B(0)},
        {"remove_agfm_files:list:",
         {I(9), B(8)},
         B(8),
         "remove_agfm_files:list:(i32 9,rec4x2)",
         B(8)},
        {"set_agfm_matching:value:",
         {I(9), I(2)},
         B(1),
         "set_agfm_matching:value:(i32 9,i32 2)",
         B(1)},
        {"enable_agfm:fms:",
         {I(9), Value(sklink::Array{S("a"), S("b")})},
         B(1),
         "enable_agfm:fms:(i32 9,value (\"a\", \"b\"))",
         B(1)},
        {"abl_info:", {Q(5)}, B(40), "abl_info:(i64 5)", B(40)},
        {"current_abl_set:", {Q(5)}, I(1), "current_abl_set:(i64 5)", I(1)},
        {"get_current_abl:", {Q(5)}, B(16), "get_current_abl:keyref:(i64 5)", B(16)},
        {"get_current_abl:", {Q(6)}, nil, "get_current_abl:keyref:(i64 6)", Value(bytes(16, 0))},
        {"set_abl_set:keyref:", {I(1), Q(5)}, nil, "set_abl_set:keyref:(i32 1,i64 5)", nil},
        {"set_abl:block_size:keyref:",
         {I(1), I(8), Q(5)},
         nil,
         "set_abl:block_size:keyref:(i32 1,i32 8,i64 5)",
         nil},
        {"set_abl:offset:keyref:",
         {I(1), Q(16), Q(5)},
         nil,
         "set_abl:offset:keyref:(i32 1,i64 16,i64 5)",
         nil},
        {"set_user_abl_block_size:offset:keyref:",
         {I(8), Q(16), Q(5)},
         nil,
         "set_user_abl_block_size:offset:keyref:(i32 8,i64 16,i64 5)",
         nil},
        {"add_raid_set:block_size:type:name:",
         {B(8), I(128), I(0), S("R")},
         I(1),
         "add_raid_set:block_size:type:name:list:(rec4x2,i32 128,i32 0,text 'R')",
         I(1)},
        {"set_raid_set:block_size:type:name:", {B(9), I(128), I(0), S("R")}, I(1), "", I(-15)},
        {"delete_raid_set_by_name:", {S("R")}, I(0), "delete_raid_set_by_name:(text 'R')", I(0)},
        {"get_raid_info:", {S("R")}, B(172), "get_raid_info:info:(text 'R')", B(172)},
        {"set_raid_info:data:",
         {S("R"), B(172)},
         I(0),
         "set_raid_info:data:(text 'R',rec172x1)",
         I(0)},
        {"set_raid_info:data:", {S("R"), B(171)}, I(0), "", I(-1)},
        {"set_workspace_location:",
         {S("/home/u/W")},
         I(0),
         "set_workspace_location:(value \"/home/u/W\")",
         I(0)},
        {"get_workspace_location", {}, S("/home/u/W"), "get_workspace_location()", S("/home/u/W")},
        {"set_home_dir:", {S("/home/u")}, I(0), "set_home_dir:(text '/home/u')", I(0)},
        {"make_file_listing:options:",
         {S("/home/u/l.txt"), I(0)},
         I(-1),
         "make_file_listing:options:(text '/home/u/l.txt',i32 0)",
         I(-1)},
        {"clone_target_list_for_source:flags:",
         {I(1), I(0)},
         B(8),
         "clone_target_list_for_source:flags:(i32 1,i32 0)",
         B(8)},
        {"isRecoveryDisk:", {S("sdz")}, Value(false), "isRecoveryDisk:(text 'sdz')", Value(false)},
        {"rename_volume:name:", {S("/home/u/not-a-disk"), S("X")}, nil, "", I(-1)},
        {"runTaskAtPath:withArguments:",
         {S("/usr/bin/true"), Value(sklink::Array{})},
         nil,
         "runTaskAtPath:withArguments:(text '/usr/bin/true',value ())",
         Value(sklink::Dict{{"status", I(-1)}})},
        // A program not in the backend's table is refused before the engine.
        {"runTaskAtPath:withArguments:",
         {S("/bin/x"), Value(sklink::Array{})},
         nil,
         "",
         Value(sklink::Dict{{"status", I(-1)}})},
    };
    // Puts one program in the backend's table so that its row reaches the engine. The last row
    // uses a path that is not added here, and both are expected to give status -1, so the recorded
    // engine call is what tells them apart.
    ASSERT_TRUE(task_allow_program("/usr/bin/true"));
    with_client([&](sktest::BackendClient &app) {
        for (const SyncCase &c : cases) {
            SCOPED_TRACE(c.selector + std::string(" ") + describe_args(c.args));
            fake_->take();
            fake_->set(nullptr, [v = c.engine_answer](ScanControl &) { return v; });
            sklink::Result r = app.call(c.selector, c.args);
            // A refused command is still a successful call on the link; the refusal lies in the
            // returned value. A call that is not ok here would therefore be a protocol failure,
            // not a bad argument.
            ASSERT_TRUE(r.ok()) << r.message;
            EXPECT_EQ(r.value.describe(), c.expect.describe());
            std::vector<std::string> want;
            // An empty engine text leaves the wanted list empty, so the comparison below then
            // requires that no call was made. Otherwise it requires exactly one call.
            if (*c.engine) want.push_back(c.engine);
            EXPECT_EQ(fake_->take(), want);
        }
    });
    // The program table is not part of the fixture, which does not reset it, so the entry is
    // removed here to keep it from later tests in the same process.
    task_clear_programs();
}

// Covers the synchronous commands that refuse to run beside another one. They have no completion,
// so the refusal is the return value itself, and its form depends on what the command normally
// returns.
TEST_F(UiCommandsTest, SynchronousCommandsWhileBusy) {
    struct Busy {
        const char *selector;
        sklink::Args args;
        const char *expect;  // the answer, described
        int32_t record;      // 0: nothing recorded
    };
    const Value nil;
    // Commands that return a status answer -6, those that return data answer empty bytes, and the
    // set_abl commands answer nil. A record of 0 marks refusals that leave no code, so for those
    // the client's answer is the single trace.
    const std::vector<Busy> cases = {
        {"node_select_all:", {Value(int32_t(1))}, "-6", 644},
        {"root_keyrefs", {}, "<0 bytes>", 566},
        {"scans_info", {}, "<0 bytes>", 580},
        {"scans_info_from_file:", {Value("/x")}, "<0 bytes>", 580},
        {"get_resume_info_for_scan:", {Value(int64_t(1))}, "<0 bytes>", 586},
        {"delete_scan:", {Value(int64_t(1))}, "-6", 581},
        {"get_fm_info:", {Value(int32_t(0))}, "<0 bytes>", 301},
        {"set_fm_property:to_value:test:",
         {Value("a/b"), Value(int32_t(1)), Value(int32_t(0))},
         "-6",
         302},
        {"set_fm_enable:to_value:", {Value("a"), Value(true)}, "-6", 302},
        {"rename_volume:name:", {Value("/dev/sdz1"), Value("X")}, "-6", 0},
        {"set_abl_set:keyref:", {Value(int32_t(1)), Value(int64_t(5))}, "nil", 0},
        {"set_abl:block_size:keyref:",
         {Value(int32_t(1)), Value(int32_t(8)), Value(int64_t(5))},
         "nil",
         0},
        {"set_abl:offset:keyref:",
         {Value(int32_t(1)), Value(int64_t(16)), Value(int64_t(5))},
         "nil",
         0},
    };
    with_client([&](sktest::BackendClient &app) {
        // The state is set once for the whole table and is never put back between rows, so a
        // command that cleared it would let the following ones through to the engine.
        bestatus()->state = 1;
        fake_->take();
        for (const Busy &c : cases) {
            SCOPED_TRACE(c.selector);
            sklink::Result r = app.call(c.selector, c.args);
            ASSERT_TRUE(r.ok()) << r.message;
            EXPECT_EQ(r.value.describe(), c.expect);
            const char *list = backend_errors_string_or_null();
            // Expects exactly one code, such as "[644]", or an empty list for record 0. The list
            // is cleared after each row so that codes do not add up.
            EXPECT_EQ(std::string(list ? list : ""),
                      c.record ? "[" + std::to_string(c.record) + "]" : "");
            clear_backend_errors();
        }
        // One check after the loop is enough, because the recorded calls add up: a single
        // forwarded command in the table would leave an entry here.
        EXPECT_TRUE(fake_->take().empty());
        // Commands without a busy rule reach the engine while one runs.
        fake_->set(nullptr, [](ScanControl &) { return Value(bytes(384)); });
        EXPECT_EQ(app.call("node_info_with_keyref:", {Value(int64_t(3))}).value.as_bytes().size(),
                  384u);
        EXPECT_EQ(fake_->take().size(), 1u);
        // The state is global, so it is put back to idle once the last busy check is done.
        bestatus()->state = 0;
    });
}

// These commands concern the backend's own log, so they must be answered without asking the
// engine. The final check confirms that it recorded no call.
TEST_F(UiCommandsTest, AnsweredByTheBackendItself) {
    with_client([&](sktest::BackendClient &app) {
        sklink::Result r = app.call("get_log_filename_immediate:", {Value(int32_t(0))});
        ASSERT_TRUE(r.ok());
        const char *name = log_get_filename(0);
        // log_get_filename may return null, and the client must then receive an empty string. Both
        // sides read the log in the same process, so the names can be compared directly.
        EXPECT_EQ(r.value.as_string(), name ? name : "");
        EXPECT_TRUE(app.call("belog:", {Value("hello from the application")}).ok());
        // A nil message must be accepted as well; the call has to succeed rather than fail on the
        // argument's type.
        EXPECT_TRUE(app.call("belog:", {Value()}).ok());
        EXPECT_TRUE(fake_->take().empty());
    });
}

}  // namespace
