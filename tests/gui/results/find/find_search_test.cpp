// The browser's searches over a scripted backend: the quick search and its
// cached text, the Find panel's request and scope, the completion with and
// without matches, the results and the path of the selected one.
#include "gui/results/find/find_search.h"
#include "gui/results/find/found_list_model.h"
#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/node_info_sync.h"
#include "tests/gui/results/find/find_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <map>

namespace {

using sktest::record;

// A scan with two file systems, each holding a folder.
struct Catalog {
    CatItem::Ptr top = CatItem::make();
    CatItem::Ptr scan, fs1, fs2;
    Catalog() {
        // The items are loaded from packed node records instead of being built by hand. The scan
        // has parent -2, and both folders name the scan's keyref as their parent, which links the
        // three levels.
        top->load_child_nodes(sktest::bytes({record(0x0100000000000001, -2, "Scan", NI_FOLDER, 2)}));
        scan = top->loaded_child_list()[0];
        scan->load_child_nodes(sktest::bytes({record(0x0100000000000002, scan->keyref(), "A", NI_FOLDER, 1),
                                              record(0x0100000000000003, scan->keyref(), "B", NI_FOLDER, 1)}));
        fs1 = scan->loaded_child_list()[0];
        fs2 = scan->loaded_child_list()[1];
    }
};

std::vector<int64_t> keyrefsOf(const QByteArray &b) {
    return sktest::keyrefs_of(b);
}

// Members are destroyed in reverse order, so the controller goes before the catalog, the view and
// the backend it was given pointers to. Keep it declared last. It has no refresher, so tests about
// the path of a result build a controller of their own.
struct FindSearch : ::testing::Test {
    QTemporaryDir dir;
    sktest::FakeSearchBackend backend;
    sktest::FakeSearchUi ui;
    Catalog cat;
    FindSearchController c{&backend, &ui, nullptr};
    void SetUp() override {
        // Result files are looked for in this temporary directory, under names such as search.0.
        c.setDirectoryProvider([this] { return dir.path(); });
        ui.shown = cat.top;
    }
    bool waitRead() {
        // Reading goes on after search_complete returns, so the results may be checked only after
        // this wait. False means that the reading didn't end within the limit.
        return sktest::serve_until([&] { return !c.readingResults(); }, 5000);
    }
};

// The view shows the top item, whose child is the scan. The scope sent is one level further down:
// the keyrefs of the two file systems, not that of the scan.
TEST_F(FindSearch, QuickSearchSendsANameSearchOfEveryFileSystem) {
    QSignalSpy started(&c, &FindSearchController::searchStarted);
    ui.field = "jpg";
    c.searchAction();
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].request.kind, find::SearchRequest::kName);
    EXPECT_EQ(backend.sent[0].request.text, "jpg");
    EXPECT_EQ(backend.sent[0].request.flags, 1u);
    EXPECT_EQ(backend.sent[0].request.set, 0);
    EXPECT_EQ(keyrefsOf(backend.sent[0].keyrefs),
              (std::vector<int64_t>{cat.fs1->keyref(), cat.fs2->keyref()}));
    ASSERT_EQ(ui.progressStarts.size(), 1u);
    EXPECT_EQ(ui.progressStarts[0].first, "Searching");
    EXPECT_EQ(ui.progressStarts[0].second, 5);
    EXPECT_EQ(started.count(), 1);
    // State 4 is set when the search starts. The tests below find 0 as the last state once it has
    // ended.
    EXPECT_EQ(ui.states, std::vector<int>{4});
}

