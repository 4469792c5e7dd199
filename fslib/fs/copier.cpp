#include "fslib/fs/copier.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fslib/fs/directory_iterator.h"
#include "fslib/fs/item.h"
#include "fslib/fs/linux_flags.h"
#include "fslib/fs/operations.h"

namespace VX::FS::detail {

using quorbit::u8string;

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr uint32_t kLockFlags = 0x2 | 0x4 | 0x20000 | 0x40000;  // immutable and append-only

// The destination cannot hold it: not a failure.
bool cannotHold(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == ENOTTY; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A folder being copied: its source and the destination made for it, kept
// open until its contents are done and its own metadata can be set.
struct OpenFolder {
  std::string source;
  std::string destination;
  struct stat st;
  Fd sfd;
  Fd dfd;
};

class Copier {
 public:
  explicit Copier(const CopyRequest& r) : req_(r), root_(geteuid() == 0) {}

  int run(const u8string& source, const u8string& destination) {
    u8string parent = destination;
    removeLastPathComponent(parent, PathStyle::POSIX);
    const std::string name = lastPathComponent(destination).bytes();
    if (name.empty() || name == "/" || name == "." || name == "..") return fail(EINVAL);
    if (parent.empty()) parent = u8string(".");
    Fd pfd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!pfd.ok()) return -1;
    struct stat st;
    if ((req_.followLinks ? stat(source.c_str(), &st) : lstat(source.c_str(), &st)) != 0) return -1;
    if (S_ISDIR(st.st_mode) && req_.recursive) return copyTree(source, st, pfd.get(), name, destination.bytes());
    if (S_ISDIR(st.st_mode)) {
      OpenFolder f;
      if (!makeFolder(source.bytes(), st, pfd.get(), name, &f, req_.followLinks)) return -1;
      return finishFolder(f) ? 0 : -1;
    }
    return copyEntry(source.bytes(), st, pfd.get(), name, req_.followLinks) ? 0 : -1;
  }

 private:
  int fail(int e) {
    errno = e;
    return -1;
  }

  // ---- one entry ----

  bool copyEntry(const std::string& src, const struct stat& st, int pfd, const std::string& name, bool follow) {
    bool ok;
    if (S_ISREG(st.st_mode))
      ok = copyFile(src, st, pfd, name, follow);
    else if (S_ISLNK(st.st_mode))
      ok = copyLink(src, st, pfd, name);
    else
      ok = copySpecial(st, pfd, name);
    if (ok && req_.attributes) ok = copyCompanion(src, pfd, name);
    return ok;
  }

  // Unlinks what stands at name so that a new entry can be made; never a folder.
  bool clearEntry(int pfd, const std::string& name) {
    struct stat old;
    if (fstatat(pfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(old.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return unlinkat(pfd, name.c_str(), 0) == 0 || errno == ENOENT;
  }

  bool copyFile(const std::string& src, const struct stat& st, int pfd, const std::string& name, bool follow) {
    Fd sfd(open(src.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!sfd.ok()) return false;
    struct stat now;
    if (fstat(sfd.get(), &now) != 0) return false;
    if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      errno = EAGAIN;  // swapped while we looked
      return false;
    }
    const mode_t createMode = req_.security ? 0600 : 0666;
    const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    Fd dfd(openat(pfd, name.c_str(), createFlags, createMode));
    if (!dfd.ok() && errno == EEXIST && req_.replace) {
      if (req_.data) {
        if (!clearEntry(pfd, name)) return false;
        dfd = Fd(openat(pfd, name.c_str(), createFlags, createMode));
      } else {
        // Metadata only: onto the existing file, never through a link.
        dfd = Fd(openat(pfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat old;
        if (dfd.ok() && (fstat(dfd.get(), &old) != 0 || (!S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)))) {
          errno = EINVAL;
          return false;
        }
      }
    }
    if (!dfd.ok()) return false;
    if (req_.data && !copyData(sfd.get(), dfd.get())) return false;
    if (req_.attributes && !copyXattrs(sfd.get(), dfd.get())) return false;
    if (req_.security) {
      mode_t mode = st.st_mode & 07777;
      if (!copyOwner(dfd.get(), st, &mode)) return false;
      if (fchmod(dfd.get(), mode) != 0) return false;
      if (!copyAcl(sfd.get(), dfd.get(), false)) return false;
      struct timespec ts[2] = {st.st_atim, st.st_mtim};
      if (futimens(dfd.get(), ts) != 0) return false;
      if (!copyFlags(sfd.get(), dfd.get())) return false;
    }
    return true;
  }

  bool copyData(int sfd, int dfd) {
    bool useRange = true;
    for (;;) {
      if (useRange) {
        ssize_t n = copy_file_range(sfd, nullptr, dfd, nullptr, kBufferSize * 8, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        useRange = false;
      }
      if (buffer_.empty()) buffer_.resize(kBufferSize);
      ssize_t n = read(sfd, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(dfd, buffer_.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          if (w == 0) errno = EIO;
          return false;
        }
        done += w;
      }
    }
  }

  bool copyLink(const std::string& src, const struct stat& st, int pfd, const std::string& name) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    target[static_cast<size_t>(n)] = 0;
    if (symlinkat(target.data(), pfd, name.c_str()) != 0) {
      if (errno != EEXIST || !req_.replace || !clearEntry(pfd, name)) return false;
      if (symlinkat(target.data(), pfd, name.c_str()) != 0) return false;
    }
    return finishByName(st, pfd, name, true);
  }

  bool copySpecial(const struct stat& st, int pfd, const std::string& name) {
    const mode_t type = st.st_mode & S_IFMT;
    if (mknodat(pfd, name.c_str(), type | 0600, st.st_rdev) != 0) {
      if (errno != EEXIST || !req_.replace || !clearEntry(pfd, name)) return false;
      if (mknodat(pfd, name.c_str(), type | 0600, st.st_rdev) != 0) return false;
    }
    if (!req_.security) {
      const mode_t mask = umask(0);
      umask(mask);
      return fchmodat(pfd, name.c_str(), 0666 & ~mask, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return finishByName(st, pfd, name, false);
  }

  // Owner, mode and times of an entry that cannot be opened safely.
  bool finishByName(const struct stat& st, int pfd, const std::string& name, bool link) {
    if (!req_.security) return true;
    mode_t mode = st.st_mode & 07777;
    uid_t uid = st.st_uid;
    if (!root_ && uid != geteuid()) uid = static_cast<uid_t>(-1);
    if (fchownat(pfd, name.c_str(), uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
      if (root_ && !cannotHold(errno)) return false;
      mode &= ~(S_ISUID | S_ISGID);
    } else if (uid == static_cast<uid_t>(-1)) {
      mode &= ~(S_ISUID | S_ISGID);
    }
    if (!link && fchmodat(pfd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return false;
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    return utimensat(pfd, name.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // The resource fork and Finder information beside the item.
  bool copyCompanion(const std::string& src, int pfd, const std::string& name) {
    if (name.size() >= 2 && name[0] == '.' && name[1] == '_') return true;
    const size_t slash = src.rfind('/');
    const std::string companion =
        slash == std::string::npos ? "._" + src : src.substr(0, slash + 1) + "._" + src.substr(slash + 1);
    struct stat st;
    if (lstat(companion.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return true;
    CopyRequest plain = req_;
    plain.data = true;
    Copier inner(plain);
    return inner.copyFile(companion, st, pfd, "._" + name, false);
  }

  // ---- metadata ----

  bool copyXattrs(int sfd, int dfd) {
    ssize_t len = flistxattr(sfd, nullptr, 0);
    if (len < 0) return cannotHold(errno);
    if (len == 0) return true;
    std::vector<char> names(static_cast<size_t>(len));
    len = flistxattr(sfd, names.data(), names.size());
    if (len < 0) return false;
    std::vector<char> value;
    for (size_t i = 0; i < static_cast<size_t>(len);) {
      const char* name = names.data() + i;
      i += strlen(name) + 1;
      const bool wanted = strncmp(name, "user.", 5) == 0 ||
                          (root_ && (strncmp(name, "trusted.", 8) == 0 || strncmp(name, "security.", 9) == 0));
      if (!wanted) continue;
      ssize_t vlen = fgetxattr(sfd, name, nullptr, 0);
      if (vlen < 0) {
        if (errno == ENODATA) continue;
        return false;
      }
      value.resize(static_cast<size_t>(vlen) + 1);
      vlen = fgetxattr(sfd, name, value.data(), value.size());
      if (vlen < 0) return false;
      if (fsetxattr(dfd, name, value.data(), static_cast<size_t>(vlen), 0) != 0 && !cannotHold(errno)) return false;
    }
    return true;
  }

  // As a user the owner stays only when it is ours; set-id bits go otherwise.
  bool copyOwner(int dfd, const struct stat& st, mode_t* mode) {
    if (root_) return fchown(dfd, st.st_uid, st.st_gid) == 0 || cannotHold(errno);
    const bool own = st.st_uid == geteuid();
    if (fchown(dfd, own ? st.st_uid : static_cast<uid_t>(-1), st.st_gid) != 0 || !own)
      *mode &= ~(S_ISUID | S_ISGID);
    return true;
  }

  bool copyAcl(int sfd, int dfd, bool folder) {
    acl_t access = acl_get_fd(sfd);
    if (access) {
      bool ok = true;
      if (acl_equiv_mode(access, nullptr) != 0 && acl_set_fd(dfd, access) != 0 && !cannotHold(errno)) ok = false;
      acl_free(access);
      if (!ok) return false;
    } else if (!cannotHold(errno)) {
      return false;
    }
    if (!folder) return true;
    acl_t def = acl_get_file(procPath(sfd).c_str(), ACL_TYPE_DEFAULT);
    if (!def) return cannotHold(errno);
    bool ok = true;
    if (acl_entries(def) > 0 && acl_set_file(procPath(dfd).c_str(), ACL_TYPE_DEFAULT, def) != 0 && !cannotHold(errno))
      ok = false;
    acl_free(def);
    return ok;
  }

  // Last: an immutable or append-only item takes no more changes. Lock
  // flags the process may not set are dropped.
  bool copyFlags(int sfd, int dfd) {
    uint32_t word = 0;
    if (fdGetBsdFlags(sfd, &word) != 0) return false;
    if (fdApplyBsdFlags(dfd, word, 0xFFFFFFFFu, nullptr) == 0) return true;
    if (cannotHold(errno)) return true;
    if (errno != EPERM) return false;
    return fdApplyBsdFlags(dfd, word & ~kLockFlags, 0xFFFFFFFFu, nullptr) == 0 || cannotHold(errno);
  }

  // ---- folders ----

  bool makeFolder(const std::string& src, const struct stat& st, int pfd, const std::string& name, OpenFolder* f,
                  bool follow) {
    f->source = src;
    f->st = st;
    f->sfd = Fd(open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!f->sfd.ok()) return false;
    if (mkdirat(pfd, name.c_str(), req_.security ? 0700 : 0777) != 0 && (errno != EEXIST || !req_.replace))
      return false;
    // An existing entry must be a real folder: a link here is refused.
    f->dfd = Fd(openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!f->dfd.ok()) return false;
    if (req_.attributes && !copyXattrs(f->sfd.get(), f->dfd.get())) return false;
    if (req_.security) {
      mode_t mode = st.st_mode & 07777;
      if (!copyOwner(f->dfd.get(), st, &mode)) return false;
      f->st.st_mode = (st.st_mode & S_IFMT) | mode;
    }
    if (req_.attributes && !copyCompanion(src, pfd, name)) return false;
    return true;
  }

  bool finishFolder(OpenFolder& f) {
    if (!req_.security) return true;
    if (fchmod(f.dfd.get(), f.st.st_mode & 07777) != 0) return false;
    if (!copyAcl(f.sfd.get(), f.dfd.get(), true)) return false;
    struct timespec ts[2] = {f.st.st_atim, f.st.st_mtim};
    if (futimens(f.dfd.get(), ts) != 0) return false;
    return copyFlags(f.sfd.get(), f.dfd.get());
  }

  // The status rule decides whether an entry that failed stops the copy.
  bool goesOn(const std::string& src, const std::string& dst, bool folder) {
    const int e = errno;
    const int answer = copyStatusCallback(folder ? kCopyRecurseDir : kCopyRecurseFile, kCopyErr, src.c_str(),
                                          dst.c_str(), req_.statusRule ? req_.options : 0);
    errno = e;
    return answer == kCopyContinue;
  }

  int copyTree(const u8string& source, const struct stat& st, int pfd, const std::string& name,
               const std::string& destination) {
    std::vector<OpenFolder> open;
    open.emplace_back();
    if (!makeFolder(source.bytes(), st, pfd, name, &open.back(), req_.followLinks)) return -1;
    open.back().destination = destination;
    int walkError = 0;
    DirectoryIterator walk(FS::Item(source, false), WalkOptions::revisitFolders,
                           [&](const u8string&, std::shared_ptr<Error> e) {
                             walkError = e ? static_cast<int>(e->code()) : EIO;
                             return false;
                           });
    bool revisit = false;
    for (FS::Item item = walk.next(&revisit); item; item = walk.next(&revisit)) {
      const std::string& path = item->path().bytes();
      if (revisit) {
        if (open.size() < 2 || open.back().source != path) continue;
        if (!finishFolder(open.back())) return -1;
        open.pop_back();
        continue;
      }
      const std::string entryName = lastPathComponent(item->path()).bytes();
      OpenFolder& parent = open.back();
      const std::string dst = parent.destination + "/" + entryName;
      struct stat est;
      if (lstat(path.c_str(), &est) != 0) {
        if (goesOn(path, dst, false)) continue;
        return -1;
      }
      if (S_ISDIR(est.st_mode)) {
        OpenFolder child;
        child.destination = dst;
        if (!makeFolder(path, est, parent.dfd.get(), entryName, &child, false)) return -1;
        open.push_back(std::move(child));
        continue;
      }
      if (!copyEntry(path, est, parent.dfd.get(), entryName, false) && !goesOn(path, dst, false)) return -1;
    }
    if (walkError) return fail(walkError);
    // The root's own metadata, after everything inside it.
    while (!open.empty()) {
      if (!finishFolder(open.back())) return -1;
      open.pop_back();
    }
    return 0;
  }

  CopyRequest req_;
  bool root_;
  std::vector<char> buffer_;
};

}  // namespace

int copyItems(const u8string& source, const u8string& destination, const CopyRequest& request) {
  Copier copier(request);
  return copier.run(source, destination);
}

}  // namespace VX::FS::detail
