/*
 * Presents a tree of catalog items as a Qt item model whose index pointers are the items
 * themselves and whose rows come from each parent's loaded child list. A view's fetch goes to the
 * loader, which hands pages back through the install hook, where rows are announced, and reports
 * the end to loaded, which notes failures and sorts folders that came in several pages. Displaying
 * a stale item queues it with the refresher, whose answer repaints the folder's rows. Sorting
 * reorders the child lists themselves, and sorted_ remembers which folders already have the
 * current order.
 */
#include "gui/results/tree/cat_item_tree_model.h"

#include <QLocale>

#include <algorithm>
#include <vector>

CatItemTreeModel::CatItemTreeModel(CatItemChildrenLoader *loader, CatItemRefresher *refresher,
                                   QObject *parent)
    : QAbstractItemModel(parent), loader_(loader), refresher_(refresher) {
    // The loader must not change child lists behind the views' backs, so its install step is
    // routed here, where row changes are announced.
    loader_->install = [this](const CatItem::Ptr &item, const QByteArray &data, bool replace) {
        install(item, data, replace);
    };
    connect(loader_, &CatItemChildrenLoader::didLoadChildrenForItem, this,
            &CatItemTreeModel::loaded);
    if (refresher_)
        connect(refresher_, &CatItemRefresher::didRefreshItems, this, &CatItemTreeModel::refreshed);
}

// Clearing failed_ lets folders that failed before be fetched again. The sort column and order
// stay, so the new tree's folders take them as they load.
void CatItemTreeModel::setTopLevelItem(CatItem::Ptr top) {
    beginResetModel();
    top_ = std::move(top);
    failed_.clear();
    sorted_.clear();
    sort_pending_ = false;
    endResetModel();
}

// An invalid index stands for the top-level item, as Qt uses it for the root; the result is null
// until a tree has been set.
CatItem *CatItemTreeModel::itemForIndex(const QModelIndex &index) const {
    if (!index.isValid()) return top_.get();
    return static_cast<CatItem *>(index.internalPointer());
}

// The top-level item has no index of its own and maps to the invalid one, as does an item whose
// row is negative. The index holds a raw pointer, so it is good only while the item lives.
QModelIndex CatItemTreeModel::indexForItem(const CatItem *item, int column) const {
    if (!item || item == top_.get() || item->row() < 0) return {};
    return createIndex(item->row(), column, const_cast<CatItem *>(item));
}

// Walks up the parents to the top-level item. Answers arrive later, when the tree may have been
// replaced or the folder dropped, so callers ask this before emitting anything for an item.
bool CatItemTreeModel::inTree(const CatItem *item) const {
    if (!top_) return false;
    for (CatItem::Ptr p = item ? item->parent() : nullptr; p; p = p->parent())
        if (p == top_) return true;
    return item == top_.get();
}

QModelIndex CatItemTreeModel::index(int row, int column, const QModelIndex &parent) const {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (parent.isValid() && parent.column() != 0) return {};
    const CatItem *p = itemForIndex(parent);
    if (!p || !p->loaded_children() || size_t(row) >= p->loaded_child_list().size()) return {};
    return createIndex(row, column, p->loaded_child_list()[size_t(row)].get());
}

// The scans, directly below the top-level item, report no parent, which matches indexForItem
// giving the top-level item an invalid index.
QModelIndex CatItemTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid()) return {};
    CatItem::Ptr p = itemForIndex(child)->parent();
    if (!p || p == top_) return {};
    return indexForItem(p.get());
}

int CatItemTreeModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const CatItem *p = itemForIndex(parent);
    if (!p || !p->loaded_children()) return 0;
    return int(p->loaded_child_list().size());
}

int CatItemTreeModel::columnCount(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return ColumnCount + int(optional_.size());
}

// Before loading, the record's child count decides whether an arrow is shown; afterwards the real
// list does. The top-level item claims children while unloaded, so that a view fetches the scans.
bool CatItemTreeModel::hasChildren(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0) return false;
    const CatItem *p = itemForIndex(parent);
    if (!p) return false;
    if (p->loaded_children()) return !p->loaded_child_list().empty();
    return p == top_.get() || p->n_children() > 0;
}

bool CatItemTreeModel::canFetchMore(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0) return false;
    const CatItem *p = itemForIndex(parent);
    if (!p || p->loaded_children() || loader_->isLoadingChildrenForItem(p)) return false;
    auto f = failed_.find(p);
    // The map is keyed by address, so an expired entry belongs to a folder that is gone and must
    // not block a new item at the same address.
    if (f != failed_.end() && !f->second.expired()) return false;
    return p == top_.get() || p->n_children() > 0;
}

void CatItemTreeModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent)) return;
    CatItem *p = itemForIndex(parent);
    const int64_t keyref = p == top_.get() ? CatItemChildrenLoader::kScansKeyref : p->keyref();
    loader_->loadChildrenForItem(p->shared_from_this(), keyref);
}

// Puts one page into the item and announces the rows. Every begin call must come before the list
// changes and give exactly the rows that change, so the row count is taken from the data size: 768
// bytes of 384-byte records make 2 rows.
void CatItemTreeModel::install(const CatItem::Ptr &item, const QByteArray &data, bool replace) {
    // A folder that left the tree meanwhile takes its children quietly.
    if (!inTree(item.get())) {
        if (replace)
            item->load_child_nodes(data);
        else
            item->append_child_nodes(data);
        return;
    }
    const QModelIndex where = indexForItem(item.get());
    const int old_rows = item->loaded_children() ? int(item->loaded_child_list().size()) : 0;
    const int n = int(size_t(data.size()) / sizeof(NodeInfo));
    if (replace) sorted_.erase(item.get());
    // A reload takes the old rows out as a step of its own, so views drop their indexes to the old
    // items before new ones appear.
    if (replace && old_rows > 0) {
        beginRemoveRows(where, 0, old_rows - 1);
        item->set_children({});
        endRemoveRows();
    }
    // An empty page inserts nothing, because a row range cannot be empty. A folder never loaded
    // then stays unloaded, which loaded treats as a failure.
    if (n == 0) return;
    // Later pages go after what is there: with 500 rows held, a page of 2000 announces rows 500 to
    // 2499.
    const int first = replace ? 0 : old_rows;
    beginInsertRows(where, first, first + n - 1);
    if (replace)
        item->load_child_nodes(data);
    else
        item->append_child_nodes(data);
    // A folder that came whole in its first page is sorted as it goes in;
    // one still loading is sorted once, when its last page is in.
    if (replace && !morePagesComing(item.get())) sortFolder(item.get());
    endInsertRows();
    if (replace && morePagesComing(item.get()) && sort_column_ >= 0) setSortPending(true);
}

// Compares the rows held with the total from the first page: 500 of 1200 means more to come, 500
// of 500 means the folder is whole even though the loader has yet to report its end.
bool CatItemTreeModel::morePagesComing(const CatItem *item) const {
    return loader_->isLoadingChildrenForItem(item) &&
           int(item->loaded_child_list().size()) < loader_->totalForItem(item);
}

// Runs after the last page or a failure. A folder sorted in install is skipped through isSorted;
// one that came in several pages is sorted here, once.
void CatItemTreeModel::loaded(const CatItem::Ptr &item, bool ok) {
    if (!inTree(item.get())) return;
    const QModelIndex where = indexForItem(item.get());
    // An empty answer for a folder that counts children is a failure too:
    // fetched again, it would be asked for on every look at it.
    if (!ok || !item->loaded_children()) {
        failed_[item.get()] = item;
        // The arrow goes: the folder shows no children until reloaded.
        if (item != top_) emit dataChanged(where, where);
    }
    if (sort_column_ >= 0 && item->loaded_children() && item->loaded_child_list().size() > 1 &&
        !isSorted(item.get()))
        resort({item.get()});
    updateSortPending();
}

bool CatItemTreeModel::folderLoading(const CatItem *folder) const {
    return loader_->isLoadingChildrenForItem(folder);
}

// Signals only on a real change, so callers may set the same value repeatedly; the header section
// is told to redraw because its SortPendingRole answer has changed.
void CatItemTreeModel::setSortPending(bool pending) {
    if (pending == sort_pending_) return;
    sort_pending_ = pending;
    emit sortPendingChanged(pending);
    if (sort_column_ >= 0) emit headerDataChanged(Qt::Horizontal, sort_column_, sort_column_);
}

// Several folders can be paging at once, so the flag is worked out over all loaded folders and
// drops only when none of them is still loading with rows on show.
void CatItemTreeModel::updateSortPending() {
    bool pending = false;
    if (sort_column_ >= 0)
        for (const CatItem *f : loadedFolders())
            if (folderLoading(f) && !f->loaded_child_list().empty()) pending = true;
    setSortPending(pending);
}

// Collects folders with an explicit stack instead of recursion, so depth costs no call stack.
// Descent stops at folders that are not loaded; their children are not in the tree yet.
std::vector<CatItem *> CatItemTreeModel::loadedFolders() const {
    std::vector<CatItem *> out;
    if (!top_) return out;
    std::vector<CatItem *> todo{top_.get()};
    while (!todo.empty()) {
        CatItem *f = todo.back();
        todo.pop_back();
        if (!f->loaded_children()) continue;
        out.push_back(f);
        for (auto &c : f->loaded_child_list())
            if (c->loaded_children()) todo.push_back(c.get());
    }
    return out;
}

