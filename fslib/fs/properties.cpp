/*
 * Reads and changes item properties with Linux calls: posixGet and posixSet switch on a
 * property_id and hand the path to small helpers, which pack the results of stat, statx, statvfs,
 * extended attributes or BSD flag words into a boost::any. An empty any means no value, with the
 * reason in the error slot if the caller passed one. Helpers report system failures through errno,
 * so accessError has to run before another call changes it. The descriptor table and the property
 * table are indexed by the number of the property_id, so their rows must follow its order. The
 * fixed errors are single shared objects known by their address.
 */
#include "fslib/fs/properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/misc/finder_info.h"
#include "fslib/fs/item.h"
#include "fslib/fs/linux_flags.h"

namespace VX::FS {

using quorbit::u8string;

// Made once and kept to the end of the program, so callers can hold a reference to a pointer that
// is not null.
const SecurityInformation& nullSecurityInformation() {
  static const SecurityInformation shared = std::make_shared<detail::NullSecurityInformation>();
  return shared;
}

const VolumeIdentifier& nullVolumeIdentifier() {
  static const VolumeIdentifier shared = std::make_shared<detail::NullVolumeIdentifier>();
  return shared;
}

// One object for all uses, as with the three errors below: isSharedError compares addresses, and a
// cause added to it would show up everywhere. Take copyOf before adding anything.
const std::shared_ptr<Error>& notImplementedError() {
  static const std::shared_ptr<Error> e =
      Error::make(ErrorDomain::fs(), -2, localizedMessage("Property is not implemented."));
  return e;
}
const std::shared_ptr<Error>& emptyValueError() {
  static const std::shared_ptr<Error> e = Error::make(
      ErrorDomain::fs(), -3, localizedMessage("Property value was empty, or conversion resulted in an empty value."));
  return e;
}
const std::shared_ptr<Error>& unknownError() {
  static const std::shared_ptr<Error> e = Error::make(ErrorDomain::fs(), -999999, localizedMessage("Unknown error."));
  return e;
}
// Remover::removeAt compares with the code -4 to tell a refusal from a real failure. With another
// number here, one refused child would end the whole removal.
const std::shared_ptr<Error>& predicateDeniedError() {
  static const std::shared_ptr<Error> e =
      Error::make(ErrorDomain::fs(), -4, localizedMessage("Item predicate denied operation."));
  return e;
}

// Compares pointers, not codes: a result of copyOf has the same code but answers false, and so
// does null.
bool isSharedError(const std::shared_ptr<Error>& e) {
  return e && (e == notImplementedError() || e == emptyValueError() || e == unknownError() ||
               e == predicateDeniedError());
}

// Gives the caller an object of its own to add causes to; null stays null.
std::shared_ptr<Error> copyOf(const std::shared_ptr<Error>& e) { return e ? std::make_shared<Error>(*e) : e; }

// Carries the path as its message and is meant as a cause, which tells the reader which item a
// general error is about.
Error pathError(const u8string& path) { return Error(ErrorDomain::fs(), -999998, path); }

namespace detail {

namespace {

// The order keys exceed the largest int32_t, so the cast keeps their bits: 0x80000005 becomes
// -2147483643. As signed numbers they lie below 0 and keep their order among themselves.
constexpr int32_t key(uint32_t v) { return static_cast<int32_t>(v); }

// id, set order key, read-only, second flag.
constexpr std::array<property_descriptor, kPropertyCount> kDescriptors = {{
    {0, 0, 1, 0},
    {1, 0, 1, 1},
    {2, 0, 1, 1},
    {3, 0, 1, 0},
    {4, 0, 1, 0},
    {5, 0, 1, 0},
    {6, 0, 1, 0},
    {7, 0, 1, 0},
    {8, 0, 1, 0},
    {9, 0, 1, 0},
    {10, 0, 1, 1},
    {11, key(0x80000001u), 0, 0},
    {12, key(0x80000000u), 0, 0},
    {13, 0, 0, 0},
    {14, 0, 0, 0},
    {15, 0, 0, 1},
    {16, key(0x80000005u), 0, 0},
    {17, key(0x80000004u), 0, 0},
    {18, key(0x80000005u), 0, 0},
    {19, key(0x80000004u), 0, 0},
    {20, key(0x80000001u), 0, 0},
    {21, 0, 1, 1},
    {22, 0, 1, 0},
    {23, 0, 1, 1},
    {24, key(0x80000002u), 0, 0},
    {25, 0, 1, 1},
    {26, 0, 1, 1},
    {27, 0, 1, 1},
    {28, 0, 1, 1},
    {29, 0, 1, 1},
    {30, 0, 1, 1},
    {31, 0, 0, 0},
    {32, 0, 1, 1},
    {33, 0, 1, 1},
    {34, 0, 1, 1},
    {35, 0, 1, 1},
    {36, 0, 1, 1},
}};

// Folders the desktop presents as one document.
constexpr const char* kPackageExtensions[] = {
    "app",      "bundle", "framework",   "kext",       "plugin", "pkg",    "mpkg", "prefPane",
    "qlgenerator", "mdimporter", "saver", "wdgt", "xpc",    "appex",  "component", "rtfd",
    "sparsebundle", "photoslibrary", "dSYM", "docset",
};

// Reads the errno of the call that just failed and puts it back afterwards, because building the
// error may change it. Nothing that touches errno may come between the failure and this call.
void accessError(std::shared_ptr<Error>* error) {
  if (!error) return;
  const int e = errno;
  *error = Error::make(ErrorDomain::system(), e, localizedMessage("Could not access Item information."));
  errno = e;
}

boost::any notImplemented(std::shared_ptr<Error>* error) {
  setError(error, notImplementedError());
  return boost::any();
}

// Either id counts. The answer widens the flag mask in the two flag setters and makes a refused
// change of owner an error in setSecurity.
bool isRoot() { return getuid() == 0 || geteuid() == 0; }

Time toTime(const struct timespec& ts) {
  // The last three digits of the nanoseconds are dropped: 1 s and 2500 ns give 1000002
  // microseconds.
  const int64_t us = (static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec) / 1000;
  return Time(std::chrono::microseconds(us));
}

// Whole seconds by floor, so a time before 1970 keeps a non-negative
// fraction.
struct timespec toTimespec(const Time& t) {
  const int64_t us = t.time_since_epoch().count();
  int64_t sec = us / 1000000, rem = us % 1000000;
  // Division rounds toward zero, so -1500000 gives sec -1 and rem -500000; the correction makes
  // that -2 s and 500000000 ns, the same moment. utimensat rejects a negative tv_nsec.
  if (rem < 0) {
    rem += 1000000;
    sec -= 1;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 1000);
  return ts;
}

// lstat, so a link is described itself and not its target; the helpers built on this inherit that.
bool lstatPath(const u8string& path, struct stat* st) { return lstat(path.c_str(), st) == 0; }

// A path that cannot be read answers false without an error, so false does not prove that the item
// exists.
bool typeIs(const u8string& path, mode_t type) {
  struct stat st;
  return lstatPath(path, &st) && (st.st_mode & S_IFMT) == type;
}

// The item's own size plus the sizes of its attribute values and its companion; a folder's
// children are not added. ok is separate because 0 is a valid sum. Attributes that cannot be read
// are left out and do not fail the call.
unsigned long long totalSize(const u8string& path, std::shared_ptr<Error>* error, bool* ok) {
  struct stat st;
  *ok = false;
  if (!lstatPath(path, &st)) {
    accessError(error);
    return 0;
  }
  *ok = true;
  unsigned long long sum = static_cast<unsigned long long>(st.st_size);
  const char* p = path.c_str();
  // The first call only asks for the length of the name list. If the second call returns another
  // length, the list changed in between and the attributes are not counted.
  ssize_t len = llistxattr(p, nullptr, 0);
  if (len >= 1) {
    std::vector<char> names(static_cast<size_t>(len));
    if (llistxattr(p, names.data(), names.size()) == len) {
      size_t start = 0;
      // Names lie end to end, each closed by a zero byte. For user.a and user.b, 14 bytes in all,
      // the zero at index 6 ends the first name and start becomes 7; the zero at 13 ends the
      // second.
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != 0) continue;
        if (i > start) {
          runReporting(842, [&] {
            std::string name(names.data() + start, i - start);
            // A null buffer asks only for the value's size. A negative answer, such as for an
            // attribute removed meanwhile, adds nothing.
            ssize_t v = lgetxattr(p, name.c_str(), nullptr, 0);
            if (v >= 0) sum += static_cast<unsigned long long>(v);
          });
        }
        start = i + 1;
      }
    }
  }
  // Resource fork and Finder information live in the companion.
  char companion[4096];
  struct stat cst;
  if (appledouble_path(p, companion, sizeof companion) == 0 && lstat(companion, &cst) == 0 && S_ISREG(cst.st_mode))
    sum += static_cast<unsigned long long>(cst.st_size);
  return sum;
}

// The mount point of the volume holding path.
bool mountPointOf(const u8string& path, std::string* mp, std::string* type) {
  MountRecord rec;
  if (statfs_up(path.c_str(), &rec) != 0) return false;
  *mp = rec.mount_point;
  // The type is optional; callers that want only the mount point pass null.
  if (type) *type = rec.fs_type;
  return true;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  // Device and inode decide, so different spellings of one path still match. Only when a cannot be
  // read, or its device is 0, are the two strings compared.
  if (lstat(a, &sa) != 0 || sa.st_dev == 0) return strcmp(a, b) == 0;
  return lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A folder is a volume when the mount point found for its path is the folder itself. With a volume
// mounted at /mnt/usb, /mnt/usb answers true and /mnt/usb/docs false.
bool isVolume(const u8string& path) {
  struct stat st;
  if (!lstatPath(path, &st) || !S_ISDIR(st.st_mode)) return false;
  std::string mp;
  if (!mountPointOf(path, &mp, nullptr)) return false;
  return sameFile(path.c_str(), mp.c_str());
}

// An autofs mount point. The table alone answers: asking the file system
// (statvfs) would trigger the mount.
bool isMountTrigger(const u8string& path) {
  struct stat st;
  if (!lstatPath(path, &st) || !S_ISDIR(st.st_mode)) return false;
  char real[PATH_MAX];
  // The lookup is by mount point, which is an absolute path without links, while the given path
  // may be relative or lead through a linked parent.
  if (!realpath(path.c_str(), real)) return false;
  char type[kFsTypeSize];
  return fs_type_at_mount_point(real, type, sizeof type) == 0 && strcmp(type, "autofs") == 0;
}

// Only the type and the extension decide; the folder's contents are not looked at.
bool isPackage(const u8string& path) {
  struct stat st;
  if (!lstatPath(path, &st) || !S_ISDIR(st.st_mode)) return false;
  const std::string name = lastPathComponent(path).bytes();
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so .app is no package, and neither is a
  // name that ends in a dot. Tool.old.app passes with app, since the last dot counts.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  const char* ext = name.c_str() + dot + 1;
  for (const char* known : kPackageExtensions)
    if (strcasecmp(ext, known) == 0) return true;
  return false;
}

bool hiddenByName(const u8string& path) {
  u8string name = lastPathComponent(path);
  return !name.empty() && name.at(0) == '.';
}

// The type is given as the property_id of the matching question, for example is_link for a link.
// copyStatusCallback switches on these values, so they have to stay in step.
property_id typeOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return property_id::is_pipe;
    case S_IFCHR:
      return property_id::is_char_device;
    case S_IFDIR:
      return property_id::is_directory;
    case S_IFBLK:
      return property_id::is_block_device;
    case S_IFREG:
      return property_id::is_file;
    case S_IFLNK:
      return property_id::is_link;
    case S_IFSOCK:
      return property_id::is_socket;
    default:
      return property_id::null_property;
  }
}

