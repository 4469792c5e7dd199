/*
 * Marking runs as a cycle. setItems leaves the enabled states and sends the paths,
 * node_select_complete schedules a refresh, and update_scan_items marks the rows stale and refills
 * the queue of scans. loadTreeInfoForNextScan and tree_info_complete then work that queue off one
 * request at a time, until the state is kIdle again. The totals gathered this way, keyed by scan
 * keyref, decide the summary, the Recover button and whether a recovery takes the marks or the
 * selected rows.
 */
#include "gui/results/browser/browser_model.h"

#include "gui/results/browser/browser_catalog.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/base/app_delegate.h"

#include <QTimer>

// Both pointers are borrowed: the model never deletes them and uses them without a null test, so
// they must be valid for as long as it is in use.
BrowserModel::BrowserModel(BrowserBackend *backend, BrowserViewState *view, QObject *parent)
    : QObject(parent), backend_(backend), view_(view) {}

// The signal goes out on every call, even when the state stays the same, as it does when totals
// are fetched for several scans in a row.
void BrowserModel::setUIState(int32_t state) {
    ui_state_ = state;
    emit uiStateChanged(state);
}

bool BrowserModel::set_scans_readiness(const QByteArray &data) { return readiness_.apply(data); }

ScanPtr BrowserModel::scanForCatItem(const CatItem::Ptr &item) const {
    return browser::scanForCatItem(scans_, item);
}

browser::ScansChange BrowserModel::workspaceScansDidChange(bool workspaceHasScans,
                                                          const ScanList &added,
                                                          const ScanList &updated,
                                                          const ScanList &removed) {
    // The counts are passed as added, removed, updated, which is not the order of this method's
    // own parameters.
    const auto change =
        browser::scansChange(workspaceHasScans, view_->activeScanItem() != nullptr,
                             int(added.size()), int(removed.size()), int(updated.size()));
    if (change == browser::ScansChange::GoBackToWelcome) {
        if (SKAppDelegate *d = SKAppDelegate::shared()) d->goBackToWelcome(this);
    } else if (change == browser::ScansChange::Reload) {
        emit catalogReloadNeeded();
    }
    return change;
}

std::vector<CatItem::Ptr> BrowserModel::selectedItems() const {
    return view_->onListTab() ? view_->selectedFileItems() : view_->selectedFoundItems();
}

void BrowserModel::setItems(const std::vector<CatItem::Ptr> &items, bool marked) {
    // Only kIdle and kRefreshing pass, so a second request made while marks or totals are still
    // pending is dropped here, not queued.
    if (!isUIEnabled()) {
        VXLog("Ignoring setItems:marked: due to inactive UI");
        return;
    }
    QByteArray paths;
    for (const auto &item : items)
        if (item) item->add_keyref_path(&paths);
    // The state changes before the request goes out, so the gate above is already closed when the
    // backend is called.
    setUIState(kMarking);
    backend_->nodeSelectList(paths, marked);
}

void BrowserModel::toggleChecked(const CatItem::Ptr &item) {
    if (!item) return;
    // Only state 0 leads to marking. Any other value, not just 1, unmarks the item.
    const bool mark = item->marked_state() == 0;
    // The held item and value are what shownMarkedState reports until node_select_complete's
    // delayed refresh lets go of them.
    if (screen_reader_ && screen_reader_()) {
        fake_item_ = item;
        fake_value_ = mark ? 1 : 0;
    }
    setItems({item}, mark);
}

int BrowserModel::shownMarkedState(const CatItem::Ptr &item) const {
    // The null test comes first because a null item would compare equal to an empty fake_item_.
    if (item && item == fake_item_) return fake_value_;
    return item ? item->marked_state() : 0;
}

std::vector<CatItem::Ptr> BrowserModel::markedItems() const {
    std::vector<CatItem::Ptr> out;
    if (!view_->onListTab()) return out;
    for (const auto &item : view_->fileRowItems())
        if (item && item->marked_state() == 1) out.push_back(item);
    return out;
}