TEST_F(FindSearch, ResultsAreReadAndTheSameTextShowsThemWithoutASearch) {
    QSignalSpy ended(&c, &FindSearchController::searchEnded);
    ui.field = "a";
    c.searchAction();
    const QString path = dir.filePath("search.0");
    // The file has to be complete before search_complete is called, because that call starts the
    // reading. The quick search was sent with set 0, which is the number at the end of the file's
    // name.
    ASSERT_TRUE(sktest::write_result_file(
        path, {sktest::search_record(11, 2, "a1", "A"), sktest::search_record(12, 3, "a2", "B")}));
    c.search_complete(0, 2, 0);
    EXPECT_EQ(ui.animated, std::vector<QString>{"Loading Results"});
    ASSERT_TRUE(waitRead());
    ASSERT_EQ(c.foundRootItems().size(), 2u);
    EXPECT_EQ(c.foundRootItems()[1]->name(), "a2");
    // The controller deletes the file once it has been read; from then on the results exist only
    // in its list.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(c.cachedSearch(), "a");
    EXPECT_EQ(ui.resultsTab, 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].toMap().value("count").toInt(), 2);
    EXPECT_EQ(ended[0][0].toMap().value("path").toString(), path);
    EXPECT_EQ(ui.states.back(), 0);

    // The field still holds "a", which equals the cached text. The results tab is shown a second
    // time and the number of sent requests stays at one.
    c.searchAction();
    EXPECT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(ui.resultsTab, 2);
    // An empty field leaves the results for the files tab.
    ui.field.clear();
    c.searchAction();
    EXPECT_EQ(ui.filesTab, 1);
    EXPECT_EQ(c.foundRootItems().size(), 2u);
}

TEST_F(FindSearch, AControllerGoneWhileReadingHearsNothing) {
    // Held by pointer so that the test can destroy it in the middle of a read, which the fixture's
    // own controller doesn't allow.
    auto gone = std::make_unique<FindSearchController>(&backend, &ui, nullptr);
    gone->setDirectoryProvider([this] { return dir.path(); });
    std::vector<SearchResult> many;
    // The large number of records makes it likely that the reading is still under way when the
    // controller is destroyed.
    for (int i = 0; i < 20000; i++) many.push_back(sktest::search_record(i + 1, 0, "f", "d"));
    ASSERT_TRUE(sktest::write_result_file(dir.filePath("search.0"), many));
    gone->search_complete(0, 20000, 0);
    gone.reset();
    // Events are served, then the pool's threads are waited for, then events are served again. The
    // last step delivers whatever a thread queued at its very end, so a late call to the view
    // would be noticed.
    sktest::serve_for(500);
    QThreadPool::globalInstance()->waitForDone();
    sktest::serve_for(50);
    // No search was started through this controller, so not even the starting state is in the
    // list. The file is removed all the same, although nobody is left to take the results.
    EXPECT_TRUE(ui.states.empty());
    EXPECT_FALSE(QFile::exists(dir.filePath("search.0")));
}

TEST_F(FindSearch, NoMatchesAlertsAndLeavesTheListEmpty) {
    ui.field = "zzz";
    c.searchAction();
    // Status -6 reports a search without matches. It brings up the alert, and the results tab
    // stays unshown.
    c.search_complete(-6, 0, 0);
    EXPECT_EQ(ui.noMatches, 1);
    EXPECT_TRUE(c.foundRootItems().empty());
    EXPECT_EQ(ui.resultsTab, 0);
    EXPECT_EQ(ui.states.back(), 0);
}

TEST_F(FindSearch, AStoppedSearchShowsNoAlert) {
    QSignalSpy ended(&c, &FindSearchController::searchEnded);
    ui.field = "zzz";
    c.searchAction();
    // Status -5 reports a stopped search. It returns to the files tab without the alert, and the
    // signal's dictionary carries "canceled" so that listeners can tell it from a finished search.
    c.search_complete(-5, 0, 0);
    EXPECT_EQ(ui.noMatches, 0);
    EXPECT_EQ(ui.filesTab, 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended[0][0].toMap().value("canceled").toBool());
}

TEST_F(FindSearch, AnUnreadableResultFileKeepsTheCount) {
    ui.field = "x";
    c.searchAction();
    c.search_complete(0, 3, 0);  // no file was written
    // A failed read has to end like any other, otherwise this wait would run out. The list is
    // empty then, yet the results tab is shown because the backend reported three matches.
    ASSERT_TRUE(waitRead());
    EXPECT_TRUE(c.foundRootItems().empty());
    EXPECT_EQ(ui.resultsTab, 1);
}