// A flag bit of the BSD word; false when it cannot be read.
bool flagBit(const u8string& path, uint32_t bit) {
  uint32_t word = 0;
  return getBsdFlags(path.c_str(), &word) == 0 && (word & bit);
}

boost::any readDate(const u8string& path, property_id id, std::shared_ptr<Error>* error) {
  struct stat st;
  if (!lstatPath(path, &st)) {
    accessError(error);
    return boost::any();
  }
  switch (id) {
    case property_id::content_access_date:
      return toTime(st.st_atim);
    case property_id::content_modification_date:
      return toTime(st.st_mtim);
    // Stands for the metadata date, so callers must pass only the three date ids that stat can
    // answer.
    default:
      return toTime(st.st_ctim);
  }
}

boost::any readCreationDate(const u8string& path, std::shared_ptr<Error>* error) {
  struct statx stx;
  // Neither flag is idle: without them the date of a link's target would be read, or an automount
  // set off just by asking.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &stx) != 0) {
    accessError(error);
    return boost::any();
  }
  // statx succeeds even where the file system keeps no creation date and then leaves this bit out
  // of the mask. Without the check the unset field would pass for a real date.
  if (!(stx.stx_mask & STATX_BTIME)) return notImplemented(error);
  struct timespec ts;
  ts.tv_sec = stx.stx_btime.tv_sec;
  ts.tv_nsec = stx.stx_btime.tv_nsec;
  return toTime(ts);
}

