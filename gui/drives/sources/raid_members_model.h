// The RAID set builder's member table: one row per member in set order,
// reordered by dragging rows inside the table (the rows' numbers travel as
// "application/x-skarvel-raid-rows").
#pragma once

#include "gui/drives/sources/raid_set_arrangement.h"

#include <QAbstractTableModel>

class RaidMembersModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr const char *kMimeType = "application/x-skarvel-raid-rows";
    enum Column { kName, kSize, kBus, kDev, kLocation, kMid, kColumnCount };
    static QString columnIdentifier(int column);

    explicit RaidMembersModel(QObject *parent = nullptr);

    RaidSetArrangement &arrangement() { return set_; }
    const RaidSetArrangement &arrangement() const { return set_; }
    // Shows a set; info: one whole record or nothing.
    void setDevices(const MediaArray &devices, const RaidSetInfo *info, const QString &name);

    // Moves a member (the drop's work); its new row, or -1.
    int moveMember(int from, int above);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // The rows a drag carries; nothing unless exactly one row of this table.
    static std::optional<int> draggedRow(const QMimeData *data);

  signals:
    // A member moved to newRow.
    void memberMoved(int newRow);

  private:
    RaidSetArrangement set_;
};
