#include "gui/drives/sources/widgets/drive_outline_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

DriveOutlineView::DriveOutlineView(QWidget *parent) : QTreeView(parent) {
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

QItemSelectionModel::SelectionFlags DriveOutlineView::selectionCommand(const QModelIndex &index,
                                                                       const QEvent *event) const {
    if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

void DriveOutlineView::mousePressEvent(QMouseEvent *event) {
    // The menu's owner selects the row it shows a menu for, and nothing
    // else: a right click below the rows keeps the selection.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void DriveOutlineView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = menuForEvent ? menuForEvent(event->pos()) : nullptr;
    if (!menu) {
        event->accept();
        return;
    }
    menu->popup(event->globalPos());
    event->accept();
}
