// The link served from a Qt event loop: a Qt server with a plain client in a
// child, a Qt client of a child server, death seen as an event.
#include "tests/platform/link/link_test_support.h"

#ifndef SKARVEL_NO_QT

#include "platform/link/qt/qt_link.h"

#include <QCoreApplication>
#include <QEventLoop>

using namespace linktest;
using sklink::Event;
namespace wire = sklink::wire;

namespace {

// The statics are built on the first call and last until the process ends. QCoreApplication keeps
// a reference to argc and uses argv, so neither may be a plain local.
QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "qt_link_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Runs the event loop until pred holds.
bool spin_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 5s) {
    // The condition is tested before the clock, so one that already holds gives true even when the
    // deadline has passed. The 20 ms limit on each round brings both checks back while events keep
    // coming.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The "poked:" handler holds this, and a copy would share the servant, so calls on a copy's
// servant would still fill the first object's got. Keep a Poked in place for as long as calls can
// reach it.
struct Poked {
    std::shared_ptr<sklink::Servant> servant = std::make_shared<sklink::Servant>(toy_client_protocol());
    std::vector<int32_t> got;
    Poked() {
        // An argument of 1 gives 101, so the answer cannot be mistaken for the argument handed
        // back.
        servant->on("answer:", [](sklink::Invocation &c) { return Value(c.arg(0).as_i32() + 100); });
        servant->on("poked:", [this](sklink::Invocation &c) {
            got.push_back(c.arg(0).as_i32());
            return Value();
        });
    }
};

}  // namespace