boost::any readVolumeSize(const u8string& path, bool free, std::shared_ptr<Error>* error) {
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0) {
    accessError(error);
    return boost::any();
  }
  // Free means f_bavail, the blocks open to ordinary users, which can be fewer than all free
  // blocks.
  const uint64_t blocks = free ? vfs.f_bavail : vfs.f_blocks;
  // Both counts are in units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000 bytes.
  return size_info{blocks * vfs.f_frsize, blocks, static_cast<uint32_t>(vfs.f_frsize)};
}

boost::any readVolumeIdentifier(const u8string& path, std::shared_ptr<Error>* error) {
  struct stat st;
  const bool haveStat = lstatPath(path, &st);
  // Kept because the statvfs call below may overwrite it before the error is built.
  const int statErrno = errno;
  struct statvfs vfs;
  const uint64_t fsid = statvfs(path.c_str(), &vfs) == 0 ? vfs.f_fsid : 0;
  const int32_t dev = haveStat ? static_cast<int32_t>(st.st_dev) : 0;
  // One non-zero number is enough to identify the volume; with neither, the call fails, and a
  // failed lstat is the error reported first.
  if ((haveStat && st.st_dev != 0) || fsid != 0)
    return VolumeIdentifier(std::make_shared<POSIXVolumeIdentifier>(fsid, dev));
  if (!haveStat) errno = statErrno;
  accessError(error);
  return boost::any();
}

