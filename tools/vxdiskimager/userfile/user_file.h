// Files named by the caller (the image, makefile's sources and package).
// The tool runs as root on behalf of a user: such a file is opened with that
// user's file-system identity, so root never copies onto a disk what the user
// could not read, and, as root, no link in any component of the path is
// followed. The open file is then reached again through its /proc/self/fd
// entry by the stdio and zip code, which name files by path.
#pragma once

#include <sys/types.h>

#include <string>

namespace VX {

// Switches the thread's file-system identity to the real user for its scope
// when running as root for another user; does nothing otherwise.
class AsRealUserFiles {
  public:
    AsRealUserFiles();
    ~AsRealUserFiles();
    AsRealUserFiles(const AsRealUserFiles &) = delete;
    AsRealUserFiles &operator=(const AsRealUserFiles &) = delete;

  private:
    bool switched_ = false;
    uid_t oldUid_ = 0;
    gid_t oldGid_ = 0;
};

class UserFile {
  public:
    UserFile() = default;
    ~UserFile();
    UserFile(const UserFile &) = delete;
    UserFile &operator=(const UserFile &) = delete;

    // open(2) flags (O_CLOEXEC and, as root, O_NOFOLLOW are added); false
    // with errno set.
    bool open(const std::string &path, int flags, mode_t mode = 0644);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // "/proc/self/fd/<n>": the same open file by a path of our own.
    std::string procPath() const;

  private:
    int fd_ = -1;
};

// open(2) of path with the rules above: the descriptor, or -1 with errno.
int openUserPath(const std::string &path, int flags, mode_t mode = 0644);

}  // namespace VX
