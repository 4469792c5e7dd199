/*
 * Gathers items whose node info or parent name is stale into batches and looks them up one request
 * at a time, and separately loads the children of single items. An enqueued item waits in the open
 * batch, which moves to the queue when it is full or the collect timer fires. Zero-delay timer
 * passes then send the front batch if none is in flight and the backend is idle. Replies are
 * matched to the batch purely by position, so the batch must stay unchanged until its answer is
 * applied.
 */
#include "gui/results/cat_item_refresher.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <cstring>

CatItemRefresher::CatItemRefresher(NodeInfoRequests *requests, QObject *parent)
    : QObject(parent), requests_(requests) {
    for (QTimer *t : {&batch_timer_, &try_timer_, &finish_timer_}) t->setSingleShot(true);
    connect(&batch_timer_, &QTimer::timeout, this, &CatItemRefresher::batchTimerAction);
    connect(&try_timer_, &QTimer::timeout, this, &CatItemRefresher::doTryNextRefresh);
    connect(&finish_timer_, &QTimer::timeout, this, &CatItemRefresher::didFinish);
}

// An item can add two entries, one for its own record and one for its parent's name. The size
// check runs after both, so they stay in one batch, which can end up one entry over the limit.
void CatItemRefresher::enqueueItemForRefresh(const CatItem::Ptr &item) {
    if (!item || waiting_.count(item.get())) return;
    if (!item->needs_refresh() && !item->needs_parent_refresh()) return;
    size_t added = 0;
    if (item->needs_refresh() && item->keyref() != 0) {
        enqueue_batch_.push_back({item, 0});
        added++;
    }
    if (item->needs_parent_refresh() && item->parent_keyref() != 0) {
        enqueue_batch_.push_back({item, 1});
        added++;
    }
    if (added == 0) return;
    waiting_.insert(item.get());
    batch_timer_.stop();
    if (enqueue_batch_.size() >= kBatchLimit) enqueueBatch();
    // Each new item restarts the wait, so a steady stream of items postpones sending until it
    // pauses, even for batches already queued.
    batch_timer_.start(kCollectMs);
}

void CatItemRefresher::enqueueBatch() {
    if (enqueue_batch_.empty()) return;
    queue_.push_back(std::move(enqueue_batch_));
    enqueue_batch_.clear();
}

void CatItemRefresher::batchTimerAction() {
    enqueueBatch();
    tryNextRefresh();
}

void CatItemRefresher::tryNextRefresh() {
    // Going through the event loop keeps callers such as the reply handler from recursing into the
    // next request, and several calls collapse into one pass.
    try_timer_.start(0);
}

void CatItemRefresher::doTryNextRefresh() {
    try_timer_.stop();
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
    // From here an item whose bits are still set can be enqueued again, since waiting_ covers only
    // unsent entries.
    for (const BatchItem &e : current_batch_) waiting_.erase(e.catItem.get());
    emit willRefreshItems(current_batch_);
    QByteArray keyrefs;
    keyrefs.reserve(qsizetype(current_batch_.size() * 8));
    for (const BatchItem &e : current_batch_) {
        const int64_t k = e.whichKeyref == 1 ? e.catItem->parent_keyref() : e.catItem->keyref();
        char le[8];
        // Each keyref is packed as eight bytes, lowest first, whatever the host order: 0x0102
        // becomes 02 01 and six zero bytes.
        for (int i = 0; i < 8; i++) le[i] = char((uint64_t(k) >> (8 * i)) & 0xff);
        keyrefs.append(le, 8);
    }
    // The reply may arrive after this object is gone; the expired token then stops the callback
    // before it touches any member.
    std::weak_ptr<int> alive = alive_;
    requests_->node_info_list(keyrefs, [this, alive](const QByteArray &data, int32_t status) {
        if (!alive.expired()) node_info_complete(status == 0 ? data : QByteArray(), status);
    });
}

// Clears the entry's refresh bit even when its lookup failed, so a keyref without a record is not
// requested again at every draw. Returns whether the record was used.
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
        // The name may fill its whole array with no terminator, so the length is bounded by the
        // array size.
        if (!failed)
            item.set_parent_name(QString::fromUtf8(
                record.name, qsizetype(strnlen(record.name, sizeof record.name))));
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
    // Integer division drops a trailing partial record. With 3 entries and 2 records, the first
    // two are applied and the third keeps its bit.
    const size_t n = bytes / sizeof(NodeInfo);
    if (n != current_batch_.size())
        VXLog("Out of sync batch count and node infos (%ld, %ld)", long(current_batch_.size()),
              long(n));
    for (size_t i = 0; i < n && i < current_batch_.size(); i++) {
        NodeInfo record;
        // Copying avoids reading a NodeInfo in place from a byte buffer that may not be aligned
        // for it.
        memcpy(&record, data.constData() + i * sizeof record, sizeof record);
        apply(current_batch_[i], record);
    }
    std::vector<CatItem::Ptr> items;
    items.reserve(current_batch_.size());
    for (const BatchItem &e : current_batch_) items.push_back(e.catItem);
    current_batch_.clear();
    // The batch is released before the signal, so a slot that enqueues more items finds consistent
    // state.
    refreshing_ = false;
    emit didRefreshItems(items);
    tryNextRefresh();
}

void CatItemRefresher::delegateDidFinish() {
    finish_timer_.start(kFinishMs);
}

// A second call for an item still loading is ignored. The callback holds the item, which keeps the
// raw pointer in loading_ valid until it is erased.
void CatItemChildrenLoader::loadChildrenForItem(const CatItem::Ptr &item, int64_t keyref) {
    if (!item || loading_.count(item.get())) return;
    loading_.insert(item.get());
    emit willLoadChildrenForItem(item);
    std::weak_ptr<int> alive = alive_;
    requests_->node_children_info(keyref,
                                  [this, alive, item](const QByteArray &data, int32_t status) {
                                      if (alive.expired()) return;
                                      const bool ok = status == 0;
                                      if (ok) {
                                          if (install)
                                              install(item, data);
                                          else
                                              item->load_child_nodes(data);
                                      }
                                      // Erased on failure too, and before the signal, so a slot
                                      // may ask for the same item again.
                                      loading_.erase(item.get());
                                      emit didLoadChildrenForItem(item, ok);
                                  });
}
