/*
 * Extends a tree view with a delegate that can veto or take over key, mouse, menu and drag
 * handling. A left press on a row is normally held in pending_ instead of being handled at once:
 * later moves either start a drag of promised types or hand the press back to QTreeView, and a
 * release hands it back too. The held press has to reach the base class before the move or release
 * that ended the wait.
 */
#include "VXCommon/controls/outline/vx_outline_view.h"

#include "VXCommon/controls/outline/vx_delete_key.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Sideways travel is tested first and wins: (6, 9) from the press is a drag, (4, 6) a click and
// (4, 5) still undecided, because exactly 5 is enough sideways but not vertically.
VXDragDecision VXDecideDrag(QPointF press, QPointF now) {
    if (std::abs(now.x() - press.x()) >= 5) return VXDragDecision::Drag;
    if (std::abs(now.y() - press.y()) > 5) return VXDragDecision::Click;
    return VXDragDecision::Undecided;
}

VXOutlineView::VXOutlineView(QWidget *parent) : QTreeView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

// Counts the displayed rows above by walking up one at a time, so the cost grows with the row
// number. Any column of a row gives the same result; an invalid index gives -1.
int VXOutlineView::rowForIndex(const QModelIndex &index) const {
    if (!index.isValid()) return -1;
    int row = 0;
    for (QModelIndex i = indexAbove(index.siblingAtColumn(0)); i.isValid(); i = indexAbove(i))
        row++;
    return row;
}

std::vector<int> VXOutlineView::selectedRows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex &i : selectionModel()->selectedIndexes()) rows.push_back(rowForIndex(i));
    std::sort(rows.begin(), rows.end());
    // selectedIndexes has an entry for each selected cell, so a row comes up once per column;
    // unique needs the sorted order to drop the repeats.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QMenu *VXOutlineView::menuForEvent(QContextMenuEvent *event) {
    if (!delegate_) return nullptr;
    return delegate_->menuForEvent(event, this).value_or(nullptr);
}

Qt::DropActions VXOutlineView::draggingSourceOperationMask(bool local) const {
    if (!delegate_) return Qt::IgnoreAction;
    return delegate_->draggingSourceOperationMask(local).value_or(Qt::IgnoreAction);
}

bool VXOutlineView::ignoreModifierKeysWhileDragging() const {
    return delegate_ && delegate_->ignoreModifierKeysWhileDragging().value_or(false);
}

QStringList VXOutlineView::namesOfPromisedFilesDroppedAtDestination(const QString &dest) const {
    if (!delegate_) return {};
    return delegate_->namesOfPromisedFilesDroppedAtDestination(dest).value_or(QStringList());
}

void VXOutlineView::reloadData() {
    // The depth is 0 when idle and 1 while superReloadData runs. Nested calls raise it, and the
    // one that finds 1 posts the timer, so three nested calls queue one reload. The outer call
    // sets it back to 0 whatever it had reached.
    if (reload_depth_ == 0) {
        reload_depth_ = 1;
        superReloadData();
        reload_depth_ = 0;
        return;
    }
    VXLog("reloadData not reentrant (%u)", reload_depth_);
    // One reload for the event loop, after the outer one has finished.
    if (reload_depth_++ == 1) QTimer::singleShot(0, this, [this] { reloadData(); });
}

void VXOutlineView::keyPressEvent(QKeyEvent *e) {
    // The order counts: the delegate may refuse the key outright, then the delete action runs,
    // then the delegate may claim the key. A delete key passes on to the last two steps even after
    // its action has run.
    if (delegate_ && delegate_->shouldAcceptKeyDown(this, e) == false) return;
    if (isDeleteKeyDown(e) && !selectedRows().empty() && delete_action_) delete_action_(this);
    if (delegate_ && delegate_->keyPressed(e, this) == true) return;
    superKeyPressEvent(e);
}

