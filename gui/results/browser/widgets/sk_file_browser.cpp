/*
 * Builds the results browser's window part and keeps its views, BrowserModel and the preview in
 * step. Selecting a scan leads through scanSelectionChanged to setViewItem, which gives the file
 * tree a new top item and opens its first levels; selecting files notifies the preview. The model
 * and the loader report changes by signals, and nearly all of them end in updateUI, which reads
 * the present state afresh. The outlines ask this object, as their delegate, about keys, mouse and
 * menus. Methods that number file rows share the order made by visibleRows.
 */
#include "gui/results/browser/widgets/sk_file_browser.h"

#include "ui_FileBrowser.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/backend/backend.h"
#include "gui/results/browser/widgets/previewer_link.h"
#include "gui/results/browser/widgets/sk_preview_button.h"
#include "gui/results/tree/widgets/sk_table_view.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/app_delegate.h"
#include "gui/settings/workspace/scans_table_model.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>

using namespace browser_cells;

namespace {
constexpr const char *kSplitViewKey = "FileBrowserSplitView";
}

SKFileBrowser::SKFileBrowser(Setup setup, QWidget *parent)
    : QWidget(parent), setup_(std::move(setup)), ui_(std::make_unique<Ui::FileBrowser>()) {
    ui_->setupUi(this);
    model_ = new BrowserModel(setup_.backend, this, this);
    model_->setScreenReaderTest([this] { return screenReaderActive(); });
    callbacks_ = std::make_shared<BrowserCallbacks>(model_);
    // The model and outline used here are created further down, so this may run only once the
    // constructor has got past them.
    callbacks_->readinessChanged = [this] {
        scans_model_->refreshRows();
        file_outline_->viewport()->update();
        updateUI();
    };
    BrowserPreview::LinkFactory makeLink = setup_.previewLink;
    if (!makeLink)
        makeLink = [this]() -> std::unique_ptr<BrowserPreviewLink> {
            Previewer::Setup s;
            s.backend = Backend::backend();
            auto link = std::make_unique<PreviewerBrowserLink>(
                s, [this](const CatItem &item) { return model_->isItemReady(item); });
            // preview_ is read when the factory runs, not when it is made. It is assigned from the
            // constructor call below, so that constructor must not call the factory itself.
            connect(&link->previewer(), &Previewer::SKRefreshPreviewNotification, preview_,
                    &BrowserPreview::refreshPreview);
            return link;
        };
    preview_ = new BrowserPreview([this] { return model_->selectedItems(); }, makeLink, this);
    preview_->setScreenReaderTest([this] { return screenReaderActive(); });

    // Scans outline.
    scans_model_ = new ScansOutlineModel(this);
    scans_outline_ = new VXOutlineView(ui_->scansPane);
    scans_outline_->setObjectName("scansOutline");
    scans_outline_->setModel(scans_model_);
    scans_outline_->setRootIsDecorated(false);
    scans_outline_->setHeaderHidden(true);
    // Root rows are 34 high and others 17, so heights have to be asked row by row; the file
    // outline, at 17 throughout, can use one height.
    scans_outline_->setUniformRowHeights(false);
    scans_outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // outlineViewDoubleClick decides what a double click does; the view's own expanding would undo
    // its work.
    scans_outline_->setExpandsOnDoubleClick(false);
    scans_outline_->setOutlineDelegate(this);
    scan_cells_ = new BrowserCellDelegate(Outline::Scans, this);
    scan_cells_->context = [this](const CatItem &item) { return contextFor(item, Outline::Scans); };
    scan_cells_->toolTip = [this](const CatItem &item, const QString &) -> QString {
        // Only root rows stand for a scan, and the tool tip text comes from the function in the
        // setup, if there is one.
        if (!item.is_root() || !setup_.mediumToolTip) return {};
        const ScanPtr scan = model_->scanForCatItem(
            const_cast<CatItem &>(item).shared_from_this());
        return scan ? setup_.mediumToolTip(*scan) : QString();
    };
    scan_cells_->requestRecord = [this](const CatItem::Ptr &item) {
        if (setup_.refresher) setup_.refresher->enqueueItemForRefresh(item);
    };
    scans_outline_->setItemDelegate(scan_cells_);
    ui_->scansLayout->addWidget(scans_outline_);
    // Connected after setModel, which gives the view a new selection model; an earlier connection
    // would listen to the wrong one.
    connect(scans_outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SKFileBrowser::scanSelectionChanged);
    connect(scans_outline_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &i) { outlineViewDoubleClick(scans_outline_, i); });

    // File outline.
    file_model_ = new BrowserFileModel(setup_.loader, setup_.refresher, this);
    file_model_->shownMarkedState = [this](const CatItem::Ptr &i) {
        return model_->shownMarkedState(i);
    };
    // Asked by the model's flags(), so it governs both how a box looks and whether setData accepts
    // a click.
    file_model_->checkEnabled = [this](const CatItem::Ptr &i) {
        return model_->isUIEnabled() && model_->isItemReady(*i);
    };
    file_model_->toggle = [this](const CatItem::Ptr &i) { model_->toggleChecked(i); };
    file_outline_ = new VXOutlineView(ui_->listTab);
    file_outline_->setObjectName("fileOutline");
    file_outline_->setModel(file_model_);
    file_outline_->setUniformRowHeights(true);
    file_outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_outline_->setExpandsOnDoubleClick(false);
    file_outline_->setOutlineDelegate(this);
    file_cells_ = new BrowserCellDelegate(Outline::Files, this);
    file_cells_->context = [this](const CatItem &item) { return contextFor(item, Outline::Files); };
    file_cells_->columnIdent = [this](int column) { return file_model_->columnIdent(column); };
    file_cells_->toolTip = [](const CatItem &item, const QString &ident) {
        return toolTipForCatItem(item, ident);
    };
    // Copies the function, so the scans delegate has to have its own set before this.
    file_cells_->requestRecord = scan_cells_->requestRecord;
    file_outline_->setItemDelegate(file_cells_);
    // The checkbox column shows first; the tree stays in the name column.
    file_outline_->header()->moveSection(file_model_->recoverColumn(), 0);
    file_outline_->header()->resizeSection(file_model_->recoverColumn(), 64);
    file_outline_->header()->resizeSection(CatItemTreeModel::NameColumn, 300);
    // From here on a click on a header sorts the model; the call after it sets the first order, by
    // name.
    file_outline_->setSortingEnabled(true);
    file_outline_->sortByColumn(CatItemTreeModel::NameColumn, Qt::AscendingOrder);
    ui_->listLayout->addWidget(file_outline_);
    connect(file_outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SKFileBrowser::fileSelectionChanged);
    connect(file_outline_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &i) { outlineViewDoubleClick(file_outline_, i); });
    // A column added before the checkbox column raises its logical number, so the number is asked
    // again and the column put back in front if it has moved.
    connect(file_model_, &QAbstractItemModel::columnsInserted, this, [this] {
        const int rc = file_model_->recoverColumn();
        QHeaderView *h = file_outline_->header();
        if (h->visualIndex(rc) != 0) h->moveSection(h->visualIndex(rc), 0);
    });
    if (setup_.loader) {
        connect(setup_.loader, &CatItemChildrenLoader::willLoadChildrenForItem, this,
                [this](const CatItem::Ptr &) {
                    // Shows the browser as loading until the matching didLoadChildrenForItem
                    // arrives.
                    model_->setUIState(BrowserModel::kLoadingChildren);
                    updateUI();
                });
        connect(setup_.loader, &CatItemChildrenLoader::didLoadChildrenForItem, this,
                [this](const CatItem::Ptr &item, bool) {
                    // Goes back to idle only from the loading state, so that another state set in
                    // the meantime is not overwritten.
                    if (model_->uiState() == BrowserModel::kLoadingChildren)
                        model_->setUIState(BrowserModel::kIdle);
                    // Two loads can continue the opening: that of the first row's children, which
                    // openTwoLevels was waiting for, and that of the shown scan item itself.
                    if (two_level_pending_ && item == two_level_pending_) {
                        // Cleared before the call, which may set it again.
                        two_level_pending_.reset();
                        openTwoLevels();
                    } else if (item == view_item_) {
                        openTwoLevels();
                    }
                    updateUI();
                });
    }

    // Search tab: the found list (its searching lives elsewhere).
    found_list_ = new SKTableView(ui_->searchTab);
    found_list_->setObjectName("foundList");
    ui_->searchLayout->addWidget(found_list_);

    // Bottom bar.
    preview_button_ = new SKPreviewButton(VXLocalizedString("Preview"), this);
    preview_button_->setObjectName("previewButton");
    // The search field sits before the preview button.
    search_field_ = new QLineEdit(this);
    search_field_->setObjectName("searchField");
    search_field_->setPlaceholderText(VXLocalizedString("Search"));
    search_field_->setAccessibleName(VXLocalizedString("Search"));
    search_field_->setClearButtonEnabled(true);
    search_field_->setMaximumWidth(220);
    ui_->buttonHolder->addWidget(search_field_);
    ui_->buttonHolder->addWidget(preview_button_);
    connect(preview_button_, &QPushButton::clicked, this, [this] { preview_->preview_action(); });

    // The split view shows the scans in expert mode only.
    ui_->scansPane->setVisible(setup_.expert);
    if (setup_.expert) {
        const QVariantList saved = settings().objectForKey(kSplitViewKey).toList();
        QList<int> sizes;
        for (const QVariant &v : saved) sizes << v.toInt();
        // Saved sizes count only when there are two and both are above zero. A pane dragged shut
        // saves something like 0 and 760, which brings back 220 and 540 at the next start.
        if (sizes.size() == 2 && sizes[0] > 0 && sizes[1] > 0)
            ui_->splitView->setSizes(sizes);
        else
            ui_->splitView->setSizes({220, 540});
    }
    connect(ui_->splitView, &QSplitter::splitterMoved, this, [this] {
        QVariantList sizes;
        for (int s : ui_->splitView->sizes()) sizes << s;
        // Stored on each move of the splitter, so nothing has to be written on closing.
        settings().setObject(sizes, kSplitViewKey);
    });

    // Marked-file counts are drawn in the scan rows and the totals in the summary, so both are
    // renewed.
    connect(model_, &BrowserModel::totalsChanged, this, [this] {
        scans_model_->refreshRows();
        updateUI();
    });
    connect(model_, &BrowserModel::uiStateChanged, this, [this] { updateUI(); });
    connect(model_, &BrowserModel::catalogReloadNeeded, this, &SKFileBrowser::refreshCatalog);
    if (setup_.refresher)
        connect(setup_.refresher, &CatItemRefresher::didRefreshItems, this,
                [this](const std::vector<CatItem::Ptr> &items) {
                    updateUI();
                    // A source media update can be left open until the scan's record is there; the
                    // refresh of the active scan item completes it.
                    if (!model_->needSourceMediaUpdate()) return;
                    const CatItem::Ptr active = activeScanItem();
                    for (const auto &item : items)
                        if (item->is_root() && item == active) {
                            // Cleared first, so that a refresh set off by the update does not
                            // start it again.
                            model_->setNeedSourceMediaUpdate(false);
                            updateSourceMediaAndTaskFromSelection();
                            break;
                        }
                });
    updateUI();
}