// The flags word with bit set or cleared as value says; masked to the user
// flags unless the process is root.
void setFlagBit(const u8string& path, const boost::any& value, uint32_t bit, std::shared_ptr<Error>* error,
                bool verifySystem) {
  // any_cast throws boost::bad_any_cast when value holds another type. That happens before a
  // descriptor is open, so none is left behind.
  const bool want = boost::any_cast<bool>(value);
  int fd = -1;
  const int opened = openForFlags(path.c_str(), &fd);
  if (opened < 0) {
    accessError(error);
    return;
  }
  if (opened == 1) {
    // Links and special files carry no flags here.
    if (!want) return;
    // Clearing a flag the item cannot have is already done, but setting one must be reported: as
    // EPERM for the system flag, as not implemented for the others.
    if (verifySystem) {
      errno = EPERM;
      accessError(error);
    } else {
      notImplemented(error);
    }
    return;
  }
  uint32_t word = 0;
  bool unsupported = false;
  // Without root only the low 16 bits count. A system bit such as 0x20000 is masked away, the
  // apply step then changes nothing and reports success, and the second reading below is what
  // turns this into EPERM.
  const uint32_t considered = isRoot() ? 0xFFFFFFFFu : 0xFFFFu;
  int r = fdGetBsdFlags(fd, &word);
  if (r == 0) {
    // Starts from the word just read, so the item's other flags keep their state.
    word = want ? (word | bit) : (word & ~bit);
    r = fdApplyBsdFlags(fd, word & considered, considered, &unsupported);
  }
  if (r == 0 && verifySystem) {
    uint32_t now = 0;
    const int again = fdGetBsdFlags(fd, &now);
    // If the flags cannot be read again, that is a failure only when the bit was to be set; a bit
    // that reads otherwise than wanted is a failure both ways.
    if ((again != 0 && want) || (again == 0 && bool(now & bit) != want)) {
      errno = EPERM;
      r = -1;
    }
  }
  // accessError below needs the errno of the flag calls, and close may replace it.
  const int saved = errno;
  close(fd);
  errno = saved;
  if (r != 0)
    accessError(error);
  else if (unsupported)
    notImplemented(error);
}

