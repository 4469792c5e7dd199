/*
 * Checks the functions behind the results browser's catalog: which scans it lists, which one
 * counts as active, its title, the reaction to workspace changes, and the saved interface state.
 * Most of them are pure calls whose inputs are scan items, a ScanList and a ReadinessTable built
 * from raw record bytes. The state functions go both ways: catalogUIState reads a CatalogOutlines
 * into a QVariantMap, and applyCatalogUIState plays such a map back onto another one. FakeOutlines
 * stands in for the real outlines and logs calls, so the order of the restoring steps can be
 * checked as well.
 */
#include "gui/results/browser/browser_catalog.h"
#include "tests/gui/results/browser/browser_test_support.h"

#include <gtest/gtest.h>

using namespace sktest;
using namespace browser;

namespace {
// Only the slot matters to the tests that use this; it sits in the top byte of the keyref, so
// scanItem(3) reports scan_slot() 3.
CatItem::Ptr scanItem(int slot) {
    return CatItem::withNodeInfo(record(scanKeyref(slot), -2, "Scan"), nullptr);
}
// Goes through the byte form that apply() takes. In each record the first number is the slot and
// the last the readiness, so {3, 2, 2} gives slot 3 the readiness 2.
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
    // Items arrive in slot order 1 to 6 and must come out in the order of the scans. Slots 4 and 5
    // drop out, and slot 6, which has no scan to be ordered by, moves to the front: 6, 3, 1, 2.
    auto shown = catalogScanItems(items, scans, r);
    std::vector<int> shownSlots;
    for (auto &i : shown) shownSlots.push_back(i->scan_slot());
    EXPECT_EQ(shownSlots, (std::vector<int>{6, 3, 1, 2}));
    // Slot 0 is never provided: its items count as invalid.
    EXPECT_TRUE(catalogScanItems({scanItem(0)}, {}, r).empty());
}

TEST(BrowserCatalog, ActiveAndNewestScan) {
    std::vector<CatItem::Ptr> items{scanItem(1), scanItem(2)};
    // With false as first argument the first scan item is the active one and the selected rows
    // play no part; with true the selection decides, and exactly one row has to be selected.
    EXPECT_EQ(activeScanItem(false, {}, items), items[0]);
    EXPECT_EQ(activeScanItem(false, {}, {}), nullptr);
    EXPECT_EQ(activeScanItem(true, {items[1]}, items), items[1]);
    EXPECT_EQ(activeScanItem(true, items, items), nullptr);  // two rows: no active scan
    EXPECT_EQ(activeScanItem(true, {}, items), nullptr);

    // The last number is the stop time. Slots 2 and 3 tie at 90, and the earlier one in the list
    // wins, so slot 2 is the newest.
    ScanList scans{scan(1, 1, 2, 50), scan(2, 2, 2, 90), scan(3, 3, 2, 90)};
    EXPECT_EQ(newestScan(scans)->slot(), 2);
    EXPECT_EQ(newestScan({}), nullptr);
}

TEST(BrowserCatalog, Title) {
    // This scan has its own media name, different from the "Disk A" passed in as medium, so each
    // expected text tells which of the two sources the title came from.
    auto s = scan(2, scanKeyref(2), 2, 0, "Backup Disk");
    struct Case {
        const char *what;
        bool expert;
        QString medium;
        ScanPtr scan;
        int32_t readiness;
        QString text, image;
    };
    // The medium's name is used only when the medium is there and the readiness is 1. With
    // readiness 2, or with a null medium name, the scan's own name appears with the disconnected
    // suffix. Expert mode overrides both, even for a ready medium.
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
    // An empty workspace wins over everything else, even with an active scan. The catalog is kept
    // only for a pure update while a scan is active; one added or removed scan next to the update,
    // as in 1, 0, 1, already forces a reload.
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
    s.listTab = false;
    s.selectedScans = {scanKeyref(1)};
    // Deliberately unsorted, so the comparison after the round trip also proves that the order of
    // the nodes survives.
    s.expandedNodes = {5, 9, 7};
    s.selectedRow = -1;
    const QVariantMap m = catalogStateMap(s);
    // QVariantMap keeps its keys sorted, so this string does not depend on the order of insertion.
    // The key names are a stored format: renaming one would make earlier saved states restore as
    // defaults.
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

namespace {
// Serves both directions: the plain fields are what saving reads, while selectTab, expandFileItem
// and scrollFileRowToVisible append to calls, where a test sees their order.
struct FakeOutlines : CatalogOutlines {
    bool listTab = true;
    std::vector<CatItem::Ptr> scanRows, expanded;
    // The odd start value shows whether selectScanRows was called at all: after a restore without
    // a selected scan the list must be empty, not still -7.
    QList<int> selectedScans{-7};
    int selectedRow = -1;
    QStringList calls;
    bool listTabSelected() const override { return listTab; }
    void selectTab(bool list) override { listTab = list, calls << (list ? "ListView" : "SearchResults"); }
    std::vector<CatItem::Ptr> scanRowItems() const override { return scanRows; }
    void selectScanRows(const QList<int> &rows) override { selectedScans = rows; }
    std::vector<CatItem::Ptr> expandedFileItems() const override { return expanded; }
    void expandFileItem(const CatItem::Ptr &item) override {
        calls << QString("expand %1").arg(item->name());
    }
    int selectedFileRow() const override { return selectedRow; }
    void scrollFileRowToVisible(int row) override { calls << QString("scroll %1").arg(row); }
};
}  // namespace

TEST(BrowserCatalog, SavingAndRestoringTheCatalogState) {
    auto s1 = scanItem(1), s2 = scanItem(2);
    auto d = CatItem::withNodeInfo(record(scanKeyref(2, 5), scanKeyref(2), "D", NI_FOLDER, 1), nullptr);
    auto e = CatItem::withNodeInfo(record(scanKeyref(2, 6), scanKeyref(2, 5), "E", NI_FOLDER, 1), nullptr);
    s2->set_children({d});
    // E lies inside D, so the outline can only show E once D is open; this is why the order of the
    // two expand calls matters below.
    d->set_children({e});
    FakeOutlines o;
    o.scanRows = {s1, s2};
    o.expanded = {d, e};
    o.selectedRow = 3;
    o.listTab = false;
    const QVariantMap saved = catalogUIState(o, s2);
    EXPECT_EQ(saved.value("selected row").toInt(), 3);
    EXPECT_EQ(saved.value("expanded nodes").toList().size(), 2);

    FakeOutlines back;
    back.scanRows = {s1, s2};
    applyCatalogUIState(back, saved);
    // A row index, not a slot: s2 is the second entry of scanRows, hence 1.
    EXPECT_EQ(back.selectedScans, QList<int>{1});
    // Parents expand before children, the scroll follows once the rows exist, and the tab is
    // switched last.
    EXPECT_EQ(back.calls, (QStringList{"expand D", "expand E", "scroll 3", "SearchResults"}));

    // Row -1 scrolls nothing; no active scan selects no row; a keyref that
    // is no longer known expands nothing.
    CatalogState s;
    s.listTab = true;
    s.expandedNodes = {scanKeyref(9, 99)};
    FakeOutlines none;
    none.scanRows = {s1};
    applyCatalogUIState(none, catalogStateMap(s));
    EXPECT_TRUE(none.selectedScans.isEmpty());
    EXPECT_EQ(none.calls, QStringList{"ListView"});
}
