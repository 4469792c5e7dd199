// The link's speed between two processes beside a plain Unix-socket
// ping-pong of the same sizes in the same run: round trips per second for
// small two-way calls, MB/s for 1 MB byte values echoed and sent oneway, and
// the link's share of the plain socket's rate. Page faults per MiB moved tell
// whether buffers are reused.
//   bench_link_roundtrip [small calls] [1 MB values]
#include "platform/link/connection.h"
#include "platform/link/server.h"
#include "platform/link/wire.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sklink;
using Clock = std::chrono::steady_clock;

namespace {

const Protocol kBench("Bench", {
                                   {"echo:", "*"},
                                   {"take:", "y", Kind::oneway},
                                   {"taken", ""},
                                   {"quit", "", Kind::oneway},
                               });

int serve(const std::string &dir) {
    auto servant = std::make_shared<Servant>(kBench);
    int64_t taken = 0;
    bool quit = false;
    servant->on("echo:", [](Invocation &c) { return c.take(0); });
    servant->on("take:", [&](Invocation &c) {
        taken += int64_t(c.arg(0).as_bytes().size());
        return Value();
    });
    servant->on("taken", [&](Invocation &) { return Value(taken); });
    servant->on("quit", [&](Invocation &) {
        quit = true;
        return Value();
    });
    Options options;
    options.without_token = true;
    auto server = Server::register_name("bench", servant, options, nullptr, Registry(dir));
    if (!server) return 3;
    server->run_until([&] { return quit; }, std::chrono::minutes(10));
    return 0;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        const ssize_t k = ::write(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool read_all(int fd, uint8_t *p, size_t n) {
    while (n) {
        const ssize_t k = ::read(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// The plain socket: the child echoes `count` messages of `size` bytes, or
// (oneway) reads them all and answers one byte.
struct Plain {
    size_t ask, answer;
    long count;
    bool oneway;
};

double plain_rate(const Plain &p) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) {
        ::close(sv[0]);
        std::vector<uint8_t> buf(std::max(p.ask, p.answer));
        for (long i = 0; i < p.count; ++i) {
            if (!read_all(sv[1], buf.data(), p.ask)) _exit(1);
            if (!p.oneway && !write_all(sv[1], buf.data(), p.answer)) _exit(1);
        }
        if (p.oneway && !write_all(sv[1], buf.data(), 1)) _exit(1);
        _exit(0);
    }
    ::close(sv[1]);
    std::vector<uint8_t> buf(std::max(p.ask, p.answer), 0x5a);
    const auto t = Clock::now();
    bool ok = true;
    for (long i = 0; ok && i < p.count; ++i) {
        ok = write_all(sv[0], buf.data(), p.ask);
        if (!p.oneway) ok = ok && read_all(sv[0], buf.data(), p.answer);
    }
    if (p.oneway) ok = ok && read_all(sv[0], buf.data(), 1);
    const double s = seconds_since(t);
    ::close(sv[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return ok ? double(p.count) / s : 0;
}

// The sizes of the link's frames for a call and its reply.
struct NoRefs : wire::RefCodec {
    bool put(const std::shared_ptr<Object> &, uint8_t *, uint32_t *, std::string *) override { return false; }
    std::shared_ptr<Object> get(uint8_t, uint32_t) override { return nullptr; }
};
size_t call_size(const char *selector, const Value &arg) {
    wire::Buffer b;
    NoRefs refs;
    const wire::Limits lim{kDefaultMaxFrame, nullptr};
    wire::encode_call(b, lim, false, 1, 0, selector, {arg}, refs, nullptr);
    return b.size();
}
size_t reply_size(const Value &v) {
    wire::Buffer b;
    NoRefs refs;
    const wire::Limits lim{kDefaultMaxFrame, nullptr};
    wire::encode_reply(b, lim, 1, v, refs, nullptr);
    return b.size();
}

}  // namespace

int main(int argc, char **argv) {
    const long small = argc > 1 ? atol(argv[1]) : 200000;
    const long big = argc > 2 ? atol(argv[2]) : 500;
    char tmpl[] = "/tmp/sklb-XXXXXX";
    if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
    const std::string dir = tmpl;

    const pid_t child = fork();
    if (child == 0) _exit(serve(dir));
    std::string why;
    auto conn = Connection::connect("bench", Retry{10ms, 500, 0ms}, {}, &why, Registry(dir));
    if (!conn) {
        fprintf(stderr, "connect: %s\n", why.c_str());
        kill(child, SIGKILL);
        return 1;
    }
    auto root = conn->root_proxy();
    int failures = 0;
    // Made once, as the plain socket's buffer is: copies of a value share its bytes.
    const Value mb = Value(Bytes(1u << 20, 0x5a));
    const size_t mb_size = mb.as_bytes().size();

    auto t = Clock::now();
    for (long i = 0; i < small; ++i) failures += !root->call("echo:", {int32_t(i)}).ok();
    double s = seconds_since(t);
    const double small_rate = double(small) / s;
    const double small_plain = plain_rate({call_size("echo:", int32_t(0)), reply_size(int32_t(0)), small, false});
    printf("small two-way calls: %ld in %.3f s, %.0f round trips/s (%.1f us each); plain socket %.0f/s; ratio %.2f\n",
           small, s, small_rate, s * 1e6 / double(small), small_plain, small_rate / small_plain);

    long faults = minor_faults();
    t = Clock::now();
    for (long i = 0; i < big; ++i) failures += root->call("echo:", {mb}).value.as_bytes().size() != mb_size;
    s = seconds_since(t);
    faults = minor_faults() - faults;
    const double echo_rate = double(big) / s;
    const double echo_plain = plain_rate({call_size("echo:", mb), reply_size(mb), big, false});
    printf("1 MB values echoed: %ld in %.3f s, %.0f MB/s each way; plain socket %.0f MB/s; ratio %.2f; "
           "%.1f page faults per MiB moved here\n",
           big, s, echo_rate, echo_plain, echo_rate / echo_plain, double(faults) / double(2 * big));

    faults = minor_faults();
    t = Clock::now();
    for (long i = 0; i < big; ++i) failures += !root->send("take:", {mb}).ok();
    const int64_t taken = root->call("taken").value.as_i64();
    s = seconds_since(t);
    faults = minor_faults() - faults;
    failures += taken != int64_t(big) * int64_t(mb_size);
    const double oneway_rate = double(big) / s;
    const double oneway_plain = plain_rate({call_size("take:", mb), 0, big, true});
    printf("1 MB values sent oneway: %ld in %.3f s, %.0f MB/s; plain socket %.0f MB/s; ratio %.2f; "
           "%.1f page faults per MiB moved here\n",
           big, s, oneway_rate, oneway_plain, oneway_rate / oneway_plain, double(faults) / double(big));

    root->send("quit");
    conn->close();
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(dir);
    if (failures) fprintf(stderr, "%d calls failed\n", failures);
    return failures ? 1 : 0;
}
