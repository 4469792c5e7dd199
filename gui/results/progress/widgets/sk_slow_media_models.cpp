/*
 * Shows one SKSlowMediaList as two read-only tables, one of drives and one of the places of a
 * single drive. Neither model owns or copies the list: data() reads it afresh by row, so the list
 * must outlive both. After the list changes, the owner has to call reload() so that the views ask
 * again. The places table depends on the row last given to setDrive().
 */
#include "gui/results/progress/widgets/sk_slow_media_models.h"

#include "VXCommon/controls/views/vx_table_cell.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"

#include <QIcon>
#include <QImage>

namespace {

// Tries the named theme icon, then the plain drive, then a grey square, so a desktop without an
// icon theme still gets a picture.
QImage icon32(const QString &name) {
    // "internalDrive" is no theme name: the plain drive stands in for it.
    QIcon icon = QIcon::fromTheme(name == "internalDrive" ? QString("drive-harddisk") : name);
    if (icon.isNull()) icon = QIcon::fromTheme("drive-harddisk");
    QImage image = icon.pixmap(32, 32).toImage();
    if (image.isNull()) {
        image = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::gray);
    }
    return image;
}

}  // namespace

SKSlowDrivesModel::SKSlowDrivesModel(SKSlowMediaList *list, QObject *parent)
    : QAbstractTableModel(parent), list_(list) {}

int SKSlowDrivesModel::rowCount(const QModelIndex &parent) const {
    // A table's cells have no children, so a valid parent gets 0 here and in the other count
    // methods.
    return parent.isValid() ? 0 : list_->count();
}

int SKSlowDrivesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant SKSlowDrivesModel::data(const QModelIndex &index, int role) const {
    const SKSlowMedia *m = index.isValid() ? list_->at(index.row()) : nullptr;
    // A row for which the list has no drive gives an empty value instead of being followed.
    if (!m) return {};
    if (index.column() == NameColumn) {
        switch (role) {
            case Qt::DisplayRole:
                return m->name();
            // The path goes out under its own role, for a delegate that draws it as a second line;
            // the accessible text below joins both, since the display text holds the name alone.
            case VXSubtitleRole:
                return m->path();
            case Qt::DecorationRole:
                return icon32(m->image());
            case Qt::AccessibleTextRole:
                return m->name() + " " + m->path();
            default:
                return {};
        }
    }
    if (index.column() == CountColumn && role == Qt::DisplayRole)
        return VXString::localizedStringWithUnsignedInteger(m->entries().size());
    if (index.column() == CountColumn && role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SKSlowDrivesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == NameColumn ? VXLocalizedString("Drive") : VXLocalizedString("Slow Places");
}

// A full reset, as it is not known here which rows changed. Views lose their selection and current
// index, so a caller that wants them kept must save row numbers first.
void SKSlowDrivesModel::reload() {
    beginResetModel();
    endResetModel();
}

SKSlowPlacesModel::SKSlowPlacesModel(SKSlowMediaList *list, QObject *parent)
    : QAbstractTableModel(parent), list_(list) {}

void SKSlowPlacesModel::setDrive(int row) {
    beginResetModel();
    // Changed between the two reset calls, so views do not see the new row count before they are
    // told of it. The row is not checked here; rowCount() and data() deal with one that has no
    // drive.
    drive_ = row;
    endResetModel();
}

int SKSlowPlacesModel::rowCount(const QModelIndex &parent) const {
    const SKSlowMedia *m = list_->at(drive_);
    return parent.isValid() || !m ? 0 : int(m->entries().size());
}

int SKSlowPlacesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant SKSlowPlacesModel::data(const QModelIndex &index, int role) const {
    const SKSlowMedia *m = list_->at(drive_);
    // The entries may have changed since the view last counted them, so the row is checked against
    // their present number. As size_t a negative row would become huge and fail the same test.
    if (!m || !index.isValid() || size_t(index.row()) >= m->entries().size()) return {};
    const SKSlowMediaEntry &e = m->entries()[size_t(index.row())];
    // Both columns hold numbers, so alignment is answered before the column is looked at.
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    return index.column() == OffsetColumn ? VXString::localizedStringWithLongLong(e.offset)
                                          : VXString::localizedStringWithUnsignedInt(e.duration);
}

QVariant SKSlowPlacesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == OffsetColumn ? VXLocalizedString("Block") : VXLocalizedString("Milliseconds");
}

// Keeps drive_, so the places of the same drive are read again.
void SKSlowPlacesModel::reload() {
    beginResetModel();
    endResetModel();
}
