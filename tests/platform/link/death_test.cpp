// The end of a peer and a peer that stops answering.
#include "link_test_support.h"

using namespace linktest;
using sklink::Event;
using sklink::Status;

namespace {

// Records what the connection reports. The observer captures this, so the object must stay in
// place for as long as events can arrive.
struct Events {
    std::vector<Event> seen;
    std::vector<pid_t> pids;
    sklink::Observer observer() {
        return [this](sklink::Connection &c, Event e, const std::string &) {
            seen.push_back(e);
            pids.push_back(c.peer_pid());
        };
    }
};

}  // namespace

TEST(LinkDeath, KillingTheServerIsReportedAtOnce) {
    for (const bool during_call : {false, true}) {
        SCOPED_TRACE(during_call ? "during a two-way call" : "while idle");
        LogCapture log;
        TempRegistry reg;
        ToyChild toy;
        ASSERT_TRUE(toy.start(reg)) << toy.why;
        const pid_t server = toy.pid;
        auto conn = toy.conn;
        auto root = toy.root;
        Events events;
        conn->add_observer(events.observer());
        ASSERT_TRUE(root->call("echo:", {int32_t(1)}).ok());

        const auto start = std::chrono::steady_clock::now();
        if (during_call) {
            // The two-way call blocks this thread, so a second child sends the signal; the 100 ms
            // delay lets the call get under way first.
            const pid_t killer = spawn([server] {
                usleep(100 * 1000);
                return kill(server, SIGKILL);
            });
            // The handler sleeps 8 s, far beyond the 2 s limit below, so returning in time means
            // the death ended the wait and not a reply.
            sklink::Result r = root->call("sleep:", {int32_t(8000)});
            EXPECT_EQ(r.status, Status::died) << r.message;
            EXPECT_EQ(reap(killer), 0);
        } else {
            kill(server, SIGKILL);
            // With no call waiting, the connection has to be run for the peer's end to be noticed.
            EXPECT_TRUE(conn->run_until([&] { return !conn->is_open(); }, 5s));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, during_call ? 2s : 1s);
        EXPECT_EQ(events.seen, std::vector<Event>{Event::died});
        EXPECT_NE(conn->close_reason().find("peer closed the connection"), std::string::npos) << conn->close_reason();
        EXPECT_TRUE(log.has("connection with pid " + std::to_string(server) + " ended"));
        EXPECT_EQ(root->call("echo:", {int32_t(2)}).status, Status::died);
        // reap adds 128 to the signal number, which tells a killed child from one that exited by
        // itself.
        EXPECT_EQ(reap(server), 128 + SIGKILL);
    }
}

TEST(LinkDeath, AServerThatStopsAnsweringMakesTwoWayCallsTimeOut) {
    LogCapture log;
    TempRegistry reg;
    ToyChild toy;
    ASSERT_TRUE(toy.start(reg)) << toy.why;
    const pid_t server = toy.pid;
    auto root = toy.root;
    Events events;
    toy.conn->add_observer(events.observer());

    // A stopped process keeps its socket open, so no end of connection is seen and the time-out
    // has to end the call.
    kill(server, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    sklink::Result r = root->call("echo:", {int32_t(1)}, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, Status::timed_out);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(events.seen, std::vector<Event>{Event::timed_out});
    EXPECT_TRUE(log.has("echo: to pid " + std::to_string(server) + " timed out after 300 ms")) << log.all();

    // Once it answers again, the late reply is dropped and the link goes on.
    kill(server, SIGCONT);
    // The first echo still reaches the server once it resumes, so its reply of 1 comes ahead of
    // this one. Getting 2 shows that replies are matched to their own calls.
    r = root->call("echo:", {int32_t(2)});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value(int32_t(2)));
    EXPECT_TRUE(log.has("no longer waited for")) << log.all();
    EXPECT_TRUE(toy.conn->is_open());
    root.reset();
    // serve_toy exits with 0 when quit arrived and with 4 when its 20 s ran out first, so this
    // also proves the link still carries calls.
    EXPECT_EQ(toy.finish(), 0);
}

TEST(LinkDeath, AClientsDeathIsReportedToTheServer) {
    LogCapture log;
    TempRegistry reg;
    Toy toy;
    std::string why;
    auto server = sklink::Server::register_name("toy", toy.servant, tokenless(), &why, reg.registry());
    ASSERT_TRUE(server) << why;
    Events events;
    server->add_observer(events.observer());

    const std::string dir = reg.dir;
    const pid_t client = spawn([dir] {
        auto conn = sklink::Connection::connect("toy", kTestRetry, {}, nullptr, sklink::Registry(dir));
        // The finished echo proves the link was up before the client dies; exit code 2 would mean
        // it never got that far.
        if (!conn || !conn->root_proxy()->call("echo:", {int32_t(1)}).ok()) return 2;
        // SIGKILL runs no destructors, so the server sees the socket close without any goodbye
        // from the client.
        kill(getpid(), SIGKILL);
        return 3;
    });
    // The client's echo is answered inside this loop, which must therefore run before the client
    // can reach its kill.
    EXPECT_TRUE(server->run_until([&] { return events.seen.size() == 2; }, 5s)) << log.all();
    EXPECT_EQ(events.seen, (std::vector<Event>{Event::connected, Event::died}));
    EXPECT_EQ(events.pids, (std::vector<pid_t>{client, client}));
    EXPECT_TRUE(server->connections().empty());
    EXPECT_EQ(reap(client), 128 + SIGKILL);
}
