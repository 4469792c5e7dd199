// The item models of the browser's outlines: the scans outline (one row per
// scan item) and the file outline (the found-file tree of the shown scan,
// with the "Recover" checkbox column after the tree model's own).
#pragma once

#include "gui/results/tree/cat_item_tree_model.h"

#include <QAbstractListModel>

#include <functional>
#include <vector>

class ScansOutlineModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    void setScanItems(std::vector<CatItem::Ptr> items);
    const std::vector<CatItem::Ptr> &scanItems() const { return items_; }
    CatItem::Ptr itemAt(int row) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Rows changed look (readiness, totals, state).
    void refreshRows();

  private:
    std::vector<CatItem::Ptr> items_;
};

class BrowserFileModel : public CatItemTreeModel {
    Q_OBJECT
  public:
    BrowserFileModel(CatItemChildrenLoader *loader, CatItemRefresher *refresher,
                     QObject *parent = nullptr);
    // Always the last column, so that optional columns come in before it.
    int recoverColumn() const { return CatItemTreeModel::columnCount(); }
    // "Recover", "Name", "Date", "Size" or an optional column's identifier.
    QString columnIdent(int column) const;

    // The state a checkbox shows, whether it can be clicked, and the toggle.
    std::function<int(const CatItem::Ptr &)> shownMarkedState;
    std::function<bool(const CatItem::Ptr &)> checkEnabled;
    std::function<void(const CatItem::Ptr &)> toggle;

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The root is a scan item: its own children, never the scans list.
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

  private:
    CatItemChildrenLoader *loader_;
};
