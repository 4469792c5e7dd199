#include "fslib/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace VX {

namespace {

using Clock = std::chrono::steady_clock;

// After the program ends, a helper it left behind may still hold the
// terminal: what is already there is read for this long at most.
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr int kQuietMs = 100;

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A program that ignores the SIGTERM of a stop gets this long, then SIGKILL.
constexpr auto kKillAfter = std::chrono::seconds(5);

// Both sides of a new terminal, close-on-exec from the start so that no
// other child of this process inherits them; echo and line editing off, and
// no output processing, so that the program's bytes arrive as written.
bool openTerminal(int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    closeFd(master);
    return false;
  }
  slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    closeFd(master);
    return false;
  }
  struct termios t;
  if (tcgetattr(slave, &t) == 0) {
    t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON);
    t.c_oflag &= ~tcflag_t(OPOST | ONLCR);
    tcsetattr(slave, TCSANOW, &t);
  }
  return true;
}

void writeAll(int fd, const void* data, size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Between fork and exec: async-signal-safe calls only. A failed exec sends
// its errno through report.
[[noreturn]] void execChild(const char* path, char* const* argv, int slave, int report, int maxFd) {
  // Kept clear of 0-2, which the terminal takes.
  if (slave < 3) slave = fcntl(slave, F_DUPFD_CLOEXEC, 3);
  if (report < 3) report = fcntl(report, F_DUPFD_CLOEXEC, 3);
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  // Everything above 2 closes at the exec, the report pipe only then.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < maxFd; ++fd) {
      if (fd != report) close(fd);
    }
  }
  execv(path, argv);
  int err = errno;
  writeAll(report, &err, sizeof err);
  _exit(127);
}

int statusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// A running child: its terminal, how to learn of its end, and its reaping.
class Child {
 public:
  Child(pid_t pid, int master) : pid_(pid), master_(master) {
    pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
  }
  ~Child() {
    if (!reaped_) {
      // Left by an exception from the output function.
      kill(pid_, SIGKILL);
      waitFor(0);
    }
    closeFd(pidfd_);
    closeFd(master_);
  }

  // Reads the terminal until its end, or until shortly after the program
  // ended; every piece goes to output. A stopped program that is still
  // there kKillAfter after its SIGTERM is killed.
  void pump(const Process::OutputFunction& output) {
    char buf[Process::kPieceSize];
    Clock::time_point endedAt{};
    bool readable = true;
    while (readable || !reaped_) {
      const bool watchEnd = pidfd_ >= 0 && !reaped_;
      pollfd fds[2] = {{readable ? master_ : -1, POLLIN, 0}, {watchEnd ? pidfd_ : -1, POLLIN, 0}};
      int timeout = watchEnd ? -1 : kQuietMs;
      if (stopped_ && !killed_ && !reaped_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt_ - Clock::now());
        const int ms = int(std::max<int64_t>(0, left.count()));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      int r = poll(fds, 2, timeout);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && fds[0].revents) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          deliver(output, buf, size_t(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          readable = false;  // EIO: every holder of the terminal closed it
        }
      }
      if (!reaped_ && (!watchEnd || (r > 0 && fds[1].revents))) {
        if (waitFor(WNOHANG)) endedAt = Clock::now();
      }
      if (stopped_ && !killed_ && !reaped_ && Clock::now() >= killAt_) killChild();
      if (reaped_ && (r == 0 || Clock::now() - endedAt > kDrainLimit)) break;
    }
    if (!reaped_) {
      if (stopped_ && !killed_) killChild();
      waitFor(0);
    }
  }

  int status() const { return reaped_ ? statusOf(wstatus_) : -1; }

 private:
  void deliver(const Process::OutputFunction& output, const char* data, size_t n) {
    if (output(data, n) || stopped_ || reaped_) return;
    stopped_ = true;
    killAt_ = Clock::now() + kKillAfter;
    kill(pid_, SIGTERM);
  }

  void killChild() {
    killed_ = true;
    kill(pid_, SIGKILL);
  }

  bool waitFor(int flags) {
    for (;;) {
      pid_t r = waitpid(pid_, &wstatus_, flags);
      if (r == pid_) {
        reaped_ = true;
        return true;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      // Not ours to wait for any more: its end is unknown.
      reaped_ = true;
      wstatus_ = -1;
      return true;
    }
  }

  pid_t pid_;
  int master_;
  int pidfd_ = -1;
  int wstatus_ = -1;
  bool reaped_ = false;
  bool stopped_ = false;
  bool killed_ = false;
  Clock::time_point killAt_{};
};

}  // namespace

int Process::run(const std::string& path, const std::vector<std::string>& args,
                 const OutputFunction& output) {
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  bool embeddedNul = path.find('\0') != std::string::npos;
  for (const std::string& a : args) embeddedNul = embeddedNul || a.find('\0') != std::string::npos;
  if (path.empty() || embeddedNul) {
    output("", 0);
    return -1;
  }

  int master = -1, slave = -1;
  int report[2] = {-1, -1};
  if (!openTerminal(master, slave)) {
    output("", 0);
    return -1;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    closeFd(slave);
    closeFd(master);
    output("", 0);
    return -1;
  }
  long openMax = sysconf(_SC_OPEN_MAX);
  const int maxFd = openMax > 0 && openMax < 65536 ? int(openMax) : 65536;
  pid_t pid = fork();
  if (pid == 0) execChild(path.c_str(), argv.data(), slave, report[1], maxFd);
  closeFd(slave);
  closeFd(report[1]);
  if (pid < 0) {
    closeFd(report[0]);
    closeFd(master);
    output("", 0);
    return -1;
  }

  // The report closes at the exec, or carries the exec's errno.
  int execErr = 0;
  ssize_t got;
  do {
    got = read(report[0], &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  closeFd(report[0]);

  Child child(pid, master);
  if (got > 0) {
    child.pump([](const char*, size_t) { return true; });
    output("", 0);
    return -1;
  }
  child.pump(output);
  output("", 0);
  return child.status();
}

int Process::run(const std::string& path, const std::vector<std::string>& args, std::string& output) {
  return run(path, args, [&output](const char* data, size_t n) {
    output.append(data, n);
    return true;
  });
}

}  // namespace VX