TEST_F(FindSearch, FindPanelRequests) {
    // When both a name and a size row are given, the request is a name search. The size row alone
    // makes it a size search, as the second request shows.
    const QVariantMap name{{"SKKind", 1}, {"SKMatchString", "doc"}, {"SKMatchIndex", 3}};
    const QVariantMap size{{"SKKind", 2}, {"SKMatchSize", 5}, {"SKSizeUnitsIndex", 2}, {"SKMatchIndex", 1}};
    QVariantMap info{{"SearchSet", 0},
                     {"SKSearchSelection", true},
                     {"SKFindModels", QVariantMap{{" 1", QVariantList{name}}, {" 2", QVariantList{size}},
                                                  {" 3", QVariantList{}}}}};
    ui.field = "old";
    // With the selection: its items are the scope.
    ui.selection = {cat.fs2};
    c.handleFindPanelSearch(info);
    ASSERT_EQ(backend.sent.size(), 1u);
    // The quick search's text is cleared because it no longer describes the search that is
    // running.
    EXPECT_TRUE(ui.field.isEmpty());
    EXPECT_EQ(backend.sent[0].request.kind, find::SearchRequest::kName);
    // The sum is 35. Bit 32 is the one that goes with a scope taken from the selection.
    EXPECT_EQ(backend.sent[0].request.flags, 1u + 2 + 32);
    EXPECT_EQ(keyrefsOf(backend.sent[0].keyrefs), std::vector<int64_t>{cat.fs2->keyref()});
    // With nothing selected: the file systems, and bit 32 cleared.
    ui.selection.clear();
    // SKSearchSelection is still true in this dictionary, so it is the empty selection alone that
    // makes the scope fall back to the file systems.
    info["SKFindModels"] = QVariantMap{{" 1", QVariantList{}}, {" 2", QVariantList{size}}, {" 3", QVariantList{}}};
    c.handleFindPanelSearch(info);
    ASSERT_EQ(backend.sent.size(), 2u);
    EXPECT_EQ(backend.sent[1].request.kind, find::SearchRequest::kSize);
    EXPECT_EQ(backend.sent[1].request.flags, 384u);
    // Unit index 2 multiplies by 1024 twice: 5 * 1024 * 1024 = 5242880.
    EXPECT_EQ(backend.sent[1].request.to, 5242880);
    EXPECT_EQ(keyrefsOf(backend.sent[1].keyrefs),
              (std::vector<int64_t>{cat.fs1->keyref(), cat.fs2->keyref()}));
    // A busy backend only beeps.
    ui.idle = false;
    c.handleFindPanelSearch(info);
    EXPECT_EQ(backend.sent.size(), 2u);
    EXPECT_EQ(ui.beeps, 1);
}

TEST_F(FindSearch, ScopeOfTheShownItem) {
    ui.shown = cat.fs1;
    uint32_t flags = 1;
    // A shown file system is its own scope, so a single keyref comes back. The flags are passed by
    // pointer because the call may change them.
    EXPECT_EQ(keyrefsOf(c.keyrefsForSearch(&flags)), std::vector<int64_t>{cat.fs1->keyref()});
    ui.shown = nullptr;
    // No shown item gives an empty scope, and so does an item that has no children loaded.
    EXPECT_TRUE(c.keyrefsForSearch(&flags).isEmpty());
    ui.shown = CatItem::make();
    EXPECT_TRUE(c.keyrefsForSearch(&flags).isEmpty());
}

TEST_F(FindSearch, ClearFromTheFindPanel) {
    ui.field = "x";
    c.handleFindClearSearch();
    EXPECT_TRUE(ui.field.isEmpty());
    EXPECT_EQ(ui.filesTab, 1);
    // The list holds one entry, so the button was switched off exactly once. The call made while
    // the backend is busy adds nothing to it and only beeps.
    EXPECT_EQ(ui.clearButton, std::vector<bool>{false});
    ui.idle = false;
    c.handleFindClearSearch();
    EXPECT_EQ(ui.beeps, 1);
}

// Answers node records from a map; a keyref it does not know fails.
struct MapSync : NodeInfoSync {
    std::map<int64_t, NodeInfo> records;
    QByteArray node_children_info(int64_t) override { return {}; }
    QByteArray node_info_with_keyref(int64_t k) override {
        auto it = records.find(k);
        // An empty array stands for a failed lookup. A found record is copied into the array, so
        // the caller doesn't depend on the map.
        if (it == records.end()) return {};
        return QByteArray(reinterpret_cast<const char *>(&it->second), sizeof(NodeInfo));
    }
};