void BrowserModel::markAll() {
    CatItem::Ptr shown = view_->activeScanItem();
    if (!shown) return;
    setItems(shown->loaded_child_list(), true);
}

// The work runs from the event loop after this returns, 200 ms later while a toggle is held and
// otherwise on the next pass. With the model as the timer's context, nothing runs once the model
// is destroyed.
void BrowserModel::node_select_complete(int32_t) {
    // A refused or failed request still refreshes: the display shows what
    // the backend holds.
    QTimer::singleShot(fake_item_ ? 200 : 0, this, [this] {
        // The held toggle is dropped before the reload, so the redrawn checkbox takes its state
        // from the record again.
        fake_item_.reset();
        std::vector<CatItem::Ptr> items;
        if (auto active = view_->activeScanItem()) items.push_back(active);
        update_scan_items(items);
    });
}

void BrowserModel::update_scan_items(const std::vector<CatItem::Ptr> &items) {
    for (const auto &item : items) setItemAndLoadedChildrenNeedsRefresh(item);
    // Found items are kept in their own list, so they are made stale on every call, whichever scan
    // items were passed.
    for (const auto &item : found_) setItemAndLoadedChildrenNeedsRefresh(item);
    // The queue is replaced, not extended, so a scan left over from an earlier refresh is not
    // asked for twice.
    queue_.clear();
    for (const auto &item : items)
        if (ScanPtr s = scanForCatItem(item)) queue_.push_back(s);
    view_->reloadVisibleTable();
    // This runs even when no scan was queued, since loadTreeInfoForNextScan is also what ends the
    // marking state.
    QTimer::singleShot(0, this, [this] { loadTreeInfoForNextScan(); });
}

void BrowserModel::setItemAndLoadedChildrenNeedsRefresh(const CatItem::Ptr &item) {
    // Iterative, depth first: a folder of millions of loaded rows is one pass.
    std::vector<CatItem::Ptr> stack{item};
    while (!stack.empty()) {
        CatItem::Ptr it = stack.back();
        stack.pop_back();
        if (!it) continue;
        it->set_needs_refresh(true);
        view_->itemNeedsRefresh(it);
        // A folder whose children are not loaded ends the descent, as there are no rows below it
        // to make stale.
        if (!it->loaded_children()) continue;
        const auto &kids = it->loaded_child_list();
        // Children are pushed in reverse because the stack hands back the last one first: A, B, C
        // go in as C, B, A and are visited as A, B, C.
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
    }
}

// At most one request is out at a time. The front scan stays queued until its answer, because
// tree_info_complete reads the keyref from there.
void BrowserModel::loadTreeInfoForNextScan() {
    if (fetching_) return;
    if (!queue_.empty()) {
        fetching_ = true;
        setUIState(kFetchingTotals);
        backend_->treeInfo(queue_.front()->keyref(), 1);
        return;
    }
    // The state becomes idle before the signal, so a slot connected to totalsChanged already finds
    // the interface enabled.
    setUIState(kIdle);
    emit totalsChanged();
}

void BrowserModel::tree_info_complete(const QByteArray &data, int32_t status) {
    // This must be cleared before loadTreeInfoForNextScan is called below, which would otherwise
    // return at once and stall the queue.
    fetching_ = false;
    int64_t keyref = 0;
    if (!queue_.empty()) {
        keyref = queue_.front()->keyref();
        queue_.pop_front();
    }
    // A short or failed answer keeps that scan's earlier totals.
    if (auto ti = treeInfoRecord(data); ti && status == 0) tree_infos_[keyref] = *ti;
    loadTreeInfoForNextScan();
}