SKFileBrowser::~SKFileBrowser() {
    // Views go before the model they call into.
    file_outline_->setOutlineDelegate(nullptr);
    scans_outline_->setOutlineDelegate(nullptr);
}

// The setup's own settings take precedence over the standard ones.
SKUserDefaults &SKFileBrowser::settings() const {
    return setup_.settings ? *setup_.settings : *SKUserDefaults::standardUserDefaults();
}

QWidget *SKFileBrowser::scansPane() const { return ui_->scansPane; }

bool SKFileBrowser::screenReaderActive() const {
    // A function in the setup takes precedence over Qt's own answer.
    return setup_.screenReader ? setup_.screenReader() : QAccessible::isActive();
}

// Starts from the plain context and then replaces readiness and checkbox state with the model's
// answers, which can differ from the record, as for a held toggle.
CellContext SKFileBrowser::contextFor(const CatItem &item, Outline o) const {
    CellContext ctx = browser_cells::contextFor(item, model_->readiness(), o, model_->isUIEnabled());
    ctx.itemReady = model_->isItemReady(item);
    // The const_cast is there because the model takes shared pointers to non-const items. The item
    // has to be owned by a shared pointer already, or shared_from_this throws.
    auto self = const_cast<CatItem &>(item).shared_from_this();
    ctx.markedState = model_->shownMarkedState(self);
    // prepareCell reads the scan facts for root rows only, so other rows are spared the lookup.
    if (item.is_root()) {
        if (const ScanPtr scan = model_->scanForCatItem(self)) {
            ScanFacts f;
            f.displayName = scan->displayName();
            f.mediaName = QString::fromUtf8(scan->mediaName());
            f.stateText = ScansTableModel::stateForScan(*scan);
            f.typeIcon = scan_type_icon(scan->type());
            // Without stored totals the count stays 0.
            if (auto ti = model_->treeInfoForScan(scan->keyref())) f.markedFiles = ti->files;
            ctx.scan = f;
        }
    }
    return ctx;
}