QVariant CatItemTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    CatItem *item = itemForIndex(index);
    // Answered before the stale check, so looking up an item does not queue a refresh; only
    // display does.
    if (role == ItemRole) return QVariant::fromValue(static_cast<void *>(item));
    if (role != Qt::DisplayRole) return {};
    // A stale row is drawn from what it holds and only joins the next batch.
    if (refresher_ && (item->needs_refresh() || item->needs_parent_refresh()))
        refresher_->enqueueItemForRefresh(item->shared_from_this());
    switch (index.column()) {
        case NameColumn:
            return item->name();
        case DateModifiedColumn:
            return item->modified_date_str();
        case SizeColumn:
            return item->total_size_str();
    }
    QVariant v;
    const QString ident = optionalColumnIdent(index.column());
    if (mgr_ && !ident.isEmpty() && mgr_->getValueForIdent(ident, *item, &v)) return v;
    return QString();
}

QVariant CatItemTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == SortPendingRole) return sort_pending_ && section == sort_column_;
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case NameColumn:
            return tr("Name");
        case DateModifiedColumn:
            return tr("Date Modified");
        case SizeColumn:
            return tr("Size");
    }
    const TableColumnMgr::Column *c = mgr_ ? mgr_->column(optionalColumnIdent(section)) : nullptr;
    return c ? QVariant(c->title) : QVariant();
}

// Collecting parents in a map merges the items of one folder: 500 refreshed siblings give a single
// dataChanged.
void CatItemTreeModel::refreshed(const std::vector<CatItem::Ptr> &items) {
    // One change per parent over its whole row range: no search for rows.
    std::unordered_map<const CatItem *, const CatItem *> parents;
    for (const CatItem::Ptr &item : items) {
        CatItem::Ptr p = item->parent();
        if (p && item->row() >= 0) parents.emplace(p.get(), p.get());
    }
    for (auto &entry : parents) {
        const CatItem *p = entry.first;
        if (!inTree(p) || p->loaded_child_list().empty()) continue;
        const QModelIndex where = indexForItem(p);
        const int last = int(p->loaded_child_list().size()) - 1;
        emit dataChanged(index(0, 0, where), index(last, columnCount() - 1, where));
    }
}

void CatItemTreeModel::sortedCatItems(std::vector<CatItem::Ptr> *items, const QString &ident,
                                      Qt::SortOrder order) {
    const size_t n = items->size();
    std::vector<QVariant> keys;
    keys.reserve(n);
    for (auto &i : *items) keys.push_back(i->sortValueForIdent(ident));
    std::vector<size_t> order_of(n);
    for (size_t i = 0; i < n; i++) order_of[i] = i;
    // Indexes are sorted rather than items, so the keys stay put. Descending tests for greater
    // instead of reversing the result, which keeps equal items in their earlier order both ways.
    std::stable_sort(order_of.begin(), order_of.end(), [&](size_t a, size_t b) {
        const QPartialOrdering c = QVariant::compare(keys[a], keys[b]);
        return order == Qt::AscendingOrder ? c == QPartialOrdering::Less
                                           : c == QPartialOrdering::Greater;
    });
    std::vector<CatItem::Ptr> sorted;
    sorted.reserve(n);
    for (size_t i : order_of) sorted.push_back((*items)[i]);
    items->swap(sorted);
}