// False means that no totals are stored for the active scan, which is different from stored totals
// of zero. A null out just asks whether they exist.
bool BrowserModel::getSelectedScanTreeInfo(TreeInfo *out) const {
    ScanPtr s = scanForCatItem(view_->activeScanItem());
    if (!s) return false;
    auto it = tree_infos_.find(s->keyref());
    if (it == tree_infos_.end()) return false;
    if (out) *out = it->second;
    return true;
}

bool BrowserModel::selectedScanHasMarkedItems() const {
    TreeInfo ti{};
    return getSelectedScanTreeInfo(&ti) && (ti.files > 0 || ti.folders > 0);
}

namespace {
// The counts come from the peer: a sum that does not fit saturates.
int64_t add_saturated(int64_t a, int64_t b) {
    // Only operands of the same sign can overflow, so the sign of b tells the direction: INT64_MAX
    // plus 1 gives INT64_MAX, INT64_MIN plus -1 gives INT64_MIN.
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
}  // namespace

// Sums every stored record, whichever scan is shown.
int64_t BrowserModel::numberOfMarkedFiles() const {
    int64_t n = 0;
    for (const auto &[k, ti] : tree_infos_) n = add_saturated(n, ti.files);
    return n;
}

// Files and folders count alike: records of 2 files with 1 folder and of 3 files with no folder
// give 6.
int64_t BrowserModel::numberOfMarkedItems() const {
    int64_t n = 0;
    for (const auto &[k, ti] : tree_infos_)
        n = add_saturated(add_saturated(n, ti.files), ti.folders);
    return n;
}

// Keeps display order and goes by files alone, so a scan whose totals show only marked folders is
// left out.
std::vector<CatItem::Ptr> BrowserModel::scanItemsForMarkedItems() const {
    std::vector<CatItem::Ptr> out;
    if (numberOfMarkedFiles() < 1) return out;
    for (const auto &item : scan_items_) {
        ScanPtr s = scanForCatItem(item);
        if (!s) continue;
        auto it = tree_infos_.find(s->keyref());
        if (it != tree_infos_.end() && it->second.files > 0) out.push_back(item);
    }
    return out;
}

QString BrowserModel::summaryText() const {
    TreeInfo ti{};
    // Totals not yet stored read the same as totals without files and folders.
    if (!getSelectedScanTreeInfo(&ti) || (ti.files < 1 && ti.folders < 1))
        return VXLocalizedString("No selection");
    return VXLocalizedString("%@ selected")
        .replace("%@", SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(ti.bytes, 0))));
}

QString BrowserModel::summaryToolTip() const {
    TreeInfo ti{};
    if (!getSelectedScanTreeInfo(&ti) || (ti.files < 1 && ti.folders < 1)) return QString();
    QString t = VXLocalizedString("%@ file(s), %@ folder(s), %@ bytes");
    // The placeholders are filled one at a time from the left, since replacing by text would put
    // the first number in all of them. With 3 files, 1 folder and 2048 bytes, each pass finds the
    // next "%@" because the previous one is gone.
    for (int64_t v : {ti.files, ti.folders, ti.bytes}) {
        const int at = int(t.indexOf("%@"));
        // A translation with fewer placeholders simply ends the loop.
        if (at < 0) break;
        t.replace(at, 2, VXString::localizedStringWithLongLong(v));
    }
    return t;
}

bool BrowserModel::isItemChildOf(const CatItem::Ptr &item, const CatItem::Ptr &candidate) const {
    if (!item || !candidate) return false;
    // Walking up from the item visits each ancestor once; every step between
    // it and the candidate must be an expanded folder with loaded children.
    for (CatItem::Ptr p = item->parent(); p; p = p->parent()) {
        // This test comes before the comparison, so the candidate itself must be expanded too. The
        // walk starts at the parent, so an item is never its own child.
        if (p->n_children() < 1 || !p->loaded_children() || !view_->isExpanded(p)) return false;
        if (p == candidate) return true;
    }
    return false;
}