void setFlagsWord(const u8string& path, const boost::any& value, std::shared_ptr<Error>* error) {
  const uint32_t considered = isRoot() ? 0xFFFFFFFFu : 0xFFFFu;
  // The whole word is replaced within the considered bits; for a process without root the system
  // bits neither get set nor cleared.
  const uint32_t word = boost::any_cast<AttributeFlags>(value).flags & considered;
  int fd = -1;
  const int opened = openForFlags(path.c_str(), &fd);
  if (opened < 0) {
    accessError(error);
    return;
  }
  if (opened == 1) {
    // A word without mapped bits asks nothing of a link or special file, so writing back the 0
    // that was read from one passes without an error.
    if (word & kMappedBsdFlags) notImplemented(error);
    return;
  }
  bool unsupported = false;
  const int r = fdApplyBsdFlags(fd, word, considered, &unsupported);
  const int saved = errno;
  close(fd);
  errno = saved;
  if (r != 0)
    accessError(error);
  else if (unsupported)
    notImplemented(error);
}

// One of the two dates utimensat sets; the other stays as it is.
void setDate(const u8string& path, const boost::any& value, bool access, std::shared_ptr<Error>* error) {
  const Time t = boost::any_cast<Time>(value);
  struct stat st;
  if (!lstatPath(path, &st)) {
    accessError(error);
    return;
  }
  struct timespec ts[2];
  // UTIME_OMIT in tv_nsec makes the kernel leave that date alone and ignore its tv_sec, so only
  // the slot filled next is written.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  // utimensat takes the access date first and the modification date second.
  ts[access ? 0 : 1] = toTimespec(t);
  // Never through a link: its target may be anywhere.
  if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) accessError(error);
}

void setSecurity(const u8string& path, const boost::any& value, std::shared_ptr<Error>* error) {
  const SecurityInformation info = boost::any_cast<SecurityInformation>(value);
  // The cast gives null for an empty pointer as well as for another kind of security object; both
  // count as an empty value.
  auto* posix = dynamic_cast<const POSIXSecurityInformation*>(info.get());
  if (!posix) {
    setError(error, emptyValueError());
    return;
  }
  const char* p = path.c_str();
  // Owner first, mode second: a change of owner can clear the setuid and setgid bits, and the mode
  // set afterwards brings them back.
  if (lchown(p, posix->uid, posix->gid) != 0) {
    // Failure is final for root, or when the wanted owner is this user. If user 1000 restores an
    // item owned by 501, the refusal is expected and the work goes on with group and mode.
    if (isRoot() || getuid() == posix->uid || geteuid() == posix->uid) {
      accessError(error);
      return;
    }
    // Only giving the item away was refused: the group and mode still go.
    if (lchown(p, static_cast<uid_t>(-1), posix->gid) != 0) {
    }
  }
  // 07777 keeps the permission bits with setuid, setgid and sticky, and drops anything above them.
  if (fchmodat(AT_FDCWD, p, posix->mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) {
    // A link's mode means nothing here.
    if (errno == EOPNOTSUPP && typeIs(path, S_IFLNK)) return;
    accessError(error);
  }
}

void noDateSetter(const u8string& path, std::shared_ptr<Error>* error) {
  if (!error) return;
  struct stat st;
  // A path that cannot be read is reported as ENOENT, so the not implemented error is kept for
  // items that are there.
  if (!lstatPath(path, &st)) {
    *error = Error::fromErrno(ENOENT);
    return;
  }
  *error = notImplementedError();
}

}  // namespace

