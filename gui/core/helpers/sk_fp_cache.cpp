/*
 * Keeps the preview files in a hash by keyref and ranks them by a use counter that addFile and
 * touchFile advance. Clock time is recorded with each use but plays no part in choosing what to
 * evict. Eviction and explicit removal share one path, so both send the signal.
 */
#include "gui/core/helpers/sk_fp_cache.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QDateTime>

namespace {

double sinceReferenceDate() {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

}  // namespace

SKFPCache::SKFPCache(QObject *parent) : QObject(parent) {}

SKFPCache &SKFPCache::sharedCache() {
    static SKFPCache cache;
    return cache;
}

void SKFPCache::addFile(int64_t keyref, const SKFPFile &file) {
    // A keyref already held is replaced without evicting another, since the count stays the same.
    if (!files_.contains(keyref) && files_.size() >= kMaxFiles) popCache();
    files_.insert(keyref, file);
    touchFile(keyref);
}

void SKFPCache::removeFileByKeyRef(int64_t keyref) {
    if (!files_.remove(keyref)) return;
    // Sent after the entry is gone, so a directly connected slot that asks isFileInCache gets
    // false.
    emit SKFPFileRemovedFromCacheNotification(qint64(keyref));
}

void SKFPCache::touchFile(int64_t keyref) {
    auto it = files_.find(keyref);
    if (it == files_.end()) return;
    it->incrementRefCount();
    it->setTimeInterval(sinceReferenceDate());
    it->setUseOrder(++uses_);
}

void SKFPCache::popCache() {
    if (files_.isEmpty()) return;
    auto oldest = files_.cbegin();
    for (auto it = files_.cbegin(); it != files_.cend(); ++it)
        if (it->useOrder() < oldest->useOrder()) oldest = it;
    removeFileByKeyRef(oldest.key());
}

void SKFPCache::flushCache() {
    files_.clear();
}

void SKFPCache::dumpCache() const {
    for (auto it = files_.cbegin(); it != files_.cend(); ++it)
        VXLog("This is the key: %lld and the rest %s", static_cast<long long>(it.key()),
              it->stringDump().toUtf8().constData());
}
