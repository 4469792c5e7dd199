// The drive list's outline: a tree view that leaves its context menu to
// whoever answers menuForEvent (the list's controller), and whose right
// clicks change no selection by themselves. A stand-in for the shared
// outline view of the controls library, with the same hook.
#pragma once

#include <QTreeView>

#include <functional>

class QMenu;

class DriveOutlineView : public QTreeView {
    Q_OBJECT
  public:
    explicit DriveOutlineView(QWidget *parent = nullptr);

    // Answers the menu for a point of the viewport (nullptr: none).
    std::function<QMenu *(const QPoint &viewportPos)> menuForEvent;

  protected:
    // A click or key on a row that cannot be chosen leaves the selection.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
