// The synchronous paths of explicit actions: the top-level item, children
// fetched on demand, the synchronous refresh and items made refreshed; and
// the outline never reaching them while it counts or draws rows.
#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/results/tree/node_info_sync.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace {

using sktest::bytes;
using sktest::record;

// Answers from the two maps and logs each request in order. A keyref absent from its map yields an
// empty QByteArray, which is how the tests script a failed call.
class FakeSync : public NodeInfoSync {
  public:
    std::map<int64_t, std::vector<NodeInfo>> children;
    std::map<int64_t, NodeInfo> records;
    std::vector<std::string> calls;
    bool forbidden = false;  // set while the outline counts and draws

    QByteArray node_children_info(int64_t keyref) override {
        note("children " + std::to_string(keyref));
        auto it = children.find(keyref);
        return it == children.end() ? QByteArray() : bytes(it->second);
    }
    QByteArray node_info_with_keyref(int64_t keyref) override {
        note("info " + std::to_string(keyref));
        auto it = records.find(keyref);
        return it == records.end() ? QByteArray() : bytes({it->second});
    }

  private:
    // Logs the call even when it is forbidden: ADD_FAILURE doesn't stop the test, so the failure
    // names the call and the final check on calls still sees it.
    void note(const std::string &what) {
        if (forbidden) ADD_FAILURE() << "synchronous " << what << " while drawing";
        calls.push_back(what);
    }
};

// Installs the fake as the shared NodeInfoSync for the length of one test. The destructor body
// runs before the member sync is destroyed, so the shared pointer is cleared while its target
// still exists.
struct Installed {
    FakeSync sync;
    Installed() {
        VXSetLogSink([](const char *) {});
        NodeInfoSync::setShared(&sync);
        // A single chain: -2 holds scan 1, which holds volume 10, which holds files 100 and 101.
        sync.children[-2] = {record(1, -2, "Scan", NI_FOLDER, 1)};
        sync.children[1] = {record(10, 1, "Volume", NI_FOLDER, 2)};
        sync.children[10] = {record(100, 10, "a"), record(101, 10, "b")};
        // The single records are copied from the child lists, so both kinds of call agree until a
        // test edits one of the maps.
        for (auto &e : sync.children)
            for (const NodeInfo &ni : e.second) sync.records[ni.keyref] = ni;
    }
    ~Installed() {
        NodeInfoSync::setShared(nullptr);
        VXSetLogSink({});
    }
};

TEST(SyncPaths, TopLevelItemAndChildrenOnDemand) {
    Installed in;
    CatItem::Ptr top = CatItem::top_level_item();
    ASSERT_EQ(top->loaded_child_list().size(), 1u);
    // The item's own keyref is 0, although its children are asked for under -2, as the log below
    // shows.
    EXPECT_EQ(top->keyref(), 0);
    CatItem::Ptr scan = top->loaded_child_list()[0];
    EXPECT_TRUE(scan->is_root());
    EXPECT_EQ(scan->parent(), top);
    EXPECT_EQ(in.sync.calls, (std::vector<std::string>{"children -2"}));

    // Looking up a child loads the scan's list first, which is the "children 1" entry in the final
    // log.
    CatItem::Ptr volume = scan->child_with_keyref(10);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->is_subroot());
    ASSERT_EQ(volume->children().size(), 2u);
    EXPECT_EQ(volume->children()[1]->name(), "b");  // loaded once
    EXPECT_EQ(volume->child_with_keyref(101)->name(), "b");
    // A keyref missing from a list that is already loaded gives null and no further request.
    EXPECT_FALSE(volume->child_with_keyref(999));
    // A file (no children counted) asks nothing.
    EXPECT_TRUE(volume->children()[0]->children().empty());
    // The volume's children are used several times above, yet "children 10" appears once: the list
    // is kept after the first load.
    EXPECT_EQ(in.sync.calls, (std::vector<std::string>{"children -2", "children 1", "children 10"}));
}

