#include "fslib/process/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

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
