#pragma once
// A backup set: sources mirrored into stores, with the predicates that
// choose the entries below the sources.
#include <memory>
#include <vector>

#include "fslib/backup/backup_store.h"
#include "fslib/backup/predicate.h"

namespace VX {

class BackupSet {
 public:
  BackupSet() = default;
  BackupSet(const BackupSet&) = delete;
  BackupSet& operator=(const BackupSet&) = delete;

  void addStore(std::shared_ptr<BackupStore> store) { stores_.push_back(std::move(store)); }
  void addSource(const quorbit::u8string& path) { sources_.push_back(path); }
  // A pattern that does not compile is logged and leaves the list as it was.
  void addExclude(const quorbit::u8string& pattern);
  void addInclude(const quorbit::u8string& pattern);
  void addKeep(const quorbit::u8string& pattern);
  ItemPredicates& exclude() { return exclude_; }
  ItemPredicates& include() { return include_; }
  ItemPredicates& keep() { return keep_; }

  // Both return at once; reports arrive on the "_main" queue.
  void synchronize(const backup::ProgressCallback& progress);
  void stop(const backup::ProgressCallback& progress);

  // The filter a synchronisation applies to every entry below a source.
  ItemFilter makeFilter() const;

  quorbit::u8string name;

 private:
  std::vector<std::shared_ptr<BackupStore>> stores_;
  std::vector<quorbit::u8string> sources_;
  ItemPredicates exclude_, include_, keep_;
  double total_ = 0;
  uint8_t cancel_ = 0;
  uint8_t running_ = 0;
  backup::ProgressCallback progress_, stopProgress_;
};

}  // namespace VX
