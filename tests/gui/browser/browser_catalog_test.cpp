/*
 * Checks the functions that decide what the scan browser shows, using scans, items and readiness
 * rows built in memory. The slot number ties the three together: an item gets it from its key
 * reference, a readiness row and a scan carry it directly. The tests cover the order of the scans,
 * the active and the newest one, the title, the reaction to workspace changes and the saved state.
 */
#include "gui/browser/browser_catalog.h"
#include "tests/gui/browser/browser_test_support.h"

#include <gtest/gtest.h>

using namespace sktest;
using namespace browser;

namespace {
CatItem::Ptr scanItem(int slot) {
    return CatItem::withNodeInfo(record(scanKeyref(slot), -2, "Scan"), nullptr);
}
// The rows go through their byte form and apply(), so a test also depends on the decoding. The
// third number of a row is the readiness that the title cases vary.
ReadinessTable ready(const std::vector<ScanReadinessInfo> &r) {
    ReadinessTable t;
    t.apply(readinessBytes(r));
    return t;
}
}  // namespace

TEST(BrowserCatalog, ShownScansInWorkspaceOrder) {
    // Workspace order: 3, 1, 4 (suspended), 2; slot 5 unusable, slot 6 has no scan.
    ScanList scans{scan(3, scanKeyref(3)), scan(1, scanKeyref(1)), scan(4, scanKeyref(4), 4),
                   scan(2, scanKeyref(2)), scan(5, scanKeyref(5))};
    auto r = ready({{1, 2, 1}, {2, 2, 1}, {3, 2, 2}, {4, 4, 1}, {5, 2, 4}, {6, 2, 1}});
    std::vector<CatItem::Ptr> items{scanItem(1), scanItem(2), scanItem(3), scanItem(4),
                                    scanItem(5), scanItem(6)};
    auto shown = catalogScanItems(items, scans, r);
    std::vector<int> shownSlots;
    for (auto &i : shown) shownSlots.push_back(i->scan_slot());
    // Item 6 has no scan to take a position from and comes first; 3, 1, 2 follow the scan list,
    // not the item order. Readiness 2 still keeps slot 3 in, while slots 4 and 5 drop out.
    EXPECT_EQ(shownSlots, (std::vector<int>{6, 3, 1, 2}));
    // Slot 0 is never provided: its items count as invalid.
    EXPECT_TRUE(catalogScanItems({scanItem(0)}, {}, r).empty());
}

TEST(BrowserCatalog, ActiveAndNewestScan) {
    std::vector<CatItem::Ptr> items{scanItem(1), scanItem(2)};
    // With the flag false and nothing selected, the first item is active; with true, exactly one
    // row must be selected.
    EXPECT_EQ(activeScanItem(false, {}, items), items[0]);
    EXPECT_EQ(activeScanItem(false, {}, {}), nullptr);
    EXPECT_EQ(activeScanItem(true, {items[1]}, items), items[1]);
    EXPECT_EQ(activeScanItem(true, items, items), nullptr);  // two rows: no active scan
    EXPECT_EQ(activeScanItem(true, {}, items), nullptr);

    ScanList scans{scan(1, 1, 2, 50), scan(2, 2, 2, 90), scan(3, 3, 2, 90)};
    // Slots 2 and 3 tie at 90 and the earlier one in the list wins, so a later scan must be
    // strictly newer to replace it.
    EXPECT_EQ(newestScan(scans)->slot(), 2);
    EXPECT_EQ(newestScan({}), nullptr);
}

TEST(BrowserCatalog, Title) {
    auto s = scan(2, scanKeyref(2), 2, 0, "Backup Disk");
    struct Case {
        const char *what;
        bool expert;
        QString medium;
        ScanPtr scan;
        int32_t readiness;
        QString text, image;
    };
    const Case cases[] = {
        {"expert", true, "Disk A", s, 1, "Scan Results", ""},
        {"nothing", false, QString(), nullptr, 1, "Scan Results", ""},
        {"ready medium", false, "Disk A", s, 1, "Disk A", "mediumIcon"},
        {"disconnected", false, "Disk A", s, 2, "Backup Disk (disconnected)", "internalDrive"},
        {"medium gone", false, QString(), s, 1, "Backup Disk (disconnected)", "internalDrive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto t = title(c.expert, c.medium, c.scan, ready({{2, 2, c.readiness}}));
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.image, c.image);
    }
}

TEST(BrowserCatalog, WorkspaceChanges) {
    struct Case {
        bool hasScans, active;
        int added, removed, updated;
        ScansChange want;
    };
    // Having no scans decides first, even with an active one. After that the catalog stays just
    // for a pure update with an active scan; an addition or removal reloads even when updates come
    // with it.
    const Case cases[] = {
        {false, true, 0, 1, 0, ScansChange::GoBackToWelcome},
        {true, true, 0, 0, 1, ScansChange::KeepCatalog},
        {true, false, 0, 0, 1, ScansChange::Reload},
        {true, true, 1, 0, 0, ScansChange::Reload},
        {true, true, 1, 0, 1, ScansChange::Reload},
        {true, true, 0, 1, 1, ScansChange::Reload},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scansChange(c.hasScans, c.active, c.added, c.removed, c.updated), c.want);
}

TEST(BrowserCatalog, SavedStateRoundTripsWithTheKeysOfTheMap) {
    CatalogState s;
    // False differs from what a map without keys restores, so a lost key shows up below.
    s.listTab = false;
    s.selectedScans = {scanKeyref(1)};
    s.expandedNodes = {5, 9, 7};
    s.selectedRow = -1;
    const QVariantMap m = catalogStateMap(s);
    // QVariantMap keeps its keys sorted, so this string does not depend on the order of insertion.
    // Renaming a key would orphan states saved under the old one.
    EXPECT_EQ(QStringList(m.keys()).join(","),
              "expanded nodes,scan results tab,selected row,selected scans");
    const CatalogState back = catalogStateFromMap(m);
    EXPECT_FALSE(back.listTab);
    EXPECT_EQ(back.selectedScans, s.selectedScans);
    EXPECT_EQ(back.expandedNodes, s.expandedNodes);
    EXPECT_EQ(back.selectedRow, -1);
    // A map without the keys restores the list tab and no row.
    const CatalogState empty = catalogStateFromMap({});
    EXPECT_TRUE(empty.listTab);
    EXPECT_EQ(empty.selectedRow, -1);
}
