/*
 * Presents SKGFMPrefsModel to Qt's views as a one-column tree of nodes and a two-column table of
 * properties. Both models read nodes and values through prefs_ instead of keeping copies, and turn
 * its signals into resets or dataChanged; the table caches just its row count. An edit goes from
 * setData to editValue, and the table refreshes when propertiesChanged comes back.
 */
#include "gui/settings/prefs/fm_item_models.h"

#include "gui/settings/prefs/fm_properties.h"

#include <QColor>

using namespace gfm;

namespace {
const std::vector<std::unique_ptr<FmNode>> kNone;
const QColor kGreen(0, 128, 0);
const QColor kGrey(160, 160, 160);
}  // namespace

FmNodeTreeModel::FmNodeTreeModel(SKGFMPrefsModel *prefs, QObject *parent)
    : QAbstractItemModel(parent), prefs_(prefs) {
    // Indexes carry raw node pointers, which may dangle after a reload; the reset makes views drop
    // them.
    connect(prefs, &SKGFMPrefsModel::reloaded, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

FmNode *FmNodeTreeModel::nodeAt(const QModelIndex &index) {
    return static_cast<FmNode *>(index.internalPointer());
}

const std::vector<std::unique_ptr<FmNode>> &FmNodeTreeModel::childrenOf(const FmNode *node) const {
    // Null stands for the hidden root, matching the null parent of top-level nodes.
    return node ? node->children : prefs_->rootItems();
}

// Nodes do not store their row, so it is found by searching the siblings. A null node, or one not
// among them, gives an invalid index.
QModelIndex FmNodeTreeModel::indexOf(const FmNode *node) const {
    if (!node) return {};
    const auto &siblings = childrenOf(node->parent);
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node) return createIndex(int(i), 0, const_cast<FmNode *>(node));
    return {};
}

QModelIndex FmNodeTreeModel::index(int row, int column, const QModelIndex &parent) const {
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0)) return {};
    const auto &kids = childrenOf(parent.isValid() ? nodeAt(parent) : nullptr);
    if (size_t(row) >= kids.size()) return {};
    return createIndex(row, 0, kids[size_t(row)].get());
}

QModelIndex FmNodeTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid()) return {};
    // A top-level node has a null parent, so this returns an invalid index, which Qt takes as the
    // root.
    return indexOf(nodeAt(child)->parent);
}

int FmNodeTreeModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(childrenOf(parent.isValid() ? nodeAt(parent) : nullptr).size());
}

int FmNodeTreeModel::columnCount(const QModelIndex &) const {
    return 1;
}

QVariant FmNodeTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return nodeAt(index)->displayName();
}

QVariant FmNodeTreeModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section == 0) return tr("Contents");
    return {};
}

FmPropertiesModel::FmPropertiesModel(SKGFMPrefsModel *prefs, QObject *parent)
    : QAbstractTableModel(parent), prefs_(prefs) {
    // An edit changes values only: the rows stay (and an open editor with them).
    connect(prefs, &SKGFMPrefsModel::propertiesChanged, this, [this] {
        // With 5 rows shown and 5 now present, rows 0 to 4 are only refreshed; a change to 3
        // resets the table. No rows also means a reset, since row -1 has no valid index for
        // dataChanged.
        if (int(prefs_->properties().size()) == shown_rows_ && shown_rows_ > 0) {
            emit dataChanged(index(0, 0), index(shown_rows_ - 1, 1));
            return;
        }
        beginResetModel();
        // rowCount returns this cached number, so views see the old count until the reset has
        // begun.
        shown_rows_ = int(prefs_->properties().size());
        endResetModel();
    });
    connect(prefs, &SKGFMPrefsModel::reloaded, this, [this] {
        beginResetModel();
        // The table stays empty after a reload until propertiesChanged reports the rows.
        shown_rows_ = 0;
        endResetModel();
    });
}

int FmPropertiesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : shown_rows_;
}

int FmPropertiesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant FmPropertiesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    const FmPropertyDesc *d = prefs_->descriptorForRow(row);
    // Returning here keeps properties() from being indexed for a row without a description.
    if (!d) return {};
    const FmProperty &p = *prefs_->properties()[row];
    const FmCellKind kind = fm_cell_kind(*d);
    if (index.column() == PropertyColumn) {
        if (role == Qt::DisplayRole) return prefs_->labelForRow(row);
        if (role == Qt::ForegroundRole) {
            switch (fm_label_style(p)) {
                case FmLabelStyle::Copy:
                    return kGrey;
                case FmLabelStyle::Inherited:
                    return kGreen;
                case FmLabelStyle::Plain:
                    return {};
            }
        }
        return {};
    }
    // The cell kind decides which roles carry the value. A check box gives it in CheckStateRole
    // and has no text; a pop-up gives the choice's text for display and its index for editing;
    // other kinds give the same text for both. A pop-up value matching no choice shows empty text
    // and edits as a negative index.
    switch (role) {
        case Qt::DisplayRole:
            if (kind == FmCellKind::CheckBox) return {};
            if (kind == FmCellKind::PopUp) {
                const int i = fm_popup_index(*d, p.value);
                return i < 0 ? QString() : d->choices[i];
            }
            return prefs_->valueTextForRow(row);
        case Qt::EditRole:
            if (kind == FmCellKind::PopUp) return fm_popup_index(*d, p.value);
            return prefs_->valueTextForRow(row);
        case Qt::CheckStateRole:
            if (kind != FmCellKind::CheckBox) return {};
            return p.value.toInt() ? Qt::Checked : Qt::Unchecked;
        case Qt::ForegroundRole:
            if (kind == FmCellKind::Text && (p.bits & FmProperty::CopyOfAncestor)) return kGrey;
            return {};
        case ChoicesRole:
            return d->choices;
        case CellKindRole:
            return int(kind);
        default:
            return {};
    }
}

QVariant FmPropertiesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == PropertyColumn) return tr("Property");
    if (section == ValueColumn) return tr("Value");
    return {};
}

Qt::ItemFlags FmPropertiesModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable;
    const FmPropertyDesc *d = prefs_->descriptorForRow(index.row());
    if (!d) return f;
    // A row that cannot be edited keeps its label enabled while its value cell is disabled. An
    // editable value is either checkable or opens an editor, not both.
    const bool editable = fm_row_editable(*d, *prefs_->properties()[index.row()]);
    if (editable || index.column() == PropertyColumn) f |= Qt::ItemIsEnabled;
    if (index.column() == ValueColumn && editable) {
        f |= fm_cell_kind(*d) == FmCellKind::CheckBox ? Qt::ItemIsUserCheckable
                                                      : Qt::ItemIsEditable;
    }
    return f;
}

bool FmPropertiesModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.column() != ValueColumn) return false;
    QVariant edited = value;
    // Qt::Checked is 2, so the state is mapped to the 1 or 0 that a Bool property stores. EditRole
    // values pass unchanged, which for a pop-up means the index of the choice.
    if (role == Qt::CheckStateRole)
        edited = value.toInt() == Qt::Checked ? 1 : 0;
    else if (role != Qt::EditRole)
        return false;
    // The panel model resets this model when it changed anything.
    return prefs_->editValue(index.row(), edited);
}
