/*
 * Translates between a BSD-style flag word and Linux inode flags, which are read and written by
 * ioctl on a descriptor. Calls that start from a path go through openForFlags(), which admits
 * regular files and folders only. Where a file system has no such flags, reading gives 0.
 */
#include "fslib/fs/linux_flags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace VX::FS::detail {

namespace {

struct Mapping {
  uint32_t user;
  uint32_t system;
  unsigned linuxFlag;
};

// One Linux flag stands for a user bit and a system bit; a system value of 0 means there is none.
// An immutable file thus reads as 0x20002.
constexpr Mapping kMappings[] = {
    {0x1, 0, FS_NODUMP_FL},
    {0x2, 0x20000, FS_IMMUTABLE_FL},
    {0x4, 0x40000, FS_APPEND_FL},
};

// File systems without inode flags answer these.
bool noFlagsHere(int e) { return e == ENOTTY || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL; }

}  // namespace

uint32_t bsdFromLinux(unsigned linuxFlags) {
  uint32_t word = 0;
  for (const Mapping& m : kMappings)
    if (linuxFlags & m.linuxFlag) word |= m.user | m.system;
  return word;
}

// 0 with an open descriptor the caller must close, 1 where no flags apply, -1 with errno.
int openForFlags(const char* path, int* fd) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 1;
  // O_NONBLOCK keeps a FIFO swapped in after lstat from hanging the open; a link swapped in fails
  // with ELOOP.
  int f = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return errno == ELOOP ? 1 : -1;
  // Swapped for something else between the two calls.
  struct stat now;
  if (fstat(f, &now) != 0 || (!S_ISREG(now.st_mode) && !S_ISDIR(now.st_mode))) {
    close(f);
    return 1;
  }
  *fd = f;
  return 0;
}

int fdGetBsdFlags(int fd, uint32_t* word) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    if (!noFlagsHere(errno)) return -1;
    flags = 0;
  }
  *word = bsdFromLinux(static_cast<unsigned>(flags));
  return 0;
}

int getBsdFlags(const char* path, uint32_t* word) {
  int fd = -1;
  int r = openForFlags(path, &fd);
  if (r < 0) return -1;
  if (r == 1) {
    *word = 0;
    return 0;
  }
  r = fdGetBsdFlags(fd, word);
  // close() may overwrite the errno the caller needs.
  const int saved = errno;
  close(fd);
  errno = saved;
  return r;
}

int fdApplyBsdFlags(int fd, uint32_t word, uint32_t considered, bool* unsupported) {
  // Bits asked for without a Linux counterpart are reported here and do not fail the call.
  if (unsupported) *unsupported = (word & considered & ~kMappedBsdFlags) != 0;
  int current = 0;
  bool haveFlags = true;
  if (ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
    if (!noFlagsHere(errno)) return -1;
    haveFlags = false;
    current = 0;
  }
  const uint32_t old = bsdFromLinux(static_cast<unsigned>(current));
  unsigned next = static_cast<unsigned>(current);
  for (const Mapping& m : kMappings) {
    const bool on = next & m.linuxFlag;
    bool want = on;
    // Both bits of old mirror the one flag, so whichever considered bit differs flips it. With old
    // 0x20002, word 0x20000 and both considered, the user bit differs and the flag is cleared.
    if ((considered & m.user) && bool(word & m.user) != bool(old & m.user))
      want = word & m.user;
    else if (m.system && (considered & m.system) && bool(word & m.system) != bool(old & m.system))
      want = word & m.system;
    if (want)
      next |= m.linuxFlag;
    else
      next &= ~m.linuxFlag;
  }
  // Comes before the haveFlags test, so asking for no change succeeds even where flags do not
  // exist.
  if (next == static_cast<unsigned>(current)) return 0;
  if (!haveFlags) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int value = static_cast<int>(next);
  return ioctl(fd, FS_IOC_SETFLAGS, &value) == 0 ? 0 : -1;
}

}  // namespace VX::FS::detail
