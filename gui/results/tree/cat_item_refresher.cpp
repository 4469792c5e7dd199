/*
 * Refreshes stale items in batches and loads folders page by page, both without blocking, apart
 * from the synchronous refresh(). CatItemRefresher collects entries until a timer fires or the
 * batch is full, queues them, and sends one batch at a time when the backend is idle; answers are
 * matched to entries by position. CatItemChildrenLoader keeps one Load per item, checks every page
 * against the total and asks for the next until all have come. Callbacks of both test a weak alive
 * token before they touch the object.
 */
#include "gui/results/tree/cat_item_refresher.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/tree/node_info_sync.h"

#include <algorithm>
#include <cstring>

CatItemRefresher::CatItemRefresher(NodeInfoRequests *requests, QObject *parent)
    : QObject(parent), requests_(requests) {
    for (QTimer *t : {&batch_timer_, &try_timer_, &finish_timer_}) t->setSingleShot(true);
    connect(&batch_timer_, &QTimer::timeout, this, &CatItemRefresher::batchTimerAction);
    connect(&try_timer_, &QTimer::timeout, this, &CatItemRefresher::doTryNextRefresh);
    connect(&finish_timer_, &QTimer::timeout, this, &CatItemRefresher::didFinish);
}

void CatItemRefresher::enqueueItemForRefresh(const CatItem::Ptr &item) {
    // waiting_ keeps an item from being queued twice. It holds raw pointers, which stay valid
    // because the queued entries own their items.
    if (!item || waiting_.count(item.get())) return;
    if (!item->needs_refresh() && !item->needs_parent_refresh()) return;
    size_t added = 0;
    if (item->needs_refresh() && item->keyref() != 0) {
        enqueue_batch_.push_back({item, 0});
        added++;
    }
    // An item can add two entries, one for its record and one for its parent's name. While
    // parent_keyref is 0 the parent is unknown; the flag stays set, and the item has to be
    // enqueued again once its record has arrived.
    if (item->needs_parent_refresh() && item->parent_keyref() != 0) {
        enqueue_batch_.push_back({item, 1});
        added++;
    }
    // An item without entries must not enter waiting_: nothing would take it out, and later
    // requests for it would be ignored.
    if (added == 0) return;
    waiting_.insert(item.get());
    batch_timer_.stop();
    // A full batch only moves to the queue here; sending still waits for the timer, which every
    // new item restarts. As two entries can come at once, a batch may exceed the limit by one.
    if (enqueue_batch_.size() >= kBatchLimit) enqueueBatch();
    batch_timer_.start(kCollectMs);
}

void CatItemRefresher::refresh(const CatItem::Ptr &item) {
    if (!item) return;
    emit willRefreshItems({BatchItem{item, 0}});
    NodeInfoSync *sync = NodeInfoSync::shared();
    // The record comes first because it supplies the parent_keyref used by the second lookup. If
    // this lookup fails, the flag stays set, and didRefreshItems is emitted all the same.
    if (sync && item->needs_refresh()) {
        const QByteArray r = sync->node_info_with_keyref(item->keyref());
        NodeInfo ni;
        if (r.size() == qsizetype(sizeof ni)) memcpy(&ni, r.constData(), sizeof ni);
        // A zero record for a known keyref is a failed lookup, not a record.
        if (r.size() == qsizetype(sizeof ni) && (ni.keyref != 0 || item->keyref() == 0)) {
            item->setNodeInfo(ni);
            item->set_needs_refresh(false);
        }
    }
    if (sync && item->needs_parent_refresh()) {
        const QByteArray r = sync->node_info_with_keyref(item->parent_keyref());
        if (r.size() == qsizetype(sizeof(NodeInfo))) {
            NodeInfo ni;
            memcpy(&ni, r.constData(), sizeof ni);
            item->set_parent_name(
                QString::fromUtf8(ni.name, qsizetype(strnlen(ni.name, sizeof ni.name))));
            item->set_needs_parent_refresh(false);
        }
    }
    emit didRefreshItems({item});
    delegateDidFinish();
}

