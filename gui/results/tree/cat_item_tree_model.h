// The found-file outline over catalog items. Nothing here waits on the
// backend: a folder's children are asked for when the view fetches them and
// inserted when they arrive; a stale row only joins the refresher's batch.
#pragma once

#include "gui/results/tree/cat_item.h"
#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/table_column_mgr.h"

#include <QAbstractItemModel>
#include <QCollator>

#include <unordered_map>
#include <unordered_set>

class CatItemTreeModel : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum Column { NameColumn, DateModifiedColumn, SizeColumn, ColumnCount };
    // Data role giving the CatItem* of a row.
    static constexpr int ItemRole = Qt::UserRole + 1;
    // Header role: true for the sort column while a folder it sorts is
    // still paging in (the sort is applied once the folder is whole).
    static constexpr int SortPendingRole = Qt::UserRole + 2;

    CatItemTreeModel(CatItemChildrenLoader *loader, CatItemRefresher *refresher,
                     QObject *parent = nullptr);

    // The tree to show; its children (the scans) load on the first fetch.
    void setTopLevelItem(CatItem::Ptr top);
    const CatItem::Ptr &topLevelItem() const { return top_; }
    CatItem *itemForIndex(const QModelIndex &index) const;
    QModelIndex indexForItem(const CatItem *item, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Sorts every loaded folder once; folders loaded later take the order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The children in the given order: names by collation key (case
    // insensitive, numeric), dates and sizes as numbers.
    static void sortedCatItems(std::vector<CatItem::Ptr> *items, int column, Qt::SortOrder order);
    // By an optional column's sort value.
    static void sortedCatItems(std::vector<CatItem::Ptr> *items, const QString &ident,
                               Qt::SortOrder order);

    // The optional columns: those the manager shows, after the model's own,
    // in the order they were shown.
    void setColumnMgr(TableColumnMgr *mgr);
    TableColumnMgr *columnMgr() const { return mgr_; }
    // The identifier of an optional column; empty for the model's own.
    QString optionalColumnIdent(int column) const;
    bool isSortPending() const { return sort_pending_; }

  signals:
    void sortPendingChanged(bool pending);
    // At least one optional column came in (a view turns its scroller on).
    void optionalColumnsAdded();

  private:
    void install(const CatItem::Ptr &item, const QByteArray &data, bool replace);
    bool morePagesComing(const CatItem *item) const;
    bool folderLoading(const CatItem *folder) const;
    void setSortPending(bool pending);
    void updateSortPending();
    std::vector<CatItem *> loadedFolders() const;
    void resort(const std::vector<CatItem *> &folders);
    void updateColumns();
    bool isSorted(const CatItem *folder) const;
    void loaded(const CatItem::Ptr &item, bool ok);
    void refreshed(const std::vector<CatItem::Ptr> &items);
    bool inTree(const CatItem *item) const;
    void sortFolder(CatItem *folder);

    CatItemChildrenLoader *loader_;
    CatItemRefresher *refresher_;
    CatItem::Ptr top_;
    // Folders whose load failed: not fetched again until the tree is reset.
    std::unordered_map<const CatItem *, std::weak_ptr<CatItem>> failed_;
    // Folders in the current order (a folder sorts once per order); an
    // expired entry is a folder gone, whose address a new one may take.
    std::unordered_map<const CatItem *, std::weak_ptr<CatItem>> sorted_;
    bool sort_pending_ = false;
    int sort_column_ = -1;  // -1: the engine's stored order
    QString sort_ident_;    // of an optional sort column
    TableColumnMgr *mgr_ = nullptr;
    std::vector<QString> optional_;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};
