// Runs a check against "the disk holding /" without any risk to this
// machine: a child process enters a private mount namespace and binds a
// loop device over the device node of "/" (and over its whole disk), so
// that every open of those names reaches the loop device. The check runs
// only after the child has seen the bind take effect; the child is killed
// when it overruns its deadline.
#pragma once

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "tests/support/loop_device.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace sktest {

enum class StandIn { kPassed, kFailed, kUnavailable };

// check gets the device path of "/" as this machine names it and answers
// true when it passed. kUnavailable: no root, no device node for "/", or
// the namespace or bind could not be made (nothing was run then).
inline StandIn run_with_root_standin(const std::string &loop_device,
                                     const std::function<bool(const std::string &root)> &check,
                                     int deadline_seconds = 120) {
    if (!have_root() || loop_device.empty()) return StandIn::kUnavailable;
    char root[kDevPathSize];
    fs_device_of_path("/", root, sizeof root);
    struct stat rs, ls;
    if (strncmp(root, "/dev/", 5) != 0 || stat(root, &rs) != 0 || !S_ISBLK(rs.st_mode) ||
        stat(loop_device.c_str(), &ls) != 0 || !S_ISBLK(ls.st_mode))
        return StandIn::kUnavailable;
    char disk[kDevPathSize];
    snprintf(disk, sizeof disk, "%s", root);
    dev_whole_disk_path(disk, sizeof disk);
    const std::string root_path = root, disk_path = disk;

    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return StandIn::kUnavailable;
    if (pid == 0) {
        constexpr int kNoNamespace = 77;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
            _exit(kNoNamespace);
        for (const std::string &node : {disk_path, root_path}) {
            if (mount(loop_device.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(kNoNamespace);
            struct stat now;
            // Nothing runs unless the names really lead to the stand-in.
            if (stat(node.c_str(), &now) != 0 || now.st_rdev != ls.st_rdev) _exit(kNoNamespace);
        }
        _exit(check(root_path) ? 0 : 1);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return StandIn::kFailed;
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return StandIn::kFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status)) return StandIn::kFailed;
    if (WEXITSTATUS(status) == 77) return StandIn::kUnavailable;
    return WEXITSTATUS(status) == 0 ? StandIn::kPassed : StandIn::kFailed;
}

}  // namespace sktest
