// Runs the staged vxbackup program as a child (optionally behind a prefix
// such as setpriv or ionice) and collects its output and exit status.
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

namespace bkrun {

inline std::string programPath() {
    return std::string(SKARVEL_BINARY_DIR) + "/stage/lib/skarvel/Helpers/vxbackup";
}

struct Run {
    int status = -1;  // -2: killed at the deadline; -1: ended by a signal
    std::string out, err;

    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            v.push_back(out.substr(start, nl - start));
        if (start < out.size()) v.push_back(out.substr(start));
        return v;
    }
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

struct Spec {
    std::vector<std::string> args;    // after the program
    std::vector<std::string> prefix;  // before the program
    // Called with the output so far; answering true sends SIGTERM once.
    std::function<bool(const std::string &)> signalWhen;
    int seconds = 120;
};

inline Run run(const Spec &spec) {
    Run r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    std::vector<std::string> argv = spec.prefix;
    argv.push_back(programPath());
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec.seconds);
    bool killed = false, signalled = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int openFds = 2;
    char buf[65536];
    while (openFds > 0) {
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
                --openFds;
            }
        }
        if (!signalled && spec.signalWhen && spec.signalWhen(r.out)) {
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

inline Run run(const std::vector<std::string> &args) {
    return run(Spec{args, {}, {}, 120});
}

}  // namespace bkrun
