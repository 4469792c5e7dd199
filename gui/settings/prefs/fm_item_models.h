// The scan-engine panel's two views as item models over SKGFMPrefsModel:
// the node outline ("Contents") and the selected node's properties
// ("Property", "Value"). Both follow the panel model's signals.
#pragma once

#include "gui/settings/prefs/sk_gfm_prefs_model.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>

class FmNodeTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    explicit FmNodeTreeModel(SKGFMPrefsModel *prefs, QObject *parent = nullptr);
    static gfm::FmNode *nodeAt(const QModelIndex &index);
    QModelIndex indexOf(const gfm::FmNode *node) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

  private:
    const std::vector<std::unique_ptr<gfm::FmNode>> &childrenOf(const gfm::FmNode *node) const;
    SKGFMPrefsModel *prefs_;
};

class FmPropertiesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { PropertyColumn = 0, ValueColumn = 1 };
    // The choices of a pop-up row (Qt::UserRole on the Value column).
    static constexpr int ChoicesRole = Qt::UserRole + 1;
    // The row's FmCellKind as an int.
    static constexpr int CellKindRole = Qt::UserRole + 2;

    explicit FmPropertiesModel(SKGFMPrefsModel *prefs, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // An edit of the Value column goes to the engine (SKGFMPrefsModel::editValue).
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

  private:
    SKGFMPrefsModel *prefs_;
    int shown_rows_ = 0;  // the rows as last announced
};
