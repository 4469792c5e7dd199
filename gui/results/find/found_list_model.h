// The search results list: one row per result, the columns "Recover",
// "Name", "Date", "Parent", "Size" and then the optional columns the column
// manager shows.
#pragma once

#include "gui/results/find/find_search.h"
#include "gui/results/tree/table_column_mgr.h"

#include <QAbstractTableModel>

#include <functional>

namespace find {
// A result's cell text and tool tip. The file outline's cell preparation
// takes their place once the results browser's views share it.
QString foundCellText(const CatItem &item, const QString &ident);
QString foundCellToolTip(const CatItem &item);
}  // namespace find

class FoundListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int ItemRole = Qt::UserRole + 1;
    FoundListModel(FindSearchController *controller, QObject *parent = nullptr);

    void setColumnMgr(TableColumnMgr *mgr);
    // The marked state a row's checkbox shows (the browser's marking);
    // toggling asks the browser to toggle the result's mark.
    void setMarkedState(std::function<int(const CatItem::Ptr &)> state) { marked_ = std::move(state); }
    void setToggle(std::function<void(const CatItem::Ptr &)> toggle) { toggle_ = std::move(toggle); }
    // Rows can be selected only while the interface is enabled.
    void setEnabledTest(std::function<bool()> enabled) { enabled_ = std::move(enabled); }

    QString columnIdent(int column) const;
    CatItem::Ptr itemAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

  private:
    void reload();
    FindSearchController *controller_;
    TableColumnMgr *mgr_ = nullptr;
    std::vector<QString> optional_;
    std::function<int(const CatItem::Ptr &)> marked_;
    std::function<void(const CatItem::Ptr &)> toggle_;
    std::function<bool()> enabled_;
};