TEST(SyncPaths, RefreshFetchesRecordThenParentNameAndAFailureChangesNothing) {
    Installed in;
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests(&service);
    CatItemRefresher refresher(&requests);
    int will = 0, did = 0;
    // will counts signals while did counts the items they carry, so one refresh of one item must
    // leave both at 1.
    QObject::connect(&refresher, &CatItemRefresher::willRefreshItems, [&] { will++; });
    QObject::connect(&refresher, &CatItemRefresher::didRefreshItems,
                     [&](const std::vector<CatItem::Ptr> &items) { did += int(items.size()); });

    // Starts from the keyref alone. Record 100 brings the name and the parent keyref 10, and
    // record 10 then brings the parent's name "Volume".
    CatItem::Ptr item = CatItem::refreshed_item_with_keyref(100, &refresher);
    EXPECT_EQ(item->name(), "a");
    EXPECT_EQ(item->parent_name(), "Volume");
    EXPECT_FALSE(item->needs_refresh());
    EXPECT_FALSE(item->needs_parent_refresh());
    EXPECT_EQ(CatItem::existing_item_with_keyref(100), item);
    // The order can't be swapped: the parent's keyref is known only after the item's own record
    // has arrived.
    EXPECT_EQ(in.sync.calls, (std::vector<std::string>{"info 100", "info 10"}));
    EXPECT_EQ(will, 1);
    EXPECT_EQ(did, 1);
    EXPECT_EQ(service.sent, 0);  // nothing asynchronous

    // An unknown keyref answers nothing: the item keeps its bits.
    CatItem::Ptr lost = CatItem::refreshed_item_with_keyref(555, &refresher);
    EXPECT_TRUE(lost->needs_refresh());
    EXPECT_TRUE(lost->needs_parent_refresh());
    EXPECT_EQ(lost->keyref(), 555);
    // A zero record for a known keyref is a failure too.
    in.sync.records[555] = NodeInfo{};
    refresher.refresh(lost);
    // Had the zero record been taken over, the item would have lost its keyref and could not be
    // asked for again.
    EXPECT_EQ(lost->keyref(), 555);
    EXPECT_TRUE(lost->needs_refresh());
}

TEST(SyncPaths, TheOutlineNeverCallsThemWhileCountingOrDrawing) {
    Installed in;
    sktest::FakeNodeInfoService service;
    // The asynchronous service gets the same catalog, so the model can fill itself without needing
    // the synchronous calls.
    service.children = in.sync.children;
    service.records = in.sync.records;
    NodeInfoRequests requests(&service);
    CatItemRefresher refresher(&requests);
    CatItemChildrenLoader loader(&requests);
    CatItemTreeModel model(&loader, &refresher);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Raised before the model gets its top-level item, so every load, count and draw that follows
    // is covered.
    in.sync.forbidden = true;
    model.setTopLevelItem(CatItem::make());
    service.answer_all_from_catalog();
    CatItem::set_all_need_refresh();
    // Rows that arrive at the end of one pass are walked by the next, so later passes reach deeper
    // levels and refreshed rows.
    for (int pass = 0; pass < 3; pass++) {
        // A walk with its own stack, starting from the invalid index that stands for the top
        // level. Only column 0 is pushed, because child rows hang under that column.
        std::vector<QModelIndex> todo{QModelIndex()};
        while (!todo.empty()) {
            QModelIndex p = todo.back();
            todo.pop_back();
            model.hasChildren(p);
            for (int r = 0; r < model.rowCount(p); r++)
                for (int c = 0; c < model.columnCount(p); c++) {
                    model.data(model.index(r, c, p));
                    if (c == 0) todo.push_back(model.index(r, 0, p));
                }
        }
        // Drawing stale rows only queues their refresh; the event loop has to run before there is
        // a request to answer.
        sktest::serve_for(30);
        service.answer_all_from_catalog();
    }
    model.sort(CatItemTreeModel::NameColumn, Qt::DescendingOrder);
    EXPECT_TRUE(in.sync.calls.empty());
    // Shows that the rows really came through the asynchronous service; without it, an outline
    // that loaded nothing would pass too.
    EXPECT_GT(service.sent, 0);
}

}  // namespace
