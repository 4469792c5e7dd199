// A small tmpfs in a private mount namespace, for tests of writes that run
// out of room part-way. The work runs in a child process (the namespace is
// its own); it reports by its exit status.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace sktest {

constexpr int kNoTmpfs = 77;  // the child could not set the volume up

// Fills the volume at dir until it is full, then frees `room` bytes.
inline bool fill_leaving(const std::string &dir, size_t room) {
    const std::string filler = dir + "/.filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static char block[4096];
    while (write(fd, block, sizeof block) > 0) {
    }
    struct stat sb;
    bool ok = fstat(fd, &sb) == 0 && off_t(room) <= sb.st_size &&
              ftruncate(fd, sb.st_size - off_t(room)) == 0;
    close(fd);
    return ok;
}

// Runs work(dir) in a child with a fresh tmpfs of size_kib at dir; the
// work's result (0..255), kNoTmpfs when the volume could not be made (not
// root, no namespaces), or -1 when the child died.
inline int in_small_tmpfs(const std::string &dir, unsigned size_kib,
                          const std::function<int(const std::string &)> &work) {
    if (geteuid() != 0) return kNoTmpfs;
    pid_t pid = fork();
    if (pid < 0) return kNoTmpfs;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
            _exit(kNoTmpfs);
        mkdir(dir.c_str(), 0700);
        const std::string opts = "size=" + std::to_string(size_kib) + "k";
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0)
            _exit(kNoTmpfs);
        _exit(work(dir) & 0xff);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace sktest
