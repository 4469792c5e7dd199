// Runs a piece of work in a child process and reports how it ended, how long
// it took and how much its resident memory grew: a crash, a stack overflow or
// a runaway allocation shows up as a result instead of ending the test run.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sktest {

struct BoundedRun {
    bool exited = false;   // returned true (no signal, no other exit)
    int signal = 0;        // the signal that ended it, if one did
    double seconds = 0;    // processor time of the work (disk waits do not count)
    int64_t grown_kb = 0;  // peak resident size above the size at the start
};

// The work answers whether its result was the expected one. Work that has
// not returned after timeout_s is ended with SIGALRM.
inline BoundedRun run_bounded(const std::function<bool()> &work, unsigned timeout_s = 30) {
    BoundedRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(timeout_s);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool right = work();
        getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage &u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double s = cpu(after) - cpu(before);
        const int64_t grown = int64_t(after.ru_maxrss) - int64_t(before.ru_maxrss);
        const std::string out = std::to_string(s) + " " + std::to_string(grown);
        if (write(fds[1], out.data(), out.size()) < 0) _exit(3);
        _exit(right ? 0 : 2);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return r;
    }
    std::string text;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (WIFEXITED(status) && !text.empty()) {
        const size_t space = text.find(' ');
        r.seconds = std::stod(text.substr(0, space));
        r.grown_kb = std::stoll(text.substr(space + 1));
    }
    return r;
}

// The limits a hostile input must stay within; sanitizers slow the work and
// keep freed memory, so their builds get more room.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBoundedSeconds = 5.0;
constexpr int64_t kBoundedKb = 256 << 10;
#else
constexpr double kBoundedSeconds = 1.0;
constexpr int64_t kBoundedKb = 64 << 10;
#endif

}  // namespace sktest
