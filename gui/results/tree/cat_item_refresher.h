// Keeps catalog items current without holding up the interface: items
// drawn with a stale record or parent name are collected for 10 ms and sent
// in batches of at most 500 keyrefs when the backend is idle; the answers
// are stored in the items. The children loader fetches a folder's children
// asynchronously. Both go through the shared node-info request queue.
#pragma once

#include "gui/results/tree/cat_item.h"
#include "gui/results/tree/node_info_requests.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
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
    // Fetches what the item's bits say is stale now, through
    // NodeInfoSync::shared(); for explicit actions, never for a view. An
    // answer that is not one whole record changes nothing.
    void refresh(const CatItem::Ptr &item);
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

// Loads a folder's children in pages: a first page when it is expanded,
// the rest in the background, one page at a time through the shared queue,
// so that a folder of a million children is shown while it loads.
class CatItemChildrenLoader : public QObject {
    Q_OBJECT

  public:
    explicit CatItemChildrenLoader(NodeInfoRequests *requests, QObject *parent = nullptr)
        : QObject(parent), requests_(requests) {}
    // The keyref to ask for the top-level item's children (the scans).
    static constexpr int64_t kScansKeyref = -2;
    static constexpr int32_t kFirstPage = 500;
    static constexpr int32_t kPage = 2000;

    // Starts loading; nothing when that item is loading already. The item
    // is kept until its last page has arrived.
    void loadChildrenForItem(const CatItem::Ptr &item, int64_t keyref);
    void loadChildrenForItem(const CatItem::Ptr &item) {
        loadChildrenForItem(item, item->keyref());
    }
    bool isLoadingChildrenForItem(const CatItem *item) const {
        return item && loading_.count(item);
    }
    // The loading folder's total from its first page; -1 before it or when
    // not loading.
    int32_t totalForItem(const CatItem *item) const {
        auto it = item ? loading_.find(item) : loading_.end();
        return it == loading_.end() ? -1 : it->second.total;
    }

    // Installs a page's records: at start 0 they replace the item's
    // children, later pages are appended. The default does just that; a
    // model puts its row announcements around it.
    std::function<void(const CatItem::Ptr &item, const QByteArray &data, bool replace)> install;

  signals:
    void willLoadChildrenForItem(const CatItem::Ptr &item);
    // After the last page: ok when every page answered as asked.
    void didLoadChildrenForItem(const CatItem::Ptr &item, bool ok);

  private:
    struct Load {
        CatItem::Ptr item;
        int64_t keyref;
        int32_t total = -1;   // from the first page's answer
        bool reloaded = false;
    };
    void request(const CatItem *key, int32_t start, int32_t count);
    void answered(const CatItem *key, int32_t start, int32_t count, const QByteArray &data,
                  int32_t status);
    void finish(const CatItem *key, bool ok);
    void put(const Load &load, const QByteArray &data, bool replace);

    NodeInfoRequests *requests_;
    std::unordered_map<const CatItem *, Load> loading_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
