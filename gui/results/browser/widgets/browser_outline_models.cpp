/*
 * Feeds the browser's two outlines: a flat list of scan items, and the found-file tree of one scan
 * with a checkbox column added behind the base model's columns. The file model answers for the
 * checkbox column and for the invisible root, and hands everything else to CatItemTreeModel. It
 * holds no checkbox state of its own: the shownMarkedState, checkEnabled and toggle functions, set
 * by the owner, decide what a box shows and what a click does. Both models give out items as raw
 * pointers under ItemRole.
 */
#include "gui/results/browser/widgets/browser_outline_models.h"

#include "VXCommon/foundation/vx_cfuncs.h"

void ScansOutlineModel::setScanItems(std::vector<CatItem::Ptr> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

CatItem::Ptr ScansOutlineModel::itemAt(int row) const {
    // An invalid index has row -1 and gets null here, so data() needs no check of its own.
    return row >= 0 && size_t(row) < items_.size() ? items_[size_t(row)] : nullptr;
}

int ScansOutlineModel::rowCount(const QModelIndex &parent) const {
    // A list has no children; without this each row would seem to hold the whole list again.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant ScansOutlineModel::data(const QModelIndex &index, int role) const {
    const CatItem::Ptr item = itemAt(index.row());
    if (!item || index.column() != 0) return {};
    // The pointer does not own the item; items_ keeps it alive. A receiver casts it back to
    // CatItem * and takes shared_from_this to hold on to it.
    if (role == CatItemTreeModel::ItemRole) return QVariant::fromValue(static_cast<void *>(item.get()));
    if (role == Qt::DisplayRole) return item->name();
    return {};
}

void ScansOutlineModel::refreshRows() {
    // Only reports changed data, so selection and scroll position survive, which a model reset
    // would lose. An empty list has no last row to name.
    if (!items_.empty()) emit dataChanged(index(0), index(int(items_.size()) - 1));
}

BrowserFileModel::BrowserFileModel(CatItemChildrenLoader *loader, CatItemRefresher *refresher,
                                   QObject *parent)
    : CatItemTreeModel(loader, refresher, parent), loader_(loader) {}

bool BrowserFileModel::canFetchMore(const QModelIndex &parent) const {
    if (parent.isValid()) return CatItemTreeModel::canFetchMore(parent);
    // The invalid parent stands for the top-level item. It can be fetched while it has children
    // that are neither loaded nor on their way, so repeated calls during a load ask only once.
    const CatItem *top = topLevelItem().get();
    return top && loader_ && !top->loaded_children() && top->n_children() > 0 &&
           !loader_->isLoadingChildrenForItem(top);
}

void BrowserFileModel::fetchMore(const QModelIndex &parent) {
    if (parent.isValid()) return CatItemTreeModel::fetchMore(parent);
    if (canFetchMore(parent)) loader_->loadChildrenForItem(topLevelItem(), topLevelItem()->keyref());
}

QString BrowserFileModel::columnIdent(int column) const {
    // Compared before the switch because this number is not fixed: with three base columns it is
    // 3, and an added optional column makes it 4.
    if (column == recoverColumn()) return "Recover";
    switch (column) {
        case NameColumn: return "Name";
        case DateModifiedColumn: return "Date";
        case SizeColumn: return "Size";
        default: return optionalColumnIdent(column);
    }
}

int BrowserFileModel::columnCount(const QModelIndex &parent) const {
    const int n = CatItemTreeModel::columnCount(parent);
    // Zero stays zero, so a parent without columns does not get a lone checkbox column.
    return n == 0 ? 0 : n + 1;
}

QVariant BrowserFileModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.column() != recoverColumn())
        return CatItemTreeModel::data(index, role);
    CatItem *item = itemForIndex(index);
    if (role == ItemRole) return QVariant::fromValue(static_cast<void *>(item));
    if (role == Qt::DisplayRole) return QString("");
    if (role == Qt::CheckStateRole && item && item->nodeInfoLoaded()) {
        // Without the function set, the record's own state shows.
        const int state = shownMarkedState ? shownMarkedState(item->shared_from_this())
                                           : item->marked_state();
        return state == 0 ? Qt::Unchecked : state == 1 ? Qt::Checked : Qt::PartiallyChecked;
    }
    return {};
}

// The value passed in is ignored: toggle works out the new state itself. A disabled box is refused
// through flags(), so the same rule governs look and click.
bool BrowserFileModel::setData(const QModelIndex &index, const QVariant &, int role) {
    if (!index.isValid() || index.column() != recoverColumn() || role != Qt::CheckStateRole)
        return false;
    CatItem *item = itemForIndex(index);
    if (!item || !(flags(index) & Qt::ItemIsEnabled) || !toggle) return false;
    toggle(item->shared_from_this());
    return true;
}

Qt::ItemFlags BrowserFileModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == recoverColumn()) {
        CatItem *item = itemForIndex(index);
        f |= Qt::ItemIsUserCheckable;
        // A box is dead until the record is loaded. Without a checkEnabled function the record
        // alone decides.
        if (!item || !item->nodeInfoLoaded() ||
            (checkEnabled && !checkEnabled(item->shared_from_this())))
            f &= ~Qt::ItemIsEnabled;
    }
    return f;
}

QVariant BrowserFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == recoverColumn()) {
        if (role == Qt::DisplayRole) return VXLocalizedString("Recover");
        return {};
    }
    return CatItemTreeModel::headerData(section, orientation, role);
}

void BrowserFileModel::sort(int column, Qt::SortOrder order) {
    // The checkbox column has no order of its own.
    if (column == recoverColumn()) return;
    CatItemTreeModel::sort(column, order);
}
