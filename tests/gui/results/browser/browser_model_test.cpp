/*
 * Drives BrowserModel through marking, totals and recovery with a recording backend and a settable
 * view state. A mark or update_all_scans leads to requests that the fake backend only stores; the
 * test then plays the backend and calls node_select_complete or tree_info_complete itself. Totals
 * are asked for one scan at a time, so answers must be given in scan order, and the model is idle
 * again after the last one. Some requests go out later from the event loop, which is why tests
 * wait with serve_until before they look at them.
 */
#include "tests/gui/results/browser/browser_test_support.h"

#include "gui/core/extensions/sk_extensions.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

using namespace sktest;

namespace {

// Two scans (slots 1 and 2); scan 1 holds folder D (files a, b inside) and
// file c; scan 2 holds file e.
struct Catalog {
    CatItem::Ptr top = CatItem::make();
    CatItem::Ptr scan1, scan2, folder, a, b, c, e;
    // Both scans are in state 2; their slots match the top byte of the item keyrefs, which ties
    // each ScanPtr to its scan item.
    ScanList scans{scan(1, scanKeyref(1), 2, 100, "First"), scan(2, scanKeyref(2), 2, 200, "Second")};

    Catalog() {
        scan1 = CatItem::withNodeInfo(record(scanKeyref(1), -2, "Scan 1", NI_FOLDER, 2), nullptr);
        scan2 = CatItem::withNodeInfo(record(scanKeyref(2), -2, "Scan 2", NI_FOLDER, 1), nullptr);
        top->set_children({scan1, scan2});
        folder = CatItem::withNodeInfo(record(scanKeyref(1, 10), scanKeyref(1), "D", NI_FOLDER, 2),
                                       nullptr);
        c = CatItem::withNodeInfo(record(scanKeyref(1, 13), scanKeyref(1), "c"), nullptr);
        scan1->set_children({folder, c});
        a = CatItem::withNodeInfo(record(scanKeyref(1, 11), scanKeyref(1, 10), "a"), nullptr);
        // The only item that starts out marked: its flags are 1, the others have no mark. Tests of
        // markedItems and shownMarkedState depend on this.
        b = CatItem::withNodeInfo(record(scanKeyref(1, 12), scanKeyref(1, 10), "b", 1), nullptr);
        folder->set_children({a, b});
        e = CatItem::withNodeInfo(record(scanKeyref(2, 20), scanKeyref(2), "e"), nullptr);
        scan2->set_children({e});
    }
};

struct Fixture : ::testing::Test {
    Catalog cat;
    FakeBrowserBackend backend;
    FakeViewState view;
    // Declared after backend and view because it keeps their addresses; members are destroyed in
    // reverse order, so the model goes first.
    BrowserModel model{&backend, &view};

    void SetUp() override {
        // The scans and their outline items are two separate inputs; the model needs both to get
        // from a slot or keyref to a scan. Scan 1 is the active one unless a test changes
        // view.active.
        model.setScans(cat.scans);
        model.setScanItems({cat.scan1, cat.scan2});
        view.active = cat.scan1;
    }
    // Answers every totals request in turn with the given answers.
    void answerTotals(const std::vector<QByteArray> &answers) {
        // Lives outside the lambda because serve_until evaluates the condition repeatedly; each
        // answer is thus delivered only once.
        size_t i = 0;
        serve_until([&] {
            while (i < backend.treeInfos.size() && i < answers.size())
                model.tree_info_complete(answers[i++], 0);
            // Having used up the answers is not enough: the model must also be back to idle,
            // otherwise the next step of a test would meet a disabled interface.
            return i == answers.size() && model.uiState() == BrowserModel::kIdle;
        });
    }
    // The first answer belongs to scan 1 and the second to scan 2, the order in which
    // update_all_scans asks for them.
    void setTotals(const QByteArray &first, const QByteArray &second) {
        model.update_all_scans();
        answerTotals({first, second});
    }
};

using BrowserMarking = Fixture;
using BrowserTotals = Fixture;
using BrowserRecovery = Fixture;

}  // namespace

