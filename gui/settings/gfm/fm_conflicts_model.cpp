/*
 * Shows each conflict group from the engine as one row of a one-column table whose value is an
 * item position. Two parallel lists hold the state: the parsed groups and, for each row, the
 * chosen item, where 0 stands for no member and item n for member n - 1. Loading fills both
 * together, and an edit sends the choice to the engine, updates its row and then posts a change,
 * to which the model itself listens in order to reload.
 */
#include "gui/settings/gfm/fm_conflicts_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/settings/prefs/fm_prefs_changed.h"

FmConflictsModel::FmConflictsModel(GfmEngine *engine, QObject *parent)
    : QAbstractTableModel(parent), engine_(engine ? engine : gfm_shared_engine()) {
    loadData();
    connect(FmPrefsChanged::center(), &FmPrefsChanged::posted, this, [this] { loadData(); });
}

FmConflictsModel::~FmConflictsModel() = default;

void FmConflictsModel::loadData() {
    const std::optional<QByteArray> reply = engine_->getFmConflicts();
    if (!reply) return;
    std::optional<QList<FmConflictGroup>> groups = fm_parse_conflicts(*reply);
    if (!groups) {
        VXLog("get_fm_conflicts: a reply of %lld bytes does not fit its counts",
              (long long)reply->size());
        return;
    }
    // Reached only with a fully parsed reply, so a failed load neither resets the views nor loses
    // their rows. Both lists change inside the reset because data() indexes them with the same
    // row.
    beginResetModel();
    groups_ = std::move(*groups);
    selected_.clear();
    // Shifts a member position to an item position: -1 (none) becomes 0, and member 2 becomes item
    // 3.
    for (const FmConflictGroup &g : groups_) selected_ << g.firstEnabled + 1;
    endResetModel();
}

QString FmConflictsModel::pathForName(const QString &title) const {
    for (const FmConflictGroup &g : groups_)
        for (const FmConflictMember &m : g.members)
            if (m.title == title) return m.fmPath;
    return {};
}

int FmConflictsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(groups_.size());
}

int FmConflictsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant FmConflictsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= groups_.size() || index.column() != 0) return {};
    const FmConflictGroup &g = groups_[index.row()];
    const int item = selected_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return item == 0 ? VXLocalizedString("None enabled") : g.members[item - 1].title;
        case Qt::EditRole:
            return item;
        case ChoicesRole: {
            QStringList items{VXLocalizedString("None enabled")};
            for (const FmConflictMember &m : g.members) items << m.title;
            return items;
        }
    }
    return {};
}

QVariant FmConflictsModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return VXLocalizedString("Enabled file module");
    return {};
}

Qt::ItemFlags FmConflictsModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid()) f |= Qt::ItemIsEditable;
    return f;
}

bool FmConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= groups_.size()) return false;
    bool ok = false;
    const int item = value.toInt(&ok);
    const FmConflictGroup &g = groups_[index.row()];
    // The upper bound is inclusive because item 0 comes before the members: with three members, 0
    // to 3 are accepted and 4 is refused. An empty group is refused even for item 0, since the
    // next step reads its first member.
    if (!ok || item < 0 || item > g.members.size() || g.members.isEmpty()) return false;
    // The member of this row's own group, by its fm path: a title may be
    // shared with a member of another group.
    const QString path = item == 0 ? g.members[0].fmPath : g.members[item - 1].fmPath;
    engine_->enableFm(path, item != 0);
    // Stored before the signal, so that a view reading the cell back gets the new item. The post
    // comes last because the reload it triggers replaces the list that g refers into.
    selected_[index.row()] = item;
    emit dataChanged(index, index);
    FmPrefsChanged::post(this);
    return true;
}