// The model gets its scans and items before the outline does, because the selection made at the
// end asks the model for the active scan. A null catalog leads to an empty list and clears the
// file tree.
void SKFileBrowser::loadNewCatalog(const CatItem::Ptr &catalog, const ScanList &scans) {
    catalog_ = catalog;
    model_->setScans(scans);
    const auto items = catalog ? browser::catalogScanItems(catalog->loaded_child_list(), scans,
                                                           model_->readiness())
                               : std::vector<CatItem::Ptr>{};
    model_->setScanItems(items);
    scans_model_->setScanItems(items);
    selectNewestScan();
}

QVariantMap SKFileBrowser::catalogUIState() const {
    return browser::catalogUIState(*this, activeScanItem());
}

void SKFileBrowser::applyCatalogUIState(const QVariantMap &state) {
    browser::applyCatalogUIState(*this, state);
}

void SKFileBrowser::refreshCatalog() {
    // Taken before the reload, which replaces the rows and selects the newest scan; the selection
    // and the other state are put back afterwards.
    const QVariantMap state = catalogUIState();
    loadNewCatalog(catalog_, model_->scans());
    applyCatalogUIState(state);
}

// Falls back to the first row when no item has the newest scan's slot.
void SKFileBrowser::selectNewestScan() {
    const ScanPtr newest = browser::newestScan(model_->scans());
    int row = -1;
    const auto &items = scans_model_->scanItems();
    for (size_t i = 0; i < items.size(); i++)
        if (newest && items[i]->scan_slot() == newest->slot()) row = int(i);
    if (row < 0 && !items.empty()) row = 0;
    // With no rows there is nothing to select, so the file tree is emptied directly.
    if (row >= 0) selectScanRows({row});
    else setViewItem(nullptr);
}

