// The refresher's batches and the children loader over a scripted service:
// what is sent, when, and what the answers leave in the items.
#include "gui/results/tree/cat_item_refresher.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>

namespace {

using sktest::bytes;
using sktest::record;
using sktest::serve_until;

// The refresher and the loader without a model, so the tests decide which items are enqueued and
// when. The log sink refers to this object and is removed with it.
struct Rig {
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests{&service};
    CatItemRefresher refresher{&requests};
    CatItemChildrenLoader loader{&requests};
    QStringList log;
    Rig() {
        VXSetLogSink([this](const char *line) { log << QString::fromUtf8(line); });
    }
    ~Rig() { VXSetLogSink({}); }
};

// Items with consecutive keyrefs from first on, all named "old" and flagged as stale by hand. A
// test sees by the name whether an answer reached an item, and by the flag whether it is still
// due.
std::vector<CatItem::Ptr> stale_items(int n, int64_t first = 1000) {
    std::vector<CatItem::Ptr> out;
    for (int i = 0; i < n; i++) {
        auto item = CatItem::withNodeInfo(record(first + i, 5, "old"), nullptr);
        item->set_needs_refresh(true);
        out.push_back(item);
    }
    return out;
}

// Drawing an item again while it waits adds nothing: 500 items drawn twice still make one batch of
// 500, while 1200 items split into 500, 500 and 200.
TEST(CatItemRefresher, BurstsGoOutAsBatchesOfAtMost500) {
    struct Case {
        int items;
        int draws;  // each item drawn this many times
        std::vector<size_t> batches;
    } cases[] = {{1, 5, {1}}, {1200, 1, {500, 500, 200}}, {500, 2, {500}}};
    for (const Case &c : cases) {
        Rig rig;
        auto items = stale_items(c.items);
        for (int d = 0; d < c.draws; d++)
            for (auto &i : items) rig.refresher.enqueueItemForRefresh(i);
        std::vector<size_t> sent;
        // 150 ms without a request ends the loop. The size is read before answering, since the
        // answer removes the request. The catalog has no records here, so the answers are
        // zero-filled; only the batch sizes matter.
        while (serve_until([&] { return !rig.service.pending.empty(); }, 150)) {
            sent.push_back(rig.service.pending.front().keyrefs.size());
            rig.service.answer_all_from_catalog();
        }
        EXPECT_EQ(sent, c.batches) << c.items << " items";
        ASSERT_FALSE(rig.service.log.empty());
        EXPECT_EQ(rig.service.log[0].keyrefs[0], 1000);
    }
}

TEST(CatItemRefresher, KeyrefZeroAddsNoRecordEntryAndKeyrefItemsTakeTwoBatches) {
    Rig rig;
    auto zero = CatItem::withNodeInfo(record(0, 5, "z"), nullptr);
    zero->set_needs_refresh(true);
    rig.refresher.enqueueItemForRefresh(zero);
    // Nothing signals that a request was not sent, so the event loop must run for a while before
    // the count means anything.
    sktest::serve_for(40);
    EXPECT_EQ(rig.service.sent, 0);

    // An item known only by keyref needs two steps. The first batch asks for 50, whose record
    // reveals parent 7; only then can a second batch ask for 7. The item is enqueued again by the
    // test in between, as a view does by drawing it.
    auto item = CatItem::withKeyref(50, false);
    rig.service.records[50] = record(50, 7, "file.txt");
    rig.service.records[7] = record(7, 3, "Parent");
    rig.refresher.enqueueItemForRefresh(item);
    ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
    EXPECT_EQ(rig.service.pending.front().keyrefs, (std::vector<int64_t>{50}));
    rig.service.answer_from_catalog();
    EXPECT_EQ(item->name(), "file.txt");
    EXPECT_TRUE(item->needs_parent_refresh());
    rig.refresher.enqueueItemForRefresh(item);
    ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
    EXPECT_EQ(rig.service.pending.front().keyrefs, (std::vector<int64_t>{7}));
    rig.service.answer_from_catalog();
    EXPECT_EQ(item->parent_name(), "Parent");
    EXPECT_FALSE(item->needs_parent_refresh());
}

TEST(CatItemRefresher, BusyBackendSendsNothingThenTheFirstBatchSoonAfterIdle) {
    Rig rig;
    rig.service.idle = false;
    auto items = stale_items(3);
    for (auto &i : items) rig.refresher.enqueueItemForRefresh(i);
    sktest::serve_for(200);
    EXPECT_EQ(rig.service.sent, 0);
    QElapsedTimer t;
    t.start();
    // Changing the flag notifies nobody, so the refresher has to notice by looking again on its
    // own. The time allowed below is therefore one retry period plus slack.
    rig.service.idle = true;
    ASSERT_TRUE(serve_until([&] { return rig.service.sent > 0; }));
    EXPECT_LE(t.elapsed(), 50 + 15);  // one retry period, and the loop's slack
}

// Three records are asked for and two come back. Answers are matched by position, so the first two
// items are updated and the third keeps its name and its stale flag.
TEST(CatItemRefresher, ShortAnswerUpdatesWhatItCoversAndLogsTheMismatch) {
    Rig rig;
    auto items = stale_items(3);
    for (auto &i : items) rig.refresher.enqueueItemForRefresh(i);
    std::vector<CatItem::Ptr> told;
    QObject::connect(&rig.refresher, &CatItemRefresher::didRefreshItems,
                     [&](const std::vector<CatItem::Ptr> &list) { told = list; });
    ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
    rig.service.answer(bytes({record(1000, 5, "new0"), record(1001, 5, "new1")}));
    EXPECT_EQ(items[0]->name(), "new0");
    EXPECT_EQ(items[1]->name(), "new1");
    EXPECT_EQ(items[2]->name(), "old");
    EXPECT_TRUE(items[2]->needs_refresh());
    EXPECT_FALSE(items[0]->needs_refresh());
    EXPECT_TRUE(rig.log.contains("Out of sync batch count and node infos (3, 2)"))
        << rig.log.join("|").toStdString();
    // The signal names the whole batch, including the item that got no record.
    EXPECT_EQ(told.size(), 3u);
}

TEST(CatItemRefresher, FailedLookupKeepsTheOldRecordAndFailedBatchKeepsTheBits) {
    Rig rig;
    auto items = stale_items(2);
    for (auto &i : items) rig.refresher.enqueueItemForRefresh(i);
    ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
    // A zero-filled record is a failed lookup of one keyref. The item keeps its old record, but
    // its flag is cleared, so it is not asked for again on each draw.
    rig.service.answer(bytes({NodeInfo{}, record(1001, 5, "new1")}));
    EXPECT_EQ(items[0]->name(), "old");
    EXPECT_EQ(items[0]->keyref(), 1000);
    EXPECT_FALSE(items[0]->needs_refresh());
    EXPECT_EQ(rig.log.filter("lookup failed for keyref 1000").size(), 1)
        << rig.log.join("|").toStdString();
    EXPECT_EQ(items[1]->name(), "new1");

    auto more = stale_items(2, 2000);
    for (auto &i : more) rig.refresher.enqueueItemForRefresh(i);
    ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
    // Here the whole batch failed, which says nothing about the single items, so they stay flagged
    // and can be asked for again.
    rig.service.answer({}, -6);
    EXPECT_TRUE(more[0]->needs_refresh());
    EXPECT_TRUE(more[1]->needs_refresh());
}

// Each round may or may not leave the queue empty long enough to count as finished, so one to
// three reports are accepted for the three rounds.
TEST(CatItemRefresher, FinishIsReportedOnceAfterAStream) {
    Rig rig;
    int finished = 0;
    QObject::connect(&rig.refresher, &CatItemRefresher::didFinish, [&] { finished++; });
    for (int round = 0; round < 3; round++) {
        // The rounds use keyrefs from 3000, 3010 and 3020, so no item is taken for one from an
        // earlier round.
        auto items = stale_items(2, 3000 + round * 10);
        for (auto &i : items) rig.refresher.enqueueItemForRefresh(i);
        ASSERT_TRUE(serve_until([&] { return !rig.service.pending.empty(); }));
        rig.service.answer_all_from_catalog();
    }
    sktest::serve_for(60);
    EXPECT_GE(finished, 1);
    EXPECT_LE(finished, 3);
}

// The second call finds the folder already loading and sends nothing. After the failure the folder
// is neither loaded nor loading, which is what lets the third call send a new request.
TEST(CatItemChildrenLoader, OneRequestPerItemAndAFailedLoadStillReports) {
    Rig rig;
    auto folder = CatItem::withNodeInfo(record(9, 1, "dir", NI_FOLDER, 2), nullptr);
    int did = 0;
    bool last_ok = true;
    QObject::connect(&rig.loader, &CatItemChildrenLoader::didLoadChildrenForItem,
                     [&](const CatItem::Ptr &, bool ok) { did++, last_ok = ok; });
    rig.loader.loadChildrenForItem(folder);
    rig.loader.loadChildrenForItem(folder);
    EXPECT_EQ(rig.service.sent, 1);
    EXPECT_TRUE(rig.loader.isLoadingChildrenForItem(folder.get()));
    rig.service.answer({}, -1);
    EXPECT_EQ(did, 1);
    EXPECT_FALSE(last_ok);
    EXPECT_FALSE(folder->loaded_children());
    EXPECT_FALSE(rig.loader.isLoadingChildrenForItem(folder.get()));

    rig.service.children[9] = {record(20, 9, "a"), record(21, 9, "b")};
    rig.loader.loadChildrenForItem(folder);
    rig.service.answer_from_catalog();
    EXPECT_TRUE(last_ok);
    EXPECT_EQ(folder->loaded_child_list().size(), 2u);
}

// The second request is held back until the first is answered, and answering the first sends it.
// The queue reports itself as not idle in the meantime, although the service's own idle flag stays
// true.
TEST(NodeInfoRequests, OneAtATimeEachAnswerReachesItsOwnCompletion) {
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests(&service);
    std::vector<std::string> got;
    requests.node_children_info(9, [&](const QByteArray &d, int32_t) {
        got.push_back("children " + std::to_string(d.size()));
    });
    requests.node_info_list(QByteArray(8, 0), [&](const QByteArray &d, int32_t) {
        got.push_back("list " + std::to_string(d.size()));
    });
    EXPECT_EQ(service.pending.size(), 1u);
    EXPECT_FALSE(requests.isBackendIdle());
    service.answer(bytes({record(1, 9, "a"), record(2, 9, "b")}));
    EXPECT_EQ(service.pending.size(), 1u);
    service.answer(bytes({record(1, 9, "a")}));
    // A NodeInfo takes 384 bytes, so two records make 768. The sizes show that neither completion
    // received the other's data.
    EXPECT_EQ(got, (std::vector<std::string>{"children 768", "list 384"}));
    EXPECT_TRUE(requests.isBackendIdle());
}

// The service outlives the queue and the loader and still holds their completion. Calling it must
// not reach the destroyed objects; the test has no value to compare and relies on the call
// returning normally.
TEST(NodeInfoRequests, LateAnswerAfterTheOwnersAreGoneTouchesNothing) {
    sktest::FakeNodeInfoService service;
    {
        NodeInfoRequests requests(&service);
        CatItemChildrenLoader loader(&requests);
        loader.loadChildrenForItem(CatItem::withNodeInfo(record(9, 1, "d", NI_FOLDER, 1), nullptr));
    }
    ASSERT_EQ(service.pending.size(), 1u);
    service.answer(bytes({record(20, 9, "a")}));
}

}  // namespace
