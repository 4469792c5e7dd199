// Over the link: a marking or totals command the backend never answers still
// reaches the model as a failure, so the browser does not stay disabled.
#include "gui/results/browser/backend_browser_service.h"
#include "tests/gui/core/backend/backend_fixture.h"
#include "tests/gui/results/browser/browser_test_support.h"

namespace sktest {
namespace {

class BackendBrowser : public FakeBackendTest {};

TEST_F(BackendBrowser, CommandsOfAGoneBackendAnswerAsFailures) {
    auto b = started();
    b->terminate();
    BackendBrowserService service(b.get());
    FakeViewState view;
    BrowserModel model(&service, &view);
    service.setModel(&model);
    auto item = CatItem::withNodeInfo(record(scanKeyref(1), -2, "Scan"), nullptr);
    model.setScans({scan(1, scanKeyref(1))});
    model.setScanItems({item});
    view.active = item;
    model.toggleChecked(item);
    EXPECT_EQ(model.uiState(), BrowserModel::kMarking);
    // The failed marking refreshes, the failed totals request ends the queue.
    ASSERT_TRUE(serve_until([&] { return model.uiState() == BrowserModel::kIdle; }, 5000));
    EXPECT_FALSE(model.getSelectedScanTreeInfo(nullptr));
    EXPECT_EQ(model.summaryText(), "No selection");
}

}  // namespace
}  // namespace sktest
