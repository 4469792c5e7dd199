// The node-info requests over the link to the scripted fake backend: the
// outline's first rows and a refresh batch arrive through the real queue,
// and a refused command still answers.
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "tests/gui/core/backend/backend_fixture.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <QAbstractItemModelTester>

namespace sktest {
namespace {

// Stacks the real layers over the fake backend: the service sends the commands, NodeInfoRequests
// sits on the service, the loader and the refresher share those requests, and the model uses both.
// Answers arrive only while events are served, so the tests wait in serve_until() with a time
// limit before they check a result.
class BackendNodeInfo : public FakeBackendTest {};

TEST_F(BackendNodeInfo, OutlineRowsAndRefreshesArriveOverTheLink) {
    auto b = started();
    BackendNodeInfoService service(b.get(), [] { return true; });
    NodeInfoRequests requests(&service);
    CatItemRefresher refresher(&requests);
    CatItemChildrenLoader loader(&requests);
    CatItemTreeModel model(&loader, &refresher);
    model.setTopLevelItem(CatItem::make());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The invalid index stands for the top of the tree. The call only starts the request; the rows
    // appear later.
    model.fetchMore({});
    ASSERT_TRUE(serve_until([&] { return model.rowCount() == 2; }, 5000));
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "two");

    auto item = model.topLevelItem()->loaded_child_list()[0];
    item->set_needs_refresh(true);
    // Reading the row is what makes the model ask for the refresh, so the returned value is not
    // needed. The flag is cleared when the answer arrives.
    model.data(model.index(0, 0));
    ASSERT_TRUE(serve_until([&] { return !item->needs_refresh(); }, 5000));
    EXPECT_EQ(item->name(), "k1");
}

TEST_F(BackendNodeInfo, FailedAndRefusedRequestsStillAnswer) {
    auto b = started();
    BackendNodeInfoService service(b.get(), [] { return true; });
    std::vector<int32_t> statuses;
    // An answer that carries data is logged as 99, so the -1 below proves both the status and the
    // empty data.
    service.start_node_children_info(
        77, [&](const QByteArray &d, int32_t st) { statuses.push_back(d.isEmpty() ? st : 99); });
    ASSERT_TRUE(serve_until([&] { return statuses.size() == 1; }, 5000));
    EXPECT_EQ(statuses[0], -1);

    b->terminate();
    // The link is already down, yet the callback must still come, or a caller would wait for ever.
    // The exact status is left open; it only must not be 0, which would mean success.
    service.start_node_info_list(QByteArray(8, 1),
                                 [&](const QByteArray &, int32_t st) { statuses.push_back(st); });
    ASSERT_TRUE(serve_until([&] { return statuses.size() == 2; }, 5000));
    EXPECT_NE(statuses[1], 0);
}

}  // namespace
}  // namespace sktest
