/*
 * Shows the found items in a table above a tree with the path of the selection, and connects the
 * search to the rest of the application. A selection in the table goes to the controller, whose
 * pathCatalogChanged signal then refills the tree. The SKFindSearchUi methods carry out the
 * search's requests on the shared progress panel, the shared Find panel and the application
 * delegate, which may be absent.
 */
#include "gui/results/find/widgets/sk_search_results_view.h"

#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/find/widgets/sk_find_controller.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/results/tree/widgets/sk_table_view.h"
#include "gui/core/base/app_delegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

SKSearchResultsView::SKSearchResultsView(FindSearchController *controller,
                                         CatItemChildrenLoader *loader, CatItemRefresher *refresher,
                                         QWidget *parent)
    : QWidget(parent), controller_(controller) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *split = new QSplitter(Qt::Vertical, this);
    layout->addWidget(split);
    found_ = new SKTableView(split);
    found_->setObjectName("SearchResults");
    found_model_ = new FoundListModel(controller, this);
    found_->setModel(found_model_);
    found_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The order of the result file until the user sorts.
    found_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's current indicator, so the indicator has to
    // be set to no column before this.
    found_->setSortingEnabled(true);
    found_->horizontalHeader()->setSortIndicatorShown(true);
    found_->horizontalHeader()->setStretchLastSection(true);
    found_->verticalHeader()->hide();
    found_->setColumnWidth(0, 28);
    found_->setColumnWidth(1, 220);
    found_->setColumnWidth(3, 220);
    path_ = new QTreeView(split);
    path_->setObjectName("PathOutline");
    path_model_ = new CatItemTreeModel(loader, refresher, this);
    path_->setModel(path_model_);
    path_->setColumnWidth(0, 320);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Gives the tree a top item straight away, before the controller has sent any signal.
    pathChanged();
    // The selection model exists only once setModel has run, so this cannot move above it.
    connect(found_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SKSearchResultsView::selectionChanged);
    connect(found_model_, &QAbstractItemModel::modelReset, this, [this] {
        // Qt::UniqueConnection makes this a no-op while the table keeps the same selection model.
        // Without it, each reset would add another connection and one click would run
        // selectionChanged several times.
        connect(found_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &SKSearchResultsView::selectionChanged, Qt::UniqueConnection);
    });
    connect(controller_, &FindSearchController::pathCatalogChanged, this, &SKSearchResultsView::pathChanged);
    // Goes by the selection, not the clicked index: nothing opens unless exactly one row is
    // selected and it has an item.
    connect(found_, &QAbstractItemView::doubleClicked, this, [this] {
        const QModelIndexList rows = found_->selectionModel()->selectedRows();
        if (rows.size() == 1)
            if (CatItem::Ptr item = found_model_->itemAt(rows[0].row())) emit openResult(item);
    });
}

void SKSearchResultsView::selectionChanged() {
    std::vector<CatItem::Ptr> items;
    QModelIndexList rows = found_->selectionModel()->selectedRows();
    // Qt does not promise selectedRows in screen order, so rows picked as 5, then 2, are sorted to
    // 2, 5. An empty selection is passed on too, as an empty list.
    std::sort(rows.begin(), rows.end(), [](auto a, auto b) { return a.row() < b.row(); });
    for (const QModelIndex &i : rows)
        if (CatItem::Ptr item = found_model_->itemAt(i.row())) items.push_back(item);
    controller_->selectResults(items);
}

void SKSearchResultsView::pathChanged() {
    CatItem::Ptr top = controller_->pathCatalog();
    // With no path to show, an empty temporary item stands in as the top, so the tree model is not
    // handed null and the old path disappears.
    if (!top) {
        top = CatItem::temporaryItem();
        top->set_children({});
    }
    path_model_->setTopLevelItem(top);
    // Opens the whole branch under the first row; an empty tree has no such row to ask for.
    if (path_model_->rowCount() > 0) path_->expandRecursively(path_model_->index(0, 0));
}

// Without an application delegate the backend counts as idle.
bool SKFindSearchUi::isBackendIdle() {
    SKAppDelegate *d = SKAppDelegate::shared();
    return !d || d->isBackendIdle();
}

void SKFindSearchUi::beep() {
    QApplication::beep();
}

void SKFindSearchUi::startProgress(const QString &title, int options) {
    Progress::sharedProgress()->start(title, options);
}

void SKFindSearchUi::endProgress() {
    Progress::sharedProgress()->end();
}

void SKFindSearchUi::animateProgress(const QString &title) {
    Progress::sharedProgress()->animateProgressWithTitle(title);
}

void SKFindSearchUi::setProgress(double percent) {
    Progress::sharedProgress()->setProgress(percent);
}

// Without a delegate the alert runs with no animation and no parent window.
void SKFindSearchUi::showNoMatches() {
    SKAppDelegate *d = SKAppDelegate::shared();
    VXRunHUDAlert(VXLocalizedString("No matches"),
                  VXLocalizedString("No files or folders matching your search criteria were found."),
                  VXLocalizedString("OK"), QString(), QString(), d && d->showAnimations(),
                  d ? d->mainWindow() : nullptr);
}

void SKFindSearchUi::enableFindClearButton(bool on) {
    // sharedFind creates the panel if it does not exist yet, which also restores the stored
    // criteria.
    SKFindController::sharedFind()->enableClearButton(on);
}

// Toggles the panel, opening it for set 0. A panel hidden behind another window still counts as
// visible, so it is closed and not raised. Closing a widget only hides it by default, which keeps
// its rows for the next time.
void performFindPanelAction() {
    SKFindController *f = SKFindController::sharedFind();
    if (f->isVisible())
        f->close();
    else
        f->doFind(0);
}

// Call this once per controller, as a second call would notify the delegate twice for each search.
// The controller is also the context object, so the connections end with it. The delegate is
// looked up at each signal and may be missing.
void connectSearchToAppDelegate(FindSearchController *controller) {
    QObject::connect(controller, &FindSearchController::searchStarted, controller, [] {
        if (SKAppDelegate *d = SKAppDelegate::shared()) d->fileBrowserSearchStarted();
    });
    QObject::connect(controller, &FindSearchController::searchEnded, controller, [](const QVariantMap &) {
        if (SKAppDelegate *d = SKAppDelegate::shared()) d->fileBrowserSearchEnded();
    });
}