QString SKFileBrowser::titleText() const { return ui_->titleLabel->text(); }

// Can run twice for one change, once from the selection signal and once from selectScanRows. With
// the same item the tree is kept, and only the file selection is cleared and the opening tried
// again.
void SKFileBrowser::setViewItem(const CatItem::Ptr &scanItem) {
    file_outline_->clearSelection();
    if (scanItem != view_item_) {
        view_item_ = scanItem;
        // A wait for the former scan's rows must not open anything in the new tree.
        two_level_pending_.reset();
        if (scanItem && !scanItem->loaded_children() && scanItem->n_children() > 0 &&
            setup_.loader)
            setup_.loader->loadChildrenForItem(scanItem);
        file_model_->setTopLevelItem(scanItem);
        // The new tree takes over the order the header shows. For the checkbox column the model
        // ignores the call.
        file_model_->sort(file_outline_->header()->sortIndicatorSection(),
                          file_outline_->header()->sortIndicatorOrder());
    }
    openTwoLevels();
    updateUI();
}

// Opens the first row if it is the only one, and below it the next if that is alone too. Two or
// more rows at the top leave the tree closed. Runs again as children arrive, so each call goes as
// far as the loaded rows allow.
void SKFileBrowser::openTwoLevels() {
    if (!view_item_ || file_model_->rowCount() != 1) return;
    const QModelIndex first = file_model_->index(0, 0);
    file_outline_->expand(first);
    CatItem *fs = file_model_->itemForIndex(first);
    if (fs && !fs->loaded_children() && fs->n_children() > 0) {
        // The first row's children are not there yet: the item is remembered, and
        // didLoadChildrenForItem calls this method again for it.
        two_level_pending_ = fs->shared_from_this();
        // A hidden view lays out (and fetches) only when shown.
        if (file_model_->canFetchMore(first)) file_model_->fetchMore(first);
        return;
    }
    // With several rows on the second level the choice is left to the user.
    if (file_model_->rowCount(first) == 1) {
        const QModelIndex second = file_model_->index(0, 0, first);
        file_outline_->expand(second);
        if (file_model_->canFetchMore(second)) file_model_->fetchMore(second);
    }
}

