// Runs the staged vxdiskimager program as a child and collects what it
// wrote on standard output and standard error and its exit status. A run
// that outlives its deadline is killed and reads as status -2.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace sktest {

inline std::string imager_path() {
    return std::string(SKARVEL_BINARY_DIR) + "/stage/lib/skarvel/Helpers/vxdiskimager";
}

struct ImagerRun {
    int status = -1;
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

inline ImagerRun run_imager(const std::vector<std::string> &args, int seconds = 300,
                            const std::vector<std::string> &env = {}) {
    ImagerRun r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    const std::string program = imager_path();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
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
    bool killed = false;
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
    }
    for (pollfd &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = killed ? -2 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return r;
}

}  // namespace sktest
