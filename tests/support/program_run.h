// Runs a program as a child (no shell) and collects what it wrote on
// standard output and standard error and its exit status. A run that
// outlives its deadline is killed and reads as status -2.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sktest {

struct ProgramRun {
    int status = -1;  // -2: killed at the deadline; -1: ended by a signal
    std::string out, err;

    // The standard output's lines, each without its line feed.
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            v.push_back(out.substr(start, nl - start));
        if (start < out.size()) v.push_back(out.substr(start));
        return v;
    }
    // The lines that start with prefix.
    std::vector<std::string> lines(const std::string &prefix) const {
        std::vector<std::string> v;
        for (const std::string &l : lines())
            if (l.rfind(prefix, 0) == 0) v.push_back(l);
        return v;
    }
    std::string lastLine() const {
        const auto v = lines();
        return v.empty() ? std::string() : v.back();
    }
};

// argv[0] is looked up in PATH. env entries ("NAME=value") are added to the
// child's environment. signal_when sees the output so far; when it answers
// true the child gets SIGTERM, once.
inline ProgramRun run_program(const std::vector<std::string> &argv, int seconds = 300,
                              const std::vector<std::string> &env = {},
                              const std::function<bool(const std::string &)> &signal_when = {}) {
    ProgramRun r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> a;
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool killed = false, signalled = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, int(left)) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        if (!signalled && signal_when && signal_when(r.out)) {
            kill(pid, SIGTERM);
            signalled = true;
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = killed ? -2 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return r;
}

}  // namespace sktest
