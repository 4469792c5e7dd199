/*
 * Runs a helper program once in a private folder, under limits on time, memory and output, and
 * hands back its standard output with one log line. run_child checks the request, prepares folder,
 * input and pipes, forks, and then serves the child from one poll loop until the output has ended
 * and the child is reaped. child_main does the child's half between fork and exec. Fd and
 * PrivateFolder tie descriptors and folder to scope, so each early return cleans up. The child
 * leads a process group of its own, and ending it means killing that whole group.
 */
#include "previewer/documents/child_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace skfp {
namespace {

// These two and HOME are the child's entire environment; nothing is inherited from the previewer.
constexpr const char *kChildPath = "PATH=/usr/bin:/bin";
constexpr const char *kChildLang = "LANG=C.UTF-8";
constexpr size_t kReadChunk = 64 * 1024;

// Owns one descriptor and closes it on destruction; -1 means none. Copying is off, as two owners
// would close the same number twice.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes the old descriptor before taking the new one, so it must not be given the number it
    // already holds.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// "skfp-<pid>-": the folders of a previewer that was killed before it could
// remove them are known by their dead owner's number.
std::string folder_prefix(pid_t pid) { return "skfp-" + std::to_string(pid) + "-"; }

// Removes the private folders of previewers that are gone: only folders of
// ours (checked on the entry itself, never through a link) whose process no
// longer exists. A live process with a reused number keeps its folder.
void remove_stale_folders(const std::string &base) {
    DIR *dir = ::opendir(base.c_str());
    if (!dir) return;
    const uid_t me = ::geteuid();
    while (const struct dirent *e = ::readdir(dir)) {
        const char *name = e->d_name;
        if (std::strncmp(name, "skfp-", 5) != 0) continue;
        char *end = nullptr;
        errno = 0;
        const long pid = std::strtol(name + 5, &end, 10);
        // Accepts just a positive number followed by a dash: "skfp-123-ab" passes, while
        // "skfp-x-ab" and "skfp-12x-ab" are left alone.
        if (errno || end == name + 5 || *end != '-' || pid <= 0 || pid > INT32_MAX) continue;
        // Our own number is skipped because another run in this process may be using its folder.
        // Signal 0 sends nothing and just tests for the process; an error other than ESRCH, such
        // as EPERM, means that it exists.
        if (pid_t(pid) == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != me)
            continue;
        // With an error code remove_all reports failure without throwing; a folder that cannot be
        // removed is simply left.
        std::error_code ec;
        std::filesystem::remove_all(base + "/" + name, ec);
    }
    ::closedir(dir);
}

// The private folder, removed with whatever the child left in it.
class PrivateFolder {
public:
    PrivateFolder() {
        const char *tmp = std::getenv("TMPDIR");
        // A relative TMPDIR is ignored, since the child changes its directory and needs an
        // absolute HOME.
        std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
        remove_stale_folders(base);
        std::string tmpl = base + "/" + folder_prefix(::getpid()) + "XXXXXX";
        // mkdtemp replaces the X letters in place and makes a folder that its owner alone can
        // enter. On failure path_ stays empty, which run_child tests for.
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~PrivateFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds the result for failures up to the fork. Once the child exists, its fate is told by the
// outcomes at the end of run_child.
ChildResult start_failure(const std::string &name, const std::string &why) {
    ChildResult r;
    r.outcome = ChildOutcome::StartFailed;
    r.log = name + ": not started: " + why;
    return r;
}

// A child that stops reading its input must not end the previewer: the
// signal is held back for this thread and taken away again.
ssize_t write_no_sigpipe(int fd, const char *data, size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t n = ::write(fd, data, size);
    // Kept because the calls below may change errno, and the feeding loop tells EAGAIN from real
    // errors by it.
    const int saved = errno;
    // Just a write to a pipe without a reader raises the signal. The zero timeout takes the
    // pending one without waiting.
    if (n < 0 && saved == EPIPE) {
        const struct timespec zero = {0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// Gives -1 where the kernel has no such call; run_child then falls back to short polls.
int pidfd_open(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

void set_limit(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit rl;
    rl.rlim_cur = soft;
    rl.rlim_max = hard;
    ::setrlimit(resource, &rl);
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void child_main(const ChildRun &run, char *const *argv, char *const *envp,
                             const char *home, pid_t parent, int in_fd, int out_fd,
                             int null_fd) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come. A
    // changed parent number shows that case.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives exec, so a signal blocked in the calling thread would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, so they are put back to their defaults here.
    for (int s : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGSEGV, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        ::sigaction(s, &dfl, nullptr);
    // The CPU limit's soft signal can be caught; the hard one a second
    // later cannot.
    set_limit(RLIMIT_CPU, run.limits.cpu_seconds, run.limits.cpu_seconds + 1);
    set_limit(RLIMIT_AS, run.limits.address_space, run.limits.address_space);
    set_limit(RLIMIT_FSIZE, run.limits.written, run.limits.written);
    set_limit(RLIMIT_CORE, 0, 0);
    // dup2 gives copies without the close-on-exec flag, so these three survive the exec. Errors of
    // the program go to /dev/null.
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) ::_exit(127);
    // The program starts inside the private folder, so the link made by run_child can be reached
    // by its bare name.
    if (::chdir(home) != 0) ::_exit(127);
    ::close_range(3, ~0u, 0);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

ChildResult run_child(const ChildRun &run) {
    if (run.argv.empty()) return start_failure("?", "no program");
    const std::string name = base_name(run.argv[0]);
    // execve does not search PATH, and a relative path would be resolved after the change of
    // folder.
    if (run.argv[0].empty() || run.argv[0][0] != '/')
        return start_failure(name, "the program's path is not absolute");
    // Tested early for a readable reason; a failed exec in the child would show up as nothing more
    // than status 127.
    if (::access(run.argv[0].c_str(), X_OK) != 0)
        return start_failure(name, std::strerror(errno));

    // Declared before the descriptors and so destroyed after them; by then the child has been
    // reaped and no longer writes into it.
    PrivateFolder home;
    if (home.path().empty()) return start_failure(name, "no private folder");
    if (!run.link_name.empty()) {
        // The name must be one plain component, or the link could land outside the private folder.
        if (run.link_name.find('/') != std::string::npos || run.link_name == "." ||
            run.link_name == "..")
            return start_failure(name, "bad link name");
        const std::string link = home.path() + "/" + run.link_name;
        if (::symlink(run.link_target.c_str(), link.c_str()) != 0)
            return start_failure(name, std::string("no link: ") + std::strerror(errno));
    }

    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) return start_failure(name, "no /dev/null");

    // Standard input: the file itself, or a pipe fed from a range of it.
    Fd file_fd;
    Fd child_in;   // the child's end
    Fd feed;       // ours, when feeding a range
    uint64_t feed_at = 0, feed_end = 0;
    if (run.input_path.empty()) {
        child_in.reset(::dup(null_fd.get()));
    } else {
        // Without O_NONBLOCK a named pipe in its place would hold the open.
        file_fd.reset(::open(run.input_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (file_fd.get() < 0) return start_failure(name, std::strerror(errno));
        struct stat st;
        // Checked on the open descriptor, not on the path, so the file tested is the file that is
        // read.
        if (::fstat(file_fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return start_failure(name, "the input is not a regular file");
        ::fcntl(file_fd.get(), F_SETFL, 0);
        const uint64_t size = uint64_t(st.st_size);
        // The whole file is passed on directly, which lets the program seek in it. A negative
        // length means up to the end.
        if (run.input_offset == 0 && run.input_length < 0) {
            child_in.reset(::dup(file_fd.get()));
        } else {
            // The first test keeps size - offset from wrapping, and subtracting avoids an overflow
            // in offset + length. For 1000 bytes, offset 900 and length 200 fail because 200 >
            // 100.
            if (run.input_offset > size ||
                (run.input_length >= 0 && uint64_t(run.input_length) > size - run.input_offset))
                return start_failure(name, "the input range lies outside the file");
            feed_at = run.input_offset;
            feed_end = run.input_length < 0 ? size : feed_at + uint64_t(run.input_length);
            // A pipe, not a socket: some readers take a socket's size of
            // zero for an empty message.
            int feed_fds[2];
            if (::pipe2(feed_fds, O_CLOEXEC) != 0) return start_failure(name, "no pipe");
            child_in.reset(feed_fds[0]);
            feed.reset(feed_fds[1]);
            ::fcntl(feed.get(), F_SETFL, O_NONBLOCK);
            // An empty range closes our end at once, so the child reads end of file instead of
            // waiting.
            if (feed_at == feed_end) feed.reset();
        }
    }
    if (child_in.get() < 0) return start_failure(name, "no standard input");

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return start_failure(name, "no pipe");
    Fd out_r(pipe_fds[0]), out_w(pipe_fds[1]);
    ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);

    // Built before the fork, because allocating memory is not allowed between fork and exec. The
    // pointers refer to strings in run, which outlives the call.
    std::vector<char *> argv;
    for (const std::string &a : run.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home_env = "HOME=" + home.path();
    char *envp[] = {const_cast<char *>(kChildPath), const_cast<char *>(kChildLang),
                    const_cast<char *>(home_env.c_str()), nullptr};

    // Taken before the fork so that child_main can compare its parent with it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return start_failure(name, "fork failed");
    if (pid == 0)
        child_main(run, argv.data(), envp, home.path().c_str(), parent, child_in.get(),
                   out_w.get(), null_fd.get());
    // Also here, so that a kill of the group cannot miss it.
    ::setpgid(pid, pid);
    // Our copies of the child's ends have to go: with out_w open the output would never reach its
    // end, and with child_in open a child that stopped reading would go unnoticed.
    child_in.reset();
    out_w.reset();
    Fd pidfd(pidfd_open(pid));

    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system time neither shortens nor lengthens the limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(run.limits.wall_ms);
    ChildResult r;
    bool reaped = false, timed_out = false, cut = false;
    int status = 0;
    std::string buffer(kReadChunk, '\0');
    // Kills the group and collects the child's status. Further calls do nothing, which matters
    // because the number may belong to another process after the wait.
    auto reap = [&](int options) {
        if (reaped) return;
        // The group first, while the zombie still holds its number.
        ::kill(-pid, SIGKILL);
        if (::waitpid(pid, &status, options) == pid) reaped = true;
    };
    // Both conditions are needed: a child can close its output and run on, and output can remain
    // in the pipe after the child has ended.
    while (out_r.get() >= 0 || !reaped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = !reaped || out_r.get() >= 0;
            break;
        }
        struct pollfd p[3];
        int n = 0, out_i = -1, pid_i = -1, feed_i = -1;
        // Entries are added just for what is still open, so the positions vary and are kept in the
        // _i variables; -1 means not polled this round.
        if (out_r.get() >= 0) { p[n] = {out_r.get(), POLLIN, 0}; out_i = n++; }
        if (!reaped && pidfd.get() >= 0) { p[n] = {pidfd.get(), POLLIN, 0}; pid_i = n++; }
        if (feed.get() >= 0) { p[n] = {feed.get(), POLLOUT, 0}; feed_i = n++; }
        // Without a process descriptor the child's end is looked for often.
        const int wait_ms = pidfd.get() < 0 && !reaped ? std::min<int>(int(left.count()), 20)
                                                       : int(left.count());
        const int ready = ::poll(p, nfds_t(n), wait_ms);
        // An interrupted wait goes on with revents still at zero, so no descriptor is handled and
        // the time left is worked out anew.
        if (ready < 0 && errno != EINTR) break;
        if (feed_i >= 0 && (p[feed_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const size_t want = size_t(std::min<uint64_t>(kReadChunk, feed_end - feed_at));
            const ssize_t got = ::pread(file_fd.get(), buffer.data(), want, off_t(feed_at));
            const ssize_t sent = got > 0 ? write_no_sigpipe(feed.get(), buffer.data(), size_t(got)) : -1;
            // Moves on by what the pipe took, not by what was read. If 65536 bytes were read and
            // 4096 accepted, the next round reads again from 4096 further on.
            if (sent > 0) feed_at += uint64_t(sent);
            // Closing the pipe tells the child that its input has ended. This also happens when
            // the file has become shorter or the child stopped reading; a full pipe (EAGAIN) just
            // waits for the next round.
            if (got <= 0 || (sent < 0 && errno != EAGAIN) || feed_at >= feed_end) feed.reset();
        }
        if (out_i >= 0 && (p[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
            for (;;) {
                const ssize_t got = ::read(out_r.get(), buffer.data(), buffer.size());
                if (got > 0) {
                    const uint64_t room = run.limits.output - r.output.size();
                    // Keeps what still fits: with a limit of 100 and 90 bytes held, a read of 20
                    // adds 10 and ends the run. Filling the limit exactly counts as cut too.
                    r.output.append(buffer.data(), size_t(std::min<uint64_t>(room, uint64_t(got))));
                    if (uint64_t(got) >= room) {
                        cut = true;
                        break;
                    }
                    continue;
                }
                // EAGAIN means that the pipe is empty for now and stays open; at end of file it is
                // closed, which meets one half of the loop's condition.
                if (got == 0 || errno != EAGAIN) out_r.reset();
                break;
            }
            if (cut) break;
        }
        if (!reaped && (pidfd.get() < 0 || (pid_i >= 0 && (p[pid_i].revents & POLLIN)))) {
            siginfo_t info;
            // With WNOHANG a child that is still running also gives 0, so si_pid has to start at
            // zero to tell the two apart. WNOWAIT leaves the zombie in place for reap.
            std::memset(&info, 0, sizeof info);
            // Whatever it started goes with it; their output is what is left
            // in the pipe.
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                reap(0);
        }
    }
    // For the ways out by break: kills what is left and waits for it, so status is set before it
    // is read below.
    reap(0);

    // Timeout and cut are tested first, because our own SIGKILL would otherwise be reported as a
    // signal that ended the program.
    if (timed_out) {
        r.outcome = ChildOutcome::TimedOut;
        r.log = name + ": killed after " + std::to_string(run.limits.wall_ms / 1000) + " s";
    } else if (cut) {
        r.outcome = ChildOutcome::OutputCut;
        // The shift turns bytes into whole MiB: 67108864 gives 64.
        r.log = name + ": killed after " + std::to_string(run.limits.output >> 20) +
                " MiB of output";
    } else if (WIFSIGNALED(status)) {
        r.outcome = ChildOutcome::Signalled;
        r.signal = WTERMSIG(status);
        r.log = name + ": ended by signal " + std::to_string(r.signal) + " (" +
                strsignal(r.signal) + ")";
    } else {
        r.outcome = ChildOutcome::Exited;
        // Status 127 can also come from child_main, when its setup or the exec failed.
        r.exit_code = WEXITSTATUS(status);
        r.log = name + ": exited with status " + std::to_string(r.exit_code);
    }
    return r;
}

}  // namespace skfp
