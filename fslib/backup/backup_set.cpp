#include "fslib/backup/backup_set.h"

#include "fslib/notify/notification_center.h"

namespace VX {

namespace {

void addPattern(ItemPredicates& list, const quorbit::u8string& pattern) {
  try {
    list.push_back(makePathPattern(pattern));
  } catch (const std::exception& e) {
    logException(e, 1252);
  } catch (...) {
    logUnknownException(1252);
  }
}

}  // namespace

void BackupSet::addExclude(const quorbit::u8string& pattern) { addPattern(exclude_, pattern); }
void BackupSet::addInclude(const quorbit::u8string& pattern) { addPattern(include_, pattern); }
void BackupSet::addKeep(const quorbit::u8string& pattern) { addPattern(keep_, pattern); }

ItemFilter BackupSet::makeFilter() const {
  // Copies: later changes to the set do not reach a running synchronisation.
  return [include = include_, exclude = exclude_, keep = keep_](const VX::FS::Item& item) {
    if (VX::FS::isVolumeOrMountTrigger(item)) return false;
    if (pattern_match_concurrent(keep, item)) return true;
    if (!include.empty() && !pattern_match_concurrent(include, item)) return false;
    return !pattern_match_concurrent(exclude, item);
  };
}

void BackupSet::synchronize(const backup::ProgressCallback& progress) {
  if (running_) return;
  running_ = 1;
  total_ = 0;
  progress_ = progress;
  const double scale = static_cast<double>(stores_.size()) * 100.0;
  ItemFilter filter = makeFilter();
  NotificationCenter::defaultCenter().post(kBackupSetWillBeginNotification, boost::any(this));

  // Reports reach this adapter on the "_main" queue only.
  backup::ProgressCallback adapter = [this, scale](const VX::FS::Item& item, std::shared_ptr<VX::Error> error,
                                                   double value) -> bool {
    if (cancel_) return true;
    if (!progress_) return false;
    if (value <= -100) return progress_(item, error, value);
    if (value < 100) return progress_(item, error, (total_ + value) / scale * 100.0);
    total_ += 100;
    if (total_ >= scale) {
      NotificationCenter::defaultCenter().post(kBackupSetDidCompleteNotification, boost::any(this));
      return progress_(item, error, total_ / scale * 100.0);
    }
    return progress_(item, backup::noError(), total_ / scale * 100.0);
  };

  for (auto& store : stores_) {
    for (auto& source : sources_) store->enqueue(VX::FS::Item(source, true));
    store->synchronize(adapter, filter);
  }
}

void BackupSet::stop(const backup::ProgressCallback& progress) {
  if (cancel_) return;
  stopProgress_ = progress;
  const double scale = static_cast<double>(stores_.size()) * 100.0;
  cancel_ = 1;
  backup::ProgressCallback adapter = [this, scale](const VX::FS::Item&, std::shared_ptr<VX::Error> error,
                                                   double) -> bool {
    if (backup::hasCode(error, backup::kStopCode)) total_ += 100;
    if (total_ >= scale) {
      if (stopProgress_) stopProgress_(backup::emptyItem(), backup::stopReport(), 100);
      cancel_ = 0;
      running_ = 0;
      NotificationCenter::defaultCenter().post(kBackupSetDidCancelNotification, boost::any(this));
    }
    return true;
  };
  for (auto& store : stores_) store->stop(adapter);
}

}  // namespace VX