void VXOutlineView::mousePressEvent(QMouseEvent *e) {
    // Drops a press still held from before, so it cannot be delivered after this one.
    pending_.reset();
    if (delegate_ && delegate_->shouldAcceptMouseDown(this, e) == false) return;
    if (e->modifiers() & Qt::ShiftModifier || e->button() != Qt::LeftButton)
        return QTreeView::mousePressEvent(e);
    const QModelIndex index = indexAt(e->position().toPoint());
    if (!index.isValid()) return QTreeView::mousePressEvent(e);
    if (delegate_) {
        const int column = columnAt(e->position().toPoint().x());
        if (delegate_->shouldStartDrag(this, column, index.siblingAtColumn(0)) == false)
            return QTreeView::mousePressEvent(e);
    }
    // Held back until the mouse says drag or click.
    pending_.reset(static_cast<QMouseEvent *>(e->clone()));
    pending_row_ = rowForIndex(index);
}

// The held press is a clone, because Qt's event does not outlive its handler. It leaves pending_
// before delivery, so a repeated or nested call finds nothing to deliver twice.
void VXOutlineView::deliverPendingPress() {
    std::unique_ptr<QMouseEvent> press = std::move(pending_);
    if (press) QTreeView::mousePressEvent(press.get());
}

void VXOutlineView::mouseMoveEvent(QMouseEvent *e) {
    if (!pending_) return QTreeView::mouseMoveEvent(e);
    switch (VXDecideDrag(pending_->position(), e->position())) {
        case VXDragDecision::Undecided:
            // The base class has not seen the press yet, so it must not see this move either.
            return;
        case VXDragDecision::Drag: {
            // Taken out before the drag, whose exec runs an event loop of its own in which no
            // press should still be pending. After a drag it is discarded and QTreeView never sees
            // it.
            std::unique_ptr<QMouseEvent> press = std::move(pending_);
            if (beginDrag(press.get(), pending_row_)) return;
            // No promised types: a plain press after all.
            pending_ = std::move(press);
            break;
        }
        case VXDragDecision::Click:
            break;
    }
    deliverPendingPress();
    QTreeView::mouseMoveEvent(e);
}

void VXOutlineView::mouseReleaseEvent(QMouseEvent *e) {
    // Does nothing unless the button went up before a decision, as in a plain click.
    deliverPendingPress();
    QTreeView::mouseReleaseEvent(e);
}

bool VXOutlineView::beginDrag(QMouseEvent *press, int row) {
    if (!delegate_) return false;
    const std::vector<int> selected = selectedRows();
    // With rows 2, 3 and 5 selected, pressing 3 drags all three, while pressing 7 drags 7 alone.
    // The held-back press has not changed the selection yet.
    const bool in = std::find(selected.begin(), selected.end(), row) != selected.end();
    const std::vector<int> rows = in ? selected : std::vector<int>{row};
    const QStringList types = delegate_->promisedTypes(this, rows).value_or(QStringList());
    if (types.isEmpty()) return false;
    QMimeData *data = delegate_->mimeDataForPromisedTypes(this, rows, types);
    if (!data) {
        // Empty data still announces each promised type to the drop target.
        data = new QMimeData;
        for (const QString &t : types) data->setData(t, QByteArray());
    }
    runFilePromiseDrag(data, rows, press);
    return true;
}

void VXOutlineView::runFilePromiseDrag(QMimeData *data, const std::vector<int> &rows,
                                       QMouseEvent *press) {
    auto *drag = new QDrag(this);
    // The drag takes ownership of data.
    drag->setMimeData(data);
    QPoint offset(16, 16);
    const std::optional<QPixmap> image =
        delegate_ ? delegate_->dragImageForRows(this, rows, press, &offset) : std::nullopt;
    if (image) drag->setPixmap(*image);
    // The image is centred on the press, 32 points square.
    drag->setHotSpot(offset);
    // Blocks until the drop or cancel, so the delegate is told the final action and cursor
    // position.
    const Qt::DropAction result = drag->exec(draggingSourceOperationMask(false));
    if (delegate_) delegate_->draggedImageEnded(QCursor::pos(), result);
}

void VXOutlineView::contextMenuEvent(QContextMenuEvent *e) {
    if (QMenu *menu = menuForEvent(e)) menu->exec(e->globalPos());
}
