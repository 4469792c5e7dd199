// A tree view that hands keys, clicks, context menus and drags to its
// delegate, starts a file-promise drag when a row is dragged sideways,
// performs its delete action on the Delete key and turns nested reloads
// into one deferred reload.
#pragma once

#include <QList>
#include <QMouseEvent>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;
class VXOutlineView;

// Every call is optional: the default answers "not implemented" (nullopt,
// or false for the calls without an answer) and the view does what a plain
// tree view does.
class VXOutlineViewDelegate {
  public:
    virtual ~VXOutlineViewDelegate() = default;
    virtual std::optional<bool> shouldAcceptKeyDown(VXOutlineView *, QKeyEvent *) {
        return std::nullopt;
    }
    virtual std::optional<bool> keyPressed(QKeyEvent *, VXOutlineView *) { return std::nullopt; }
    virtual std::optional<bool> shouldAcceptMouseDown(VXOutlineView *, QMouseEvent *) {
        return std::nullopt;
    }
    // column: the column under the press, -1 when there is none.
    virtual std::optional<bool> shouldStartDrag(VXOutlineView *, int /*column*/,
                                                const QModelIndex & /*item*/) {
        return std::nullopt;
    }
    virtual std::optional<QMenu *> menuForEvent(QContextMenuEvent *, VXOutlineView *) {
        return std::nullopt;
    }
    virtual std::optional<Qt::DropActions> draggingSourceOperationMask(bool /*local*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> ignoreModifierKeysWhileDragging() { return std::nullopt; }
    virtual std::optional<QPixmap> dragImageForRows(VXOutlineView *, const std::vector<int> &,
                                                    QMouseEvent *, QPoint * /*offset*/) {
        return std::nullopt;
    }
    // False: not implemented.
    virtual bool draggedImageEnded(QPoint /*at*/, Qt::DropAction) { return false; }
    virtual std::optional<QStringList> namesOfPromisedFilesDroppedAtDestination(const QString &) {
        return std::nullopt;
    }
    // The file types the rows' drag promises.
    virtual std::optional<QStringList> promisedTypes(VXOutlineView *, const std::vector<int> &) {
        return std::nullopt;
    }
    // The drag's data for the promised types (nullptr: the view carries the
    // types without data).
    virtual QMimeData *mimeDataForPromisedTypes(VXOutlineView *, const std::vector<int> &,
                                                const QStringList &) {
        return nullptr;
    }
};

// Between press and release: which way the press goes.
enum class VXDragDecision { Undecided, Drag, Click };
// 5 points or more across decides for a drag, more than 5 down for a click.
VXDragDecision VXDecideDrag(QPointF press, QPointF now);

class VXOutlineView : public QTreeView {
    Q_OBJECT
  public:
    explicit VXOutlineView(QWidget *parent = nullptr);
    void setOutlineDelegate(VXOutlineViewDelegate *d) { delegate_ = d; }
    VXOutlineViewDelegate *outlineDelegate() const { return delegate_; }
    // The target's delete action, performed with the view on Delete.
    void setDeleteAction(std::function<void(VXOutlineView *)> action) {
        delete_action_ = std::move(action);
    }

    // Rows are the visible rows of the tree, top to bottom.
    int rowForIndex(const QModelIndex &index) const;
    std::vector<int> selectedRows() const;
    QMenu *menuForEvent(QContextMenuEvent *event);
    Qt::DropActions draggingSourceOperationMask(bool local) const;
    bool ignoreModifierKeysWhileDragging() const;
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &destination) const;

    // Nested calls log, count and leave one reload for the event loop.
    void reloadData();
    unsigned reloadDepth() const { return reload_depth_; }

  protected:
    void keyPressEvent(QKeyEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    // What a plain tree view does; the seams the tests watch.
    virtual void superKeyPressEvent(QKeyEvent *e) { QTreeView::keyPressEvent(e); }
    virtual void superReloadData() { reset(); }
    // Runs the file-promise drag (QDrag); takes data.
    virtual void runFilePromiseDrag(QMimeData *data, const std::vector<int> &rows,
                                    QMouseEvent *press);

  private:
    void deliverPendingPress();
    bool beginDrag(QMouseEvent *press, int row);
    VXOutlineViewDelegate *delegate_ = nullptr;
    std::function<void(VXOutlineView *)> delete_action_;
    unsigned reload_depth_ = 0;
    // A press held back while the view decides between drag and click.
    std::unique_ptr<QMouseEvent> pending_;
    int pending_row_ = -1;
};
