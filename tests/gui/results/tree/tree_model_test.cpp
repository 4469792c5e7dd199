// The outline model over a scripted service: it passes the model checker
// while folders load, refresh and sort, fetches only on request, and never
// asks anything while rows are counted or drawn.
#include "gui/results/tree/cat_item_tree_model.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

namespace {

using sktest::record;
using sktest::serve_until;

// The service, requests, refresher, loader and model each precede the members built on them. The
// checker is declared last, so it is destroyed first, while the model it watches still exists.
struct Rig {
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests{&service};
    CatItemRefresher refresher{&requests};
    CatItemChildrenLoader loader{&requests};
    CatItemTreeModel model{&loader, &refresher};
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Pass false where a test counts requests or needs a folder left unloaded, since the checker
    // itself fetches.
    explicit Rig(bool checked = true) {
        VXSetLogSink([](const char *) {});
        // Two scans; the first has a file system with a folder and files.
        service.children[-2] = {record(1, -2, "Scan B", NI_FOLDER, 1),
                                record(2, -2, "scan a", NI_FOLDER, 0)};
        service.children[1] = {record(10, 1, "Volume", NI_FOLDER, 4)};
        service.children[10] = {record(100, 10, "file10", 0), record(101, 10, "File2", 0),
                                record(102, 10, "Docs", NI_FOLDER, 1), record(103, 10, "file1", 0)};
        service.children[102] = {record(1020, 102, "deep.txt")};
        // Every listed child also gets a single record, from which refresh requests are answered.
        for (auto &entry : service.children)
            for (const NodeInfo &ni : entry.second) service.records[ni.keyref] = ni;
        model.setTopLevelItem(CatItem::make());
        if (checked)
            tester = std::make_unique<QAbstractItemModelTester>(
                &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    ~Rig() { VXSetLogSink({}); }
    // Expands a row: fetches, answers, and hands back its index.
    QModelIndex expand(const QModelIndex &index) {
        // The index handed in stays usable afterwards, because rows are added beneath it and its
        // own row does not move.
        model.fetchMore(index);
        service.answer_all_from_catalog();
        return index;
    }
    QStringList names(const QModelIndex &parent) {
        QStringList out;
        for (int r = 0; r < model.rowCount(parent); r++)
            out << model.data(model.index(r, 0, parent)).toString();
        return out;
    }
    // Finds a row by its displayed name. When there is none it returns the invalid index, which
    // the model also reads as the top level, so a misspelt name silently leads there unless the
    // caller checks isValid.
    QModelIndex child(const QModelIndex &parent, const QString &name) {
        for (int r = 0; r < model.rowCount(parent); r++)
            if (model.data(model.index(r, 0, parent)).toString() == name)
                return model.index(r, 0, parent);
        return {};
    }
};

// The model checker fetches every folder it finds; laziness is shown without it.
TEST(CatItemTreeModel, FoldersLoadOnlyWhenFetchedAndCountNothingWhileLoading) {
    Rig rig(false);
    EXPECT_EQ(rig.service.sent, 0);
    EXPECT_EQ(rig.model.rowCount(), 0);
    // An unloaded folder reports children but no rows, which is what makes a view offer to expand
    // it.
    EXPECT_TRUE(rig.model.hasChildren());
    rig.expand({});
    // The top-level item's children are requested under keyref -2.
    EXPECT_EQ(rig.service.log.back().keyref, -2);
    ASSERT_EQ(rig.model.rowCount(), 2);
    const QModelIndex scan = rig.child({}, "Scan B");
    EXPECT_TRUE(rig.model.hasChildren(scan));
    EXPECT_EQ(rig.model.rowCount(scan), 0);
    // This scan's record counts no children, so the answer is known without a request.
    EXPECT_FALSE(rig.model.hasChildren(rig.child({}, "scan a")));

    // The second fetchMore comes while the first is still unanswered and must not send the load
    // again.
    const int before = rig.service.sent;
    rig.model.fetchMore(scan);
    rig.model.fetchMore(scan);
    EXPECT_EQ(rig.service.sent, before + 1);
    EXPECT_EQ(rig.service.log.back().keyref, 1);
    EXPECT_EQ(rig.model.rowCount(scan), 0);
    // False while the load is out, so a view that keeps asking does not start another.
    EXPECT_FALSE(rig.model.canFetchMore(scan));
    rig.service.answer_all_from_catalog();
    const QModelIndex volume = rig.child(scan, "Volume");
    ASSERT_TRUE(volume.isValid());
    EXPECT_EQ(rig.model.parent(volume), scan);
    rig.expand(volume);
    // No sort has been chosen, so the rows keep the order of the answer.
    EXPECT_EQ(rig.names(volume), (QStringList{"file10", "File2", "Docs", "file1"}));
    // Counting and drawing asked nothing more.
    EXPECT_TRUE(rig.service.pending.empty());
}

TEST(CatItemTreeModel, FoldersLoadedAfterASortTakeItAndASortKeepsHeldRows) {
    Rig rig;
    // Chosen before any folder is loaded: the model has to remember the order and apply it to rows
    // that arrive later.
    rig.model.sort(CatItemTreeModel::NameColumn, Qt::DescendingOrder);
    rig.service.answer_all_from_catalog();  // the checker fetches every folder
    rig.expand({});
    // Case is ignored. By character code "Scan B" comes before "scan a", so a descending sort
    // would have put "scan a" first.
    EXPECT_EQ(rig.names({}), (QStringList{"Scan B", "scan a"}));
    // Read from the inside out: find the scan, load it, find the volume in it, load that.
    const QModelIndex volume = rig.expand(rig.child(rig.expand(rig.child({}, "Scan B")), "Volume"));
    rig.service.answer_all_from_catalog();
    // Digits compare as numbers, so descending order runs 10, 2, 1, and the folder takes its place
    // by name among the files.
    EXPECT_EQ(rig.names(volume), (QStringList{"file10", "File2", "file1", "Docs"}));

    // Plain indexes may go stale when a sort moves rows. Persistent ones must be carried along by
    // the model, both for the moved row and for a row beneath it.
    QPersistentModelIndex held(rig.child(volume, "Docs"));
    QPersistentModelIndex deep(rig.child(held, "deep.txt"));
    ASSERT_TRUE(deep.isValid());
    rig.model.sort(CatItemTreeModel::NameColumn, Qt::AscendingOrder);
    EXPECT_EQ(rig.names(volume), (QStringList{"Docs", "file1", "File2", "file10"}));
    EXPECT_EQ(rig.names({}), (QStringList{"scan a", "Scan B"}));
    ASSERT_TRUE(held.isValid());
    EXPECT_EQ(held.data().toString(), "Docs");
    // "Docs" was the last of four rows and is now the first; the held index has followed it.
    EXPECT_EQ(held.row(), 0);
    EXPECT_EQ(deep.parent(), QModelIndex(held));
    rig.model.sort(CatItemTreeModel::SizeColumn, Qt::AscendingOrder);
    // Only the number of rows is checked after the sort by size, not their order.
    EXPECT_EQ(rig.model.rowCount(volume), 4);
}

TEST(CatItemTreeModel, StaleRowsDrawnJoinOneBatchAndChangeWhenAnswered) {
    Rig rig;
    rig.service.answer_all_from_catalog();
    rig.expand({});
    const QModelIndex volume = rig.expand(rig.child(rig.expand(rig.child({}, "Scan B")), "Volume"));
    // Changed in the service alone: the item goes on showing "file10" until its refresh is
    // answered.
    rig.service.records[100] = record(100, 10, "renamed");
    CatItem::set_all_need_refresh();
    const int before = rig.service.sent;
    for (int pass = 0; pass < 5; pass++) rig.names(volume);  // five paints
    // Drawing marks rows as wanted but sends nothing itself; the request goes out once the event
    // loop runs.
    EXPECT_EQ(rig.service.sent, before) << "a paint sent a request";
    ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
    // Five paints of four rows ask for each keyref once, in row order and in a single request.
    EXPECT_EQ(rig.service.pending.front().keyrefs, (std::vector<int64_t>{100, 101, 102, 103}));
    int changed = 0;
    // Connected only now, so the count covers just what the refresh answer changes.
    QObject::connect(&rig.model, &QAbstractItemModel::dataChanged, [&] { changed++; });
    rig.service.answer_all_from_catalog();
    EXPECT_GE(changed, 1);
    EXPECT_EQ(rig.model.data(rig.model.index(0, 0, volume)).toString(), "renamed");
}

TEST(CatItemTreeModel, FailedLoadIsNotRetriedAndLateAnswersForADroppedTreeTouchNothing) {
    Rig rig(false);
    rig.expand({});
    const QModelIndex scan = rig.child({}, "Scan B");
    // With its entry gone, the service has no children to give for keyref 1, and the load fails.
    rig.service.children.erase(1);
    rig.expand(scan);
    EXPECT_EQ(rig.model.rowCount(scan), 0);
    // The scan still counts one child, but a view would ask without end if a failed folder stayed
    // fetchable.
    EXPECT_FALSE(rig.model.canFetchMore(scan));

    rig.model.fetchMore(rig.child({}, "scan a"));  // no children: asks nothing
    EXPECT_TRUE(rig.service.pending.empty());

    rig.service.children[1] = {};  // an empty answer where records were counted
    rig.model.setTopLevelItem(CatItem::make());
    rig.expand({});
    // Looked up afresh, because indexes into the previous tree mean nothing after setTopLevelItem.
    const QModelIndex again = rig.child({}, "Scan B");
    rig.expand(again);
    EXPECT_FALSE(rig.model.canFetchMore(again));
    EXPECT_EQ(rig.model.rowCount(again), 0);

    rig.service.children[1] = {record(10, 1, "Volume", NI_FOLDER, 4)};
    rig.model.setTopLevelItem(CatItem::make());
    rig.model.fetchMore({});
    // Answers the top level only, so that the scan's own load can be left outstanding below.
    rig.service.answer_from_catalog();
    rig.model.fetchMore(rig.child({}, "Scan B"));
    rig.model.setTopLevelItem(CatItem::make());  // the old tree goes while its load is out
    rig.service.answer_all_from_catalog();
    // The new top-level item was never fetched, so any row here would have come from the old
    // tree's late answer.
    EXPECT_EQ(rig.model.rowCount(), 0);
}

}  // namespace

namespace {

TEST(CatItemTreeModel, AReloadReplacesTheRowsUnderTheChecker) {
    Rig rig;
    rig.service.answer_all_from_catalog();
    const QModelIndex scan = rig.child({}, "Scan B");
    const QModelIndex volume = rig.child(scan, "Volume");
    ASSERT_EQ(rig.model.rowCount(volume), 4);
    // The next load of the volume brings one row in place of four, and the checker is fatal if the
    // model announces the change wrongly.
    rig.service.children[10] = {record(200, 10, "only")};
    auto *item = rig.model.itemForIndex(volume);
    // Goes straight to the loader, which loads a folder again even though it already holds rows.
    rig.loader.loadChildrenForItem(item->shared_from_this());
    rig.service.answer_all_from_catalog();
    EXPECT_EQ(rig.names(volume), (QStringList{"only"}));
}

}  // namespace

namespace {

// A name sort of a folder of 300,000 children stays well inside seconds:
// keys are made once per item.
TEST(CatItemTreeModel, NameSortOfAHugeFolderIsQuick) {
    std::vector<NodeInfo> records;
    records.reserve(300000);
    // 7919 shares no factor with 300000, so each number from 0 to 299999 occurs exactly once, in
    // scattered order: i = 1 gives 7919 and i = 38 gives 922. The product reaches about 2.4
    // billion, past the range of a 32-bit int, hence int64_t.
    for (int i = 0; i < 300000; i++)
        records.push_back(
            record(10 + i, 1, "File " + std::to_string((int64_t(i) * 7919) % 300000)));
    auto folder = CatItem::withNodeInfo(record(1, -2, "big", NI_FOLDER, 300000), nullptr);
    folder->load_child_nodes(sktest::bytes(records));
    std::vector<CatItem::Ptr> kids = folder->loaded_child_list();
    // Started after the items are built, so only the sort is timed.
    QElapsedTimer t;
    t.start();
    CatItemTreeModel::sortedCatItems(&kids, CatItemTreeModel::NameColumn, Qt::AscendingOrder);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(t.elapsed(), 15000);  // the sanitizer's own cost
#else
    EXPECT_LT(t.elapsed(), 3000);
#endif
    EXPECT_EQ(kids[0]->name(), "File 0");
    // Tells number order from text order: as plain text, "File 10" would stand at position 2,
    // right after "File 1".
    EXPECT_EQ(kids[2]->name(), "File 2");
    EXPECT_EQ(kids[10]->name(), "File 10");
}

}  // namespace
