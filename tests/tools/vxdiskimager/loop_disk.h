// A sparse image file with a loop device over it: the only kind of disk the
// imager's tests ever claim or write.
#pragma once

#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sktest {

class LoopDisk {
  public:
    LoopDisk(const std::filesystem::path &dir, const std::string &name, uint64_t bytes)
        : image_((dir / name).string()) {
        const int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        const bool sized = ftruncate(fd, off_t(bytes)) == 0;
        ::close(fd);
        if (sized) loop_ = std::make_unique<LoopDevice>(image_);
    }
    bool ok() const { return loop_ && loop_->ok(); }
    const std::string &path() const { return loop_->path(); }
    const std::string &image() const { return image_; }
    // The first count bytes of the disk as the image file holds them.
    std::string bytes(size_t count) const { return read_file(image_).substr(0, count); }

  private:
    std::string image_;
    std::unique_ptr<LoopDevice> loop_;
};

// Runs body in a child process with a private mount namespace, so nothing
// it mounts or unmounts reaches the machine's own table. The child's exit
// status (body's answer), or -1.
inline int in_private_mounts(const std::function<int()> &body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0) _exit(100);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) _exit(101);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace sktest
