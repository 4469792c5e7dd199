/*
 * Builds the page that shows scan results and joins the file browser and the searches to the
 * backend. The constructor stacks the services on raw pointers to one another, so the order of
 * creation matters, and the destructor deletes the widgets and searches before the services go. A
 * catalog load runs asynchronously: the root's children are requested, a timer polls the loader,
 * and the finished tree is handed to the browser before catalogLoaded is emitted. Tree, browser
 * and search results share one request object and one refresher.
 */
#include "gui/shell/flows/widgets/sk_results_page.h"

#include "gui/core/backend/backend.h"
#include "gui/results/browser/backend_browser_service.h"
#include "gui/results/browser/widgets/sk_file_browser.h"
#include "gui/results/find/backend_find_search_service.h"
#include "gui/results/find/find_search.h"
#include "gui/results/find/widgets/sk_find_controller.h"
#include "gui/results/find/widgets/sk_search_results_view.h"
#include "gui/results/tree/widgets/sk_table_view.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item.h"
#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/node_info_requests.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

SKResultsPage::SKResultsPage(Backend *backend, bool expert, std::function<ScanList()> scans)
    : backend_(backend), scans_(std::move(scans)) {
    service_ = std::make_unique<BackendNodeInfoService>(backend, [backend] { return !backend->pending(); });
    requests_ = std::make_unique<NodeInfoRequests>(service_.get());
    refresher_ = std::make_unique<CatItemRefresher>(requests_.get());
    loader_ = std::make_unique<CatItemChildrenLoader>(requests_.get());
    commands_ = std::make_unique<BackendBrowserService>(backend);
    SKFileBrowser::Setup setup;
    setup.backend = commands_.get();
    setup.loader = loader_.get();
    setup.refresher = refresher_.get();
    setup.expert = expert;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    browser_ = new SKFileBrowser(setup, content);
    layout->addWidget(browser_);
    // The browser takes the command service in its setup, so the service can get the browser's
    // model only now.
    commands_->setModel(browser_->model());
    setContentViewFillsTop(true);
    setContentView(content);
    makeSearches();
}

// The search field, the Find panel and the search tab over the backend's
// searches of the scan on screen.
void SKResultsPage::makeSearches() {
    SKFileBrowser *b = browser_;
    find_service_ = std::make_unique<BackendFindSearchService>(backend_);
    find_ui_ = std::make_unique<SKFindSearchUi>();
    find_ui_->filesTab = [b] { b->selectTab(true); };
    find_ui_->resultsTab = [b] { b->selectTab(false); };
    find_ui_->fieldText = [b] { return b->searchField()->text(); };
    find_ui_->setFieldText = [b](const QString &t) { b->searchField()->setText(t); };
    find_ui_->shownScan = [b] { return b->activeScanItem(); };
    find_ui_->selection = [b] { return b->selectedFileItems(); };
    // The controller needs the service at construction, so the service learns of its controller
    // afterwards.
    searches_ = new FindSearchController(find_service_.get(), find_ui_.get(), refresher_.get(), this);
    find_service_->setController(searches_);
    // The member is read at each request, so a directory function set after construction still
    // takes effect; until then the answer is an empty string.
    searches_->setDirectoryProvider([this] { return workspaceDirectory_ ? workspaceDirectory_() : QString(); });
    connectSearchToAppDelegate(searches_);
    // A loader of its own: a loader installs into one outline only.
    search_loader_ = std::make_unique<CatItemChildrenLoader>(requests_.get());
    auto *results = new SKSearchResultsView(searches_, search_loader_.get(), refresher_.get());
    b->setSearchResultsView(results, [results] {
        std::vector<CatItem::Ptr> out;
        // A view without a model has no selection model; the list then stays empty.
        if (QItemSelectionModel *sel = results->foundList()->selectionModel())
            for (const QModelIndex &i : sel->selectedRows())
                if (CatItem::Ptr item = results->foundModel()->itemAt(i.row())) out.push_back(item);
        return out;
    });
    connect(b->searchField(), &QLineEdit::returnPressed, searches_, &FindSearchController::searchAction);
    // The Find panel is shared rather than owned here; Qt drops these connections when the
    // controller is deleted.
    SKFindController *panel = SKFindController::sharedFind();
    connect(panel, &SKFindController::findFilesCommand, searches_, &FindSearchController::handleFindPanelSearch);
    connect(panel, &SKFindController::clearFindResults, searches_, &FindSearchController::handleFindClearSearch);
}

void SKResultsPage::setWorkspaceDirectory(std::function<QString()> directory) {
    workspaceDirectory_ = std::move(directory);
}

SKResultsPage::~SKResultsPage() {
    // The browser goes with the view; its model must not outlive the
    // services it was given.
    delete browser_;
    // The searches use the services below; they go before them.
    delete searches_;
}

void SKResultsPage::loadNewCatalog() {
    // Each load takes a new number, which retires the polls of earlier ones. With two quick calls
    // numbered 1 and 2, the first poll finds 1 != 2 and returns without touching loading_ or the
    // browser, so only the second catalog is shown.
    const quint64 generation = ++generation_;
    auto catalog = CatItem::make();
    loading_ = true;
    loader_->loadChildrenForItem(catalog, CatItemChildrenLoader::kScansKeyref);
    auto poll = std::make_shared<std::function<void()>>();
    QPointer<SKResultsPage> self(this);
    // The poll holds itself weakly: only a pending timer keeps it (and the
    // catalog) alive.
    std::weak_ptr<std::function<void()>> weak = poll;
    *poll = [self, catalog, generation, weak] {
        if (!self || generation != self->generation_) return;
        if (self->loader_->isLoadingChildrenForItem(catalog.get())) {
            // The lock succeeds because the timer callback running this poll still holds it
            // strongly. The new callback takes over that hold for the next 20 ms; once no further
            // timer is set, poll and catalog reference are released.
            QTimer::singleShot(20, self, [p = weak.lock()] {
                if (p) (*p)();
            });
            return;
        }
        self->loading_ = false;
        self->catalog_ = catalog;
        if (self->browser_) {
            // The scans' readiness first, so the rows show as usable.
            const sklink::Result r = self->backend_->send("get_scans_readiness");
            // If the request fails, the catalog is still loaded, just without new readiness data.
            if (r.ok()) self->browser_->callbacks()->dispatch("set_scans_readiness:", {r.value});
            self->browser_->loadNewCatalog(catalog, self->scans_ ? self->scans_() : ScanList());
        }
        emit self->catalogLoaded();
    };
    // The first check waits for the event loop, so catalogLoaded is not emitted inside this call,
    // even when the children are already there.
    QTimer::singleShot(0, this, [poll] { (*poll)(); });
}

void SKResultsPage::showFilesTab() {
    if (browser_) browser_->selectTab(false);
}

void SKResultsPage::selectNewestScan() {
    if (browser_) browser_->selectNewestScan();
}

int64_t SKResultsPage::activeScanKeyref() const {
    const CatItem::Ptr item = browser_ ? browser_->activeScanItem() : nullptr;
    // -1 stands for no browser or no active scan.
    return item ? item->keyref() : -1;
}

QVariantMap SKResultsPage::catalogUIState() const {
    return browser_ ? browser_->catalogUIState() : QVariantMap();
}

void SKResultsPage::applyCatalogUIState(const QVariantMap &state) {
    // An empty state, which catalogUIState returns when there is no browser, leaves the current
    // view unchanged.
    if (browser_ && !state.isEmpty()) browser_->applyCatalogUIState(state);
}
