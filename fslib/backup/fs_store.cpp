/*
 * Runs the start and the end of mirroring one source into a folder, and lists what the store
 * holds. canSynchronize clears the link-file record and refuses a source that overlaps the store;
 * storeItem and storeItemMetadata write the entries; finishSync sweeps temporaries, deletes what
 * the source lacks when asked, places the marker and writes the top folder's metadata. The state
 * carries options, callback and stop flag through these steps. linkFiles_ is emptied between
 * sources, because the files it names are swept away.
 */
#include <sys/stat.h>

#include <mutex>

#include "fslib/backup/store_backend.h"
#include "fslib/fs/directory_iterator.h"
#include "fslib/fs/operations.h"
#include "fslib/log/sink.h"

namespace VX {

using backup::State;
using VX::FS::Item;

namespace backup {

const char* const kTemporaryPrefix = ".com.quorbitlabs.tmp.";
const char* const kMarkerName = ".com.quorbitlabs.backup";

// reverseSynchronize passes over these names when finishSync cleans the top of the store. The
// marker is among them, since a source normally lacks it and a deleting run would otherwise remove
// it.
const std::unordered_set<std::string>& protectedNames() {
  static const std::unordered_set<std::string> names{".hotfiles.btree",
                                                     ".Spotlight-V100",
                                                     ".TemporaryItems",
                                                     "lost+found",
                                                     ".com.quorbitlabs.recoverydisk",
                                                     ".com.quorbitlabs.backup",
                                                     "Quorbit 3rd Party Applications"};
  return names;
}

namespace {

bool immutable(const Item& item) {
  return VX::FS::readValue<VX::FS::is_immutable>(item) || VX::FS::readValue<VX::FS::is_system_immutable>(item);
}

void unlock(const Item& item) {
  if (immutable(item)) item.setProperty(boost::any(false), VX::FS::property_id::is_immutable);
}

}  // namespace

void removeTemporaries(const Item& folder, const State& state) {
  const VX::sink::basic_sink& sink = state.options.verbosity >= 1
                                         ? static_cast<const VX::sink::basic_sink&>(VX::sink::stdoutSink)
                                         : VX::sink::discardSink;
  {
    VX::sink::entry line(sink);
    if (state.options.verbosity >= 1) line.stream() << "INFO,";
    line.stream() << "FS sync remove tempories: " << folder->path().bytes() << "\n";
  }
  const std::string prefix(kTemporaryPrefix);
  VX::FS::DirectoryIterator walk(folder, VX::FS::WalkOptions::noRecurse | VX::FS::WalkOptions::keepAppleDouble);
  for (Item child = walk.next(); child; child = walk.next()) {
    const std::string name = VX::FS::lastPathComponent(child->path()).bytes();
    // A name shorter than the prefix compares unequal and stays. ".com.quorbitlabs.tmp._t42" is
    // removed, while the marker ".com.quorbitlabs.backup" stays, as it differs after the third
    // dot.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    unlock(child);
    VX::FS::remove(child, {});
  }
}

void reverseSynchronize(const Item& source, const Item& destination, State& state,
                        const std::unordered_set<std::string>& protectedNames) {
  // Checked before the walk: under a source that is no folder no child would be found, and every
  // unprotected entry of destination would be deleted.
  if (!VX::FS::readValue<VX::FS::is_directory>(source)) throw std::runtime_error("reverse sync source is not a dir!");
  VX::FS::DirectoryIterator walk(destination, VX::FS::WalkOptions::noRecurse | VX::FS::WalkOptions::keepAppleDouble);
  for (Item child = walk.next(); child; child = walk.next()) {
    const quorbit::u8string name = VX::FS::readValue<VX::FS::item_name>(child);
    quorbit::u8string inSource = source->path();
    VX::FS::appendRawComponent(inSource, name);
    if (Item(inSource, false)->exists() || protectedNames.count(name.bytes())) continue;
    unlock(child);
    std::shared_ptr<VX::Error> error;
    const bool removed = VX::FS::remove(child, {}, &error);
    std::shared_ptr<VX::Error> report =
        removed ? VX::Error::make(ErrorDomain::backup(), kRemovedCode, quorbit::u8string()) : error;
    // A throwing callback is logged and the walk goes on with the next child; the callback's
    // answer is not used here.
    try {
      if (state.progress) state.progress(child, report, state.latestPercentage);
    } catch (const std::exception& e) {
      VX::logException(e, 1291);
    } catch (...) {
      VX::logUnknownException(1291);
    }
  }
}

}  // namespace backup

std::vector<std::shared_ptr<BackupItem>> FSBackupItem::children() const {
  std::vector<std::shared_ptr<BackupItem>> list;
  VX::FS::DirectoryIterator walk(item_, VX::FS::WalkOptions::noRecurse);
  for (Item child = walk.next(); child; child = walk.next())
    list.push_back(std::make_shared<FSBackupItem>(child->path(), child));
  return list;
}

bool FSBackupItem::isContainer() const { return VX::FS::readValue<VX::FS::is_directory>(item_); }

// root_ is built from location_ and not from the parameter, because the base class has already
// moved the parameter's path away.
FSBackupStore::FSBackupStore(BackupLocation location)
    : backup::Store(std::move(location)), root_(location_.path(), true) {}

std::vector<std::shared_ptr<BackupItem>> FSBackupStore::rootItems() const {
  return FSBackupItem(root_->path(), Item(root_->path(), false)).children();
}

std::vector<BackupComputer> FSBackupStore::computers() const { return {thisComputer()}; }

bool FSBackupStore::canSynchronize(const Item& source, State&, std::shared_ptr<VX::Error>* error) {
  // A new source: link files of an earlier one are not linked to.
  linkFiles_.clear();
  const auto refuse = [&](const char* message) {
    VX::setError(error, backup::backupError(1, message));
    return false;
  };
  if (source->compareFile(*root_) == 0) return refuse("Item cannot be copied over itself.");
  if (VX::FS::isInsideFolder(root_, source)) return refuse("Item cannot be copied over itself.");
  // Anywhere below the store's folder, not only directly in it: the
  // reverse synchronisation of the folder would delete the source.
  quorbit::u8string path = VX::FS::resolveRealPath(source->path());
  // Climbs one parent at a time. With the store at /mnt/bak and the source at /mnt/bak/a/b it
  // tests /mnt/bak/a, then /mnt/bak, and refuses there. An empty or unchanged parent ends the
  // climb, so it cannot loop for ever.
  for (;;) {
    quorbit::u8string parent = path;
    VX::FS::removeLastPathComponent(parent);
    if (parent.empty() || parent.bytes() == path.bytes()) break;
    if (Item(parent, false)->compareFile(*root_) == 0) return refuse("Item cannot be copied over its parent.");
    if (VX::FS::isRootPath(parent)) break;
    path = parent;
  }
  return true;
}

bool FSBackupStore::finishSync(const Item& source, State& state) {
  if (!state.source || source->compareFile(*state.source) != 0) return true;
  if (!VX::FS::readValue<VX::FS::is_directory>(source)) return true;
  // Temporaries go first; left in place, they would count as entries the source lacks and be
  // reported as removals.
  VX::runReporting(1292, [&] { backup::removeTemporaries(root_, state); });
  if (!state.stopped && state.options.delete_ && !state.options.dry_run)
    VX::runReporting(1293, [&] { backup::reverseSynchronize(source, root_, state, backup::protectedNames()); });
  if (!VX::FS::readValue<VX::FS::is_package>(source)) {
    quorbit::u8string marker = root_->path();
    VX::FS::appendRawComponent(marker, quorbit::u8string(backup::kMarkerName));
    // Only when missing: an existing marker is left as it is (a dry run
    // leaves the store untouched).
    struct stat st;
    if (lstat(marker.c_str(), &st) != 0) VX::touchItem(Item(marker, false));
  }
  // Comes after the deletions and the marker, which change the folder's modification time; the
  // empty relative path selects the store's own folder.
  if (!state.stopped && !state.options.dry_run) storeItemMetadata(source, quorbit::u8string(), state);
  // Link files can lie one level up: when the source and the store's folder share their last name,
  // as with /src/docs and /mnt/docs, mirrorRoot strips that name too and yields /mnt.
  Item parent = VX::FS::parentItem(root_->path());
  if (parent && parent->compareFile(*root_) != 0)
    VX::runReporting(1294, [&] { backup::removeTemporaries(parent, state); });
  linkFiles_.clear();
  return true;
}

}  // namespace VX
