/*
 * Presents drives and their volumes to Qt views as a two-level tree. Each index carries a raw
 * Media pointer, while drives_ holds the shared ones; parent_row_ leads from a volume back to its
 * drive's row. data() and flags() first turn the index into a medium through mediaAt(), then ask
 * the medium and the hooks. Icons are cached at their final size, so setMedia(), setHooks() and
 * setUsesLargeIcons() empty the cache inside a model reset.
 */
#include "gui/drives/sources/drive_list_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QPainter>

DriveListModel::DriveListModel(QObject *parent) : QAbstractItemModel(parent) {}

// The order must match the Column enum. A column out of range gives a null string, which
// headerData() tests for.
QString DriveListModel::columnIdentifier(int column) {
    static const char *const ids[] = {"Name", "Size", "Location", "Bus", "Content"};
    return column >= 0 && column < kColumnCount ? QString(ids[column]) : QString();
}

// A full reset, because the hooks affect selection, subtitles, colours and icons of all rows.
void DriveListModel::setHooks(Hooks hooks) {
    beginResetModel();
    hooks_ = std::move(hooks);
    icons_.clear();
    endResetModel();
}

// The rows are positions in drives_, so the map holds only for the array it was built from. A
// volume listed under two drives is assigned to the later one.
void DriveListModel::indexRows() {
    parent_row_.clear();
    for (size_t r = 0; r < drives_.size(); r++)
        if (drives_[r])
            for (const MediaPtr &c : drives_[r]->children())
                if (c) parent_row_[c.get()] = int(r);
}

// Swapped within a reset, so that views drop indexes whose raw pointers may outlive their media.
// The parent map is built only here: after a change to a drive's children, the media must be set
// again.
void DriveListModel::setMedia(const MediaArray &drives) {
    beginResetModel();
    drives_ = drives;
    indexRows();
    icons_.clear();
    endResetModel();
}

void DriveListModel::setUsesLargeIcons(bool large) {
    beginResetModel();
    large_ = large;
    icons_.clear();
    endResetModel();
}

// A medium named "Backup" with ID 7 gets "Backup 7". Media with equal name and ID share one cached
// icon, and a rename leads to a new entry.
QString DriveListModel::iconKey(const Media &m) {
    return QString("%1 %2").arg(m.displayName()).arg(m.media_id());
}

// Presence is asked first, so shouldSelect is not called for a medium that is gone. A hook that
// isn't set counts as yes.
bool DriveListModel::isSelectable(const Media &m) const {
    if (hooks_.present && !hooks_.present(m)) return false;
    return !hooks_.shouldSelect || hooks_.shouldSelect(m);
}

// The index's pointer is only compared or looked up, not dereferenced, and the medium returned
// comes from drives_. Callers get nullptr for a foreign or outdated index and must check for it.
MediaPtr DriveListModel::mediaAt(const QModelIndex &index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    const auto *m = static_cast<const Media *>(index.internalPointer());
    const QModelIndex p = parent(index);
    if (!p.isValid()) return size_t(index.row()) < drives_.size() ? drives_[index.row()] : nullptr;
    const MediaPtr &drive = drives_[p.row()];
    const MediaArray &kids = drive->children();
    // The row must still hold the very object the index was made for; if the children have shifted
    // since, the index is refused.
    if (size_t(index.row()) >= kids.size() || kids[index.row()].get() != m) return nullptr;
    return kids[index.row()];
}

// Searches by object, each drive before its volumes, so a medium listed both ways is found as a
// drive if that row comes first.
QModelIndex DriveListModel::indexOf(const Media *m) const {
    if (!m) return {};
    for (size_t r = 0; r < drives_.size(); r++) {
        if (drives_[r].get() == m) return createIndex(int(r), 0, drives_[r].get());
        const MediaArray &kids = drives_[r]->children();
        for (size_t k = 0; k < kids.size(); k++)
            if (kids[k].get() == m) return createIndex(int(k), 0, kids[k].get());
    }
    return {};
}

// Unlike indexOf(), this can find a row again after a rebuild has replaced the Media objects, as
// long as the ID is the same.
QModelIndex DriveListModel::indexForID(int32_t mediaID) const {
    for (size_t r = 0; r < drives_.size(); r++) {
        if (drives_[r]->media_id() == mediaID) return createIndex(int(r), 0, drives_[r].get());
        const MediaArray &kids = drives_[r]->children();
        for (size_t k = 0; k < kids.size(); k++)
            if (kids[k] && kids[k]->media_id() == mediaID)
                return createIndex(int(k), 0, kids[k].get());
    }
    return {};
}

QModelIndex DriveListModel::index(int row, int column, const QModelIndex &parent) const {
    if (row < 0 || column < 0 || column >= kColumnCount) return {};
    if (!parent.isValid()) {
        if (size_t(row) >= drives_.size() || !drives_[row]) return {};
        // All columns of a row carry the same pointer, so any cell leads to the same medium.
        return createIndex(row, column, drives_[row].get());
    }
    // Only drives have rows below them.
    if (parent.model() != this || this->parent(parent).isValid()) return {};
    const MediaPtr drive = mediaAt(parent);
    if (!drive || size_t(row) >= drive->children().size() || !drive->children()[row]) return {};
    return createIndex(row, column, drive->children()[row].get());
}