// The row is picked by position and its id column is not compared, so a row out of place would
// describe the wrong property. Numbers out of range get the row of null_property.
const property_descriptor& descriptorOf(property_id id) {
  const auto n = static_cast<uint32_t>(id);
  return kDescriptors[n < kPropertyCount ? n : static_cast<uint32_t>(property_id::null_property)];
}

// A case either returns its value or breaks to the accessError at the end, so a case that breaks
// must leave errno set. The helpers that take error report for themselves and return directly.
boost::any posixGet(property_id id, const u8string& path, std::shared_ptr<Error>* error) {
  struct stat st;
  switch (id) {
    case property_id::item_size:
      if (!lstatPath(path, &st)) break;
      // On Linux st_blocks counts units of 512 bytes whatever st_blksize says, so unlike a
      // volume's numbers, the last two fields do not multiply to the first.
      return size_info{static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks),
                       static_cast<uint32_t>(st.st_blksize)};
    case property_id::item_name:
    case property_id::localized_name:
      // Taken from the path alone, so a missing item gets a name too, and the localized name is
      // the plain one.
      return lastPathComponent(path);
    case property_id::total_size: {
      bool ok = false;
      unsigned long long sum = totalSize(path, error, &ok);
      return ok ? boost::any(sum) : boost::any();
    }
    case property_id::is_directory:
      return typeIs(path, S_IFDIR);
    case property_id::is_file:
      return typeIs(path, S_IFREG);
    case property_id::is_link:
      return typeIs(path, S_IFLNK);
    case property_id::is_char_device:
      return typeIs(path, S_IFCHR);
    case property_id::is_block_device:
      return typeIs(path, S_IFBLK);
    case property_id::is_pipe:
      return typeIs(path, S_IFIFO);
    case property_id::is_socket:
      return typeIs(path, S_IFSOCK);
    case property_id::is_volume:
      return isVolume(path);
    case property_id::is_immutable:
      return flagBit(path, bsd::UF_IMMUTABLE);
    case property_id::is_system_immutable:
      return flagBit(path, bsd::SF_IMMUTABLE);
    case property_id::is_hidden:
      // The hidden flag has no Linux counterpart: the name decides.
      return hiddenByName(path);
    case property_id::is_excluded_from_backup:
      return flagBit(path, bsd::UF_NODUMP);
    case property_id::creation_date:
      return readCreationDate(path, error);
    case property_id::content_access_date:
    case property_id::content_modification_date:
    case property_id::metadata_modification_date:
      return readDate(path, id, error);
    case property_id::attribute_flags: {
      uint32_t word = 0;
      if (getBsdFlags(path.c_str(), &word) != 0) break;
      return AttributeFlags{word};
    }
    case property_id::hardlink_count:
      if (!lstatPath(path, &st)) break;
      // The casts fix the type held in the any: any_cast finds a value only under its exact type.
      return static_cast<unsigned long long>(st.st_nlink);
    case property_id::item_type:
      if (!lstatPath(path, &st)) break;
      return typeOf(st.st_mode);
    case property_id::parent_directory_path: {
      u8string parent = path;
      removeLastPathComponent(parent, PathStyle::POSIX);
      return parent;
    }
    case property_id::security_info:
      if (!lstatPath(path, &st)) break;
      return SecurityInformation(std::make_shared<POSIXSecurityInformation>(
          st.st_uid, st.st_gid, static_cast<uint16_t>(st.st_mode & 07777)));
    case property_id::volume_path: {
      std::string mp;
      if (!mountPointOf(path, &mp, nullptr)) break;
      auto p = pathFromBytes(mp);
      if (!p) {
        // The conversion failed, not a system call, so errno is set by hand for the accessError
        // below.
        errno = EILSEQ;
        break;
      }
      return *p;
    }
    case property_id::volume_size:
      return readVolumeSize(path, false, error);
    case property_id::volume_size_free:
      return readVolumeSize(path, true, error);
    case property_id::volume_identifier:
      return readVolumeIdentifier(path, error);
    case property_id::volume_is_readonly: {
      struct statvfs vfs;
      if (statvfs(path.c_str(), &vfs) != 0) break;
      return (vfs.f_flag & ST_RDONLY) != 0;
    }
    case property_id::is_package:
      return isPackage(path);
    case property_id::is_mount_trigger:
      return isMountTrigger(path);
    default:
      // Reached by null_property, by numbers out of range and by properties with no source here,
      // such as volume_is_casesensitive.
      return notImplemented(error);
  }
  accessError(error);
  return boost::any();
}

