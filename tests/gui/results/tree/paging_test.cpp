// A big folder comes in pages: the first 500 rows at once, the rest in the
// background, under the model checker; answers that do not fit what was
// asked reload the folder once; a sort of a folder still paging waits for
// it to be whole, shown as pending in the header.
#include "gui/results/tree/cat_item_tree_model.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace {

using sktest::record;

// One first page of 500 and a second one of 703 cover this count. It shares no factor with 7, so
// (i * 7) % kBig below gives each child a different name.
constexpr int kBig = 1203;

// A model over the fake service, with Big known but its children not yet answered. Members are
// declared in order of dependence: each refers to earlier ones and is destroyed before them.
struct Rig {
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests{&service};
    CatItemRefresher refresher{&requests};
    CatItemChildrenLoader loader{&requests};
    CatItemTreeModel model{&loader, &refresher};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<std::string> log;
    QModelIndex big;

    // counted is the number of children that Big's own record claims; the catalog holds kBig
    // children whatever it says. Passing another number creates the mismatch that the reload test
    // needs.
    explicit Rig(int32_t counted = kBig) {
        VXSetLogSink([this](const char *line) { log.push_back(line); });
        service.children[-2] = {record(1, -2, "Scan", NI_FOLDER, 1)};
        service.children[1] = {record(5, 1, "Big", NI_FOLDER, counted)};
        // Keyrefs follow the stored order while names do not: row 0 is n0, row 1 is n7 and n1
        // comes only at row 172 (1204 % 1203). A sort therefore has visible work to do.
        for (int i = 0; i < kBig; i++)
            service.children[5].push_back(
                record(1000 + i, 5, "n" + std::to_string((i * 7) % kBig)));
        model.setTopLevelItem(CatItem::make());
        // The checker fetches the scans' list and the scan itself.
        while (!service.pending.empty() && !big.isValid()) {
            service.answer_from_catalog();
            const QModelIndex scan = model.index(0, 0);
            if (scan.isValid() && model.rowCount(scan) == 1) big = model.index(0, 0, scan);
        }
    }
    // The sink captures this, so it must be removed before the log is destroyed.
    ~Rig() { VXSetLogSink({}); }
    struct Page {
        int32_t start, count;
        bool operator==(const Page &) const = default;
    };
    // Reads the requests as sent, answered or not, in order; this is how the tests see reloads.
    std::vector<Page> pages_of(int64_t keyref) const {
        std::vector<Page> out;
        for (const auto &r : service.log)
            if (r.page && r.keyref == keyref) out.push_back({r.start, r.count});
        return out;
    }
    bool logged(const std::string &part) const {
        for (const std::string &l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST(OutlinePages, FirstPageShowsAtOnceAndTheRestFollowsInTheBackground) {
    Rig rig;
    ASSERT_TRUE(rig.big.isValid());
    int done = 0;
    // A failure adds 100, so a final count of 1 can only mean one successful report.
    QObject::connect(&rig.loader, &CatItemChildrenLoader::didLoadChildrenForItem,
                     [&](const CatItem::Ptr &, bool ok) { done += ok ? 1 : 100; });
    if (rig.model.canFetchMore(rig.big)) rig.model.fetchMore(rig.big);
    rig.service.answer_from_catalog();
    EXPECT_EQ(rig.model.rowCount(rig.big), 500);
    // Row 499 is named n1087: 499 * 7 = 3493, less 2 * 1203.
    EXPECT_EQ(rig.model.data(rig.model.index(499, 0, rig.big)).toString(),
              QString::fromStdString("n" + std::to_string((499 * 7) % kBig)));
    // While the second page is out the folder counts as loading and offers nothing to fetch, so a
    // view asking again cannot start a second load. The completion signal is held back until the
    // last page.
    EXPECT_TRUE(rig.loader.isLoadingChildrenForItem(rig.model.itemForIndex(rig.big)));
    EXPECT_FALSE(rig.model.canFetchMore(rig.big));
    EXPECT_EQ(done, 0);
    rig.service.answer_all_from_catalog();
    EXPECT_EQ(rig.model.rowCount(rig.big), kBig);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(rig.pages_of(5), (std::vector<Rig::Page>{{0, 500}, {500, 2000}}));
    // In the stored order, every row where the listing has it.
    for (int r : {0, 500, 1202})
        EXPECT_EQ(rig.model.itemForIndex(rig.model.index(r, 0, rig.big))->keyref(), 1000 + r);
}

// The record claims 900 children but the page reports 1203. The first answer is dropped and page
// {0, 500} is asked again; the same total is then accepted, so a lasting difference costs one
// reload and not an endless series.
TEST(OutlinePages, ATotalOtherThanTheFolderCountReloadsOnceThenGoesOn) {
    Rig rig(900);
    if (rig.model.canFetchMore(rig.big)) rig.model.fetchMore(rig.big);
    rig.service.answer_all_from_catalog();
    EXPECT_EQ(rig.model.rowCount(rig.big), kBig);
    EXPECT_EQ(rig.pages_of(5), (std::vector<Rig::Page>{{0, 500}, {0, 500}, {500, 2000}}));
    EXPECT_TRUE(rig.logged("total differs from the folder's count"));
}

TEST(OutlinePages, PagesThatDoNotFitReloadOnceAndNeverIndexPastTheRows) {
    Rig rig;
    bool last_ok = true;
    QObject::connect(&rig.loader, &CatItemChildrenLoader::didLoadChildrenForItem,
                     [&](const CatItem::Ptr &, bool ok) { last_ok = ok; });
    if (rig.model.canFetchMore(rig.big)) rig.model.fetchMore(rig.big);
    // More records than asked, twice: the second time what fits stays.
    std::vector<NodeInfo> too_many(rig.service.children[5].begin(),
                                   rig.service.children[5].begin() + 600);
    // The total agrees with the folder's count, so only the 600 records against the 500 asked are
    // at odds.
    rig.service.answer(sktest::bytes(too_many), kBig);
    EXPECT_TRUE(rig.logged("records do not fit the page asked"));
    EXPECT_EQ(rig.model.rowCount(rig.big), 0);
    ASSERT_EQ(rig.service.pending.size(), 1u);
    // The second misfit ends the load: 500 rows stay, the 100 surplus records are dropped, success
    // is reported as false and no third request goes out.
    rig.service.answer(sktest::bytes(too_many), kBig);
    EXPECT_FALSE(last_ok);
    EXPECT_EQ(rig.model.rowCount(rig.big), 500);
    EXPECT_TRUE(rig.service.pending.empty());

    // A later page whose total changed: reloaded from the start once.
    Rig other;
    if (other.model.canFetchMore(other.big)) other.model.fetchMore(other.big);
    other.service.answer_from_catalog();
    ASSERT_EQ(other.model.rowCount(other.big), 500);
    // A page's status is its total, so 40 arrives as a valid answer that contradicts the 1203 of
    // the first page.
    other.service.answer({}, 40);  // "40 children now" with no records
    EXPECT_TRUE(other.logged("total changed between pages"));
    other.service.answer_all_from_catalog();
    EXPECT_EQ(other.model.rowCount(other.big), kBig);
    EXPECT_EQ(other.pages_of(5),
              (std::vector<Rig::Page>{{0, 500}, {500, 2000}, {0, 500}, {500, 2000}}));
}

// The sort is requested with 500 of 1203 rows loaded. It must leave them in place, show as
// pending, and then be applied in a single layout change once the second page is in.
TEST(OutlinePages, ASortWaitsForTheWholeFolderAndShowsItselfPending) {
    Rig rig;
    if (rig.model.canFetchMore(rig.big)) rig.model.fetchMore(rig.big);
    rig.service.answer_from_catalog();
    std::vector<bool> pending;
    QObject::connect(&rig.model, &CatItemTreeModel::sortPendingChanged,
                     [&](bool p) { pending.push_back(p); });
    rig.model.sort(CatItemTreeModel::NameColumn, Qt::AscendingOrder);
    const QVariant header =
        rig.model.headerData(CatItemTreeModel::NameColumn, Qt::Horizontal,
                             CatItemTreeModel::SortPendingRole);
    EXPECT_TRUE(header.toBool());
    // What is loaded stays as it came until the folder is whole.
    EXPECT_EQ(rig.model.itemForIndex(rig.model.index(0, 0, rig.big))->keyref(), 1000);
    // Connected only after the sort call, so it counts the layout changes caused by the remaining
    // page.
    int layouts = 0;
    QObject::connect(&rig.model, &QAbstractItemModel::layoutChanged, [&] { layouts++; });
    rig.service.answer_all_from_catalog();
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(pending, (std::vector<bool>{true, false}));
    EXPECT_FALSE(rig.model
                     .headerData(CatItemTreeModel::NameColumn, Qt::Horizontal,
                                 CatItemTreeModel::SortPendingRole)
                     .toBool());
    QStringList first;
    for (int r = 0; r < 4; r++) first << rig.model.data(rig.model.index(r, 0, rig.big)).toString();
    // Digits compare as numbers: plain text order would put n10 and n100 after n1, and end with
    // n999 instead of n1202.
    EXPECT_EQ(first, (QStringList{"n0", "n1", "n2", "n3"}));
    EXPECT_EQ(rig.model.data(rig.model.index(kBig - 1, 0, rig.big)).toString(), "n1202");
}

// A negative status is not treated like a misfit: the load ends at once with a single report of
// failure, and the folder is no longer marked as loading.
TEST(OutlinePages, AFailedFirstPageStillReportsAndLeavesTheRowsAlone) {
    Rig rig;
    bool last_ok = true;
    int done = 0;
    QObject::connect(&rig.loader, &CatItemChildrenLoader::didLoadChildrenForItem,
                     [&](const CatItem::Ptr &, bool ok) { last_ok = ok, done++; });
    if (rig.model.canFetchMore(rig.big)) rig.model.fetchMore(rig.big);
    rig.service.answer({}, -6);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(last_ok);
    EXPECT_EQ(rig.model.rowCount(rig.big), 0);
    EXPECT_FALSE(rig.loader.isLoadingChildrenForItem(rig.model.itemForIndex(rig.big)));
}

}  // namespace
