/*
 * Shows the candidate folders in a two-column table, with one list behind every row except the
 * last. That last row, "Other…", is not stored: rowCount, otherRow and data derive it from the
 * list's size, so the three must agree. With three choices, rows 0 to 2 are folders and row 3 is
 * "Other…"; an empty list gives no rows at all.
 */
#include "gui/core/store/widgets/home_folder_choices_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>

HomeFolderChoicesModel::HomeFolderChoicesModel(QObject *parent) : QAbstractTableModel(parent) {
    otherIcon_ = QFileIconProvider().icon(QFileIconProvider::Folder);
}

HomeDirectoryChoice HomeFolderChoicesModel::choiceFor(const QString &path) {
    HomeDirectoryChoice c;
    c.path = path;
    const QString name = QFileInfo(path).fileName();
    // A path such as "/" or one ending in a slash has no file name, so the whole path is shown
    // instead.
    c.displayName = name.isEmpty() ? path : name;
    c.icon = QFileIconProvider().icon(QFileInfo(path));
    return c;
}

void HomeFolderChoicesModel::setPaths(const QStringList &paths) {
    beginResetModel();
    choices_.clear();
    for (const QString &p : paths) choices_ << choiceFor(p);
    endResetModel();
}

void HomeFolderChoicesModel::addPath(const QString &path) {
    if (choices_.isEmpty()) {
        // The "Other…" row comes with the first choice.
        beginInsertRows(QModelIndex(), 0, 1);
        choices_ << choiceFor(path);
        endInsertRows();
        return;
    }
    // The new choice takes the row "Other…" had and pushes it down: with two choices, the
    // insertion is at row 2 and "Other…" moves to row 3.
    const int row = int(choices_.size());
    beginInsertRows(QModelIndex(), row, row);
    choices_ << choiceFor(path);
    endInsertRows();
}

int HomeFolderChoicesModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    return choices_.isEmpty() ? 0 : int(choices_.size()) + 1;
}

int HomeFolderChoicesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant HomeFolderChoicesModel::data(const QModelIndex &index, int role) const {
    // Rejects rows out of range, so below this check a row that is not "Other…" is a valid
    // position in choices_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const bool other = index.row() == otherRow();
    if (index.column() == PathColumn) {
        if (other) return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return choices_[index.row()].path;
        return {};
    }
    if (role == Qt::DisplayRole)
        return other ? VXLocalizedString("Other…") : choices_[index.row()].displayName;
    if (role == Qt::DecorationRole) return other ? otherIcon_ : choices_[index.row()].icon;
    if (role == Qt::ToolTipRole && !other) return choices_[index.row()].path;
    return {};
}

QVariant HomeFolderChoicesModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == NameColumn) return VXLocalizedString("Name");
    if (section == PathColumn) return VXLocalizedString("Path");
    return {};
}
