/*
 * A row-selecting table that offers its input to others before acting itself. A key press goes to
 * the delete action, then to the delegate, then to QTableView, and stops at the first that takes
 * it. Context menus come from the delegate alone.
 */
#include "gui/results/tree/widgets/sk_table_view.h"

#include "gui/results/tree/delete_key.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>

SKTableViewDelegate::~SKTableViewDelegate() = default;

bool SKTableViewDelegate::keyPressed(QKeyEvent *, SKTableView *) {
    return false;
}

QMenu *SKTableViewDelegate::menuForEvent(QContextMenuEvent *, SKTableView *) {
    return nullptr;
}

void SKTableViewDelegate::mouseDown(QMouseEvent *, SKTableView *) {}

SKTableView::SKTableView(QWidget *parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void SKTableView::keyPressEvent(QKeyEvent *event) {
    const bool rows = selectionModel() && selectionModel()->hasSelection();
    // Delete with no selection, or with no action set, goes on to the delegate like any other key.
    if (isDeleteKeyDown(event) && rows && delete_action_) {
        delete_action_(this);
        event->accept();
        return;
    }
    if (delegate_ && delegate_->keyPressed(event, this)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QMenu *SKTableView::menuForEvent(QContextMenuEvent *event) {
    return delegate_ ? delegate_->menuForEvent(event, this) : nullptr;
}

void SKTableView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = menuForEvent(event);
    if (!menu) {
        // An ignored event travels on to the parent widget, which may have a menu of its own.
        event->ignore();
        return;
    }
    // popup does not wait for a choice, so the menu must outlive this call.
    menu->popup(event->globalPos());
    event->accept();
}

void SKTableView::mousePressEvent(QMouseEvent *event) {
    // Told first, the delegate still sees the selection as it was before this click.
    if (delegate_) delegate_->mouseDown(event, this);
    QTableView::mousePressEvent(event);
}
