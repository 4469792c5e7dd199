/*
 * Copies, removes and creates items, turning each system failure into an Error that carries the
 * errno and the paths concerned. Both copy functions hand the tree work to detail::copyItems and
 * put the source's dates on the destination last, because writing to an item moves its dates.
 * remove walks the tree itself, children before their folder, and shares one error slot with its
 * Remover; code -4 in that slot marks a refusal by the predicate, which lets the walk go on. errno
 * links the system calls to the error builders, so it has to be read or saved before another call
 * can change it.
 */
#include "fslib/fs/operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fslib/error/exception_log.h"
#include "fslib/fs/copier.h"

namespace VX::FS {

using quorbit::u8string;

// Built on first use and shared by reference. posixSet has no setter for the creation and metadata
// dates, so through it only the access and modification dates can be written.
const PropertyRequest& dateSet() {
  static const PropertyRequest dates = {property_id::creation_date, property_id::content_access_date,
                                        property_id::content_modification_date,
                                        property_id::metadata_modification_date};
  return dates;
}

// An error on a file is looked at again when options hold skipSpecialFileErrors. With what 1,
// stage 3 and options 0x10, a socket answers 0 and the copy goes on, while a regular file answers
// 2 and stops it. Errors on folders (what 2) stop it in either case.
int copyStatusCallback(int what, int stage, const char* sourcePath, const char*, uint32_t options) {
  if (what == kCopyRecurseFile && stage == kCopyErr && (options & CopyOptions::skipSpecialFileErrors)) {
    try {
      auto path = pathFromBytes(sourcePath ? sourcePath : "");
      if (!path) throw std::invalid_argument("path is not UTF-8");
      boost::any type = Item(*path, false)->getProperty(property_id::item_type, nullptr);
      // No readable type, for example because the item has vanished, counts as a special file and
      // is passed over.
      if (type.empty()) return kCopyContinue;
      switch (item_type::shared().value(type)) {
        case property_id::is_directory:
        case property_id::is_file:
        case property_id::is_link:
          return kCopyQuit;
        default:
          return kCopyContinue;
      }
    } catch (const std::exception& e) {
      // The answer is an int, so an exception is logged and becomes a stop instead of leaving the
      // callback.
      logException(e, 1301);
      return kCopyQuit;
    } catch (...) {
      logUnknownException(1301);
      return kCopyQuit;
    }
  }
  return stage == kCopyErr ? kCopyQuit : kCopyContinue;
}

std::shared_ptr<Error> copyError(int64_t code, const char* message, const u8string& source,
                                 const u8string& destination) {
  auto e = Error::make(ErrorDomain::system(), code, localizedMessage(message));
  e->addUserInfo(ErrorKey::copySource(), boost::any(source));
  e->addUserInfo(ErrorKey::copyDest(), boost::any(destination));
  return e;
}

void copyDates(const Item& from, const Item& to) {
  // Without this the dates could come from a cache filled before the copy, and reading the source
  // may have moved its access date since.
  from->clearCache();
  PropertyValues dates = from->getProperties(dateSet(), nullptr);
  if (!dates.empty()) to.setProperties(dates, nullptr);
}

bool copy(const Item& source, const Item& destination, uint32_t options, std::shared_ptr<Error>* error) {
  if (!source || !destination) throw std::invalid_argument("FS::Copy source or target item is invalid.");
  detail::CopyRequest request;
  request.data = options & CopyOptions::copyData;
  request.attributes = options & CopyOptions::copyAttributes;
  request.security = options & CopyOptions::copySecurity;
  request.recursive = options & CopyOptions::copyRecursive;
  request.statusRule = options & CopyOptions::skipSpecialFileErrors;
  request.replace = options & CopyOptions::replaceExisting;
  request.followLinks = options & CopyOptions::followLinks;
  request.options = options;
  const bool ok = detail::copyItems(source->path(), destination->path(), request) == 0;
  // Taken at once: the cache and property calls below may change errno, and it is put back for the
  // caller at the end.
  const int e = errno;
  if (ok && (options & CopyOptions::copyAttributes)) {
    source->clearCache(property_id::is_link);
    // With followLinks a link stands for its target, so the dates pass between the resolved items;
    // otherwise the link's own dates are copied. The cached answer was dropped just above so that
    // this reads the present type.
    if (readValue<is_link>(source) && (options & CopyOptions::followLinks))
      copyDates(Item::resolved(source), Item::resolved(destination));
    else
      copyDates(source, destination);
  }
  // Done after a failure too, since a copy that stopped midway may already have changed the
  // destination.
  destination->clearCache();
  if (!ok) {
    // ERANGE is reported as a full disk as well, though errno itself keeps the first value. The
    // other branch fills the slot only when it is empty, so an error already there stays.
    if (e == ERANGE || e == ENOSPC) {
      setError(error, copyError(ENOSPC, "An item could not be copied because the destination is full.",
                                source->path(), destination->path()));
    } else if (error && !*error) {
      *error = copyError(e, "An item could not be copied due to a system error.", source->path(),
                         destination->path());
    }
    errno = e;
  }
  return ok;
}

int coordinatedCopy(const Item& source, const Item& destination) {
  detail::CopyRequest request;
  request.data = request.attributes = request.security = request.recursive = request.replace = true;
  // 0x2F is 0x1 + 0x2 + 0x4 + 0x8 + 0x20, the same five choices as the members set above;
  // skipSpecialFileErrors and followLinks stay off.
  request.options = 0x2F;
  int result = 0;
  if (detail::copyItems(source->path(), destination->path(), request) != 0) result = errno == ERANGE ? ENOSPC : errno;
  // A date that cannot be set does not change the result: no error slot is passed and the copy
  // still answers 0.
  if (result == 0) destination.setProperties(source->getProperties(dateSet(), nullptr), nullptr);
  return result;
}

namespace {

// code comes by value, so calls made in here cannot alter the errno being reported. The path
// travels as a cause, not in the message.
std::shared_ptr<Error> systemError(int code, const char* message, const u8string& path) {
  auto e = Error::make(ErrorDomain::system(), code, localizedMessage(message));
  e->addCause(pathError(path));
  return e;
}

// One more try after an interrupted call; a second EINTR goes back to the caller as a failure.
int retryingUnlinkat(int dirfd, const char* name, int flags) {
  int r = unlinkat(dirfd, name, flags);
  if (r != 0 && errno == EINTR) r = unlinkat(dirfd, name, flags);
  return r;
}

// A folder's entries by name, read once before anything is removed; every
// entry is kept ("._" companions, hidden ones and packages too).
std::vector<std::string> listNames(int dfd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, and the caller still needs dfd for its children.
  // The duplicate shares dfd's read position, so a second listing through the same dfd would begin
  // at the end.
  int copy = dup(dfd);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return names;
  }
  while (struct dirent* entry = readdir(dir)) {
    const char* n = entry->d_name;
    if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || entry->d_type == 14) continue;
    names.emplace_back(n);
  }
  closedir(dir);
  return names;
}

