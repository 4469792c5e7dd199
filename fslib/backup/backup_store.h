#pragma once
// A backup store: a queue of sources mirrored into one destination folder
// on a thread of its own, reporting through a backup set's callback.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "fslib/backup/computer.h"
#include "fslib/backup/progress.h"
#include "fslib/backup/store_backend.h"

namespace VX {

using ItemFilter = std::function<bool(const VX::FS::Item&)>;

class BackupStore : public std::enable_shared_from_this<BackupStore> {
 public:
  explicit BackupStore(const BackupLocation& location);
  ~BackupStore();
  BackupStore(const BackupStore&) = delete;
  BackupStore& operator=(const BackupStore&) = delete;

  void enqueue(const VX::FS::Item& source);
  // Starts the store thread unless the store is synchronising or stopping.
  void synchronize(const backup::ProgressCallback& progress, const ItemFilter& filter);
  // Asks the thread to stop after the current entry; the callback gets the
  // stop report once the thread has ended.
  void stop(const backup::ProgressCallback& progress);
  // Mirrors one source; the store thread's work.
  void syncItem(const VX::FS::Item& source, backup::State& state, const ItemFilter& filter);

  bool synchronizing() const { return synchronizing_.load(); }
  bool stopping() const { return stopping_.load(); }
  backup::Store& backEnd() { return *backEnd_; }
  const BackupComputer& computer() const { return computer_; }

 private:
  void run(backup::ProgressCallback progress, ItemFilter filter);

  std::mutex lock_;
  std::deque<VX::FS::Item> queue_;
  std::atomic<uint8_t> stopping_{0};
  std::atomic<uint8_t> synchronizing_{0};
  std::unique_ptr<backup::Store> backEnd_;
  BackupComputer computer_;
};

// Notification names of stores and sets.
extern const char* const kBackupStoreWillBeginNotification;
extern const char* const kBackupStoreWillCompleteNotification;
extern const char* const kBackupSetWillBeginNotification;
extern const char* const kBackupSetDidCompleteNotification;
extern const char* const kBackupSetDidCancelNotification;

}  // namespace VX