// Takes no arguments and works everything out from the selection and the model, so it can be
// called after any change and in any order, but only once both outlines exist.
void SKFileBrowser::updateUI() {
    const CatItem::Ptr active = activeScanItem();
    const ScanPtr scan = model_->scanForCatItem(active);
    const QString medium = scan && setup_.mediumName ? setup_.mediumName(*scan) : QString();
    const browser::Title t = browser::title(setup_.expert, medium, scan, model_->readiness());
    ui_->titleLabel->setText(t.text);
    title_image_ = t.image;
    // Each title image other than "internalDrive" shows as a removable drive; an empty name clears
    // the picture.
    const QString themeName = t.image == "internalDrive" ? "drive-harddisk"
                              : t.image.isEmpty()        ? QString()
                                                         : "drive-removable-media";
    QIcon icon = themeName.isEmpty() ? QIcon() : QIcon::fromTheme(themeName);
    // Some themes carry the drive icons in their symbolic form only.
    if (icon.isNull() && !themeName.isEmpty())
        icon = QIcon::fromTheme(themeName + "-symbolic");
    ui_->titleImage->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(24, 24));
    ui_->summaryLabel->setText(model_->summaryText());
    ui_->summaryLabel->setToolTip(model_->summaryToolTip());
    // The button is handed in later by setRecoverButton and may still be missing.
    if (recover_button_)
        recover_button_->setEnabled(
            model_->recoverButtonEnabled(active && model_->isItemReady(*active)));
    // Two scans selected: nothing to show, nothing to search.
    ui_->searchTab->setEnabled(active != nullptr);
    // Readiness and the enabled state change how rows look without a signal from the models, so
    // both views are redrawn.
    file_outline_->viewport()->update();
    scans_outline_->viewport()->update();
}

// Sets the medium and scan type of the whole application, which is why a browser that is not on
// screen stays out of it.
void SKFileBrowser::updateSourceMediaAndTaskFromSelection() {
    if (!window() || !isVisible()) return;
    std::shared_ptr<Media> media;
    int type = 999;
    // Without an active scan the application gets a null medium and the type 999.
    if (activeScanItem()) model_->getSourceMedia(&media, &type);
    if (SKAppDelegate *d = SKAppDelegate::shared()) {
        d->set_src_media(media);
        d->setScanType(type);
    }
}

void SKFileBrowser::setRecoverButton(QAbstractButton *button) {
    // The first button stays; later calls and null do nothing, so the click is connected only
    // once.
    if (recover_button_ || !button) return;
    recover_button_ = button;
    ui_->buttonHolder->addWidget(button);
    connect(button, &QAbstractButton::clicked, this, [this] { model_->recoverFilesAction(); });
    updateUI();
}

void SKFileBrowser::setSearchResultsView(QWidget *view,
                                         std::function<std::vector<CatItem::Ptr>()> selected) {
    if (!view) return;
    // Hidden, not deleted, so found_list_ stays a valid pointer.
    found_list_->hide();
    ui_->searchLayout->addWidget(view);
    found_selection_ = std::move(selected);
}

void SKFileBrowser::setBackButton(QAbstractButton *button) {
    if (back_button_ || !button) return;
    back_button_ = button;
    // Position 0 puts the button in front of the search field and the preview button.
    ui_->buttonHolder->insertWidget(0, button);
}

void SKFileBrowser::scanSelectionChanged() {
    setViewItem(activeScanItem());
}

void SKFileBrowser::fileSelectionChanged() {
    const auto sel = selectedFileItems();
    // The item goes along only when exactly one is selected; for none or several the count goes
    // with a null item.
    BrowserPreview::notify_selection_changed(int32_t(sel.size()),
                                             sel.size() == 1 ? sel.front() : nullptr);
    updateUI();
}

