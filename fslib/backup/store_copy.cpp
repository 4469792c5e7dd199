// Storing entries into the file-system store: folders, changed files,
// special files, hard links and metadata.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/foundation/devices/mounts.h"
#include "fslib/backup/store_backend.h"
#include "fslib/fs/operations.h"
#include "fslib/log/sink.h"

namespace VX {

using backup::ProgressCallback;
using backup::State;
using VX::FS::Item;
using VX::FS::readValue;
namespace CO = VX::FS::CopyOptions;

namespace {

constexpr uint32_t kLockFlags =
    VX::FS::bsd::UF_IMMUTABLE | VX::FS::bsd::SF_IMMUTABLE | VX::FS::bsd::UF_APPEND | VX::FS::bsd::SF_APPEND;

bool isSpecial(VX::FS::property_id type) {
  using VX::FS::property_id;
  return type == property_id::is_pipe || type == property_id::is_char_device || type == property_id::is_block_device ||
         type == property_id::is_socket;
}

bool immutable(const Item& item) {
  return readValue<VX::FS::is_immutable>(item) || readValue<VX::FS::is_system_immutable>(item);
}

Item childOf(const quorbit::u8string& folder, const std::string& name) {
  quorbit::u8string path = folder;
  VX::FS::appendRawComponent(path, quorbit::u8string(name));
  return Item(path, false);
}

quorbit::u8string folderOf(const quorbit::u8string& path) {
  quorbit::u8string parent = path;
  VX::FS::removeLastPathComponent(parent, VX::FS::PathStyle::POSIX);
  return parent;
}

bool lstatOf(const Item& item, struct stat* st) { return lstat(item->path().c_str(), st) == 0; }

// An unreadable mount record counts as no support, so copyChanged takes the ordinary copy. The
// three FAT family types have no hard links.
bool supportsHardLinks(const quorbit::u8string& folder) {
  MountRecord record{};
  if (statfs_up(folder.c_str(), &record) != 0) return false;
  const std::string type(record.fs_type);
  return type != "vfat" && type != "msdos" && type != "exfat";
}

// A fresh name under the temporaries prefix in folder, reserved with an
// exclusive create so that it never stands for an existing entry.
std::string reserveTemporary(const quorbit::u8string& folder, const std::string& stem) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = std::string(backup::kTemporaryPrefix) + stem;
    // For the stem _t42 the names tried end in _t42, _t42.1, _t42.2 and so on up to _t42.999.
    if (attempt) name += "." + std::to_string(attempt);
    const Item candidate = childOf(folder, name);
    int fd = open(candidate->path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return candidate->path().bytes();
    }
    // Only a taken name is worth another try. Other errors, such as a read-only file system, end
    // the search, and the callers turn the empty result into errno.
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// The date properties carry microseconds; a mirror keeps the source's
// access and modification times to the nanosecond.
void copyExactTimes(const Item& source, const Item& destination) {
  struct stat st;
  if (lstat(source->path().c_str(), &st) != 0) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The array order is access time, then modification time, and the flag sets a symbolic link's
  // own times, not its target's.
  utimensat(AT_FDCWD, destination->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int renameRetrying(const char* from, const char* to) {
  if (rename(from, to) == 0) return 0;
  if (errno == EINTR && rename(from, to) == 0) return 0;
  return -1;
}

// Moves a finished copy onto its destination. Locked flags (which forbid
// the rename) come off for the move and go back on at the destination.
int moveIntoPlace(const Item& source, const Item& from, const Item& to) {
  const uint32_t flags = readValue<VX::FS::attribute_flags>(from).flags;
  const uint32_t locked = flags & kLockFlags;
  if (locked) from.setProperty(VX::FS::AttributeFlags{flags & ~kLockFlags}, VX::FS::property_id::attribute_flags);
  // Times go on while the locks are off, since a locked file refuses them, and before the rename,
  // so that the entry appears at its destination with its final times.
  copyExactTimes(source, from);
  const int r = renameRetrying(from->path().c_str(), to->path().c_str());
  const Item& holder = r == 0 ? to : from;
  // After a failed rename the flags stay off, so that copyOrdinary can delete the temporary.
  if (locked && r == 0) holder.setProperty(VX::FS::AttributeFlags{flags}, VX::FS::property_id::attribute_flags);
  return r;
}

// What the source's and the destination's paths share at their ends is the
// mirrored part; the rest of the destination is where the mirror starts.
quorbit::u8string mirrorRoot(const quorbit::u8string& source, const quorbit::u8string& destination) {
  auto s = VX::FS::splitPath(source, VX::FS::PathStyle::POSIX);
  auto d = VX::FS::splitPath(destination, VX::FS::PathStyle::POSIX);
  // For /src/docs/a.txt and /mnt/bak/docs/a.txt the shared ends a.txt and docs are dropped and
  // /mnt/bak remains. Equal paths leave nothing, and linkHard then declines to link.
  while (!s.empty() && !d.empty() && s.back().bytes() == d.back().bytes()) {
    s.pop_back();
    d.pop_back();
  }
  std::string root;
  for (size_t i = 0; i < d.size(); ++i) {
    const std::string& c = d[i].bytes();
    if (i == 0 && c == "/") {
      root = "/";
      continue;
    }
    if (!root.empty() && root.back() != '/') root += '/';
    root += c;
  }
  return quorbit::u8string(root);
}

// The entry is a package or lies in one below the source: a package is
// mirrored exactly, its inner folders too.
bool insidePackage(const Item& entry, const quorbit::u8string& relativePath) {
  if (readValue<VX::FS::is_package>(entry)) return true;
  const std::string& path = entry->path().bytes();
  const std::string& relative = relativePath.bytes();
  if (relative.size() >= path.size()) return false;
  // start is where the relative part begins. For /src/docs/App.app/Contents with
  // docs/App.app/Contents it is 5, and the loop tests /src/docs and then /src/docs/App.app; the
  // source folder /src and what lies above it are not tested.
  const size_t start = path.size() - relative.size();
  for (size_t slash = path.find('/', start); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (readValue<VX::FS::is_package>(Item(quorbit::u8string(path.substr(0, slash)), false))) return true;
  return false;
}

// Brings one destination in line with its source. copyItem is the way in: it picks metadata or
// copyChanged, sends the outcome to the callback and returns it. For a changed entry, copyChanged
// tries the special-file or hard-link route where one applies and otherwise falls back to
// copyOrdinary. Results are kDone, kNothingToReport or a failure code, often an errno value.
class Copier {
 public:
  explicit Copier(FSBackupStore& store) : store_(store) {}

  int64_t metadata(const Item& source, const Item& destination, bool force) {
    bool skipDateTest = false;
    if (readValue<VX::FS::item_type>(source) != readValue<VX::FS::item_type>(destination)) {
      VX::FS::remove(destination, {});
      skipDateTest = true;
    }
    if (!force && !skipDateTest) {
      const boost::any s = source->getProperty(VX::FS::property_id::metadata_modification_date, nullptr);
      const boost::any d = destination->getProperty(VX::FS::property_id::metadata_modification_date, nullptr);
      // A destination whose metadata date is equal to or later than the source's is taken as up to
      // date. A date missing on either side leads to the copy, as does force.
      if (!s.empty() && !d.empty() && !(boost::any_cast<VX::FS::Time>(d) < boost::any_cast<VX::FS::Time>(s)))
        return backup::kNothingToReport;
    }
    const bool wasImmutable = readValue<VX::FS::is_immutable>(destination);
    if (wasImmutable) destination.setProperty(boost::any(false), VX::FS::property_id::is_immutable);
    std::shared_ptr<VX::Error> error;
    if (VX::FS::copy(source, destination, CO::copyAttributes | CO::copySecurity | CO::replaceExisting, &error)) {
      copyExactTimes(source, destination);
      if (wasImmutable) destination.setProperty(boost::any(true), VX::FS::property_id::is_immutable);
      return backup::options().silent_mdchange ? backup::kNothingToReport : backup::kDone;
    }
    if (immutable(destination)) return backup::kDone;
    return error ? error->code() : -1;
  }

  int64_t copyItem(const Item& source, const Item& destination, const ProgressCallback& report, bool metadataOnly) {
    try {
      int64_t result = metadataOnly ? metadata(source, destination, true) : copyChanged(source, destination);
      if (result == backup::kNothingToReport) {
        report(source, backup::noError(), 100);
      } else if (result != backup::kDone) {
        report(source, VX::Error::make(ErrorDomain::system(), result, VX::localizedMessage("Item copy failed.")), 100);
      } else {
        report(source, backup::noError(), 100);
      }
      return result;
    } catch (const std::exception& e) {
      VX::logException(e, 1271);
      report(source, backup::backupError(10002, "Item copy failed."), 100);
      return -1;
    }
  }

 private:
  // A difference in either direction counts, so a source restored to an older date is copied
  // again. The size catches content that changed under an unchanged date, and a missing date
  // counts as changed. copyExactTimes gives the mirror the source's modification time, which is
  // what lets the next run find the two equal.
  static bool changed(const Item& source, const Item& destination) {
    const boost::any s = source->getProperty(VX::FS::property_id::content_modification_date, nullptr);
    const boost::any d = destination->getProperty(VX::FS::property_id::content_modification_date, nullptr);
    if (s.empty() || d.empty()) return true;
    if (boost::any_cast<VX::FS::Time>(s) != boost::any_cast<VX::FS::Time>(d)) return true;
    return readValue<VX::FS::total_size>(source) != readValue<VX::FS::total_size>(destination);
  }

  int64_t copyChanged(const Item& source, const Item& destination) {
    const VX::FS::property_id type = readValue<VX::FS::item_type>(source);
    if (!changed(source, destination)) {
      // An unchanged special file has nothing to report either.
      return isSpecial(type) ? backup::kNothingToReport : metadata(source, destination, false);
    }
    if (type != readValue<VX::FS::item_type>(destination)) VX::FS::remove(destination, {});
    // Stands for no route taken yet. Any value but 0 from the routes below, errors included, leads
    // to copyOrdinary.
    int64_t code = backup::kNothingToReport;
    if (isSpecial(type)) {
      code = makeSpecial(source, destination, type);
    } else if (readValue<VX::FS::hardlink_count>(source) >= 2 && supportsHardLinks(folderOf(destination->path()))) {
      code = linkHard(source, destination);
    }
    if (code == 0) return backup::kDone;
    return copyOrdinary(source, destination);
  }

  static int64_t makeSpecial(const Item& source, const Item& destination, VX::FS::property_id type) {
    if (!destination->exists()) {
      const char* path = destination->path().c_str();
      if (type == VX::FS::property_id::is_pipe) {
        if (mkfifo(path, 0700) != 0) return errno;
      } else if (type != VX::FS::property_id::is_socket) {
        struct stat st;
        if (!lstatOf(source, &st)) return errno;
        // st_mode carries the node type with its permissions, and st_rdev the device number.
        // Creating a device normally needs privilege; a refusal returns errno, which sends
        // copyChanged on to copyOrdinary.
        if (mknod(path, st.st_mode, st.st_rdev) != 0) return errno;
      }
    }
    VX::FS::PropertyValues values;
    for (VX::FS::property_id id : {VX::FS::property_id::creation_date, VX::FS::property_id::content_modification_date,
                                   VX::FS::property_id::security_info}) {
      boost::any v = source->getProperty(id, nullptr);
      if (!v.empty()) values[id] = v;
    }
    destination.setProperties(values);
    // Must follow setProperties, whose microsecond dates would otherwise overwrite the nanosecond
    // times.
    copyExactTimes(source, destination);
    return 0;
  }

  // Keeps hard-linked source files linked in the mirror. The first name met for inode 42 is copied
  // to a link file ending in iNode42 at the mirror's root; that name and later ones of the inode
  // become links to this file. finishSync removes the link file by its prefix, and the content
  // lives on through the other links.
  int64_t linkHard(const Item& source, const Item& destination) {
    struct stat st;
    if (!lstatOf(source, &st)) return errno;
    const quorbit::u8string root = mirrorRoot(source->path(), destination->path());
    if (root.empty()) return backup::kNothingToReport;
    char name[64];
    // Fits the buffer: 21 characters of prefix, 5 for iNode, up to 20 digits and the terminator
    // make 47.
    std::snprintf(name, sizeof name, "%siNode%llu", backup::kTemporaryPrefix,
                  static_cast<unsigned long long>(st.st_ino));
    const Item linkFile = childOf(root, name);
    auto& made = store_.linkFiles()[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
    std::shared_ptr<VX::Error> error;
    if (!made.count(linkFile->path().bytes())) {
      // One left by an earlier run may hold another file's content.
      if (linkFile->exists()) {
        if (immutable(linkFile)) linkFile.setProperty(boost::any(false), VX::FS::property_id::is_immutable);
        VX::FS::remove(linkFile, {});
      }
      if (VX::FS::copy(source, linkFile, CO::copyData | CO::copyAttributes | CO::copySecurity, &error))
        made.insert(linkFile->path().bytes());
    }
    // The link file must have been made for the current source and still be there. A failed copy
    // or a file deleted meanwhile gives an error code, and copyChanged then copies the entry by
    // itself.
    if (!made.count(linkFile->path().bytes()) || !linkFile->exists()) return error ? error->code() : -1;
    if (!destination->exists()) {
      if (link(linkFile->path().c_str(), destination->path().c_str()) != 0) return errno;
    } else {
      // Replaced in one step, so that a failure leaves the old entry.
      const std::string temporary = reserveTemporary(folderOf(destination->path()), "l" + std::to_string(st.st_ino));
      if (temporary.empty()) return errno ? errno : -1;
      // link refuses an existing name, so the reserved placeholder goes just before it; the
      // reservation served to find a free name.
      unlink(temporary.c_str());
      if (link(linkFile->path().c_str(), temporary.c_str()) != 0) return errno;
      if (renameRetrying(temporary.c_str(), destination->path().c_str()) != 0) {
        // Saved first, because unlink may change errno.
        const int e = errno;
        unlink(temporary.c_str());
        return e;
      }
    }
    VX::FS::copy(source, destination, CO::copySecurity | CO::replaceExisting);
    return 0;
  }

  int64_t copyOrdinary(const Item& source, const Item& destination) {
    if (destination->exists()) {
      if (immutable(destination)) {
        // An immutable entry can be neither overwritten nor replaced by a rename, so it is
        // unlocked and removed first.
        destination.setProperty(boost::any(false), VX::FS::property_id::is_immutable);
        VX::FS::remove(destination, {});
      } else if (readValue<VX::FS::is_link>(source) && readValue<VX::FS::is_link>(destination)) {
        VX::FS::remove(destination, {});
      }
    }
    Item target = destination;
    bool temporary = false;
    if (backup::options().safe_copy) {
      // The temporary lies in the destination's own folder, which keeps the final rename within
      // one file system.
      const quorbit::u8string parent = folderOf(destination->path());
      const unsigned long long size = readValue<VX::FS::total_size>(source);
      const uint64_t free = readValue<VX::FS::volume_size_free>(Item(parent, false)).size;
      // Strictly less: a 4096-byte file with 4096 bytes free is written straight to the
      // destination, without a rename.
      if (size < free) {
        const std::string reserved = reserveTemporary(parent, "_t" + std::to_string(source->fileID().second));
        if (reserved.empty()) return errno ? errno : -1;
        target = Item(quorbit::u8string(reserved), false);
        temporary = true;
      } else {
        const bool shown = backup::options().verbosity >= 1;
        VX::sink::entry line(shown ? VX::sink::stdoutSink : VX::sink::discardSink);
        if (shown) line.stream() << "INFO,";
        line.stream() << "Not enough space to perform FS shadow copy: " << destination->path().bytes() << "\n";
      }
    }
    int result = VX::FS::coordinatedCopy(source, target);
    if (result == 0 && !temporary) copyExactTimes(source, target);
    if (result == 0 && temporary && moveIntoPlace(source, target, destination) != 0) result = -1;
    // Covers a failed copy and a failed move alike. A lock flag copied from the source would block
    // the removal, so it comes off first.
    if (result != 0 && temporary) {
      // A failed copy leaves nothing under the temporary name.
      if (immutable(target)) target.setProperty(boost::any(false), VX::FS::property_id::is_immutable);
      VX::FS::remove(target, {});
    }
    return result;
  }

  FSBackupStore& store_;
};

}  // namespace

int64_t FSBackupStore::storeItem(const Item& entry, const quorbit::u8string& relativePath, State& state) {
  return store(entry, relativePath, state, false);
}

int64_t FSBackupStore::storeItemMetadata(const Item& entry, const quorbit::u8string& relativePath, State& state) {
  return store(entry, relativePath, state, true);
}

// Picks the destination, then acts by pass. With the store at /mnt/bak, the relative path
// docs/a.txt gives /mnt/bak/docs/a.txt; with an empty one, a file a.txt gives /mnt/bak/a.txt and a
// folder stands for /mnt/bak itself. The storing pass just creates a folder; its metadata belongs
// to a later metadata pass, because adding children afterwards would change its times.
int64_t FSBackupStore::store(const Item& entry, const quorbit::u8string& relativePath, State& state,
                             bool metadataOnly) {
  const bool folder = readValue<VX::FS::is_directory>(entry);
  Item destination;
  if (!relativePath.empty()) {
    quorbit::u8string path = root_->path();
    VX::FS::appendRawComponent(path, relativePath);
    destination = Item(path, false);
  } else if (!folder) {
    quorbit::u8string path = root_->path();
    VX::FS::appendRawComponent(path, readValue<VX::FS::item_name>(entry));
    destination = Item(path, false);
    if (destination->compareFile(*root_) == 0) throw std::runtime_error("invalid item path");
  } else {
    destination = root_;
  }

  if (!metadataOnly && folder) {
    if (destination->exists() && !readValue<VX::FS::is_directory>(destination)) VX::FS::remove(destination, {});
    std::shared_ptr<VX::Error> error;
    VX::FS::createFolder(destination, false, VX::FS::emptyValues(), &error);
    // The folder's presence decides, not the error: a folder made without error is kDone, and an
    // error over a folder that exists, such as one from an earlier run, is kNothingToReport.
    if (readValue<VX::FS::is_directory>(destination)) return error ? backup::kNothingToReport : backup::kDone;
    if (state.progress) state.progress(entry, error, state.latestPercentage);
    return backup::kFailedReported;
  }
  // Runs before the folder's metadata is copied, as deletions change its modification time. No
  // names are protected below the top, and the top folder itself is left to finishSync.
  if (folder && !relativePath.empty() && (state.options.delete_ || insidePackage(entry, relativePath)))
    backup::reverseSynchronize(entry, destination, state, {});
  Copier copier(*this);
  int64_t result = copier.copyItem(entry, destination, state.progress, metadataOnly || folder);
  // copyItem has already passed the failure to the callback, so for a folder it is not returned a
  // second time.
  if (result != backup::kDone && result != backup::kNothingToReport && readValue<VX::FS::is_directory>(destination))
    result = backup::kNothingToReport;
  return result;
}

}  // namespace VX
