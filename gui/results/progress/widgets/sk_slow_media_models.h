// The two lists of the slow-drive window: the drives (name with path and
// icon, count of slow places) and the places of one drive (block, time).
#pragma once

#include "gui/results/progress/sk_slow_media.h"

#include <QAbstractTableModel>

class SKSlowDrivesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn, CountColumn };
    explicit SKSlowDrivesModel(SKSlowMediaList *list, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void reload();

  private:
    SKSlowMediaList *list_;
};

class SKSlowPlacesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { OffsetColumn, DurationColumn };
    explicit SKSlowPlacesModel(SKSlowMediaList *list, QObject *parent = nullptr);
    // -1: no drive, no rows.
    void setDrive(int row);
    int drive() const { return drive_; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void reload();

  private:
    SKSlowMediaList *list_;
    int drive_ = -1;
};