TEST(BrowserUiState, OnlyIdleAndRefreshingAreEnabled) {
    FakeBrowserBackend backend;
    FakeViewState view;
    BrowserModel model(&backend, &view);
    // Covers 0 to 5 and one value beyond each end, so unknown states have to count as disabled
    // too.
    for (int s : {-1, 0, 1, 2, 3, 4, 5, 6}) {
        model.setUIState(s);
        EXPECT_EQ(model.isUIEnabled(), s == 0 || s == 3) << s;
    }
}

TEST_F(BrowserMarking, ToggleSendsOnePathWithTheInvertedMark) {
    struct Case {
        const char *what;
        int flags;
        bool sent;
    };
    // Any nonzero mark value, partly marked included, toggles to unmarked; only 0 is sent as true.
    const Case cases[] = {{"unmarked", 0, true}, {"marked", 1, false},
                          {"partly 2", 2, false}, {"partly 3", 3, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        backend.selects.clear();
        // The toggle before left the model in kMarking, where it would ignore the next one, so
        // every case starts from idle.
        model.setUIState(0);
        cat.c->setNodeInfo(record(scanKeyref(1, 13), scanKeyref(1), "c", uint32_t(k.flags)));
        model.toggleChecked(cat.c);
        ASSERT_EQ(backend.selects.size(), 1u);
        EXPECT_EQ(backend.selects[0].value, k.sent);
        // A path runs from the item up to its scan: c itself, then scan 1. The parent keyref in
        // the record is what leads upwards.
        EXPECT_EQ(keyrefs_of(backend.selects[0].paths),
                  (std::vector<int64_t>{scanKeyref(1, 13), scanKeyref(1)}));
        EXPECT_EQ(model.uiState(), BrowserModel::kMarking);
    }
}

TEST_F(BrowserMarking, ThreeItemsMakeOneRequestWithTwoSeparators) {
    view.fileSel = {cat.a, cat.b, cat.c};
    model.markSelection(true);
    ASSERT_EQ(backend.selects.size(), 1u);
    const auto k = keyrefs_of(backend.selects[0].paths);
    // Zero separates paths and does not end them: three paths give two zeros. Here that makes 3 +
    // 1 + 3 + 1 + 2 = 10 entries.
    EXPECT_EQ(std::count(k.begin(), k.end(), 0), 2);
    EXPECT_EQ(k, (std::vector<int64_t>{scanKeyref(1, 11), scanKeyref(1, 10), scanKeyref(1), 0,
                                       scanKeyref(1, 12), scanKeyref(1, 10), scanKeyref(1), 0,
                                       scanKeyref(1, 13), scanKeyref(1)}));
}

TEST_F(BrowserMarking, DisabledInterfaceSendsNothing) {
    // The states other than idle and refreshing. A click that arrives while a request is running
    // must not start a second one.
    for (int s : {1, 2, 4, 5}) {
        model.setUIState(s);
        model.toggleChecked(cat.c);
    }
    EXPECT_TRUE(backend.selects.empty());
}

TEST_F(BrowserMarking, OnlyTheActiveScanIsFetchedAfterMarkingAndEveryScanAfterUpdateAll) {
    model.toggleChecked(cat.c);
    // Cleared first, so that the true checked further down can only come from the completion.
    cat.a->set_needs_refresh(false);
    model.node_select_complete(-6);  // refused still refreshes
    // One request, for the active scan only. Had scan 2 been queued as well, the model would still
    // be fetching after the single answer below instead of idle.
    ASSERT_TRUE(serve_until([&] { return backend.treeInfos.size() == 1; }));
    EXPECT_EQ(backend.treeInfos[0], (std::pair<int64_t, int32_t>{scanKeyref(1), 1}));
    EXPECT_EQ(model.uiState(), BrowserModel::kFetchingTotals);
    EXPECT_TRUE(cat.a->needs_refresh());  // loaded children go stale too
    EXPECT_GE(view.reloads, 1);
    model.tree_info_complete(treeInfoBytes(1, 0, 10), 0);
    EXPECT_EQ(model.uiState(), BrowserModel::kIdle);

    backend.treeInfos.clear();
    model.update_all_scans();
    ASSERT_TRUE(serve_until([&] { return backend.treeInfos.size() == 1; }));
    model.tree_info_complete(treeInfoBytes(1, 0, 10), 0);
    // Checked without serving the event loop in between: the second request is sent from within
    // the completion of the first.
    ASSERT_EQ(backend.treeInfos.size(), 2u);  // one after the other
    EXPECT_EQ(backend.treeInfos[1], (std::pair<int64_t, int32_t>{scanKeyref(2), 1}));
    model.tree_info_complete(treeInfoBytes(2, 0, 20), 0);
    EXPECT_EQ(model.uiState(), BrowserModel::kIdle);
    // The sum over both scans, 1 file from the first answer and 2 from the second.
    EXPECT_EQ(model.numberOfMarkedFiles(), 3);
}

TEST_F(BrowserMarking, HeldScreenReaderCheckShowsAtOnceAndDelaysTheRefresh) {
    model.setScreenReaderTest([] { return true; });
    model.toggleChecked(cat.c);
    // The record of c still says unmarked; the 1 is a state the model holds for this item alone
    // while the backend works. Items a and b keep showing their records.
    EXPECT_EQ(model.shownMarkedState(cat.c), 1);
    EXPECT_EQ(model.shownMarkedState(cat.b), 1);  // from its record
    EXPECT_EQ(model.shownMarkedState(cat.a), 0);
    model.node_select_complete(0);
    // Without the screen reader delay the request for totals could go out in this time; it must
    // still be missing here and arrive only in the wait that follows.
    serve_for(100);
    EXPECT_TRUE(backend.treeInfos.empty());
    EXPECT_TRUE(serve_until([&] { return backend.treeInfos.size() == 1; }));
    // The fake never changes the record of c, so falling back to it shows 0 and proves that the
    // held state is gone.
    EXPECT_EQ(model.shownMarkedState(cat.c), 0);  // released: the record again
}

TEST_F(BrowserMarking, MarkedItemsAndMarkAll) {
    // The shared FakeViewState does not override fileRowItems, and this test needs rows, so it
    // brings its own view and a second model that uses it.
    struct RowsView : FakeViewState {
        std::vector<CatItem::Ptr> rows;
        std::vector<CatItem::Ptr> fileRowItems() const override { return rows; }
    } rowsView;
    BrowserModel m(&backend, &rowsView);
    rowsView.rows = {cat.folder, cat.a, cat.b, cat.c};
    EXPECT_EQ(m.markedItems(), (std::vector<CatItem::Ptr>{cat.b}));
    rowsView.listTab = false;
    // The rows are unchanged; leaving the list tab alone is enough to get no marked items.
    EXPECT_TRUE(m.markedItems().empty());

    rowsView.active = cat.scan1;
    // Marks the direct children of the active scan, D and c, in one request. The files a and b get
    // no path of their own, and the request goes out although the list tab is not selected.
    m.markAll();
    ASSERT_EQ(backend.selects.size(), 1u);
    EXPECT_TRUE(backend.selects[0].value);
    EXPECT_EQ(keyrefs_of(backend.selects[0].paths),
              (std::vector<int64_t>{scanKeyref(1, 10), scanKeyref(1), 0, scanKeyref(1, 13),
                                    scanKeyref(1)}));
}

TEST_F(BrowserTotals, ShortOrFailedAnswerKeepsTheOldTotalsAndMovesOn) {
    setTotals(treeInfoBytes(2, 1, 300), treeInfoBytes(1, 0, 5));
    model.update_all_scans();
    // The two requests of setTotals are still in the list, so the first new one is number 3.
    ASSERT_TRUE(serve_until([&] { return backend.treeInfos.size() == 3; }));
    // A TreeInfo is three 64-bit numbers, 24 bytes; 23 are one too few. The next answer has the
    // full size but a failing status. Neither may store its 9s, yet both must move the queue on,
    // or the interface would stay disabled.
    model.tree_info_complete(treeInfoBytes(9, 9, 9).left(23), 0);
    model.tree_info_complete(treeInfoBytes(9, 9, 9), -1);
    EXPECT_EQ(model.uiState(), BrowserModel::kIdle);
    EXPECT_EQ(backend.treeInfos.size(), 4u);
    TreeInfo ti{};
    ASSERT_TRUE(model.getSelectedScanTreeInfo(&ti));
    EXPECT_EQ(ti.files, 2);
    EXPECT_EQ(model.numberOfMarkedFiles(), 3);
    // Files and folders of both scans from the earlier answers: 2 + 1 + 1 + 0 = 4.
    EXPECT_EQ(model.numberOfMarkedItems(), 4);
}

TEST_F(BrowserTotals, SummaryLine) {
    EXPECT_EQ(model.summaryText(), "No selection");  // nothing stored yet
    struct Case {
        int64_t files, folders, bytes;
        QString text, tip;
    };
    // Bytes alone do not make a selection: 500 bytes with no file and no folder still give "No
    // selection". A single folder is enough, and the tooltip gives the exact byte count with
    // grouped digits.
    const Case cases[] = {
        {0, 0, 500, "No selection", ""},
        {0, 1, 4096, SKExtensions::stringWithFormattedSize(4096) + " selected", "0 file(s), 1 folder(s), 4,096 bytes"},
        {3, 0, 1500, SKExtensions::stringWithFormattedSize(1500) + " selected", "3 file(s), 0 folder(s), 1,500 bytes"},
    };
    for (const Case &c : cases) {
        setTotals(treeInfoBytes(c.files, c.folders, c.bytes), treeInfoBytes(0, 0, 0));
        EXPECT_EQ(model.summaryText(), c.text);
        EXPECT_EQ(model.summaryToolTip(), c.tip);
        EXPECT_EQ(model.selectedScanHasMarkedItems(), c.files > 0 || c.folders > 0);
    }
    // The totals of the last case are still stored; without an active scan there is nothing to sum
    // up.
    view.active = nullptr;
    EXPECT_EQ(model.summaryText(), "No selection");
}

TEST_F(BrowserTotals, ScanItemsForMarkedItemsCountsFilesOnly) {
    // Scan 1 has 4 marked folders but no file and scan 2 has one folder, so neither is returned.
    // With one file in scan 2 only that scan is, even though scan 1 keeps its folders.
    setTotals(treeInfoBytes(0, 4, 100), treeInfoBytes(0, 1, 0));
    EXPECT_TRUE(model.scanItemsForMarkedItems().empty());
    setTotals(treeInfoBytes(0, 4, 100), treeInfoBytes(1, 0, 7));
    EXPECT_EQ(model.scanItemsForMarkedItems(), (std::vector<CatItem::Ptr>{cat.scan2}));
}

TEST_F(BrowserTotals, HugeCountsSaturate) {
    // Both sums would overflow a signed 64-bit number, files plus files across the scans and files
    // plus folders within the first one. They have to stop at INT64_MAX, since wrapping would give
    // a negative count.
    setTotals(treeInfoBytes(INT64_MAX, INT64_MAX, 1), treeInfoBytes(INT64_MAX, 1, 1));
    EXPECT_EQ(model.numberOfMarkedFiles(), INT64_MAX);
    EXPECT_EQ(model.numberOfMarkedItems(), INT64_MAX);
}

TEST_F(BrowserRecovery, WhatTheRecoverCommandTakes) {
    struct Case {
        const char *what;
        bool marked, listTab, folderExpanded;
        std::vector<CatItem::Ptr> sel;
        int type;
        std::vector<int64_t> keyrefs;
    };
    // The result 1 means the marked files are taken and the list stays empty, 2 means the list
    // holds the selected keyrefs, and 0 means there is nothing to recover. Selected rows below an
    // expanded selected folder are dropped, because the folder already covers them; this applies
    // to the list tab only.
    const Case cases[] = {
        {"marks win over the selection", true, true, true, {cat.a, cat.c}, 1, {}},
        {"expanded folder stands for its rows", false, true, true, {cat.folder, cat.a, cat.b}, 2,
         {scanKeyref(1, 10)}},
        {"collapsed folder and another file", false, true, false, {cat.folder, cat.c}, 2,
         {scanKeyref(1, 10), scanKeyref(1, 13)}},
        {"search results skip nothing", false, false, true, {cat.folder, cat.a}, 2,
         {scanKeyref(1, 10), scanKeyref(1, 11)}},
        {"nothing selected", false, true, true, {}, 0, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Runs for every case, so totals from the case before cannot leave a mark behind.
        setTotals(treeInfoBytes(k.marked ? 1 : 0, 0, 9), treeInfoBytes(0, 0, 0));
        view.listTab = k.listTab;
        view.expanded.clear();
        if (k.folderExpanded) view.expanded.insert(cat.folder.get());
        (k.listTab ? view.fileSel : view.foundSel) = k.sel;
        QList<int64_t> list;
        EXPECT_EQ(model.preflightRecovery(&list), k.type);
        EXPECT_EQ(std::vector<int64_t>(list.begin(), list.end()), k.keyrefs);
        view.fileSel.clear();
        view.foundSel.clear();
    }
}

TEST_F(BrowserRecovery, NamelessItemsAreNotRecovered) {
    // The name consists of blanks only and is not empty, so a plain test for an empty string would
    // let it through.
    auto nameless = CatItem::withNodeInfo(record(scanKeyref(1, 14), scanKeyref(1), "  "), nullptr);
    view.fileSel = {nameless};
    QList<int64_t> list;
    EXPECT_EQ(model.preflightRecovery(&list), 0);
}

TEST_F(BrowserRecovery, RecoveryScansAndTheButton) {
    setTotals(treeInfoBytes(1, 0, 9), treeInfoBytes(2, 0, 9));
    ScanList both = model.recoveryScans();
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0]->slot(), 1);
    EXPECT_EQ(both[1]->slot(), 2);
    // The button needs three things: true as argument, an enabled interface, and something marked
    // or selected. Each of the false results in this test lacks one of them.
    EXPECT_TRUE(model.recoverButtonEnabled(true));
    EXPECT_FALSE(model.recoverButtonEnabled(false));
    model.setUIState(2);
    EXPECT_FALSE(model.recoverButtonEnabled(true));

    setTotals(treeInfoBytes(0, 0, 0), treeInfoBytes(0, 0, 0));
    // With nothing marked the active scan takes the place of the marked ones, and without an
    // active scan the list is empty.
    ScanList active = model.recoveryScans();
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0]->slot(), 1);
    EXPECT_FALSE(model.recoverButtonEnabled(true));
    view.active = nullptr;
    EXPECT_TRUE(model.recoveryScans().isEmpty());
}

