// The search results tab in a real window: the results listed with their
// folder paths, and the selected one's folders expanded in the path
// outline.
#include "gui/results/find/widgets/sk_search_results_view.h"
#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/node_info_sync.h"
#include "gui/results/tree/widgets/sk_table_view.h"
#include "tests/gui/results/find/find_test_support.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <map>

namespace {

using sktest::record;

// Answers lookups by key at once from a map, in place of the real source of records. An unknown
// key gives an empty array, and children are reported as none, so the path can only be built from
// the parents' records.
struct MapSync : NodeInfoSync {
    std::map<int64_t, NodeInfo> records;
    QByteArray node_children_info(int64_t) override { return {}; }
    QByteArray node_info_with_keyref(int64_t k) override {
        auto it = records.find(k);
        if (it == records.end()) return {};
        // This constructor copies the bytes, so the array stays valid when the map changes.
        return QByteArray(reinterpret_cast<const char *>(&it->second), sizeof(NodeInfo));
    }
};

// Runs one search to its end, selects the result and walks down the path outline, comparing the
// names on the way. The inner block destroys the view and the controller before the shared record
// source is taken away.
TEST(SearchResultsView, TheSelectedResultsFoldersAreExpanded) {
    QTemporaryDir dir;
    MapSync sync;
    // The records form a chain by their parent keys: 5 lies in 4, 4 in 3, 3 in 2 and 2 in 1. The
    // result itself knows only parent 4, and the rest of the path is found through these records.
    sync.records[1] = record(1, -2, "Deep Scan", NI_FOLDER, 1);
    sync.records[2] = record(2, 1, "Recovered Files", NI_FOLDER, 1);
    sync.records[3] = record(3, 2, "Pictures", NI_FOLDER, 1);
    sync.records[4] = record(4, 3, "Holiday", NI_FOLDER, 2);
    NodeInfo photo = record(5, 4, "IMG_0001.jpg");
    photo.dsize = 1843200;
    sync.records[5] = photo;
    NodeInfoSync::setShared(&sync);
    {
        // Each object is given pointers to ones declared before it, so the order here also makes
        // them go in the reverse order, the view first.
        sktest::FakeNodeInfoService service;
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        sktest::FakeSearchBackend backend;
        sktest::FakeSearchUi ui;
        FindSearchController c(&backend, &ui, &refresher);
        c.setDirectoryProvider([&] { return dir.path(); });
        SKSearchResultsView view(&c, &loader, &refresher);
        view.resize(760, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

        ui.field = "IMG";
        // The search must be started before its file is written and its end reported, since the
        // report is matched with the running search.
        c.searchAction();
        SearchResult a = sktest::search_record(5, 4, "IMG_0001.jpg", "Recovered Files/Pictures/Holiday");
        a.node.dsize = 1843200;
        // Key 6 has no record in the map; this result is only listed and never selected alone.
        SearchResult b = sktest::search_record(6, 4, "IMG_0002.jpg", "Recovered Files/Pictures/Holiday");
        b.node.dsize = 921600;
        a.node.modified_date = b.node.modified_date = 1700000000;
        ASSERT_TRUE(sktest::write_result_file(dir.filePath("search.0"), {a, b}));
        c.search_complete(0, 2, 0);
        // The records are read while events are served, so the list may be empty when
        // search_complete returns.
        ASSERT_TRUE(sktest::serve_until([&] { return !c.readingResults(); }, 5000));
        ASSERT_EQ(view.foundModel()->rowCount(), 2);

        view.foundList()->selectRow(0);
        ASSERT_TRUE(c.pathCatalog());
        QTreeView *outline = view.pathOutline();
        CatItemTreeModel *m = view.pathModel();
        ASSERT_EQ(m->rowCount(), 1);
        QModelIndex i = m->index(0, 0);
        std::vector<QString> names;
        while (i.isValid()) {
            names.push_back(m->data(i).toString());
            // Stops at the file, which has no children; expansion is asked only of the folders
            // above it.
            if (m->rowCount(i) == 0) break;
            EXPECT_TRUE(outline->isExpanded(i)) << names.back().toStdString();
            i = m->index(0, 0, i);
        }
        EXPECT_EQ(names, (std::vector<QString>{"Deep Scan", "Recovered Files", "Pictures", "Holiday",
                                               "IMG_0001.jpg"}));
        QTest::qWait(100);
        EXPECT_FALSE(sktest::grab_window(&view, "search_results").isNull());
        // Two selected: the path outline is empty.
        view.foundList()->selectAll();
        // A path can be shown for one result only, so a second selected row takes the catalog away
        // and empties the outline.
        EXPECT_FALSE(c.pathCatalog());
        EXPECT_EQ(m->rowCount(), 0);
    }
    // The source is a local variable, and the shared pointer must not outlive it.
    NodeInfoSync::setShared(nullptr);
}

// A search that finds nothing still reports its end. The comparison of the whole list demands each
// call once and in this order.
TEST(SearchResultsView, TheShellHearsASearchStartAndEnd) {
    sktest::RecordingAppDelegate shell;
    SKAppDelegate::setShared(&shell);
    sktest::FakeSearchBackend backend;
    sktest::FakeSearchUi ui;
    FindSearchController c(&backend, &ui, nullptr);
    connectSearchToAppDelegate(&c);
    ui.field = "x";
    c.searchAction();
    c.search_complete(0, 0, 0);
    EXPECT_EQ(shell.calls, (QStringList{"fileBrowserSearchStarted", "fileBrowserSearchEnded"}));
    SKAppDelegate::setShared(nullptr);
}

}  // namespace
