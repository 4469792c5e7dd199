/*
 * Presents the controller's found list as a table without keeping a copy: rows are read from
 * foundRootItems on each call, and of the columns just the visible optional idents are stored
 * here. columnIdent turns a column number into an ident, which cell text, optional headers and
 * sorting go by. Marking and enabling are asked of the callbacks when these are set. New results,
 * changed columns and sorting are announced by a full model reset.
 */
#include "gui/results/find/found_list_model.h"

#include "gui/results/tree/cat_item_tree_model.h"

#include <QCollator>

namespace {
// The position is the column number, so the titles in headerData must keep the same order and
// kOwnCount must match the length. Optional columns start right after, at 5.
const char *const kOwn[] = {"Recover", "Name", "Date", "Parent", "Size"};
constexpr int kOwnCount = 5;
}  // namespace

namespace find {

QString foundCellText(const CatItem &item, const QString &ident) {
    // This cell holds a checkbox, supplied by data under Qt::CheckStateRole, so it has no text.
    if (ident == QLatin1String("Recover")) return QString();
    if (ident == QLatin1String("Name")) return item.name();
    if (ident == QLatin1String("Date")) return item.modified_date_str();
    if (ident == QLatin1String("Parent")) return item.parent_name();
    if (ident == QLatin1String("Size")) return item.is_dir() ? QStringLiteral("--") : item.total_size_str();
    return QString();
}

QString foundCellToolTip(const CatItem &item) {
    // Parent "Docs" and name "a.txt" give "Docs/a.txt".
    return item.parent_name().isEmpty() ? item.name() : item.parent_name() + "/" + item.name();
}

}  // namespace find

FoundListModel::FoundListModel(FindSearchController *controller, QObject *parent)
    : QAbstractTableModel(parent), controller_(controller) {
    connect(controller_, &FindSearchController::foundItemsChanged, this, &FoundListModel::reload);
}

void FoundListModel::reload() {
    beginResetModel();
    endResetModel();
}

void FoundListModel::setColumnMgr(TableColumnMgr *mgr) {
    mgr_ = mgr;
    // Reads mgr_ when it runs, so the same code serves the first fill and each later
    // columnsChanged. A null manager leaves just the five own columns.
    auto update = [this] {
        beginResetModel();
        optional_.clear();
        if (mgr_)
            for (const auto &c : mgr_->columns())
                if (c.show) optional_.push_back(c.ident);
        endResetModel();
    };
    if (mgr_) connect(mgr_, &TableColumnMgr::columnsChanged, this, update);
    update();
}

QString FoundListModel::columnIdent(int column) const {
    if (column >= 0 && column < kOwnCount) return QString::fromLatin1(kOwn[column]);
    // A negative column wraps to a huge value here, but the column test below rejects it before i
    // is used. Column 6 gives optional_[1].
    const size_t i = size_t(column - kOwnCount);
    return column >= kOwnCount && i < optional_.size() ? optional_[i] : QString();
}

CatItem::Ptr FoundListModel::itemAt(int row) const {
    const auto &items = controller_->foundRootItems();
    return row >= 0 && size_t(row) < items.size() ? items[size_t(row)] : nullptr;
}

int FoundListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(controller_->foundRootItems().size());
}

int FoundListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kOwnCount + int(optional_.size());
}

QVariant FoundListModel::data(const QModelIndex &index, int role) const {
    const CatItem::Ptr item = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!item) return {};
    const QString ident = columnIdent(index.column());
    switch (role) {
        // A bare pointer without ownership: it is good only while the found list or another holder
        // keeps the item alive.
        case ItemRole: return QVariant::fromValue(static_cast<void *>(item.get()));
        case Qt::CheckStateRole: {
            if (index.column() != 0) return {};
            const int s = marked_ ? marked_(item) : item->marked_state();
            // States other than 0 and 1 show as partly checked.
            return s == 1 ? Qt::Checked : s == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
        }
        case Qt::ToolTipRole: return find::foundCellToolTip(*item);
        case Qt::DisplayRole: {
            if (index.column() < kOwnCount) return find::foundCellText(*item, ident);
            QVariant v;
            if (mgr_ && mgr_->getValueForIdent(ident, *item, &v)) return v;
            return QString();
        }
        default: return {};
    }
}

// The value passed in is ignored: the callback toggles the mark, and dataChanged makes the view
// read the new state back through data.
bool FoundListModel::setData(const QModelIndex &index, const QVariant &, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0) return false;
    const CatItem::Ptr item = itemAt(index.row());
    if (!item || !toggle_) return false;
    toggle_(item);
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags FoundListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::NoItemFlags;
    if (!enabled_ || enabled_()) f |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Set even while the test says disabled; without Qt::ItemIsEnabled the standard delegate shows
    // the box but does not let it be clicked.
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FoundListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char *const titles[] = {"", "Name", "Date Modified", "Parent", "Size"};
    if (section >= 0 && section < kOwnCount) return tr(titles[section]);
    const TableColumnMgr::Column *c = mgr_ ? mgr_->column(columnIdent(section)) : nullptr;
    return c ? QVariant(c->title) : QVariant();
}

void FoundListModel::sort(int column, Qt::SortOrder order) {
    // Sorts a copy, so a column without a sort, such as "Recover", returns with the list and the
    // model untouched.
    std::vector<CatItem::Ptr> items = controller_->foundRootItems();
    const QString ident = columnIdent(column);
    if (ident == QLatin1String("Name"))
        CatItemTreeModel::sortedCatItems(&items, CatItemTreeModel::NameColumn, order);
    else if (ident == QLatin1String("Date"))
        CatItemTreeModel::sortedCatItems(&items, CatItemTreeModel::DateModifiedColumn, order);
    else if (ident == QLatin1String("Size"))
        CatItemTreeModel::sortedCatItems(&items, CatItemTreeModel::SizeColumn, order);
    else if (ident == QLatin1String("Parent")) {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        // Digits compare by value: "Folder 2" comes before "Folder 10".
        c.setNumericMode(true);
        // Stable, and descending order turns the comparison round instead of reversing the list,
        // so rows with equal parents keep their earlier order both ways.
        std::stable_sort(items.begin(), items.end(), [&](const auto &a, const auto &b) {
            const int r = c.compare(a->parent_name(), b->parent_name());
            return order == Qt::AscendingOrder ? r < 0 : r > 0;
        });
    } else if (!ident.isEmpty() && column >= kOwnCount)
        CatItemTreeModel::sortedCatItems(&items, ident, order);
    else
        return;
    beginResetModel();
    controller_->setFoundRootItems(std::move(items));
    endResetModel();
}
