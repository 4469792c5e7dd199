/*
 * Carries a search from the request to the shown results. The quick search and the Find panel both
 * end in start, which shows progress, works out the scope and calls the backend. The answer
 * arrives in search_complete, which has a pool thread read the result file and post the items
 * back; search_complete_done then stores them, emits searchEnded and resets the UI state. found_
 * is the shared list that the results model reads through the controller. Selecting a result
 * separately builds its folder path.
 */
#include "gui/results/find/find_search.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/find/recent_searches.h"
#include "gui/results/find/search_result_reader.h"
#include "gui/results/tree/cat_item_refresher.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <cstring>
#include <unordered_set>

using find::SearchRequest;

FindSearchController::FindSearchController(FindSearchBackend *backend, FindSearchUi *ui,
                                           CatItemRefresher *refresher, QObject *parent)
    : QObject(parent), backend_(backend), ui_(ui), refresher_(refresher) {}

FindSearchController::~FindSearchController() = default;

void FindSearchController::searchAction() {
    const QString text = ui_->searchFieldText();
    if (text.isEmpty()) {
        uiClearSearchResults(false);
        return;
    }
    // cached_ is null until a search completes. Text equal to that of the last completed search
    // shows the results tab without asking the backend again.
    if (!cached_.isNull() && text == cached_) {
        ui_->showResultsTab();
        return;
    }
    find::addRecentSearch(text);
    clearSearchView(false);
    performSearch(text, 1, 0);
}

void FindSearchController::handleFindPanelSearch(const QVariantMap &userInfo) {
    // Tested before anything is touched, so a refused request leaves the search field and the
    // results as they were.
    if (!ui_->isBackendIdle()) {
        ui_->beep();
        return;
    }
    ui_->setSearchFieldText(QString());
    const SearchRequest r =
        find::requestFromCriteria(userInfo, now_ ? now_() : QDateTime::currentDateTime());
    switch (r.kind) {
        case SearchRequest::kNone: return;
        case SearchRequest::kName:
            clearSearchView(false);
            performSearch(r.text, r.flags, r.set);
            return;
        case SearchRequest::kSize:
            clearSearchView(false);
            performSizeSearch(r.from, r.to, r.flags, r.set);
            return;
        case SearchRequest::kDate:
            clearSearchView(false);
            performDateSearch(r.from, r.to, r.flags, r.set);
            return;
    }
}

void FindSearchController::handleFindClearSearch() {
    ui_->setSearchFieldText(QString());
    uiClearSearchResults(true);
}

// Only the tab and the clear button change here; emptying found_ and path_ is the work of
// clearSearchView.
void FindSearchController::uiClearSearchResults(bool fromFindPanel) {
    if (!ui_->isBackendIdle()) {
        ui_->beep();
        return;
    }
    ui_->showFilesTab();
    if (fromFindPanel) ui_->enableFindClearButton(false);
}

void FindSearchController::clearSearchView(bool showFiles) {
    // Each field is emptied before its signal goes out, since listeners read the new state back
    // through the controller.
    found_.clear();
    emit foundItemsChanged();
    path_.reset();
    emit pathCatalogChanged();
    if (showFiles) ui_->showFilesTab();
}

void FindSearchController::performSearch(const QString &text, uint32_t flags, int32_t set) {
    SearchRequest r;
    r.kind = SearchRequest::kName;
    r.text = text;
    r.flags = flags;
    r.set = set;
    start(r);
}

void FindSearchController::performSizeSearch(int64_t from, int64_t to, uint32_t flags, int32_t set) {
    SearchRequest r;
    r.kind = SearchRequest::kSize;
    r.from = from, r.to = to, r.flags = flags, r.set = set;
    start(r);
}

void FindSearchController::performDateSearch(int64_t from, int64_t to, uint32_t flags, int32_t set) {
    SearchRequest r;
    r.kind = SearchRequest::kDate;
    r.from = from, r.to = to, r.flags = flags, r.set = set;
    start(r);
}

void FindSearchController::start(const SearchRequest &request) {
    ui_->startProgress(VXLocalizedString("Searching"), 5);
    emit searchStarted();
    ui_->setUIState(find::kSearchingState);
    SearchRequest r = request;
    // Must come before the call to the backend: it may take the selection flag out of r.flags, so
    // that the flags sent agree with the scope sent. Working on a copy keeps the caller's request
    // unchanged.
    const QByteArray keyrefs = keyrefsForSearch(&r.flags);
    backend_->search(r, keyrefs);
}

QByteArray FindSearchController::keyrefsForSearch(uint32_t *flags) const {
    std::vector<CatItem::Ptr> scope;
    if (*flags & find::kSelectionFlag) {
        scope = ui_->selectedScanResultsItems();
        // With nothing selected the search widens to the subroots of the shown scan, and the
        // selection flag is dropped with it.
        if (scope.empty()) {
            scope = subrootItemsToSearch();
            *flags &= ~find::kSelectionFlag;
        }
    } else {
        scope = subrootItemsToSearch();
    }
    QByteArray out;
    for (const CatItem::Ptr &item : scope) {
        if (!item) continue;
        const int64_t k = item->keyref();
        char le[8];
        // Writes the keyref as 8 bytes, lowest first, whatever the byte order of the machine: 258
        // becomes 02 01 and six zero bytes. The unsigned cast keeps the shift well defined for
        // negative keyrefs.
        for (int i = 0; i < 8; i++) le[i] = char(uint64_t(k) >> (8 * i));
        out.append(le, 8);
    }
    return out;
}