void SKFileBrowser::outlineViewDoubleClick(VXOutlineView *outline, const QModelIndex &index) {
    // A Ctrl click can leave the row under the pointer unselected; a double click that ends that
    // way does nothing.
    if (!index.isValid() || !outline->selectionModel()->isRowSelected(index.row(), index.parent()))
        return;
    // Two quick clicks on a checkbox are two toggles and must not open the file as well.
    if (outline == file_outline_ && file_model_->columnIdent(index.column()) == "Recover") return;
    // Both models store a CatItem pointer as void *, so it has to be cast back to exactly that
    // type. The shared pointer taken next keeps the item alive while it is being opened.
    CatItem *raw = static_cast<CatItem *>(index.data(CatItemTreeModel::ItemRole).value<void *>());
    if (!raw) return;
    const CatItem::Ptr item = raw->shared_from_this();
    // The tree view keeps the expanded state with column 0, whichever column was clicked.
    const QModelIndex name = index.siblingAtColumn(0);
    if (item->is_dir()) {
        if (outline == scans_outline_) return;
        outline->setExpanded(name, !outline->isExpanded(name));
        return;
    }
    // Opening a file this way is left out in the recovery environment. Items of the scans outline
    // are not opened either.
    if (outline == file_outline_ && !sk_recovery_environment())
        model_->recoverAndOpenItem(item, QString());
}

// Passes on both the selected items and the full list, because without expert mode the scans
// outline is hidden and its selection cannot be counted on.
CatItem::Ptr SKFileBrowser::activeScanItem() const {
    std::vector<CatItem::Ptr> selected;
    for (const QModelIndex &i : scans_outline_->selectionModel()->selectedRows())
        if (auto item = scans_model_->itemAt(i.row())) selected.push_back(item);
    return browser::activeScanItem(setup_.expert, selected, scans_model_->scanItems());
}

bool SKFileBrowser::onListTab() const { return ui_->tabs->currentWidget() == ui_->listTab; }

// Lists rows from top to bottom as the outline shows them, each parent followed by its open
// children; rows inside a closed folder are left out. With A open and holding A1, followed by B,
// the order is A, A1, B. File row numbers elsewhere in this class are positions in this list.
void SKFileBrowser::visibleRows(std::vector<QModelIndex> *out, const QModelIndex &parent) const {
    const int n = file_model_->rowCount(parent);
    for (int r = 0; r < n; r++) {
        const QModelIndex i = file_model_->index(r, 0, parent);
        out->push_back(i);
        if (file_outline_->isExpanded(i)) visibleRows(out, i);
    }
}

std::vector<CatItem::Ptr> SKFileBrowser::fileRowItems() const {
    std::vector<QModelIndex> rows;
    visibleRows(&rows, {});
    std::vector<CatItem::Ptr> out;
    for (const QModelIndex &i : rows)
        if (CatItem *item = file_model_->itemForIndex(i)) out.push_back(item->shared_from_this());
    return out;
}

// Comes in the order of the rows, not of the clicks, and leaves out selected rows hidden inside a
// closed folder.
std::vector<CatItem::Ptr> SKFileBrowser::selectedFileItems() const {
    std::vector<QModelIndex> rows;
    visibleRows(&rows, {});
    std::vector<CatItem::Ptr> out;
    for (const QModelIndex &i : rows)
        if (file_outline_->selectionModel()->isRowSelected(i.row(), i.parent()))
            out.push_back(file_model_->itemForIndex(i)->shared_from_this());
    return out;
}

bool SKFileBrowser::isExpanded(const CatItem::Ptr &item) const {
    // An item that is null or not in the tree gives an invalid index and counts as closed.
    const QModelIndex i = item ? file_model_->indexForItem(item.get()) : QModelIndex();
    return i.isValid() && file_outline_->isExpanded(i);
}

void SKFileBrowser::reloadVisibleTable() {
    // Scan items decide readiness and the Recover button even while no row
    // shows them: their records are fetched now, not when drawn.
    if (setup_.refresher)
        for (const auto &item : scans_model_->scanItems())
            if (item->needs_refresh() || item->needs_parent_refresh())
                setup_.refresher->enqueueItemForRefresh(item);
    file_outline_->viewport()->update();
    scans_model_->refreshRows();
}

void SKFileBrowser::selectTab(bool listTab) {
    ui_->tabs->setCurrentWidget(listTab ? ui_->listTab : ui_->searchTab);
}

std::vector<CatItem::Ptr> SKFileBrowser::scanRowItems() const { return scans_model_->scanItems(); }

