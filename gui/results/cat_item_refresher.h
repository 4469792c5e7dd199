// Keeps catalog items current without holding up the interface: items
// drawn with a stale record or parent name are collected for 10 ms and sent
// in batches of at most 500 keyrefs when the backend is idle; the answers
// are stored in the items. The children loader fetches a folder's children
// asynchronously. Both go through the shared node-info request queue.
#pragma once

#include "gui/results/cat_item.h"
#include "gui/results/node_info_requests.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

struct BatchItem {
    CatItem::Ptr catItem;
    int32_t whichKeyref;  // 0: the item's own record, 1: its parent's name
};

class CatItemRefresher : public QObject {
    Q_OBJECT

  public:
    static constexpr size_t kBatchLimit = 500;
    static constexpr int kCollectMs = 10;
    static constexpr int kBusyRetryMs = 50;
    static constexpr int kFinishMs = 10;

    explicit CatItemRefresher(NodeInfoRequests *requests, QObject *parent = nullptr);

    void enqueueItemForRefresh(const CatItem::Ptr &item);
    bool isRefreshing() const { return refreshing_; }
    size_t queuedBatches() const { return queue_.size(); }

    // Stores one answer record in the item for the entry; false when the
    // backend failed the lookup (a zero record for a known keyref), which
    // leaves the old record and drops the stale bit.
    static bool apply(const BatchItem &entry, const NodeInfo &record);

  signals:
    void willRefreshItems(const std::vector<BatchItem> &batch);
    void didRefreshItems(const std::vector<CatItem::Ptr> &items);
    void didFinish();

  private:
    void enqueueBatch();
    void batchTimerAction();
    void tryNextRefresh();
    void doTryNextRefresh();
    void node_info_complete(const QByteArray &data, int32_t status);
    void delegateDidFinish();

    NodeInfoRequests *requests_;
    std::deque<std::vector<BatchItem>> queue_;
    std::vector<BatchItem> enqueue_batch_;
    std::vector<BatchItem> current_batch_;
    std::unordered_set<const CatItem *> waiting_;  // in the pending or a queued batch
    bool refreshing_ = false;
    QTimer batch_timer_, try_timer_, finish_timer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class CatItemChildrenLoader : public QObject {
    Q_OBJECT

  public:
    explicit CatItemChildrenLoader(NodeInfoRequests *requests, QObject *parent = nullptr)
        : QObject(parent), requests_(requests) {}
    // The keyref to ask for the top-level item's children (the scans).
    static constexpr int64_t kScansKeyref = -2;

    // Starts loading; nothing when that item is loading already. The item
    // is kept until the answer arrives.
    void loadChildrenForItem(const CatItem::Ptr &item, int64_t keyref);
    void loadChildrenForItem(const CatItem::Ptr &item) {
        loadChildrenForItem(item, item->keyref());
    }
    bool isLoadingChildrenForItem(const CatItem *item) const {
        return item && loading_.count(item);
    }

    // Installs an answer's records as the item's children; the default is
    // load_child_nodes. A model puts its row announcements around it.
    std::function<void(const CatItem::Ptr &item, const QByteArray &data)> install;

  signals:
    void willLoadChildrenForItem(const CatItem::Ptr &item);
    // After the answer: ok when the backend answered status 0.
    void didLoadChildrenForItem(const CatItem::Ptr &item, bool ok);

  private:
    NodeInfoRequests *requests_;
    std::unordered_set<const CatItem *> loading_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
