#include "fslib/backup/backup_store.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include "fslib/fs/directory_iterator.h"
#include "fslib/log/sink.h"
#include "fslib/notify/notification_center.h"
#include "fslib/queue/queue.h"

namespace VX {

const char* const kBackupStoreWillBeginNotification = "BackupStoreWillBeginNotification";
const char* const kBackupStoreWillCompleteNotification = "BackupStoreWillCompleteNotification";
const char* const kBackupSetWillBeginNotification = "BackupSetWillBeginNotification";
const char* const kBackupSetDidCompleteNotification = "BackupSetDidCompleteNotification";
const char* const kBackupSetDidCancelNotification = "BackupSetDidCancelNotification";

using backup::ProgressCallback;
using backup::State;
using VX::FS::Item;

namespace {

void onMain(std::function<void()> fn) { VX::async::main_queue().submit(std::packaged_task<void()>(std::move(fn))); }

// Walk errors become lines; the walk goes on.
const VX::FS::WalkErrorHandler& walkErrorHandler() {
  static const VX::FS::WalkErrorHandler handler = [](const quorbit::u8string& path, std::shared_ptr<VX::Error> e) {
    VX::sink::entry line(VX::sink::stdoutSink);
    line.stream() << "WARN," << (e ? e->code() : 0) << "," << (e ? e->message().bytes() : std::string()) << " "
                  << path.bytes() << "\n";
    return true;
  };
  return handler;
}

bool isPackage(const Item& item) { return VX::FS::readValue<VX::FS::is_package>(item); }
bool isFolder(const Item& item) { return VX::FS::readValue<VX::FS::is_directory>(item); }
unsigned long long totalSize(const Item& item) { return VX::FS::readValue<VX::FS::total_size>(item); }

unsigned long long packageSize(const Item& package) {
  unsigned long long sum = 0;
  VX::FS::DirectoryIterator walk(package, 0);
  for (Item e = walk.next(); e; e = walk.next())
    if (!isFolder(e)) sum += totalSize(e);
  return sum;
}

void reportSafely(const ProgressCallback& progress, const Item& item, std::shared_ptr<VX::Error> error, double v) {
  try {
    progress(item, std::move(error), v);
  } catch (const std::exception& e) {
    VX::logException(e, 1261);
  } catch (...) {
    VX::logUnknownException(1261);
  }
}

}  // namespace

BackupStore::BackupStore(const BackupLocation& location)
    : backEnd_(std::make_unique<FSBackupStore>(location)), computer_(thisComputer()) {}

BackupStore::~BackupStore() = default;

void BackupStore::enqueue(const Item& source) {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.push_back(source);
}

void BackupStore::synchronize(const ProgressCallback& progress, const ItemFilter& filter) {
  if (stopping_.load()) return;
  uint8_t expected = 0;
  if (!synchronizing_.compare_exchange_strong(expected, 1)) return;
  // The thread keeps the store alive while it runs when the store is shared.
  std::shared_ptr<BackupStore> keep = weak_from_this().lock();
  std::thread([this, keep, progress, filter] { run(progress, filter); }).detach();
}

void BackupStore::stop(const ProgressCallback& progress) {
  uint8_t expected = 0;
  if (!stopping_.compare_exchange_strong(expected, 1)) return;
  std::shared_ptr<BackupStore> keep = weak_from_this().lock();
  VX::async::global_queue(0).submit(std::packaged_task<void()>([this, keep, progress] {
    while (synchronizing_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopping_.store(0);
    onMain([progress] {
      if (progress) progress(backup::emptyItem(), backup::stopReport(), 100);
    });
  }));
}

void BackupStore::run(ProgressCallback progress, ItemFilter filter) {
  // Thread names hold 15 bytes: "BackupStore::sync" loses its last two.
  pthread_setname_np(pthread_self(), "BackupStore::sy");
  auto processed = std::make_shared<std::atomic<uint64_t>>(0);
  auto remaining = std::make_shared<std::atomic<uint64_t>>(0);
  ProgressCallback perEntry = [this, progress, processed, remaining](const Item& item, std::shared_ptr<VX::Error> error,
                                                                     double value) -> bool {
    if (value >= 0) {
      const double p = static_cast<double>(processed->load());
      const double r = static_cast<double>(remaining->load());
      if (p + r + 1 > 1) value = (p * 100.0 + value) / (p + r + 1);
      if (remaining->load() == 0 && value >= 100) value = 99.9;
    }
    onMain([progress, item, error, value] {
      if (progress) progress(item, error, value);
    });
    return !stopping_.load();
  };

  for (;;) {
    Item source;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty()) break;
      source = queue_.front();
      queue_.pop_front();
      remaining->store(queue_.size());
    }
    State state{source, backup::options(), perEntry, 0, 0};
    std::shared_ptr<VX::Error> error;
    const boost::any payload(std::make_tuple(source, backEnd_->locationPath()));
    bool begun = false;
    try {
      if (!source || !source->exists()) {
        error = backup::backupError(2, "Item does not exist.");
      } else if (VX::FS::readValue<VX::FS::is_link>(source)) {
        error = backup::backupError(45, "Item is a symlink.");
      } else if (backEnd_->canSynchronize(source, state, &error)) {
        error.reset();
        NotificationCenter::defaultCenter().notify(VX::async::main_queue(), kBackupStoreWillBeginNotification, payload,
                                                   true);
        begun = true;
        syncItem(source, state, filter);
        backEnd_->finishSync(source, state);
      } else if (!error) {
        error = backup::backupError(1, "Item cannot be copied.");
      }
    } catch (const std::exception& e) {
      VX::logException(e, 1262);
      error = backup::backupError(10002, "Store sync exception.");
    } catch (...) {
      // Anything else would end the process from this thread.
      VX::logUnknownException(1262);
      error = backup::backupError(10002, "Store sync exception.");
    }
    if (begun)
      NotificationCenter::defaultCenter().notify(VX::async::main_queue(), kBackupStoreWillCompleteNotification, payload,
                                                 false);
    reportSafely(perEntry, source, error, 100);
    processed->fetch_add(1);
    if (remaining->load() == 0 || stopping_.load()) break;
  }

