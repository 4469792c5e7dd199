// Real volumes for the item tests: an ext4 image on a loop device with a
// tmpfs mounted inside its root. Needs root and a free loop device; ok()
// tells whether they were made.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

namespace fstest {

class Volumes {
 public:
  Volumes() {
    if (!sktest::have_root() || !dir_.ok()) return;
    // Other users reach the volumes too (the tests run some steps as nobody).
    sktest::run_quiet("chmod 0755 '" + dir_.path().string() + "'");
    const std::string image = dir_.path().string() + "/ext4.img";
    root_ = dir_.path().string() + "/root";
    if (sktest::run_quiet("truncate -s 48M '" + image + "'") != 0) return;
    if (sktest::run_quiet("mkfs.ext4 -q -F -I 256 '" + image + "'") != 0) return;
    if (sktest::run_quiet("mkdir -p '" + root_ + "'") != 0) return;
    loop_ = std::make_unique<sktest::LoopDevice>(image);
    if (!loop_->ok()) return;
    ext4_ = std::make_unique<sktest::Mount>(loop_->path(), root_);
    if (!ext4_->ok()) return;
    sktest::run_quiet("chmod 0755 '" + root_ + "'");
    tmpfs_ = root_ + "/tmpfs";
    if (sktest::run_quiet("mkdir '" + tmpfs_ + "'") != 0) return;
    tmpfsMounted_ = sktest::run_quiet("mount -t tmpfs -o size=8m skarvel-test '" + tmpfs_ + "'") == 0;
    if (tmpfsMounted_) sktest::run_quiet("chmod 0777 '" + tmpfs_ + "'");
  }
  ~Volumes() {
    if (tmpfsMounted_) sktest::unmount_dir(tmpfs_);
    if (ext4_ && ext4_->ok()) sktest::run_quiet("chattr -R -i -a '" + root_ + "'");
  }
  bool ok() const { return ext4_ && ext4_->ok() && tmpfsMounted_; }
  const std::string& root() const { return root_; }
  const std::string& tmpfs() const { return tmpfs_; }

 private:
  sktest::TempDir dir_{"skfs"};
  std::string root_, tmpfs_;
  std::unique_ptr<sktest::LoopDevice> loop_;
  std::unique_ptr<sktest::Mount> ext4_;
  bool tmpfsMounted_ = false;
};

// Runs fn in a child process as the user nobody; fn's answer is the exit
// status (255 when the identity could not be taken).
inline int asNobody(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(255);
    _exit(fn() & 0xFF);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace fstest
