/*
 * Runs a save or load as a small state machine around pending_. save() and load() check their
 * input, call begin() to show the progress state and then hand the command to the backend, whose
 * completion leads to complete(). Deleting bypasses this and finishes before the call returns.
 */
#include "gui/results/scanfiles/scan_file_session.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/scanfiles/scan_file_actions.h"

#include <QFileInfo>
#include <algorithm>
#include <QPointer>


ScanFileSession::ScanFileSession(ScanFileBackend *backend, QObject *parent)
    : QObject(parent), backend_(backend ? backend : ScanFileBackend::current()) {}

bool ScanFileSession::save(const QString &path, const ScanList &tableScans, const QList<int> &selectedRows) {
    if (busy() || path.isEmpty()) return false;
    const QByteArray keyrefs = ScanFileActions::packKeyrefs(tableScans, selectedRows);
    if (keyrefs.isEmpty()) return false;
    // begin() has to precede the backend call, since the completion may run inside it: with no
    // link it reports -6 at once, pending_ goes from 1 back to 0, and save() still returns true.
    begin(8, VXLocalizedString("Saving Scan File"), path, 0);
    // The answer may arrive after the session is destroyed; the QPointer is null by then and the
    // result is dropped.
    QPointer<ScanFileSession> self(this);
    backend_->saveScanFile(path, keyrefs, [self](int32_t r) {
        if (self) self->complete(r);
    });
    return true;
}

bool ScanFileSession::load(const QString &path, const ScanList &scans) {
    if (busy() || path.isEmpty()) return false;
    const QByteArray keyrefs = ScanFileActions::packKeyrefs(scans);
    if (keyrefs.isEmpty()) return false;
    begin(9, VXLocalizedString("Loading Scan File"), path, 1);
    QPointer<ScanFileSession> self(this);
    backend_->loadScansFromFile(path, keyrefs, [self](int32_t r) {
        if (self) self->complete(r);
    });
    return true;
}

QStringList ScanFileSession::deleteRows(const ScanList &tableScans, QList<int> selectedRows) {
    // Without this a row listed twice would have its scan deleted twice. Null scans may enter the
    // list, as deleteScans() skips them.
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
    ScanList chosen;
    for (int row : selectedRows)
        if (row >= 0 && row < tableScans.size()) chosen.append(tableScans[row]);
    const QStringList errors =
        ScanFileActions::deleteScans(chosen, [this](int64_t k) { return backend_->deleteScan(k); });
    emit refreshNeeded();
    return errors;
}

void ScanFileSession::deleteAllCompletedOrAborted(const ScanList &tableScans) {
    // The filter has already removed null scans, so each s can be used unchecked.
    for (const ScanPtr &s : ScanFileActions::completedOrAbortedScans(tableScans)) backend_->deleteScan(s->keyref());
    emit refreshNeeded();
}

bool ScanFileSession::mayClose() {
    if (!busy()) return true;
    emit beep();
    return false;
}

void ScanFileSession::begin(int32_t state, const QString &title, const QString &path, int32_t style) {
    emit processingStateChanged(state);
    hudTitle_ = title;
    hudSubtitle_ = QFileInfo(path).fileName();
    hudStyle_ = style;
    hudVisible_ = true;
    emit controlsEnabledChanged(false);
    pending_++;
}

// lastResult_ is set and pending_ lowered before finished() goes out, so a slot on that signal can
// read the result and start the next operation.
void ScanFileSession::complete(int32_t result) {
    lastResult_ = result;
    hudVisible_ = false;
    emit controlsEnabledChanged(true);
    if (pending_ > 0) pending_--;
    emit processingStateChanged(0);
    emit finished(result);
    emit refreshNeeded();
}