void SKFileBrowser::selectScanRows(const QList<int> &rows) {
    QItemSelection sel;
    for (int r : rows) {
        const QModelIndex i = scans_model_->index(r);
        // Row numbers may come from an older list; those past the end are skipped.
        if (i.isValid()) sel.select(i, i);
    }
    // Replaces the former selection, so an empty list of rows clears it.
    scans_outline_->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    // Without expert mode the outline is hidden and its selection moot.
    setViewItem(activeScanItem());
}

// Parents come before their children, so that expanding the items again in this order finds each
// parent open first.
std::vector<CatItem::Ptr> SKFileBrowser::expandedFileItems() const {
    std::vector<CatItem::Ptr> out;
    for (const auto &item : fileRowItems())
        if (isExpanded(item)) out.push_back(item);
    return out;
}

void SKFileBrowser::expandFileItem(const CatItem::Ptr &item) {
    const QModelIndex i = item ? file_model_->indexForItem(item.get()) : QModelIndex();
    if (i.isValid()) file_outline_->expand(i);
}

int SKFileBrowser::selectedFileRow() const {
    std::vector<QModelIndex> rows;
    visibleRows(&rows, {});
    // The topmost selected row counts; -1 means that no visible row is selected.
    for (size_t r = 0; r < rows.size(); r++)
        if (file_outline_->selectionModel()->isRowSelected(rows[r].row(), rows[r].parent()))
            return int(r);
    return -1;
}

void SKFileBrowser::scrollFileRowToVisible(int row) {
    std::vector<QModelIndex> rows;
    visibleRows(&rows, {});
    // A number remembered from before a reload may lie past the end and is then ignored.
    if (row >= 0 && size_t(row) < rows.size()) file_outline_->scrollTo(rows[size_t(row)]);
}

std::optional<bool> SKFileBrowser::shouldAcceptKeyDown(VXOutlineView *, QKeyEvent *) {
    // Refuses keys while the interface is disabled, as shouldAcceptMouseDown does with clicks.
    return model_->isUIEnabled();
}

std::optional<bool> SKFileBrowser::keyPressed(QKeyEvent *event, VXOutlineView *view) {
    // The preview handles the key in either outline and is told whether it came from the file
    // outline.
    return preview_->keyPressed(event->text(), view == file_outline_);
}

std::optional<bool> SKFileBrowser::shouldAcceptMouseDown(VXOutlineView *view, QMouseEvent *event) {
    if (!model_->isUIEnabled()) return false;
    // Alt on the disclosure arrow does not expand (a screen reader keeps it).
    if (view == file_outline_ && (event->modifiers() & Qt::AltModifier) && !screenReaderActive()) {
        const QPoint at = event->position().toPoint();
        // The arrow belongs to the name column, which does not stand first on screen, so the row's
        // index is moved to column 0 whichever cell was hit.
        const QModelIndex i = view->indexAt(at).siblingAtColumn(0);
        if (i.isValid()) {
            const QRect r = view->visualRect(i);
            // The arrow sits in the one indentation step left of the item. With an indentation of
            // 20 and an item starting at x 120, clicks from 100 to 119 are refused and 120 goes
            // through.
            if (at.x() < r.left() && at.x() >= r.left() - view->indentation()) return false;
        }
    }
    return true;
}

std::optional<QMenu *> SKFileBrowser::menuForEvent(QContextMenuEvent *event, VXOutlineView *view) {
    // No answer is given here, unlike the null menu below, which says that an empty area has none.
    if (!menu_provider_ || view != file_outline_) return std::nullopt;
    // The menu is about what was clicked: an empty area clears the
    // selection and has none; a row outside the selection becomes it.
    if (event && event->reason() == QContextMenuEvent::Mouse) {
        // Only a mouse click has a meaningful position; a menu opened from the keyboard is about
        // the present selection.
        const QModelIndex at = view->indexAt(event->pos());
        if (!at.isValid()) {
            view->clearSelection();
            return nullptr;
        }
        QItemSelectionModel *sel = view->selectionModel();
        if (sel && !sel->isRowSelected(at.row(), at.parent())) {
            // Moves the current row along with the selection, so that the arrow keys go on from
            // the clicked row. A row already selected is left alone, which keeps a selection of
            // several for the menu.
            sel->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    return menu_provider_(this, false);
}