// Setters that unpack value throw boost::bad_any_cast when it holds another type; other failures
// go to the error slot.
void posixSet(property_id id, const u8string& path, const boost::any& value, std::shared_ptr<Error>* error) {
  switch (id) {
    case property_id::is_immutable:
      return setFlagBit(path, value, bsd::UF_IMMUTABLE, error, false);
    case property_id::is_system_immutable:
      // The only flag that is read back after setting, since without root its bit is masked out
      // and the change would seem to have worked.
      return setFlagBit(path, value, bsd::SF_IMMUTABLE, error, true);
    case property_id::is_hidden:
      // Reading goes by the name, so this does not change what is_hidden answers: true ends in the
      // not implemented error and false changes nothing.
      return setFlagBit(path, value, bsd::UF_HIDDEN, error, false);
    case property_id::is_excluded_from_backup:
      return setFlagBit(path, value, bsd::UF_NODUMP, error, false);
    case property_id::content_access_date:
      return setDate(path, value, true, error);
    case property_id::content_modification_date:
      return setDate(path, value, false, error);
    case property_id::attribute_flags:
      return setFlagsWord(path, value, error);
    case property_id::security_info:
      return setSecurity(path, value, error);
    case property_id::creation_date:
    case property_id::metadata_modification_date:
      return noDateSetter(path, error);
    case property_id::is_extension_hidden:
    case property_id::is_package:
    case property_id::volume_is_casesensitive:
    case property_id::localized_name:
    case property_id::uniform_type_identifier:
    case property_id::localized_type_description:
    case property_id::is_mount_trigger:
    case property_id::null_property:
      setError(error, notImplementedError());
      return;
    default:
      // Known properties that land here, such as item_size or item_type, are ignored without an
      // error; only an unknown number is reported.
      if (static_cast<uint32_t>(id) >= kPropertyCount) setError(error, notImplementedError());
      return;
  }
}

}  // namespace detail

// Maps a number to its property object. Each entry must stand at the position of its property_id,
// because nothing checks the match when the table is read.
const detail::property_base& property(property_id id) {
  static const std::array<const detail::property_base*, kPropertyCount> table = {
      &item_size::shared(),
      &item_name::shared(),
      &total_size::shared(),
      &is_directory::shared(),
      &is_file::shared(),
      &is_link::shared(),
      &is_char_device::shared(),
      &is_block_device::shared(),
      &is_pipe::shared(),
      &is_socket::shared(),
      &is_volume::shared(),
      &is_immutable::shared(),
      &is_system_immutable::shared(),
      &is_hidden::shared(),
      &is_extension_hidden::shared(),
      &is_excluded_from_backup::shared(),
      &creation_date::shared(),
      &content_access_date::shared(),
      &content_modification_date::shared(),
      &metadata_modification_date::shared(),
      &attribute_flags::shared(),
      &hardlink_count::shared(),
      &item_type::shared(),
      &parent_directory_path::shared(),
      &security_info::shared(),
      &volume_path::shared(),
      &volume_size::shared(),
      &volume_size_free::shared(),
      &volume_identifier::shared(),
      &volume_is_casesensitive::shared(),
      &volume_is_readonly::shared(),
      &is_package::shared(),
      &localized_name::shared(),
      &uniform_type_identifier::shared(),
      &localized_type_description::shared(),
      &is_mount_trigger::shared(),
      &null_property::shared(),
  };
  const auto n = static_cast<uint32_t>(id);
  // A number out of range falls back to null_property, so the reference returned is valid for
  // whatever id comes in.
  return *table[n < kPropertyCount ? n : static_cast<uint32_t>(property_id::null_property)];
}

}  // namespace VX::FS
