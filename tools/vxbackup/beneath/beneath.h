#pragma once
// Files below a folder that someone else may write: every path is resolved
// by the kernel below that folder's descriptor, no link followed and no
// ".." leaving it, so a planted link never redirects a write.
#include <sys/types.h>

#include <string>

namespace VX::beneath {

// A descriptor (O_PATH, O_DIRECTORY) of a trusted folder given by its path.
int openRoot(const std::string &path);
// openat2 of relative below root with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
// an empty relative path is the root itself. -1 with errno.
int open(int root, const std::string &relative, int flags, mode_t mode = 0);
// Makes the folders of relative that are missing (mode), one component at a
// time below root; the last one's descriptor (O_PATH), or -1 with errno.
int makeFolders(int root, const std::string &relative, mode_t mode);
// "/proc/self/fd/<fd>": the opened folder by a path of our own, for calls
// that take paths; a name joined to it is resolved from the descriptor.
std::string fdPath(int fd);
// name in the opened folder fd, as a path whose parent ends in "." rather
// than in the descriptor's link, so that callers opening the parent with
// O_NOFOLLOW still reach the folder.
std::string inFolder(int fd, const std::string &name);
// Whether a path has a ".." component.
bool hasDotDot(const std::string &path);
// The path without leading and doubled slashes and "." components.
std::string relativeOf(const std::string &path);

// Closes a descriptor at the end of its scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

}  // namespace VX::beneath
