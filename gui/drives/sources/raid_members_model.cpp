/*
 * Presents a RaidSetArrangement as a flat table and turns a drag inside it into a change of member
 * order. A drag starts in mimeData(), which writes row numbers as text; canDropMimeData() reads
 * them back through draggedRow() and asks the arrangement whether the place is allowed, and
 * dropMimeData() repeats that test before calling moveMember(). Since set_ holds the data shown, a
 * change to it has to be wrapped in the model's change signals, as setDevices() and moveMember()
 * do, for views to follow it.
 */
#include "gui/drives/sources/raid_members_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/drives/sources/drive_list_model.h"

#include <QIcon>
#include <QMimeData>

#include <set>

RaidMembersModel::RaidMembersModel(QObject *parent) : QAbstractTableModel(parent) {}

QString RaidMembersModel::columnIdentifier(int column) {
    static const char *const ids[] = {"name", "size", "bus", "dev", "location", "mid"};
    // ids follows the order of Column, so a new column needs its entry here, in the titles of
    // headerData() and in data().
    return column >= 0 && column < kColumnCount ? QString(ids[column]) : QString();
}

void RaidMembersModel::setDevices(const MediaArray &devices, const RaidSetInfo *info,
                                  const QString &name) {
    // A reset makes views drop their indexes and selection, which suits a new set but not a move.
    beginResetModel();
    set_.set(devices, info, name);
    endResetModel();
}

int RaidMembersModel::moveMember(int from, int above) {
    // Refuses places that would leave the order as it is, so no signals go out for them.
    if (!set_.dropAllowed(from, above)) return -1;
    // A layout change keeps the view's selection, which the panel moves on.
    emit layoutAboutToBeChanged();
    const int row = set_.move(from, above);
    emit layoutChanged();
    // Sent after layoutChanged() so that listeners already see the new order.
    if (row >= 0) emit memberMoved(row);
    return row;
}

int RaidMembersModel::rowCount(const QModelIndex &parent) const {
    // Counts the devices, not the ids in the record; a row without a matching member gets empty
    // data.
    return parent.isValid() ? 0 : int(set_.devices().size());
}

int RaidMembersModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant RaidMembersModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    const MediaPtr m = set_.deviceWithIndex(index.row());
    if (!m) return {};
    if (role == Qt::DecorationRole) {
        const QIcon themed = QIcon::fromTheme(m->iconName());
        const QImage full =
            themed.isNull() ? DriveListModel::placeholderIcon() : themed.pixmap(64, 64).toImage();
        return full.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kName:
            return set_.nameText(index.row());
        case kSize:
            return m->size_str();
        case kBus:
            return m->busString();
        case kDev:
            return m->dev();
        case kLocation:
            return m->locationString();
        case kMid:
            return m->media_id();
    }
    return {};
}

QVariant RaidMembersModel::headerData(int section, Qt::Orientation o, int role) const {
    static const char *const titles[] = {"Name", "Size", "Bus", "Device", "Location", "ID"};
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    return VXLocalizedString(titles[section]);
}

Qt::ItemFlags RaidMembersModel::flags(const QModelIndex &index) const {
    // Drops land between rows only, never onto one.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (set_.canDrag()) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList RaidMembersModel::mimeTypes() const {
    return {QString(kMimeType)};
}

QMimeData *RaidMembersModel::mimeData(const QModelIndexList &indexes) const {
    if (!set_.canDrag()) return nullptr;
    // A selected row gives one index for each column, so the set reduces row 2 to a single "2" and
    // sorts several rows, as in "1,3".
    std::set<int> rows;
    for (const QModelIndex &i : indexes)
        if (i.isValid()) rows.insert(i.row());
    QStringList text;
    for (int r : rows) text << QString::number(r);
    auto *d = new QMimeData;
    d->setData(kMimeType, text.join(',').toLatin1());
    return d;
}

Qt::DropActions RaidMembersModel::supportedDragActions() const {
    return Qt::MoveAction;
}

Qt::DropActions RaidMembersModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

std::optional<int> RaidMembersModel::draggedRow(const QMimeData *data) {
    if (!data || !data->hasFormat(kMimeType)) return std::nullopt;
    const QByteArray bytes = data->data(kMimeType);
    // A short list of small numbers; anything else is no drag of ours.
    if (bytes.isEmpty() || bytes.size() > 64) return std::nullopt;
    const QList<QByteArray> parts = bytes.split(',');
    // mimeData() may write several rows, but a move takes one: "2" passes and "1,3" is refused
    // here.
    if (parts.size() != 1) return std::nullopt;
    bool ok = false;
    const int row = parts[0].toInt(&ok);
    if (!ok || row < 0) return std::nullopt;
    return row;
}

bool RaidMembersModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                       const QModelIndex &parent) const {
    // Onto a row (parent valid) or past the rows' end the view says -1.
    if (parent.isValid()) return false;
    const std::optional<int> dragged = draggedRow(data);
    if (!dragged) return false;
    // A row of -1 means after the last one: with four rows the member goes above row 4, the end.
    const int above = row < 0 ? rowCount() : row;
    return set_.canDrag() && set_.dropAllowed(*dragged, above);
}

bool RaidMembersModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                    int column, const QModelIndex &parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const int above = row < 0 ? rowCount() : row;
    // draggedRow() has a value here, as canDropMimeData() already required it.
    moveMember(*draggedRow(data), above);
    // The rows were moved here: the view must not remove the dragged one.
    return false;
}
