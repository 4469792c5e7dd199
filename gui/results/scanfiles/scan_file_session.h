// The Manage Scans view without its widgets: one save or load in flight at
// a time, the progress window's texts while it runs, and the closing rules.
// Actions return at once; the backend's completion ends the operation.
#pragma once

#include "gui/results/scanfiles/scan_file_backend.h"
#include "gui/settings/workspace/scan.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class ScanFileSession : public QObject {
    Q_OBJECT
  public:
    explicit ScanFileSession(ScanFileBackend *backend = nullptr, QObject *parent = nullptr);

    // Nothing happens for an empty selection or while an operation runs.
    bool save(const QString &path, const ScanList &tableScans, const QList<int> &selectedRows);
    bool load(const QString &path, const ScanList &scans);
    // Deletes the rows in ascending order; the errors, one per failed scan.
    QStringList deleteRows(const ScanList &tableScans, QList<int> selectedRows);
    // Quitting: completed and cancelled scans go, results not examined.
    void deleteAllCompletedOrAborted(const ScanList &tableScans);

    int32_t pendingOperation() const { return pending_; }
    bool busy() const { return pending_ > 0; }
    // Done and Cancel close only when nothing runs; otherwise they beep.
    bool mayClose();

    bool hudVisible() const { return hudVisible_; }
    QString hudTitle() const { return hudTitle_; }
    QString hudSubtitle() const { return hudSubtitle_; }
    int32_t hudStyle() const { return hudStyle_; }  // 0 bar, 1 spinner
    int32_t lastResult() const { return lastResult_; }

  signals:
    void processingStateChanged(int32_t state);  // 8 saving, 9 loading, 0 idle
    void controlsEnabledChanged(bool enabled);
    void beep();
    void finished(int32_t result);
    void refreshNeeded();

  private:
    void begin(int32_t state, const QString &title, const QString &path, int32_t style);
    void complete(int32_t result);

    ScanFileBackend *backend_;
    int32_t pending_ = 0;
    bool hudVisible_ = false;
    QString hudTitle_, hudSubtitle_;
    int32_t hudStyle_ = 0;
    int32_t lastResult_ = 0;
};