// Containment follows what the outline has open, not the tree alone: a is a child of D throughout,
// but counts only once D is expanded.
TEST_F(BrowserRecovery, DescendantTestLooksOnlyIntoExpandedFolders) {
    EXPECT_FALSE(model.isItemChildOf(cat.a, cat.folder));
    view.expanded.insert(cat.folder.get());
    EXPECT_TRUE(model.isItemChildOf(cat.a, cat.folder));
    EXPECT_FALSE(model.isItemChildOf(cat.c, cat.folder));
    EXPECT_FALSE(model.isItemChildOf(cat.folder, cat.a));
    // scan1 itself is not expanded: nothing lies below it by this test.
    EXPECT_FALSE(model.isItemChildOf(cat.a, cat.scan1));
}

TEST_F(BrowserMarking, WorkspaceChangesReachTheDelegateOrReloadTheCatalog) {
    RecordingAppDelegate delegate;
    // The delegate is a local object, so the shared pointer to it must be reset before the test
    // returns.
    SKAppDelegate::setShared(&delegate);
    int reloads = 0;
    QObject::connect(&model, &BrowserModel::catalogReloadNeeded, [&] { reloads++; });
    ScanList one{cat.scans[0]};
    // The middle list holds the updated scans, whereas scansChange takes the updated count last. A
    // lone update with an active scan keeps the catalog and emits no signal.
    EXPECT_EQ(model.workspaceScansDidChange(true, {}, one, {}), browser::ScansChange::KeepCatalog);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(model.workspaceScansDidChange(true, one, {}, {}), browser::ScansChange::Reload);
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(model.workspaceScansDidChange(false, {}, {}, one),
              browser::ScansChange::GoBackToWelcome);
    // Going back to the welcome page replaces the reload: the delegate is called and the signal
    // count stays at 1.
    EXPECT_EQ(delegate.calls, QStringList{"goBackToWelcome"});
    EXPECT_EQ(reloads, 1);
    SKAppDelegate::setShared(nullptr);
}