// The parent has to keep its event loop turning for the blocking child to get any reply. Each
// failing step in the child returns its own code, 2 to 5, which reap() then shows in the parent.
TEST(LinkQt, AQtServerServesAPlainClientAndCallsItBack) {
    TempRegistry reg;
    const std::string dir = reg.dir;
    // The child is a plain blocking client: calls, a call back during its
    // call, a oneway call back between calls.
    const pid_t child = spawn([dir] {
        // The name is registered after the child is started, so the first attempts may find
        // nothing; the retry setting covers that gap.
        auto conn = sklink::Connection::connect("toy", kTestRetry, {}, nullptr, sklink::Registry(dir));
        if (!conn) return 2;
        auto root = conn->root_proxy();
        Poked me;
        if (root->call("echo:", {"via Qt"}).value != Value("via Qt")) return 3;
        // The child is blocked in this call while the server calls "answer:" on me.servant, so the
        // waiting call has to serve it.
        if (root->call("call_back:with:", {me.servant, int32_t(1)}).value != Value(int32_t(102))) return 4;
        root->send("keep:", {me.servant});
        root->send("poke:", {int32_t(6)});
        // No call is waiting now, so run_until is what takes in the "poked:" call. got[0] is read
        // only once run_until has returned true, when got is not empty.
        if (!conn->run_until([&] { return !me.got.empty(); }, 5s) || me.got[0] != 6) return 5;
        root->send("quit");
        return 0;
    });

    app();
    Toy toy;
    std::string why;
    auto server = sklink::Server::register_name("toy", toy.servant, tokenless(), &why, reg.registry());
    ASSERT_TRUE(server) << why;
    std::vector<Event> events;
    // The observer is added before the loop first runs, so the connected event is not missed.
    server->add_observer([&](sklink::Connection &, Event e, const std::string &) { events.push_back(e); });
    auto *link = new sklink::QtLink(server, &app());

    EXPECT_TRUE(spin_until([&] { return toy.quit; }));
    // The quit message arrives before the child's end does, so the death needs a wait of its own.
    EXPECT_TRUE(spin_until([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<Event>{Event::connected, Event::died}));
    EXPECT_EQ(reap(child), 0);
    // The server is still open here: the count falls to zero with the last peer, not with the
    // server.
    EXPECT_EQ(link->watched(), 0u);
    server->close();
    // app() lives on into later tests, so the link is deleted here and does not outlast the local
    // toy and events.
    delete link;
}

// The stalled and the silent peer sit in one child and a well-behaved client in another. The pings
// show that the loop stays free, and the log shows that each bad peer met its own time limit.
TEST(LinkQt, AQtServerWaitsOnNoPeerThatStopsReadingOrSaysNothing) {
    TempRegistry reg;
    const std::string dir = reg.dir;
    LogCapture log;
    app();
    Toy toy;
    sklink::Options options = tokenless();
    // The log lines looked for below contain 1500 ms and 1000 ms, so change these limits and those
    // texts together.
    options.send_timeout = 1500ms;
    options.hello_timeout = 1000ms;
    std::string why;
    auto server = sklink::Server::register_name("toy", toy.servant, options, &why, reg.registry());
    ASSERT_TRUE(server) << why;
    auto *link = new sklink::QtLink(server, &app());

    // One child sends 4 MB echoes and never reads the replies; another
    // connects and says nothing.
    const std::string path = server->path();
    const pid_t stalled = spawn([path] {
        // silent stays open without a byte written, so its hello never comes.
        RawClient raw(path), silent(path);
        NoRefs refs;
        const wire::Limits lim{sklink::kDefaultMaxFrame, nullptr};
        wire::Buffer b;
        wire::encode_hello(b, lim, "");
        raw.write(b);
        const sklink::Bytes four_mb(4u << 20, 0x44);
        for (uint32_t seq = 1; seq <= 3; ++seq) {
            wire::encode_call(b, lim, false, seq, 0, "echo:", {four_mb}, refs, nullptr);
            size_t sent = 0;
            // The server may stop reading while its own output is stuck, so each frame gets at
            // most 3 s, or about 9 s for the three, and a partly sent frame is given up.
            const auto deadline = std::chrono::steady_clock::now() + 3s;
            while (sent < b.size() && std::chrono::steady_clock::now() < deadline) {
                // MSG_DONTWAIT keeps the child from hanging on a full socket. With MSG_NOSIGNAL a
                // connection closed by the server gives an error instead of a SIGPIPE that would
                // end the child before its final check.
                const ssize_t n = ::send(raw.fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent += size_t(n);
                else std::this_thread::sleep_for(2ms);
            }
        }
        return raw.closed_by_peer(20s) && silent.closed_by_peer(20s) ? 0 : 2;
    });
    const pid_t pinger = spawn([dir] {
        auto conn = sklink::Connection::connect("toy", kTestRetry, {}, nullptr, sklink::Registry(dir));
        if (!conn) return 2;
        auto slowest = 0ms;
        for (int i = 0; i < 40; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // The 10 s limit is far above the 400 ms allowed below, so a ping held up for a few
            // seconds ends in code 4 and not in code 3.
            if (!conn->root_proxy()->call("echo:", {int32_t(i)}, 10s).ok()) return 3;
            // Rounding up keeps the limit strict: 399.2 ms counts as 400 and fails the test for
            // less than 400.
            slowest = std::max(slowest, std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
            std::this_thread::sleep_for(20ms);
        }
        conn->root_proxy()->send("quit");
        return slowest < 400ms ? 0 : 4;  // a server waiting on the stalled peer holds pings for seconds
    });
    // A pinger that stops early with code 2 or 3 sends no quit, and this wait then runs its full
    // 30 s.
    EXPECT_TRUE(spin_until([&] { return toy.quit; }, 30s));
    EXPECT_EQ(reap(pinger), 0) << "4: pings were held up";
    // The pauses between 40 pings come to about 800 ms, less than either limit, so the loop may
    // have to run on before the two messages appear.
    EXPECT_TRUE(spin_until([&] { return log.has("the peer took no output for 1500 ms"); }, 15s)) << log.all();
    EXPECT_TRUE(spin_until([&] { return log.has("no valid hello within 1000 ms"); }, 15s)) << log.all();
    EXPECT_EQ(reap(stalled, 20s), 0);
    server->close();
    delete link;
}

// A bare socket at the registry path "fake" stands in for a server. The child goes through the
// exchange by hand: hello, reply, call, then reply and call back together.
TEST(LinkQt, FramesThatCameWithAReplyAreServedByTheEventLoop) {
    TempRegistry reg;
    const std::string dir = reg.dir;
    const std::string path = dir + "/fake";
    // A hand-made server that writes the reply to a call and a oneway call
    // back in one piece, so that the call back is already buffered when the
    // call returns and no more bytes arrive to wake the loop.
    const pid_t child = spawn([path] {
        const int ls = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A path too long for sun_path would be cut without an error, and the client would then
        // look for a different name.
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(ls, 1) != 0) return 2;
        const int fd = accept(ls, nullptr, nullptr);
        // This codec refuses to write objects, so the frames encoded here must carry plain values
        // only. An object that is read comes out as null.
        struct Refs : wire::RefCodec {
            bool put(const std::shared_ptr<sklink::Object> &, uint8_t *, uint32_t *, std::string *) override {
                return false;
            }
            std::shared_ptr<sklink::Object> get(uint8_t, uint32_t) override { return nullptr; }
        } refs;
        const wire::Limits lim{1u << 20, nullptr};
        // A frame starts with four bytes that give the length of the rest, and decode takes both
        // parts. For n = 20 the buffer grows to 24 bytes and the body is read in at offset 4.
        auto read_frame = [&](wire::Frame &f) {
            std::vector<uint8_t> b(4);
            if (recv(fd, b.data(), 4, MSG_WAITALL) != 4) return false;
            uint32_t n;
            std::memcpy(&n, b.data(), 4);
            b.resize(4 + n);
            if (recv(fd, b.data() + 4, n, MSG_WAITALL) != ssize_t(n)) return false;
            return wire::decode(b, lim, f, refs, nullptr) == wire::Decoded::ok;
        };
        wire::Frame hello, call;
        wire::Buffer out, more;
        if (!read_frame(hello) || hello.kind != wire::FrameKind::hello) return 3;
        // The reply to the hello carries sequence number 0; the later one repeats call.seq so that
        // the client can match it to its call.
        wire::encode_reply(out, lim, 0, Value(), refs, nullptr);
        send(fd, out.data(), out.size(), 0);
        if (!read_frame(call) || call.selector != "echo:") return 4;  // it carries the client's object 1
        wire::encode_reply(out, lim, call.seq, Value("done"), refs, nullptr);
        // The true makes the call oneway, and the second 1 names the client's object as its
        // target.
        wire::encode_call(more, lim, true, 1, 1, "poked:", {int32_t(5)}, refs, nullptr);
        out.append(more.data(), more.size());
        send(fd, out.data(), out.size(), 0);
        char c;
        // Leaving earlier would close the socket, and the client could see a death while it still
        // waits for the call back.
        recv(fd, &c, 1, 0);  // until the client is done
        return 0;
    });

    app();
    std::string why;
    auto conn = sklink::Connection::connect("fake", kTestRetry, {}, &why, reg.registry());
    ASSERT_TRUE(conn) << why;
    sklink::QtLink link(conn);
    Poked me;
    sklink::Result r = conn->root_proxy()->call("echo:", {me.servant});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value("done"));
    EXPECT_TRUE(me.got.empty());  // not served inside the call: it came after the reply
    EXPECT_TRUE(spin_until([&] { return !me.got.empty(); }, 2s));
    EXPECT_EQ(me.got, std::vector<int32_t>{5});
    conn->close();
    EXPECT_EQ(reap(child), 0);
}

// The observer is added after the connection is made, so the list expected at the end holds the
// death alone, without a connected event.
TEST(LinkQt, AQtClientSeesTheServersDeathAtOnce) {
    TempRegistry reg;
    const std::string dir = reg.dir;
    const pid_t server = spawn([dir] { return serve_toy(dir, "toy"); });
    app();
    std::string why;
    auto conn = sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
    ASSERT_TRUE(conn) << why;
    std::vector<Event> events;
    conn->add_observer([&](sklink::Connection &, Event e, const std::string &) { events.push_back(e); });
    sklink::QtLink link(conn);
    Poked me;
    conn->root_proxy()->send("keep:", {me.servant});
    conn->root_proxy()->send("poke:", {int32_t(1)});
    // A call back that arrives proves that the link serves this connection before the server is
    // killed.
    EXPECT_TRUE(spin_until([&] { return !me.got.empty(); }));

    // SIGKILL leaves the server no chance to say goodbye, so the client has to learn of the end
    // from the socket.
    kill(server, SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(spin_until([&] { return !events.empty(); }));
    // spin_until would accept up to 5 s; this is the check that catches a death noticed late.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(events, std::vector<Event>{Event::died});
    EXPECT_EQ(link.watched(), 0u);
    // reap() reports an end by signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(reap(server), 128 + SIGKILL);
}

#else
// In a build without Qt this is the one test left here, so the run reports a skip.
TEST(LinkQt, NeedsQt) { GTEST_SKIP() << "built without Qt 6"; }
#endif
