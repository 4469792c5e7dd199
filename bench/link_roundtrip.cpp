// The link's speed between two processes: round trips per second for small
// two-way calls, and MB/s for 1 MB byte values.
//   bench_link_roundtrip [small calls] [1 MB values]
#include "platform/link/connection.h"
#include "platform/link/server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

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

    auto t = Clock::now();
    for (long i = 0; i < small; ++i) failures += !root->call("echo:", {int32_t(i)}).ok();
    double s = seconds_since(t);
    printf("small two-way calls: %ld in %.3f s, %.0f round trips/s (%.1f us each)\n", small, s, small / s,
           s * 1e6 / double(small));

    const Bytes mb(1u << 20, 0x5a);
    t = Clock::now();
    for (long i = 0; i < big; ++i) failures += root->call("echo:", {mb}).value.as_bytes().size() != mb.size();
    s = seconds_since(t);
    printf("1 MB values echoed: %ld in %.3f s, %.0f MB/s each way\n", big, s, double(big) / s);

    t = Clock::now();
    for (long i = 0; i < big; ++i) failures += !root->send("take:", {mb}).ok();
    const int64_t taken = root->call("taken").value.as_i64();
    s = seconds_since(t);
    failures += taken != int64_t(big) * int64_t(mb.size());
    printf("1 MB values sent oneway: %ld in %.3f s, %.0f MB/s\n", big, s, double(big) / s);

    root->send("quit");
    conn->close();
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(dir);
    if (failures) fprintf(stderr, "%d calls failed\n", failures);
    return failures ? 1 : 0;
}
