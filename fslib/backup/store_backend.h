#pragma once
// What a backup store writes through, and the file-system back end that
// keeps the mirror in a folder.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fslib/backup/computer.h"
#include "fslib/backup/options.h"
#include "fslib/backup/progress.h"
#include "fslib/fs/item.h"

namespace VX {

namespace backup {

// One source being mirrored, as the store thread hands it on.
struct State {
  VX::FS::Item source;
  Options options;
  ProgressCallback progress;
  double latestPercentage = 0;
  uint8_t stopped = 0;
};

}  // namespace backup

class BackupItem {
 public:
  explicit BackupItem(quorbit::u8string path) : path_(std::move(path)) {}
  virtual ~BackupItem() = default;
  virtual bool operator==(const BackupItem& other) const { return path_.bytes() == other.path_.bytes(); }
  virtual std::vector<std::shared_ptr<BackupItem>> children() const = 0;
  virtual quorbit::u8string path() const = 0;
  virtual bool isContainer() const = 0;

 protected:
  quorbit::u8string path_;
};

class FSBackupItem final : public BackupItem {
 public:
  FSBackupItem(quorbit::u8string path, VX::FS::Item item) : BackupItem(std::move(path)), item_(std::move(item)) {}
  std::vector<std::shared_ptr<BackupItem>> children() const override;
  quorbit::u8string path() const override { return item_->path(); }
  bool isContainer() const override;

 private:
  VX::FS::Item item_;
};

namespace backup {

class Store {
 public:
  explicit Store(BackupLocation location) : location_(std::move(location)) {}
  virtual ~Store() = default;
  virtual quorbit::u8string locationPath() const = 0;
  virtual quorbit::u8string displayPath() const = 0;
  virtual int64_t storeItem(const VX::FS::Item& entry, const quorbit::u8string& relativePath, State& state) = 0;
  virtual int64_t storeItemMetadata(const VX::FS::Item& entry, const quorbit::u8string& relativePath, State& state) = 0;
  virtual std::vector<std::shared_ptr<BackupItem>> rootItems() const = 0;
  virtual std::vector<BackupComputer> computers() const = 0;
  virtual bool canSynchronize(const VX::FS::Item&, State&, std::shared_ptr<VX::Error>*) { return true; }
  virtual bool finishSync(const VX::FS::Item&, State&) { return true; }

  const BackupLocation& location() const { return location_; }

 protected:
  BackupLocation location_;
};

// Names inside a store's folder.
extern const char* const kTemporaryPrefix;  // ".com.quorbitlabs.tmp."
extern const char* const kMarkerName;       // ".com.quorbitlabs.backup"
// Never deleted from the top of a store's folder.
const std::unordered_set<std::string>& protectedNames();

// Removes the entries of folder whose names begin with the temporaries prefix.
void removeTemporaries(const VX::FS::Item& folder, const State& state);
// Removes from destination what the source folder lacks (direct children
// only), reporting each removal with code 99999. Throws std::runtime_error
// "reverse sync source is not a dir!" for a source that is not a folder.
void reverseSynchronize(const VX::FS::Item& source, const VX::FS::Item& destination, State& state,
                        const std::unordered_set<std::string>& protectedNames);

}  // namespace backup

class FSBackupStore final : public backup::Store {
 public:
  explicit FSBackupStore(BackupLocation location);

  quorbit::u8string locationPath() const override { return root_->path(); }
  quorbit::u8string displayPath() const override { return root_->path(); }
  int64_t storeItem(const VX::FS::Item& entry, const quorbit::u8string& relativePath, backup::State& state) override;
  int64_t storeItemMetadata(const VX::FS::Item& entry, const quorbit::u8string& relativePath,
                            backup::State& state) override;
  std::vector<std::shared_ptr<BackupItem>> rootItems() const override;
  std::vector<BackupComputer> computers() const override;
  bool canSynchronize(const VX::FS::Item& source, backup::State& state, std::shared_ptr<VX::Error>* error) override;
  bool finishSync(const VX::FS::Item& source, backup::State& state) override;

  const VX::FS::Item& root() const { return root_; }

  // The hard-link files made while mirroring the current source, by the
  // source's (device, inode). Only these are linked to.
  using LinkFiles = std::map<std::pair<uint64_t, uint64_t>, std::set<std::string>>;
  LinkFiles& linkFiles() { return linkFiles_; }

 private:
  int64_t store(const VX::FS::Item& entry, const quorbit::u8string& relativePath, backup::State& state,
                bool metadataOnly);

  VX::FS::Item root_;
  LinkFiles linkFiles_;
};

}  // namespace VX
