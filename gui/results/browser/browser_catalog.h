// The browser's catalog decisions without views: which scan items are shown
// and in what order, the active scan, the newest scan, the step's title, what
// a workspace change does, and the saved catalog state.
#pragma once

#include "gui/results/browser/browser_records.h"
#include "gui/results/tree/cat_item.h"
#include "gui/settings/workspace/scan.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace browser {

// The element with the greatest stop time, the front one among equals.
ScanPtr newestScan(const ScanList &scans);
// The first scan in the slot of the item.
ScanPtr scanForCatItem(const ScanList &scans, const CatItem::Ptr &item);

// Drops items whose slot's data is unusable (readiness 0 or 4) or whose scan
// has not completed; the rest in the workspace's order, items without a scan
// first.
std::vector<CatItem::Ptr> catalogScanItems(const std::vector<CatItem::Ptr> &items,
                                           const ScanList &scans, const ReadinessTable &readiness);

// Expert mode: the single selected row's item; otherwise the first scan item.
CatItem::Ptr activeScanItem(bool expert, const std::vector<CatItem::Ptr> &selectedScanRows,
                            const std::vector<CatItem::Ptr> &scanItems);

struct Title {
    QString text;
    // Empty for no image; "mediumIcon" stands for the medium's own icon.
    QString image;
};
// mediumName is null when the scan's medium is not found.
Title title(bool expert, const QString &mediumName, const ScanPtr &scan,
            const ReadinessTable &readiness);

enum class ScansChange { GoBackToWelcome, KeepCatalog, Reload };
ScansChange scansChange(bool workspaceHasScans, bool hasActiveScanItem, int added, int removed,
                        int updated);

struct CatalogState {
    bool listTab = true;
    QList<int64_t> selectedScans;
    QList<int64_t> expandedNodes;
    int32_t selectedRow = -1;
};
QVariantMap catalogStateMap(const CatalogState &s);
CatalogState catalogStateFromMap(const QVariantMap &m);

// What saving and restoring the catalog state needs of the outlines.
class CatalogOutlines {
  public:
    virtual ~CatalogOutlines() = default;
    virtual bool listTabSelected() const = 0;
    virtual void selectTab(bool listTab) = 0;
    virtual std::vector<CatItem::Ptr> scanRowItems() const = 0;
    // Replaces the selection of the scans outline.
    virtual void selectScanRows(const QList<int> &rows) = 0;
    // Items of the expanded file-outline rows, in row order.
    virtual std::vector<CatItem::Ptr> expandedFileItems() const = 0;
    // Expands the item when it is a row of the file outline.
    virtual void expandFileItem(const CatItem::Ptr &item) = 0;
    virtual int selectedFileRow() const = 0;
    virtual void scrollFileRowToVisible(int row) = 0;
};

QVariantMap catalogUIState(const CatalogOutlines &o, const CatItem::Ptr &activeScanItem);
void applyCatalogUIState(CatalogOutlines &o, const QVariantMap &state);

}  // namespace browser