// Removal relative to descriptors of the folders it came through: a folder
// swapped for a link between listing and removing is never followed.
class Remover {
 public:
  Remover(const RemovePredicate& predicate, std::shared_ptr<Error>* slot) : predicate_(predicate), slot_(slot) {}

  // An empty predicate allows everything. A refusal is written to the slot as a copy, because
  // adding this item's path to the shared error would show it to every later user of that object.
  bool denied(const Item& item) {
    if (!predicate_ || predicate_(item)) return false;
    auto e = copyOf(predicateDeniedError());
    e->addCause(pathError(item->path()));
    *slot_ = e;
    return true;
  }

  // The entry is found by name within pfd; item serves the predicate, the cache and the messages.
  // False means something is left, with the reason in the slot.
  bool removeAt(int pfd, const std::string& name, const Item& item, bool retried) {
    item->clearCache(property_id::is_directory);
    struct stat st;
    // A failed fstatat counts as not a folder: removeFile then treats a missing entry as success
    // and reports other errors.
    const bool folder = fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!folder) return removeFile(pfd, name, item);
    int dfd = openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The entry stopped being a folder after fstatat, perhaps replaced by a link; the entry itself
    // is unlinked and its target is left alone.
    if (dfd < 0 && (errno == ELOOP || errno == ENOTDIR)) return removeFile(pfd, name, item);
    std::vector<std::string> names;
    // When the folder cannot be opened the list stays empty and the rmdir below is still tried,
    // which can succeed on an empty folder without read permission.
    if (dfd >= 0) names = listNames(dfd);
    bool anyDenied = false;
    for (const std::string& child : names) {
      auto childPath = pathFromBytes(child);
      if (!childPath) continue;  // cannot be named to the predicate: left, and the folder with it
      u8string path = item->path();
      appendRawComponent(path, *childPath);
      Item childItem(path, false);
      if (denied(childItem)) {
        anyDenied = true;
        continue;
      }
      if (removeAt(dfd, child, childItem, false)) continue;
      // A refusal deeper down (-4) does not stop the siblings, any other error does. With children
      // a, b and c and b refused, a and c are removed, b and the folder stay, and the result is
      // false.
      if (!*slot_ || (*slot_)->code() != -4) {
        close(dfd);
        return false;
      }
      anyDenied = true;
    }
    if (dfd >= 0) close(dfd);
    if (anyDenied) return false;
    runReporting(192, [&] { item->clearCache(); });
    // Gone already is as good as removed.
    if (retryingUnlinkat(pfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    // Entries may have arrived since the listing, so the predicate is asked again and the walk
    // repeated. retried limits this to one extra pass; a folder that keeps filling ends in the
    // error below instead of endless recursion.
    if ((errno == ENOTEMPTY || errno == ENOTDIR) && !retried) {
      if (denied(item)) return false;
      return removeAt(pfd, name, item, true);
    }
    *slot_ = systemError(errno, "A folder could not be removed due to a system error. (It may not be empty.)",
                         item->path());
    return false;
  }

 private:
  bool removeFile(int pfd, const std::string& name, const Item& item) {
    item->clearCache();
    if (retryingUnlinkat(pfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      *slot_ = systemError(errno, "An item could not be removed due to a system error.", item->path());
      return false;
    }
    // Its companion goes with it: the walk hides it, so it would be orphaned.
    if (name.size() < 2 || name.compare(0, 2, "._") != 0) {
      // For photo.jpg this names ._photo.jpg; names that already begin with ._ have no companion
      // of their own.
      const std::string companion = "._" + name;
      struct stat st;
      // A folder or link with the companion's name is left. If the walk meets the companion later
      // in its list, it finds ENOENT, which counts as removed.
      if (fstatat(pfd, companion.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          retryingUnlinkat(pfd, companion.c_str(), 0) != 0 && errno != ENOENT) {
        u8string path = item->path();
        removeLastPathComponent(path, PathStyle::POSIX);
        appendRawComponent(path, u8string(companion.begin(), companion.end()));
        *slot_ = systemError(errno, "An item could not be removed due to a system error.", path);
        return false;
      }
    }
    return true;
  }

  // Both are borrowed from remove and must outlive this object. slot_ is not null there, because
  // remove puts in a local slot when the caller passes none.
  const RemovePredicate& predicate_;
  std::shared_ptr<Error>* slot_;
};

}  // namespace

bool remove(const Item& item, const RemovePredicate& predicate, std::shared_ptr<Error>* error) {
  std::shared_ptr<Error> local;
  std::shared_ptr<Error>* slot = error ? error : &local;
  Remover remover(predicate, slot);
  if (remover.denied(item)) return false;
  const u8string& path = item->path();
  u8string parent = path;
  removeLastPathComponent(parent, PathStyle::POSIX);
  const std::string name = lastPathComponent(path).bytes();
  // These do not name an entry within a parent folder, so they are turned down before any
  // descriptor is opened.
  if (name.empty() || name == "/" || name == "." || name == "..") {
    *slot = systemError(EINVAL, "An item could not be removed due to a system error.", path);
    return false;
  }
  // A bare relative name leaves no parent part, so the entry is looked up in the working
  // directory.
  if (parent.empty()) parent = u8string(".");
  int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (pfd < 0) {
    // No parent folder means no item, which is the state the caller wants.
    if (errno == ENOENT) return true;
    *slot = systemError(errno, "An item could not be removed due to a system error.", path);
    return false;
  }
  const bool ok = remover.removeAt(pfd, name, item, false);
  close(pfd);
  return ok;
}

// Without withParents an existing path fails with EEXIST; with it, folders already there are
// accepted, the last one included.
bool createFolder(const Item& folder, bool withParents, const PropertyValues& properties,
                  std::shared_ptr<Error>* error) {
  const u8string& path = folder->path();
  bool ok = true;
  if (!withParents) {
    int r = mkdir(path.c_str(), 0777);
    if (r != 0 && errno == EINTR) r = mkdir(path.c_str(), 0777);
    ok = r == 0;
  } else {
    std::vector<u8string> parts = splitPath(path, PathStyle::Default);
    if (parts.empty()) {
      errno = EINVAL;
      ok = false;
    } else {
      // The first part only starts the path; each pass then adds one part and checks or makes that
      // longer prefix.
      u8string current = parts[0];
      for (size_t i = 1; ok && i < parts.size(); ++i) {
        appendRawComponent(current, parts[i]);
        struct stat st;
        // stat follows links, so a link to a folder serves as a folder on the way.
        if (stat(current.c_str(), &st) != 0) {
          int r = mkdir(current.c_str(), 0777);
          if (r != 0 && errno == EINTR) r = mkdir(current.c_str(), 0777);
          // Made meanwhile by someone else: fine when it is a folder.
          if (r != 0 && errno == EEXIST && stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) r = 0;
          ok = r == 0;
        } else if (!S_ISDIR(st.st_mode)) {
          // stat succeeded and left no error code, so one is chosen for the report below.
          errno = EACCES;
          ok = false;
        }
      }
    }
  }
  if (!ok) {
    if (error) *error = systemError(errno, "The folder could not be created due to a system error.", path);
    return false;
  }
  if (!properties.empty()) {
    // A failure here answers false although the folder now exists; it is not removed again.
    if (!folder.setProperties(properties, error)) {
      runReporting(128, [&] { folder->clearCache(); });
      return false;
    }
    if (error) error->reset();
    runReporting(126, [&] { folder->clearCache(); });
  }
  return true;
}

}  // namespace VX::FS

namespace VX {

int touchItem(const FS::Item& item) {
  const char* path = item->path().c_str();
  // Never the target of a planted link, and never a device's driver.
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // O_NONBLOCK and O_NOCTTY matter if a fifo or terminal takes the name after the lstat. Without
  // O_TRUNC an existing file keeps its contents.
  int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // Working on the descriptor gives ownership of the very file that was opened; -1 leaves the
  // group as it is.
  const int r = fchown(fd, geteuid(), static_cast<gid_t>(-1));
  const int saved = errno;
  close(fd);
  errno = saved;
  return r;
}

}  // namespace VX