void CatItemRefresher::enqueueBatch() {
    if (enqueue_batch_.empty()) return;
    queue_.push_back(std::move(enqueue_batch_));
    // A moved-from vector has no guaranteed content, so it is cleared before it is filled again.
    enqueue_batch_.clear();
}

void CatItemRefresher::batchTimerAction() {
    enqueueBatch();
    tryNextRefresh();
}

void CatItemRefresher::tryNextRefresh() {
    // Going through a zero timer keeps the next batch from starting inside a signal handler or
    // callback, and merges repeated calls into one.
    try_timer_.start(0);
}

void CatItemRefresher::doTryNextRefresh() {
    try_timer_.stop();
    // One batch is in flight at a time; node_info_complete() calls tryNextRefresh() again, so
    // nothing is lost by returning.
    if (refreshing_) return;
    if (queue_.empty()) {
        delegateDidFinish();
        return;
    }
    if (!requests_->isBackendIdle()) {
        try_timer_.start(kBusyRetryMs);
        return;
    }
    refreshing_ = true;
    current_batch_ = std::move(queue_.front());
    queue_.pop_front();
    // Released on sending, not on the answer, so an item that goes stale again meanwhile can be
    // queued once more.
    for (const BatchItem &e : current_batch_) waiting_.erase(e.catItem.get());
    emit willRefreshItems(current_batch_);
    QByteArray keyrefs;
    keyrefs.reserve(qsizetype(current_batch_.size() * 8));
    for (const BatchItem &e : current_batch_) {
        const int64_t k = e.whichKeyref == 1 ? e.catItem->parent_keyref() : e.catItem->keyref();
        char le[8];
        // Low byte first: keyref 258 is sent as 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; i++) le[i] = char((uint64_t(k) >> (8 * i)) & 0xff);
        keyrefs.append(le, 8);
    }
    std::weak_ptr<int> alive = alive_;
    requests_->node_info_list(keyrefs, [this, alive](const QByteArray &data, int32_t status) {
        if (!alive.expired()) node_info_complete(status == 0 ? data : QByteArray(), status);
    });
}

bool CatItemRefresher::apply(const BatchItem &entry, const NodeInfo &record) {
    CatItem &item = *entry.catItem;
    const int64_t asked = entry.whichKeyref == 1 ? item.parent_keyref() : item.keyref();
    // A failed lookup answers a zero record: storing it would lose the
    // row's name and keyref for good.
    const bool failed = record.keyref == 0 && asked != 0;
    if (failed)
        VXLog("Node info lookup failed for keyref %lld; keeping the old record",
              static_cast<long long>(asked));
    if (entry.whichKeyref == 1) {
        if (!failed)
            item.set_parent_name(QString::fromUtf8(
                record.name, qsizetype(strnlen(record.name, sizeof record.name))));
        // Cleared even after a failed lookup, unlike in refresh(); otherwise a keyref that cannot
        // be found would be asked for again each time the item is enqueued.
        item.set_needs_parent_refresh(false);
    } else {
        if (!failed) item.setNodeInfo(record);
        item.set_needs_refresh(false);
    }
    return !failed;
}

void CatItemRefresher::node_info_complete(const QByteArray &data, int32_t) {
    const size_t bytes = size_t(data.size());
    if (bytes < sizeof(NodeInfo)) {
        // The items keep their bits and are asked for when drawn again.
        current_batch_.clear();
        refreshing_ = false;
        tryNextRefresh();
        return;
    }
    const size_t n = bytes / sizeof(NodeInfo);
    if (n != current_batch_.size())
        VXLog("Out of sync batch count and node infos (%ld, %ld)", long(current_batch_.size()),
              long(n));
    // Stops at the shorter of the two lists. Entries without a record keep their flags, yet their
    // items are still in the report below.
    for (size_t i = 0; i < n && i < current_batch_.size(); i++) {
        NodeInfo record;
        memcpy(&record, data.constData() + i * sizeof record, sizeof record);
        apply(current_batch_[i], record);
    }
    std::vector<CatItem::Ptr> items;
    items.reserve(current_batch_.size());
    for (const BatchItem &e : current_batch_) items.push_back(e.catItem);
    // The batch is closed before the signal goes out, so handlers find the refresher ready for new
    // work.
    current_batch_.clear();
    refreshing_ = false;
    emit didRefreshItems(items);
    tryNextRefresh();
}