// Needs no access to the medium, just the map. A volume whose drive is in row 2 gets the index of
// row 2, column 0, as Qt expects parents in the first column.
QModelIndex DriveListModel::parent(const QModelIndex &child) const {
    if (!child.isValid()) return {};
    const auto *m = static_cast<const Media *>(child.internalPointer());
    const auto it = parent_row_.find(m);
    // A drive that is also listed as a volume is a drive here.
    if (it == parent_row_.end() ||
        (size_t(child.row()) < drives_.size() && drives_[child.row()].get() == m))
        return {};
    return createIndex(it->second, 0, drives_[it->second].get());
}

int DriveListModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid()) return int(drives_.size());
    // By Qt's convention only column 0 has children; a row that has a parent is a volume and has
    // none.
    if (parent.column() != 0 || this->parent(parent).isValid()) return 0;
    const MediaPtr drive = mediaAt(parent);
    return drive ? int(drive->children().size()) : 0;
}

int DriveListModel::columnCount(const QModelIndex &) const {
    return kColumnCount;
}

bool DriveListModel::hasChildren(const QModelIndex &parent) const {
    return rowCount(parent) > 0;
}

// Drawn at 64 by 64, the same size asked of the theme, and scaled down by cachedIcon().
QImage DriveListModel::placeholderIcon() {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 3));
    p.setBrush(QColor(190, 190, 195));
    p.drawRoundedRect(QRectF(6, 14, 52, 36), 6, 6);
    p.setBrush(QColor(60, 200, 90));
    p.drawEllipse(QRectF(44, 38, 7, 7));
    return img;
}

QImage DriveListModel::cachedIcon(const Media &m) const {
    const QString key = iconKey(m);
    const auto it = icons_.constFind(key);
    if (it != icons_.constEnd()) return *it;
    QImage full = hooks_.icon ? hooks_.icon(m) : QImage();
    if (full.isNull()) {
        const QIcon themed = QIcon::fromTheme(m.iconName());
        if (!themed.isNull()) full = themed.pixmap(64, 64).toImage();
    }
    if (full.isNull()) full = placeholderIcon();
    const int side = large_ ? 32 : 16;
    // Keeps the proportions: with small icons a 64 by 32 picture becomes 16 by 8.
    const QImage sized = full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icons_.insert(key, sized);
    return sized;
}

QVariant DriveListModel::data(const QModelIndex &index, int role) const {
    const MediaPtr m = mediaAt(index);
    if (!m) return {};
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole:
            switch (col) {
                case kName:
                    return m->displayName();
                case kSize:
                    return m->size_str();
                case kLocation:
                    return m->locationString();
                case kBus:
                    return m->busString();
                case kContent:
                    return m->content_str();
            }
            return {};
        case Qt::ToolTipRole:
            if (col == kName) return m->diskID();
            if (col == kLocation && !m->virtualPath().isEmpty()) return m->virtualPath();
            if (col == kContent) return m->long_content_str();
            return {};
        case Qt::DecorationRole:
            if (col == kName) return cachedIcon(*m);
            return {};
        case kDisableImageRole:
            // True means dimmed, the reverse of isSelectable().
            if (col == kName) return !isSelectable(*m);
            return {};
        case kSubtitleRole: {
            if (col != kName) return {};
            // An answer from the hook wins even when it is empty; only nullopt falls through to
            // the serial number, which needs large icons and a whole drive.
            if (hooks_.alternativeSubtitle)
                if (std::optional<QString> s = hooks_.alternativeSubtitle(*m)) return *s;
            if (large_ && m->whole() && !m->serial().isEmpty())
                return VXLocalizedString("SN: %@").replace("%@", m->serial());
            return QString("");
        }
        case Qt::ForegroundRole: {
            // A refused row is grey in all columns. A volume that can be chosen but isn't mounted
            // is grey in its name only.
            const bool grey = !isSelectable(*m) || (col == kName && !m->whole() && !m->isMounted());
            return QBrush(grey ? QColor(Qt::gray) : QColor(Qt::black));
        }
        default:
            return {};
    }
}

// The column identifiers serve as the keys for the translated titles.
QVariant DriveListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const QString id = columnIdentifier(section);
    return id.isNull() ? QVariant() : QVariant(VXLocalizedString(id.toUtf8().constData()));
}

// An index that no longer resolves gets no flags, so the view treats it as disabled.
Qt::ItemFlags DriveListModel::flags(const QModelIndex &index) const {
    const MediaPtr m = mediaAt(index);
    if (!m) return Qt::NoItemFlags;
    // A refused row stays enabled, so that its volumes can still be opened.
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (isSelectable(*m)) f |= Qt::ItemIsSelectable;
    // Tells the view that it need not offer to expand this row.
    if (!hasChildren(index)) f |= Qt::ItemNeverHasChildren;
    return f;
}
