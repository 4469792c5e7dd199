// The file-module conflicts without their view: one row per exclusion
// group, its value the item chosen in the row's pop-up ("None enabled",
// then the members' titles). A choice switches the chosen member of that
// row's own group on, or its switched-on member off, and posts
// "fm_prefs_changed"; every post reloads the rows from the engine.
#pragma once

#include "gui/settings/gfm/gfm_engine.h"
#include "gui/settings/gfm/gfm_records.h"

#include <QAbstractTableModel>

class FmConflictsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The pop-up's items of a row (QStringList).
    static constexpr int ChoicesRole = Qt::UserRole + 1;

    // engine: the shared Backend's when none is given (not owned).
    explicit FmConflictsModel(GfmEngine *engine = nullptr, QObject *parent = nullptr);
    ~FmConflictsModel() override;

    // Reads get_fm_conflicts; a reply that does not fit keeps the rows.
    void loadData();
    const QList<FmConflictGroup> &groups() const { return groups_; }
    // The fm path of the first member, over all groups, with the title.
    QString pathForName(const QString &title) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // Display: the chosen item's text; Edit: its position; ChoicesRole.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Edit: the chosen item's position.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

  private:
    GfmEngine *engine_;
    QList<FmConflictGroup> groups_;
    QList<int> selected_;  // item per row
};