TEST_F(FindSearch, TheSelectedResultShowsItsFolderChain) {
    MapSync sync;
    // The parents link the records into one chain: 5 lies in 4, 4 in 3, 3 in 2, 2 in 1, and 1 has
    // the parent -2 at which the climb ends.
    sync.records[1] = record(1, -2, "Scan", NI_FOLDER);
    sync.records[2] = record(2, 1, "Volume", NI_FOLDER);
    sync.records[3] = record(3, 2, "DCIM", NI_FOLDER);
    sync.records[4] = record(4, 3, "100", NI_FOLDER);
    sync.records[5] = record(5, 4, "p.jpg");
    // The shared pointer is global and this object is local to the test, so it has to be reset
    // before the test returns. Otherwise later tests would use a destroyed object.
    NodeInfoSync::setShared(&sync);
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests(&service);
    CatItemRefresher refresher(&requests);
    FindSearchController pc(&backend, &ui, &refresher);
    QSignalSpy selected(&pc, &FindSearchController::nodeSelected);
    // The item is made from its keyref alone. Its name and its parents can come only from the
    // records above.
    pc.selectResults({CatItem::withKeyref(5, true)});
    ASSERT_TRUE(pc.pathCatalog());
    std::vector<QString> chain;
    // The path is a small tree with one child per level. The walk starts below its top item, so
    // that item adds no name to the chain.
    for (CatItem::Ptr i = pc.pathCatalog(); !i->loaded_child_list().empty(); ) {
        i = i->loaded_child_list()[0];
        chain.push_back(i->name());
    }
    EXPECT_EQ(chain, (std::vector<QString>{"Scan", "Volume", "DCIM", "100", "p.jpg"}));
    EXPECT_EQ(selected.count(), 1);
    // Two selected: no path.
    pc.selectResults({CatItem::withKeyref(5, true), CatItem::withKeyref(4, true)});
    EXPECT_FALSE(pc.pathCatalog());
    // A chain that loops ends instead of hanging.
    sync.records[7] = record(7, 8, "x");
    // 7 names 8 as its parent and 8 names 7, so climbing by parent would never reach -2. A catalog
    // is still built for such a chain.
    sync.records[8] = record(8, 7, "y");
    pc.selectResults({CatItem::withKeyref(7, true)});
    ASSERT_TRUE(pc.pathCatalog());
    NodeInfoSync::setShared(nullptr);
}

TEST_F(FindSearch, TheFoundListPassesTheModelTester) {
    FoundListModel model(&c);
    // In fatal mode the tester aborts at the first broken rule of the model interface. It is
    // attached before there are any rows, so it also watches the loading, the sorting and the
    // clearing.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ui.field = "f";
    c.searchAction();
    SearchResult folder = sktest::search_record(21, 2, "Folder", "A");
    folder.node.flags = NI_FOLDER;
    SearchResult file = sktest::search_record(22, 2, "b.txt", "A/Folder");
    file.node.dsize = 2048;
    // The file is written before the folder, so row 0 is b.txt and row 1 is Folder until the first
    // sort.
    ASSERT_TRUE(sktest::write_result_file(dir.filePath("search.0"), {file, folder}));
    c.search_complete(0, 2, 0);
    ASSERT_TRUE(waitRead());
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnIdent(3), "Parent");
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), "A/Folder");
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), "--");
    // Column 0 holds only the check box; its text is empty.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "");
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Ascending order puts "b.txt" before "Folder". A plain comparison of character codes would do
    // the opposite, since capitals come first there, and folders aren't kept on top either.
    model.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "b.txt");
    model.sort(1, Qt::DescendingOrder);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "Folder");
    std::vector<const CatItem *> toggled;
    model.setToggle([&](const CatItem::Ptr &i) { toggled.push_back(i.get()); });
    // After the descending sort row 1 is b.txt. Setting the check state hands that item to the
    // callback.
    EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    // The item is looked up in the controller's list by the row number, so this holds only if
    // sorting reorders that list too. The model and the controller share one order.
    EXPECT_EQ(toggled, std::vector<const CatItem *>{c.foundRootItems()[1].get()});
    model.setEnabledTest([] { return false; });
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsSelectable);
    // Clearing happens with the model still attached, so the tester also checks how the removal of
    // the rows is announced.
    c.clearSearchView(true);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
