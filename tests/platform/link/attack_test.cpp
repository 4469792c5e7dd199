// A process of the same user that does not know the token, or that stops
// reading, attacks a server: the server's memory stays flat, its real
// clients are served, and nothing spins.
#include "link_test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <fstream>

using namespace linktest;
using sklink::Bytes;
using sklink::Status;
namespace wire = sklink::wire;

namespace {

// Starts small echo servers and strains them through raw sockets, while an ordinary connection
// checks that echo: is still answered. Three tests put the server in a child process, where its
// memory, CPU time and limits are separate from the test's own; it ends on quit, and its exit code
// tells which step failed. The stalled-peer test uses a server thread instead, because it reads
// the server's log.
const wire::Limits kPlain{sklink::kDefaultMaxFrame, nullptr};

// Resident memory of a process in KiB.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // A line such as "VmRSS:   5120 kB" gives 5120: stol skips the blanks and stops before the
    // unit.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    // Reached when the process is gone or has no such line; callers must check for a positive
    // value.
    return -1;
}

// Writes total bytes of junk (repeated) without blocking; false once the peer
// has closed.
bool push(int fd, const std::vector<uint8_t> &junk, size_t total) {
    // Also returns true when the five seconds run out first, so true does not prove that
    // everything was sent. junk must not be empty, as its size is the divisor below.
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sent < total && std::chrono::steady_clock::now() < deadline) {
        const size_t at = sent % junk.size();  // junk repeats until total
        // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the
        // test program. With 1 MiB of junk and 1.5 MiB sent, this offers the last half of the
        // junk, then starts over.
        const ssize_t n = ::send(fd, junk.data() + at, std::min(junk.size() - at, total - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += size_t(n);
        else if (n < 0 && errno == EAGAIN)
            std::this_thread::sleep_for(1ms);
        else
            return false;
    }
    return true;
}

bool echoes(const std::shared_ptr<sklink::Connection> &conn, const char *text) {
    sklink::Result r = conn->root_proxy()->call("echo:", {text}, 5s);
    return r.ok() && r.value == Value(text);
}

}  // namespace

TEST(LinkAttacks, HellosWithoutTheTokenCostTheServerNothing) {
    TempRegistry reg;
    sklink::Options options;
    options.token = sklink::make_token();
    options.hello_timeout = 3000ms;
    const std::string dir = reg.dir;
    const pid_t server = spawn([dir, options] { return serve_toy(dir, "toy", options); });
    sklink::Options client;
    client.token = options.token;
    std::string why;
    auto conn = sklink::Connection::connect("toy", kTestRetry, client, &why, reg.registry());
    ASSERT_TRUE(conn) << why;
    // One call is served before the first measurement, so memory taken on first use is already in
    // the baseline.
    ASSERT_TRUE(echoes(conn, "warm"));
    const std::string path = reg.dir + "/toy";
    const long before = rss_kib(server);
    ASSERT_GT(before, 0);

    {
        SCOPED_TRACE("hellos claiming 400 MiB, each followed by 32 MiB");
        const std::vector<uint8_t> junk(1u << 20, 0x41);
        std::vector<std::unique_ptr<RawClient>> raws;
        for (int i = 0; i < 6; ++i) {
            raws.push_back(std::make_unique<RawClient>(path));
            ASSERT_GE(raws.back()->fd, 0);
            // The length is little-endian: 0x19000000 is 25 times 16 MiB, the 400 MiB named above.
            const uint8_t header[] = {0x00, 0x00, 0x00, 0x19, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            raws.back()->write(header, sizeof header);
        }
        for (auto &raw : raws) {
            // The result is ignored, since being cut off in the middle is the expected outcome.
            push(raw->fd, junk, 32u << 20);
            EXPECT_TRUE(raw->closed_by_peer(5s));
        }
        EXPECT_TRUE(echoes(conn, "after the oversize hellos"));
        const long after = rss_kib(server);
        // Up to 192 MiB is offered over the six connections, so keeping even one connection's 32
        // MiB would exceed the 16 MiB allowed here.
        EXPECT_LT(after - before, 16 * 1024) << "KiB before " << before << ", after " << after;
    }
    {
        SCOPED_TRACE("a hello that never ends is closed at its deadline");
        RawClient raw(path);
        const auto start = std::chrono::steady_clock::now();
        // Claims 64 bytes and sends only two after the length. The size is passed explicitly
        // because the literal contains zero bytes.
        raw.write("\x40\x00\x00\x00\x05\x00", 6);
        EXPECT_TRUE(echoes(conn, "during the slow hello"));
        EXPECT_TRUE(raw.closed_by_peer(15s));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);  // not before the deadline
    }
    {
        SCOPED_TRACE("thirty connections that say nothing");
        std::vector<std::unique_ptr<RawClient>> raws;
        for (int i = 0; i < 30; ++i) raws.push_back(std::make_unique<RawClient>(path));
        // A newcomer is accepted after all of them and makes the oldest give way.
        auto fresh = sklink::Connection::connect("toy", kTestRetry, client, &why, reg.registry());
        ASSERT_TRUE(fresh) << why;
        EXPECT_TRUE(echoes(fresh, "past the idle ones"));
        // The newcomer needs one place itself, so one less than the limit is left for the idle
        // ones. With a limit of 8, for example, 7 would stay and the 23 oldest would go.
        const size_t gave_way = 30 - (sklink::kMaxUnacceptedPerUid - 1);
        for (size_t i = 0; i < gave_way; ++i) EXPECT_TRUE(raws[i]->closed_by_peer(3s)) << i;
        for (size_t i = gave_way; i < raws.size(); ++i) {
            // A zero timeout only looks: a closed connection would be reported at once, and 0
            // means that it is still open and silent.
            pollfd p{raws[i]->fd, POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 0), 0) << i << " was closed before its deadline";
        }
    }
    conn->root_proxy()->send("quit");
    conn->close();
    EXPECT_EQ(reap(server), 0);
}