// Marks win over the selection, and keyrefs is then left untouched. The list must be non-null and
// empty on entry, because its emptiness decides between kNothing and kList.
int BrowserModel::preflightRecovery(QList<int64_t> *keyrefs) const {
    if (selectedScanHasMarkedItems()) return kMarked;
    if (view_->onListTab()) {
        CatItem::Ptr last;
        for (const auto &item : view_->selectedFileItems()) {
            // Relies on row order, where a folder comes before its children. With folder A
            // expanded and A, A/1, A/2 and B selected, last stays at A for both children, and only
            // A and B are taken.
            if (!item || (last && isItemChildOf(item, last))) continue;
            last = item;
            if (!item->name().isEmpty()) keyrefs->append(item->keyref());
        }
    } else {
        for (const auto &item : view_->selectedFoundItems())
            if (item && !item->name().isEmpty()) keyrefs->append(item->keyref());
    }
    return keyrefs->isEmpty() ? kNothing : kList;
}

// Falls back to the active scan when no scan has marked files, and is empty when there is no
// active scan either.
ScanList BrowserModel::recoveryScans() const {
    ScanList out;
    const auto marked = scanItemsForMarkedItems();
    if (!marked.empty()) {
        for (const auto &item : marked)
            if (ScanPtr s = scanForCatItem(item)) out.append(s);
        return out;
    }
    if (ScanPtr s = scanForCatItem(view_->activeScanItem())) out.append(s);
    return out;
}

bool BrowserModel::recoverButtonEnabled(bool activeItemReady) const {
    return isUIEnabled() && view_->activeScanItem() && activeItemReady &&
           selectedScanHasMarkedItems();
}

bool BrowserModel::isItemReady(const CatItem &item) const {
    return !item.needs_refresh() && !item.needs_parent_refresh() &&
           readiness_.isReady(item.scan_slot());
}

// With neither an active scan nor marks the outputs are not written, so the caller must set them
// beforehand, as recoverFilesAction does.
void BrowserModel::getSourceMedia(std::shared_ptr<Media> *media, int *scanType) {
    if (!media || !scanType) return;
    CatItem::Ptr active = view_->activeScanItem();
    CatItem::Ptr scanItem;
    if (active) {
        scanItem = active->rootParent();
    } else {
        const auto marked = scanItemsForMarkedItems();
        // The list follows display order, so back() is the lowest marked scan.
        if (!marked.empty()) scanItem = marked.back()->rootParent();
    }
    if (!scanItem) return;
    if (!isItemReady(*scanItem)) {
        need_source_media_update_ = true;
        *media = nullptr;
        *scanType = 999;
        return;
    }
    const ScanPtr scan = scanForCatItem(scanItem);
    if (!scan) {
        *scanType = 999;
        return;
    }
    *media = media_for_scan_ ? media_for_scan_(*scan)
                             : MediaList::sharedList()->mediaWithID(scan->mediaID());
    *scanType = scan->type();
}

void BrowserModel::recoverFilesAction() {
    QList<int64_t> keyrefs;
    const int type = preflightRecovery(&keyrefs);
    if (type == kNothing) return;
    std::shared_ptr<Media> media;
    int scanType = 999;
    getSourceMedia(&media, &scanType);
    SKAppDelegate *d = SKAppDelegate::shared();
    if (!d) return;
    // The medium and scan type are handed over first, so both are in place when recoverKeyNums
    // runs. For kMarked the keyref list is empty and the type alone tells what to recover.
    d->set_src_media(media);
    d->setScanType(scanType);
    d->recoverKeyNums(keyrefs, QString(), type);
}

void BrowserModel::recoverAndOpenItem(const CatItem::Ptr &item, const QString &appURL) {
    if (!item || item->is_dir() || !isItemReady(*item)) return;
    if (SKAppDelegate *d = SKAppDelegate::shared()) d->recoverFileAndOpen(item, appURL);
}
