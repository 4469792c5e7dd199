#include "fslib/process/launch.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// Frees the spawn records however the function is left.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int failed = 0;

  SpawnSetup() {
    failed = posix_spawn_file_actions_init(&actions);
    if (failed) return;
    failed = posix_spawnattr_init(&attr);
    if (failed) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    if (!failed) failed = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!failed) failed = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Descriptors opened without close-on-exec by any thread stay ours.
    if (!failed) failed = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A tool starts with no blocked signals and default actions, whatever
    // the calling thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!failed) failed = posix_spawnattr_setsigmask(&attr, &none);
    if (!failed) failed = posix_spawnattr_setsigdefault(&attr, &all);
    if (!failed) failed = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    initialized = true;
  }
  ~SpawnSetup() {
    if (!initialized) return;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

 private:
  bool initialized = false;
};

}  // namespace

int vxlaunch(const char* path, char* const argv[]) {
  const char* shown = path ? path : "(null)";
  int err = path ? 0 : EFAULT;
  pid_t pid = -1;
  if (!err) {
    SpawnSetup setup;
    err = setup.failed;
    char* const alone[] = {const_cast<char*>(path), nullptr};
    if (!err) err = posix_spawn(&pid, path, &setup.actions, &setup.attr, argv ? argv : alone, environ);
  }
  if (err) {
    fprintf(stderr, "%s: posix_spawn failed for %s (%d)\n", "vxlaunch", shown, err);
    return err;
  }
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    // Someone else reaped it or children are ignored: its end is unknown,
    // which must not read as success.
    if (errno != EINTR) return -1;
  }
}

namespace {

void launchMessage(const char* what, int err) {
  fprintf(stderr, "%s: %s: %s\n", "vxlaunch", what, strerror(err));
}

}  // namespace

int vxlaunch(const char* path, char* const argv[], unsigned flags, pid_t* pid_out,
             int* terminal_out) {
  const char* shown = path ? path : "(null)";
  char* const alone[] = {const_cast<char*>(path), nullptr};
  char* const* args = argv ? argv : alone;
  if (!path) {
    fprintf(stderr, "%s: posix_spawn failed for %s (%d)\n", "vxlaunch", shown, EFAULT);
    return EFAULT;
  }
  if (flags & kLaunchExec) {
    execv(path, args);
    const int err = errno;
    fprintf(stderr, "%s: posix_spawn failed for %s (%d)\n", "vxlaunch", shown, err);
    return err;
  }
  int master = -1, child_side = -1;
  if (terminal_out) {
    if (openpty(&master, &child_side, nullptr, nullptr, nullptr) != 0) {
      const int err = errno;
      launchMessage("openpty failed", err);
      return err;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(child_side, F_SETFD, FD_CLOEXEC);
    termios t;
    if (tcgetattr(child_side, &t) != 0) {
      launchMessage("failed to get child terminal attrs", errno);
    } else {
      t.c_lflag &= ~tcflag_t(ECHO | ICANON);
      if (flags & kLaunchCanonical) t.c_lflag |= ICANON;
      tcsetattr(child_side, TCSAFLUSH, &t);
    }
  }
  pid_t pid = -1;
  int err = 0;
  {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    err = posix_spawn_file_actions_init(&actions);
    if (err) {
      launchMessage("posix_spawn_file_actions failed", err);
    } else {
      err = posix_spawnattr_init(&attr);
      if (err) {
        launchMessage("posix_spawnattr failed", err);
      } else {
        int fa = 0;
        if (terminal_out) {
          for (int fd = 0; fd <= 2 && !fa; fd++) fa = posix_spawn_file_actions_adddup2(&actions, child_side, fd);
        } else {
          fa = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
          if (!fa) fa = posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (!fa) fa = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (fa) launchMessage("posix_spawn_file_actions failed", fa);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        short spawn_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // Its own session, so the terminal's signals reach only the child.
        if (terminal_out) spawn_flags |= POSIX_SPAWN_SETSID;
        int at = posix_spawnattr_setsigmask(&attr, &none);
        if (!at) at = posix_spawnattr_setsigdefault(&attr, &all);
        if (!at) at = posix_spawnattr_setflags(&attr, spawn_flags);
        if (at) {
          launchMessage("posix_spawnattr failed", at);
          err = at;
        } else {
          err = posix_spawn(&pid, path, &actions, &attr, args, environ);
        }
        posix_spawnattr_destroy(&attr);
      }
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  if (child_side >= 0) close(child_side);
  if (err) {
    if (master >= 0) close(master);
    fprintf(stderr, "%s: posix_spawn failed for %s (%d)\n", "vxlaunch", shown, err);
    return err;
  }
  if (flags & kLaunchWait) {
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
    if (pid_out) *pid_out = -1;
    if (terminal_out) *terminal_out = master;
    return status;
  }
  if (pid_out) *pid_out = pid;
  if (terminal_out) *terminal_out = master;
  return 0;
}
