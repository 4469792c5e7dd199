// What the Manage Scans view decides before it talks to the backend: the
// keyrefs it sends, the file name it proposes, the delete confirmation and
// which scans may be resumed or deleted on quitting.
#pragma once

#include "gui/settings/workspace/scan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace ScanFileActions {

// The selected rows' keyrefs in table order (rows sorted ascending), as
// consecutive native int64 values; rows outside the list are skipped.
QByteArray packKeyrefs(const ScanList &tableScans, QList<int> selectedRows);
QByteArray packKeyrefs(const ScanList &scans);

// The save panel's proposed name: a single scan's medium name, else "ScanFile".
QString proposedFileName(const ScanList &selected);

// The confirmation for deleting `count` scans.
QString deleteMessage(int count);
QString deleteInformativeText();

// Resuming needs it allowed, exactly one selected scan and that one suspended.
bool canResumeSelection(bool canResume, const ScanList &selected);

// The scans deleted on quitting: completed (2) and cancelled (3).
ScanList completedOrAbortedScans(const ScanList &scans);

// Deletes each scan in order; every non-zero result gives an error message
// and the loop goes on with the next one.
QStringList deleteScans(const ScanList &scans, const std::function<int32_t(int64_t)> &deleteScan);
QString deleteErrorMessage(int32_t result);

}  // namespace ScanFileActions