void CatItemRefresher::delegateDidFinish() {
    // Starting a running timer restarts it, so didFinish comes only after a full quiet interval.
    finish_timer_.start(kFinishMs);
}

void CatItemChildrenLoader::loadChildrenForItem(const CatItem::Ptr &item, int64_t keyref) {
    if (!item || loading_.count(item.get())) return;
    // Stored before the signal, so a nested call for the same item returns at once. The Load owns
    // the item, which keeps the raw key valid while pages are on their way.
    loading_.emplace(item.get(), Load{item, keyref});
    emit willLoadChildrenForItem(item);
    request(item.get(), 0, kFirstPage);
}

void CatItemChildrenLoader::request(const CatItem *key, int32_t start, int32_t count) {
    const Load &load = loading_.at(key);
    std::weak_ptr<int> alive = alive_;
    requests_->node_children_page(
        load.keyref, start, count,
        [this, alive, key, start, count](const QByteArray &data, int32_t status) {
            if (!alive.expired()) answered(key, start, count, data, status);
        });
}

void CatItemChildrenLoader::put(const Load &load, const QByteArray &data, bool replace) {
    if (install) {
        install(load.item, data, replace);
        return;
    }
    if (replace)
        load.item->load_child_nodes(data);
    else
        load.item->append_child_nodes(data);
}

void CatItemChildrenLoader::answered(const CatItem *key, int32_t start, int32_t count,
                                     const QByteArray &data, int32_t status) {
    auto it = loading_.find(key);
    if (it == loading_.end()) return;
    Load &load = it->second;
    // Pages installed before the failure stay in place; the load is just reported as not ok.
    if (status < 0) {
        finish(key, false);
        return;
    }
    const int64_t n = data.size() / qsizetype(sizeof(NodeInfo));
    // With a total of 250, a request for 100 from 200 must bring 50 records; a start beyond the
    // total must bring none.
    const int64_t want = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(status) - start));
    const bool is_top = load.keyref == kScansKeyref;
    // The folder's own count, or the first page's total, must hold for
    // every page; a page must hold what was asked. Otherwise the folder
    // changed or an answer is wrong: it is loaded once more from the start.
    const char *why = nullptr;
    if (n != want || data.size() % qsizetype(sizeof(NodeInfo)) != 0)
        why = "records do not fit the page asked";
    else if (load.total >= 0 && status != load.total)
        why = "total changed between pages";
    else if (start == 0 && !is_top && !load.reloaded && status != load.item->n_children())
        why = "total differs from the folder's count";
    if (why) {
        VXLog("Children page %d+%d of keyref %lld: %s (%lld records, total %d, count %d)", start,
              count, static_cast<long long>(load.keyref), why, static_cast<long long>(n), status,
              load.item->n_children());
        if (load.reloaded) {
            // What fits stays; nothing is read past what came.
            if (start == 0 && n > 0 && want > 0)
                put(load, data.left(qsizetype(std::min(n, want) * int64_t(sizeof(NodeInfo)))),
                    true);
            finish(key, false);
            return;
        }
        // The second attempt skips the comparison with the folder's own count, which may be out of
        // date, and forgets the old total so that the new first page sets it.
        load.reloaded = true;
        load.total = -1;
        request(key, 0, kFirstPage);
        return;
    }
    load.total = status;
    // An empty first page is still passed on, so an install function hears about an empty folder
    // too.
    if (n > 0 || start == 0) put(load, data, start == 0);
    const int32_t next = start + int32_t(n);
    // The checks above ensure that n is what was asked, so each page moves next forward until it
    // reaches the total.
    if (next < status) {
        request(key, next, kPage);
        return;
    }
    finish(key, true);
}

void CatItemChildrenLoader::finish(const CatItem *key, bool ok) {
    auto it = loading_.find(key);
    if (it == loading_.end()) return;
    // Kept alive until the report has been handled.
    CatItem::Ptr item = std::move(it->second.item);
    // Erased before the signal, so a handler can start a new load of the same item.
    loading_.erase(it);
    emit didLoadChildrenForItem(item, ok);
}