TEST(LinkAttacks, AFullDescriptorTableDoesNotSpin) {
    TempRegistry reg;
    const std::string dir = reg.dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = spawn([dir, &ready] {
        ::close(ready[0]);
        size_t lines = 0;
        sklink::set_log_sink([&](std::string_view) { ++lines; });
        Toy toy;
        auto s = sklink::Server::register_name("toy", toy.servant, tokenless(), nullptr,
                                               sklink::Registry(dir));
        if (!s) return 3;
        rlimit lim{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 4;
        std::vector<int> filler;
        // Fills the table until dup fails. The server then cannot get a descriptor for a new
        // connection, while its listening socket stays ready, which is what could make a loop
        // spin.
        for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
        if (errno != EMFILE) return 5;
        // Sent only once the table is full, so the client cannot connect earlier and be accepted
        // normally.
        const char go = 1;
        if (::write(ready[1], &go, 1) != 1) return 6;
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        // The condition is never true, so this runs for the full 1500 ms; the CPU limit below is a
        // tenth of that.
        s->run_until([] { return false; }, 1500ms);
        getrusage(RUSAGE_SELF, &r1);
        // User and system time together in milliseconds: 1 s of user time and 250,000 µs of system
        // time give 1250.
        const auto cpu_ms = [](const rusage &u) {
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
                   (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
        };
        if (cpu_ms(r1) - cpu_ms(r0) > 150) return 7;  // spinning takes all of a core it gets
        if (lines > 40) return 8;                     // repeated lines are limited
        for (int fd : filler) ::close(fd);
        // With descriptors back, the waiting client is served.
        s->run_until([&] { return toy.quit; }, 10s);
        return toy.quit ? 0 : 9;
    });
    ::close(ready[1]);
    char go = 0;
    // The parent has closed its writing end, so if the child exits early this reads 0 bytes and
    // fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    RawClient raw(reg.dir + "/toy");
    ASSERT_GE(raw.fd, 0);
    NoRefs refs;
    wire::Buffer b;
    wire::encode_hello(b, kPlain, "");
    // The hello and the call are written without waiting for an answer; they stay in the socket
    // until the server has descriptors again.
    raw.write(b);
    std::string why;
    wire::encode_call(b, kPlain, true, 1, 0, "quit", {}, refs, &why);
    raw.write(b);
    EXPECT_EQ(reap(server, 30s), 0) << "7: it spun; 8: it flooded its log";
}

TEST(LinkAttacks, APeerThatStopsReadingDelaysNoOneElse) {
    LogCapture log;
    TempRegistry reg;
    sklink::Options options = tokenless();
    // The log line awaited below contains this number, so the two must change together.
    options.send_timeout = 2000ms;
    ToyThread toy(reg.dir, "toy", options);
    ASSERT_TRUE(toy.registered);

    // Several 4 MB echoes whose replies are never read.
    RawClient stalled(reg.dir + "/toy");
    ASSERT_GE(stalled.fd, 0);
    NoRefs refs;
    wire::Buffer b;
    wire::encode_hello(b, kPlain, "");
    std::vector<uint8_t> calls(b.data(), b.data() + b.size());
    const Bytes four_mb(4u << 20, 0x33);
    std::string why;
    for (uint32_t seq = 1; seq <= 4; ++seq) {
        ASSERT_TRUE(wire::encode_call(b, kPlain, false, seq, 0, "echo:", {four_mb}, refs, &why))
            << why;
        calls.insert(calls.end(), b.data(), b.data() + b.size());
    }
    // Pushing can take up to five seconds against a server that is slow to read, so it runs beside
    // the pings.
    std::thread writer([&] { push(stalled.fd, calls, calls.size()); });

    std::shared_ptr<sklink::Connection> conn =
        sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
    ASSERT_TRUE(conn) << why;
    auto slowest = 0ms;
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sklink::Result r = conn->root_proxy()->call("echo:", {int32_t(i)}, 10s);
        ASSERT_TRUE(r.ok()) << r.message;
        // Rounded up, so that a part of a millisecond is not lost.
        slowest = std::max(slowest, std::chrono::ceil<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
        std::this_thread::sleep_for(10ms);
    }
    // A few milliseconds on a quiet machine; the margin is for a loaded one.
    // A server waiting on the stalled peer would hold a ping for seconds.
    EXPECT_LT(slowest, 400ms);

    EXPECT_TRUE(eventually([&] { return log.has("the peer took no output for 2000 ms"); }, 15s))
        << log.all();
    EXPECT_TRUE(echoes(conn, "still served"));
    // calls and stalled are used by this thread, and destroying a thread that was not joined would
    // end the program.
    writer.join();
    conn->close();
}

TEST(LinkAttacks, RunningOutOfMemoryForAFrameEndsOnlyThatConnection) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#endif
#endif
    TempRegistry reg;
    const std::string dir = reg.dir;
    const pid_t server = spawn([dir] {
        Toy toy;
        auto s = sklink::Server::register_name("toy", toy.servant, tokenless(), nullptr,
                                               sklink::Registry(dir));
        if (!s) return 3;
        // Room for the server's work, not for a 120 MB frame.
        rlimit lim{};
        std::ifstream in("/proc/self/status");
        std::string line;
        long vm_kib = 0;
        while (std::getline(in, line))
            if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stol(line.substr(7));
        // VmSize is in KiB and the limit in bytes. A server of 100,000 KiB may grow to 149,152
        // KiB, which leaves no room for the frame of 120 MiB.
        lim.rlim_cur = lim.rlim_max = rlim_t(vm_kib + 48 * 1024) * 1024;
        if (setrlimit(RLIMIT_AS, &lim) != 0) return 4;
        s->run_until([&] { return toy.quit; }, 20s);
        return toy.quit ? 0 : 5;
    });
    std::string why;
    auto big = sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
    ASSERT_TRUE(big) << why;
    sklink::Result r = big->root_proxy()->call("echo:", {Bytes(120u << 20, 0x77)}, 20s);
    // The caller sees its link end, not an error reply; the new connection below shows that the
    // process itself survived.
    EXPECT_EQ(r.status, Status::died) << r.message;

    auto next = sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
    ASSERT_TRUE(next) << why;
    EXPECT_TRUE(echoes(next, "the server lives"));
    next->root_proxy()->send("quit");
    next->close();
    EXPECT_EQ(reap(server, 20s), 0);
}
