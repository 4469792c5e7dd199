/*
 * Makes the browser's catalog choices from the values passed in, and saves and restores the
 * catalog through the CatalogOutlines interface. catalogUIState fills a CatalogState from the
 * outlines and turns it into a map; applyCatalogUIState goes the opposite way. Scans and expanded
 * nodes are saved by keyref, so they are found again when their rows have moved, while the
 * selected row is a plain position.
 */
#include "gui/results/browser/browser_catalog.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <algorithm>
#include <unordered_map>

namespace browser {

// The strict comparison keeps the earlier of equals: stop times 5, 9 and 9 give the second scan.
// An empty list gives null.
ScanPtr newestScan(const ScanList &scans) {
    ScanPtr best;
    for (const ScanPtr &s : scans)
        if (s && (!best || s->stopTime() > best->stopTime())) best = s;
    return best;
}

ScanPtr scanForCatItem(const ScanList &scans, const CatItem::Ptr &item) {
    if (!item) return nullptr;
    for (const ScanPtr &s : scans)
        if (s && s->slot() == item->scan_slot()) return s;
    return nullptr;
}

std::vector<CatItem::Ptr> catalogScanItems(const std::vector<CatItem::Ptr> &items,
                                           const ScanList &scans,
                                           const ReadinessTable &readiness) {
    std::vector<std::pair<int, CatItem::Ptr>> kept;
    for (const auto &item : items) {
        if (!item) continue;
        const int32_t r = readiness.readiness(item->scan_slot());
        if (r == 0 || r == 4) continue;
        // An item without a scan keeps -1, which skips the completion test and sorts it to the
        // front.
        int pos = -1;
        for (int i = 0; i < scans.size(); i++)
            if (scans[i] && scans[i]->slot() == item->scan_slot()) {
                pos = i;
                break;
            }
        if (pos >= 0 && !scans[pos]->isCompleted()) continue;
        kept.push_back({pos, item});
    }
    // With completed scans in slots 3 and 7, usable items of slots 7, 3 and 9 have positions 1, 0
    // and -1 and come out as 9, 3, 7. The stable sort keeps items of equal position in their
    // incoming order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<CatItem::Ptr> out;
    for (auto &k : kept) out.push_back(std::move(k.second));
    return out;
}

CatItem::Ptr activeScanItem(bool expert, const std::vector<CatItem::Ptr> &selectedScanRows,
                            const std::vector<CatItem::Ptr> &scanItems) {
    // Several selected rows give no active scan, just as none does.
    if (expert) return selectedScanRows.size() == 1 ? selectedScanRows[0] : nullptr;
    return scanItems.empty() ? nullptr : scanItems[0];
}

Title title(bool expert, const QString &mediumName, const ScanPtr &scan,
            const ReadinessTable &readiness) {
    // isNull is not isEmpty: a medium that was found but has an empty name still counts as found.
    if (expert || (mediumName.isNull() && !scan)) return {VXLocalizedString("Scan Results"), {}};
    if (!mediumName.isNull() && scan && readiness.isReady(scan->slot()))
        return {mediumName, QStringLiteral("mediumIcon")};
    const QString name = scan ? scan->media_name() : QString();
    return {VXLocalizedString("%@ (disconnected)").replace("%@", name),
            QStringLiteral("internalDrive")};
}

ScansChange scansChange(bool workspaceHasScans, bool hasActiveScanItem, int added, int removed,
                        int updated) {
    // Comes first, since with no scans left there is no catalog to keep or reload.
    if (!workspaceHasScans) return ScansChange::GoBackToWelcome;
    // Only pure updates keep the catalog: 2 updated with none added or removed does, but 1 added
    // as well forces a reload, and so do three zero counts.
    if (hasActiveScanItem && updated > 0 && added == 0 && removed == 0)
        return ScansChange::KeepCatalog;
    return ScansChange::Reload;
}

namespace {
QVariantList numbers(const QList<int64_t> &v) {
    QVariantList out;
    for (int64_t k : v) out.append(QVariant::fromValue<qlonglong>(k));
    return out;
}
QList<int64_t> keyrefs(const QVariant &v) {
    QList<int64_t> out;
    for (const QVariant &x : v.toList()) {
        bool ok = false;
        const qlonglong k = x.toLongLong(&ok);
        // A failed conversion yields 0, so without this test a damaged entry would be taken for
        // keyref 0.
        if (ok) out.append(k);
    }
    return out;
}
}  // namespace

QVariantMap catalogStateMap(const CatalogState &s) {
    return {{"scan results tab", s.listTab},
            {"selected scans", numbers(s.selectedScans)},
            {"expanded nodes", numbers(s.expandedNodes)},
            {"selected row", s.selectedRow}};
}

// Missing keys give the defaults: list tab, no scans, no nodes and row -1.
CatalogState catalogStateFromMap(const QVariantMap &m) {
    CatalogState s;
    s.listTab = m.value("scan results tab", true).toBool();
    s.selectedScans = keyrefs(m.value("selected scans"));
    s.expandedNodes = keyrefs(m.value("expanded nodes"));
    bool ok = false;
    const int row = m.value("selected row", -1).toInt(&ok);
    // Text that is not a number would otherwise become row 0, a real row, instead of no row.
    s.selectedRow = ok ? row : -1;
    return s;
}

QVariantMap catalogUIState(const CatalogOutlines &o, const CatItem::Ptr &activeScanItem) {
    CatalogState s;
    s.listTab = o.listTabSelected();
    if (activeScanItem) s.selectedScans.append(activeScanItem->keyref());
    for (const auto &item : o.expandedFileItems())
        if (item) s.expandedNodes.append(item->keyref());
    s.selectedRow = o.selectedFileRow();
    return catalogStateMap(s);
}

// The nodes were saved in row order, parents above their children. Expanding in that order matters
// because an item can be expanded only once it is a row.
void applyCatalogUIState(CatalogOutlines &o, const QVariantMap &state) {
    const CatalogState s = catalogStateFromMap(state);
    const auto rows = o.scanRowItems();
    QList<int> selected;
    for (int64_t k : s.selectedScans)
        for (int r = 0; r < int(rows.size()); r++)
            if (rows[size_t(r)] && rows[size_t(r)]->keyref() == k) {
                selected.append(r);
                break;
            }
    o.selectScanRows(selected);
    // Through the registry, not a search of the rows: each expansion is found
    // at once however many rows earlier ones revealed.
    for (int64_t k : s.expandedNodes)
        if (CatItem::Ptr item = CatItem::existing_item_with_keyref(k)) o.expandFileItem(item);
    // Scrolling has to follow the expansions: with 3 rows while collapsed, a saved row 10 exists
    // only after the nodes are open again.
    if (s.selectedRow >= 0) o.scrollFileRowToVisible(s.selectedRow);
    o.selectTab(s.listTab);
}

}  // namespace browser