void CatItemTreeModel::sortedCatItems(std::vector<CatItem::Ptr> *items, int column,
                                      Qt::SortOrder order) {
    // Optional columns are not handled here and leave the list as it was; they go through the
    // overload that takes an identifier.
    if (column < 0 || column >= ColumnCount) return;
    const size_t n = items->size();
    // Keys are made once per item, not once per comparison.
    std::vector<QCollatorSortKey> names;
    std::vector<int64_t> numbers;
    if (column == NameColumn) {
        // The C locale's collation ignores case and numeric settings.
        QLocale locale;
        if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
        QCollator collator(locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setNumericMode(true);
        names.reserve(n);
        for (auto &i : *items) names.push_back(collator.sortKey(i->name()));
    } else {
        numbers.reserve(n);
        for (auto &i : *items)
            numbers.push_back(column == DateModifiedColumn ? int64_t(i->nodeInfo().modified_date)
                                                           : i->total_size());
    }
    std::vector<size_t> order_of(n);
    for (size_t i = 0; i < n; i++) order_of[i] = i;
    // Both kinds of key are reduced to a negative, zero or positive result: sizes 5 and 9 give -1,
    // 9 and 5 give 1, equal ones 0.
    auto less = [&](size_t a, size_t b) {
        int c = column == NameColumn ? names[a].compare(names[b])
                                     : (numbers[a] < numbers[b] ? -1 : numbers[a] > numbers[b]);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    std::stable_sort(order_of.begin(), order_of.end(), less);
    std::vector<CatItem::Ptr> sorted;
    sorted.reserve(n);
    for (size_t i : order_of) sorted.push_back((*items)[i]);
    items->swap(sorted);
}

// Reorders the list without announcing it, so it must run inside resort or between the begin and
// end of a row insertion.
void CatItemTreeModel::sortFolder(CatItem *folder) {
    if (sort_column_ < 0 || !folder->loaded_children()) return;
    std::vector<CatItem::Ptr> kids = folder->loaded_child_list();
    if (sort_ident_.isEmpty())
        sortedCatItems(&kids, sort_column_, sort_order_);
    else
        sortedCatItems(&kids, sort_ident_, sort_order_);
    folder->set_children(std::move(kids));
    sorted_[folder] = folder->shared_from_this();
}

bool CatItemTreeModel::isSorted(const CatItem *folder) const {
    auto it = sorted_.find(folder);
    return it != sorted_.end() && !it->second.expired();
}

// Rows move, but selections and expanded folders must follow their items. The item and column
// behind each persistent index are noted before sorting and mapped to new indexes afterwards, so a
// selected item going from row 7 to row 2 stays selected. The about-to-change signal comes first
// because listeners save their own state in it.
void CatItemTreeModel::resort(const std::vector<CatItem *> &folders) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<CatItem *, int>> held;
    held.reserve(size_t(before.size()));
    for (const QModelIndex &i : before) held.emplace_back(itemForIndex(i), i.column());
    for (CatItem *f : folders) sortFolder(f);
    QModelIndexList after;
    after.reserve(before.size());
    for (auto &h : held) after.push_back(indexForItem(h.first, h.second));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CatItemTreeModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount() || !top_) return;
    const QString ident = optionalColumnIdent(column);
    // The identifier is compared too, since removing an optional column can put another one at the
    // same number.
    if (column == sort_column_ && ident == sort_ident_ && order == sort_order_) return;
    sort_column_ = column;
    sort_ident_ = ident;
    sort_order_ = order;
    sorted_.clear();
    // Loaded folders only, and only whole ones: one still paging keeps
    // its rows as they are and is sorted once, when complete. What is not
    // loaded takes the order when it comes.
    std::vector<CatItem *> whole;
    for (CatItem *f : loadedFolders())
        if (!folderLoading(f)) whole.push_back(f);
    resort(whole);
    updateSortPending();
}

// With three columns of the model's own, column 3 is the first optional one and column 4 the
// second.
QString CatItemTreeModel::optionalColumnIdent(int column) const {
    const int i = column - ColumnCount;
    return i >= 0 && size_t(i) < optional_.size() ? optional_[size_t(i)] : QString();
}

void CatItemTreeModel::setColumnMgr(TableColumnMgr *mgr) {
    if (mgr_) disconnect(mgr_, nullptr, this, nullptr);
    mgr_ = mgr;
    if (mgr_) connect(mgr_, &TableColumnMgr::columnsChanged, this, &CatItemTreeModel::updateColumns);
    updateColumns();
}

// Brings the optional columns into line with the manager. Without a manager all of them go; one
// the manager no longer knows stays.
void CatItemTreeModel::updateColumns() {
    // From the last column to the first: a registered column no longer
    // shown goes; the model's own columns never move.
    for (int i = int(optional_.size()) - 1; i >= 0; i--) {
        const QString ident = optional_[size_t(i)];
        if (mgr_ && mgr_->isShown(ident)) continue;
        if (mgr_ && !mgr_->column(ident)) continue;
        const int col = ColumnCount + i;
        // Losing the sort column ends sorting but leaves rows as they are. One further right moves
        // with its number: sorted by 5, removing 3 makes it 4.
        if (sort_column_ == col) sort_column_ = -1, sort_ident_.clear();
        else if (sort_column_ > col) sort_column_--;
        beginRemoveColumns({}, col, col);
        optional_.erase(optional_.begin() + i);
        endRemoveColumns();
    }
    if (!mgr_) return;
    // Shown columns not present go at the right end, the registry read
    // from its last entry, as the tables of the results browser do.
    const auto &cols = mgr_->columns();
    bool added = false;
    // With A then B registered and both newly shown, B becomes column 3 and A column 4.
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
        if (!it->show || std::find(optional_.begin(), optional_.end(), it->ident) != optional_.end())
            continue;
        const int col = columnCount();
        beginInsertColumns({}, col, col);
        optional_.push_back(it->ident);
        endInsertColumns();
        added = true;
    }
    if (added) emit optionalColumnsAdded();
}