// A shown subroot is its own scope. Otherwise its loaded children are looked at: a root among them
// is replaced by its own loaded children, a subroot is taken as it is, and others are left out. A
// root with two loaded children next to one subroot gives three items. With nothing shown the list
// is empty.
std::vector<CatItem::Ptr> FindSearchController::subrootItemsToSearch() const {
    const CatItem::Ptr shown = ui_->shownScanItem();
    if (!shown) return {};
    if (shown->is_subroot()) return {shown};
    const std::vector<CatItem::Ptr> &children = shown->loaded_child_list();
    if (children.empty()) return {};
    std::vector<CatItem::Ptr> out;
    for (const CatItem::Ptr &child : children) {
        if (child->is_root()) {
            for (const CatItem::Ptr &c : child->loaded_child_list()) out.push_back(c);
        } else if (child->is_subroot()) {
            out.push_back(child);
        }
    }
    return out;
}

void FindSearchController::search_complete(int32_t status, int32_t count, int32_t set) {
    ui_->endProgress();
    if (status == -5) {
        search_complete_done({{"canceled", true}}, {}, false);
        return;
    }
    const QString dir = directory_ ? directory_() : QString();
    // Set 3 is read from "search.3" in the provided folder.
    const QString path = QDir(dir).filePath(QString::asprintf("search.%d", int(set)));
    QVariantMap info{{"count", count}, {"path", path}};
    if (count != 0) {
        ui_->animateProgress(VXLocalizedString("Loading Results"));
        // Raised here and lowered in the posted completion, both on the main thread, so
        // readingResults stays true while the worker runs.
        reading_++;
        QPointer<FindSearchController> self(this);
        find::ReadOptions options;
        options.clock = clock_;
        // The worker posts to the application object and never touches the
        // pointer: the controller may be gone by the time the reading ends.
        options.progress = [self](double percent) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, percent] {
                    if (self) self->ui_->setProgress(percent);
                },
                Qt::QueuedConnection);
        };
        // Only temporary items are made there; the fields change on the main
        // thread alone.
        QThreadPool::globalInstance()->start([self, info, path, count, options] {
            find::ReadResult r = find::readSearchResultFile(path, count, options);
            // The shared pointer lets the posted lambda move the vector out without being mutable
            // and without copying the list.
            auto items = std::make_shared<std::vector<CatItem::Ptr>>(std::move(r.items));
            const bool opened = r.opened;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, info, items, opened] {
                    if (!self) return;
                    // Lowered before the completion runs, so this reading no longer counts when
                    // searchEnded is emitted.
                    self->reading_--;
                    self->search_complete_done(info, std::move(*items), opened);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    ui_->showNoMatches();
    search_complete_done(info, {}, false);
}

void FindSearchController::search_complete_done(const QVariantMap &info,
                                                std::vector<CatItem::Ptr> items, bool haveItems) {
    if (info.value("canceled").toBool()) {
        uiClearSearchResults(false);
    } else {
        cached_ = ui_->searchFieldText();
        // An empty field is kept as a non-null text, because null means that no search has
        // completed.
        if (cached_.isNull()) cached_ = QStringLiteral("");
        found_ = haveItems ? std::move(items) : std::vector<CatItem::Ptr>{};
        if (info.value("count").toInt() != 0) {
            emit foundItemsChanged();
            ui_->showResultsTab();
        }
    }
    QVariantMap ended = info;
    emit searchEnded(ended);
    ui_->setUIState(0);
}

// Emits nothing: the caller announces the change itself. FoundListModel::sort wraps this call in
// its own model reset, and a foundItemsChanged here would start a second one inside it.
void FindSearchController::setFoundRootItems(std::vector<CatItem::Ptr> items) {
    found_ = std::move(items);
}

void FindSearchController::selectResults(const std::vector<CatItem::Ptr> &selected) {
    emit nodeSelected(selected.empty() ? nullptr : selected.front(), int(selected.size()));
    path_.reset();
    if (selected.size() == 1 && selected.front()) {
        // The chain is built from the result upwards, each parent given the item below as its sole
        // child. For result 40 in folder 12 in folder 5, whose parent is 0, the loop makes 12
        // holding 40 and 5 holding 12, and path_ then holds 5.
        CatItem::Ptr current = CatItem::withKeyref(selected.front()->keyref(), true);
        current->set_children({});
        if (refresher_) refresher_->refresh(current);
        std::unordered_set<int64_t> seen{current->keyref()};
        for (int depth = 0; depth < find::kMaxPathDepth; depth++) {
            const int64_t parent = current->parent_keyref();
            // A chain that comes back on itself is a damaged catalog.
            if (parent == -2 || parent == 0 || !seen.insert(parent).second) break;
            CatItem::Ptr up = CatItem::withKeyref(parent, true);
            up->set_children({current});
            if (refresher_) refresher_->refresh(up);
            current = up;
        }
        path_ = CatItem::temporaryItem();
        path_->set_children({current});
    }
    emit pathCatalogChanged();
}