  const uint64_t done = processed->load();
  std::shared_ptr<BackupStore> keep = weak_from_this().lock();
  onMain([this, keep, progress, done] {
    synchronizing_.store(0);
    const bool stopped = stopping_.load() || done == 0;
    if (progress) progress(backup::emptyItem(), stopped ? backup::stopReport() : backup::completionReport(), 100);
  });
}

void BackupStore::syncItem(const Item& source, State& state, const ItemFilter& filter) {
  bool noSpace = false;
  State copied = state;
  const ProgressCallback& forward = state.progress;
  copied.progress = [&noSpace, &forward](const Item& item, std::shared_ptr<VX::Error> error, double value) {
    if (!error) return true;
    if (error->code() == 28) noSpace = true;
    return forward(item, error, value);
  };
  const backup::Options& opts = state.options;
  const auto report = [&](const Item& item, std::shared_ptr<VX::Error> error, double value) {
    return state.progress(item, std::move(error), value);
  };

  // A dry run writes nothing, not even the source itself.
  if (!opts.dry_run) {
    const int64_t result = backEnd_->storeItem(source, quorbit::u8string(), copied);
    if (result != backup::kDone && result != backup::kNothingToReport) return;
  }
  if (!isFolder(source)) {
    report(source, backup::noError(), 100);
    return;
  }

  bool stopFlag = false;
  unsigned long long byteTotal = 0;
  if (!opts.no_preflight) {
    report(source, backup::noError(), -1);
    unsigned long long items = 0;
    VX::FS::DirectoryIterator walk(source, VX::FS::WalkOptions::revisitFolders);
    bool revisit = false;
    for (Item e = walk.next(&revisit); e && !stopFlag; e = walk.next(&revisit)) {
      const bool package = isPackage(e);
      if (package && !revisit) walk.skipDescendants();
      if (!filter || !filter(e)) {
        if (!revisit && !package && isFolder(e)) walk.skipDescendants();
        continue;
      }
      if (package) {
        ++items;
        byteTotal += packageSize(e);
      } else if (VX::FS::readValue<VX::FS::is_file>(e)) {
        ++items;
        byteTotal += totalSize(e);
      }
      if (!report(backup::emptyItem(), backup::noError(), -100)) stopFlag = true;
    }
    if (items == 0) {
      report(source, backup::backupError(10001, "The folder was empty or could not be opened."), 100);
      return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "ITEMS=%llu;BYTES=%llu", items, byteTotal);
    auto totals = VX::Error::make(ErrorDomain::backup(), backup::kInformationCode, quorbit::u8string(text));
    if (!report(backup::emptyItem(), totals, -100)) stopFlag = true;
  }

  std::string base = source->path().bytes();
  if (base.empty() || base.back() != '/') base += '/';
  VX::FS::DirectoryIterator walk(source, VX::FS::WalkOptions::revisitFolders, walkErrorHandler());
  unsigned long long done = 0;
  constexpr size_t kUnset = static_cast<size_t>(-1);
  size_t packageDepth = kUnset;
  size_t previousDepth = kUnset;
  bool revisit = false;
  for (Item e = walk.next(&revisit); e && !stopFlag; e = walk.next(&revisit)) {
    const size_t depth = walk.depth();
    if (depth != previousDepth && depth < packageDepth)
      packageDepth = isPackage(VX::FS::parentItem(e->path())) ? depth : kUnset;
    previousDepth = depth;
    const bool folder = isFolder(e);
    if (packageDepth == kUnset && (!filter || !filter(e))) {
      if (folder && !revisit) walk.skipDescendants();
      continue;
    }
    const std::string& path = e->path().bytes();
    const quorbit::u8string relative(path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path);

    bool stored = false;
    bool skipReport = false;
    if (!revisit || opts.dry_run) {
      if (!folder) done += totalSize(e);
      if (opts.dry_run) {
        stored = true;
      } else {
        const int64_t result = backEnd_->storeItem(e, relative, copied);
        stored = result == backup::kDone;
        if (result != backup::kDone && result != backup::kNothingToReport) {
          if (folder && !revisit) walk.skipDescendants();
          if (result == 5 && opts.hard_error_stop) {
            report(backup::emptyItem(),
                   VX::Error::make(ErrorDomain::system(), 5,
                                   VX::localizedMessage("A critical hardware error was encountered. Copy stopped.")),
                   0);
            break;
          }
          skipReport = true;
        }
      }
    }
    if (!skipReport) {
      double percentage = byteTotal == 0 ? 0 : std::min(100.0, static_cast<double>(done) / byteTotal * 100.0);
      state.latestPercentage = percentage;
      copied.latestPercentage = percentage;
      if (stored && !report(e, backup::noError(), percentage)) stopFlag = true;
    }
    if (noSpace) {
      report(backup::emptyItem(),
             VX::Error::make(ErrorDomain::system(), 28,
                             VX::localizedMessage("The destination has no more available storage space.")),
             0);
      break;
    }
    if (revisit && !opts.dry_run) backEnd_->storeItemMetadata(e, relative, copied);
  }
  state.stopped = stopFlag ? 1 : 0;
  report(source, backup::noError(), 100);
}

}  // namespace VX
