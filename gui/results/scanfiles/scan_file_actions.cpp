/*
 * Turns table rows and scan lists into what the view needs: packed keyrefs, texts and filtered
 * lists. The functions keep no state, and each one that takes scans passes over or refuses null
 * entries. Deleting goes through a callback, so nothing here talks to a backend itself.
 */
#include "gui/results/scanfiles/scan_file_actions.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <algorithm>
#include <cstring>

namespace ScanFileActions {

// std::unique drops only neighbouring duplicates, so the sort has to come first: rows {4, 1, 4}
// become {1, 4}, which gives 16 bytes when both hold a scan. The list is taken by value, so the
// caller's selection keeps its order. With no usable row the result is empty.
QByteArray packKeyrefs(const ScanList &tableScans, QList<int> selectedRows) {
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
    ScanList chosen;
    for (int row : selectedRows)
        if (row >= 0 && row < tableScans.size() && tableScans[row]) chosen.append(tableScans[row]);
    return packKeyrefs(chosen);
}

QByteArray packKeyrefs(const ScanList &scans) {
    QByteArray out;
    for (const ScanPtr &s : scans) {
        if (!s) continue;
        const int64_t k = s->keyref();
        out.append(reinterpret_cast<const char *>(&k), sizeof k);
    }
    return out;
}

QString proposedFileName(const ScanList &selected) {
    if (selected.size() == 1 && selected[0] && selected[0]->mediaName()[0] != '\0')
        return selected[0]->media_name();
    return QStringLiteral("ScanFile");
}

QString deleteMessage(int count) {
    return count == 1 ? VXLocalizedString("Are you sure you want to delete the selected scan?")
                      : VXLocalizedString("Are you sure you want to delete the selected scans?");
}

QString deleteInformativeText() {
    return VXLocalizedString(
        "To access these files again without rescanning, save the results in a scan file before deleting.");
}

// The size test comes before selected[0], so an empty selection is refused without being indexed.
bool canResumeSelection(bool canResume, const ScanList &selected) {
    return canResume && selected.size() == 1 && selected[0] && selected[0]->canResume();
}

ScanList completedOrAbortedScans(const ScanList &scans) {
    ScanList out;
    for (const ScanPtr &s : scans)
        if (s && (s->state() == 2 || s->state() == 3)) out.append(s);
    return out;
}

// The number goes in after translation, so a translated text has to keep its %d; -6 ends the
// English text in "(-6).".
QString deleteErrorMessage(int32_t result) {
    return VXLocalizedString("An error occurred while trying to delete the scan (%d).")
        .replace("%d", QString::number(result));
}

QStringList deleteScans(const ScanList &scans, const std::function<int32_t(int64_t)> &deleteScan) {
    QStringList errors;
    for (const ScanPtr &s : scans) {
        if (!s) continue;
        const int32_t r = deleteScan(s->keyref());
        if (r != 0) errors.append(deleteErrorMessage(r));
    }
    return errors;
}

}  // namespace ScanFileActions
