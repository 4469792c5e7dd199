// The rows of every table that lists scans: one scan per row, the columns
// named by identifier, the "media" column drawn with the type's icon, the
// scan's name and its state beneath.
#pragma once

#include "gui/settings/workspace/scan.h"

#include <QAbstractTableModel>
#include <QStringList>

class QKeyEvent;

class ScansTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    // The state line under a scan's name.
    static constexpr int kSubtitleRole = Qt::UserRole + 40;  // the table cell's subtitle role
    // The Scan of a row (a pointer, valid while the row lists it).
    static constexpr int kScanRole = Qt::UserRole + 2;

    // "media", "scan", "started", "stopped", "type", "state", "space",
    // "duration".
    static QStringList allColumns();

    explicit ScansTableModel(QStringList columns = allColumns(), QObject *parent = nullptr);

    // The state text, or "Version incompatible" / "Bad" by readiness.
    static QString stateForScan(const Scan &scan);
    // The value of a column by identifier; null for an unknown one.
    static QVariant valueForColumn(const Scan &scan, const QString &identifier);

    void setScans(const ScanList &scans);
    const ScanList &scans() const { return scans_; }
    ScanPtr scanAt(int row) const;
    // Rows can be selected only while enabled.
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    const QStringList &columns() const { return columns_; }

    // Delete or forward delete with a row selected: deleteKeyWasPressed is
    // emitted and the key is consumed (true) when someone listens.
    bool keyPressed(const QKeyEvent *event, bool hasSelection);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  signals:
    void deleteKeyWasPressed();

  private:
    QStringList columns_;
    ScanList scans_;
    bool enabled_ = true;
};
