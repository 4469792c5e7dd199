// The outline view: nested reloads, the drag-or-click decision, drags of
// the promised types, Shift-clicks, the Delete key and the delegate's menu.
#include "VXCommon/controls/outline/vx_delete_key.h"
#include "VXCommon/controls/outline/vx_outline_view.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QStandardItemModel>

#include <memory>
#include <string>
#include <vector>

namespace {

// Clears the sink on destruction, since the lambda holds a pointer to this object.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        VXSetLogSink([this](const char *l) { lines.emplace_back(l); });
    }
    ~LogCapture() { VXSetLogSink({}); }
};

// Five points across make a drag, in either direction; more than five up or down make a click.
// Across wins when both hold, as {5, 9} shows, and {4, 5} reaches neither limit, so the decision
// stays open.
TEST(OutlineDrag, DragOrClick) {
    struct Case {
        QPointF move;
        VXDragDecision want;
    } cases[] = {
        {{4, 7}, VXDragDecision::Click},     {{5, 0}, VXDragDecision::Drag},
        {{-5, 0}, VXDragDecision::Drag},     {{4, 5}, VXDragDecision::Undecided},
        {{0, -6}, VXDragDecision::Click},    {{5, 9}, VXDragDecision::Drag},
        {{0, 0}, VXDragDecision::Undecided},
    };
    const QPointF press(100, 50);
    for (const Case &c : cases)
        EXPECT_EQ(VXDecideDrag(press, press + c.move), c.want) << c.move.x() << "," << c.move.y();
}

struct Delegate : VXOutlineViewDelegate {
    QStringList types;
    // Left unset, these mean the delegate has no opinion and the key takes its normal course.
    std::optional<bool> accept_key, key_pressed;
    int key_pressed_calls = 0;
    std::vector<int> promised_rows;
    // Returned inside an engaged optional even when null, so the view sees an answer that says "no
    // menu".
    QMenu *menu = nullptr;
    std::optional<bool> shouldAcceptKeyDown(VXOutlineView *, QKeyEvent *) override {
        return accept_key;
    }
    std::optional<bool> keyPressed(QKeyEvent *, VXOutlineView *) override {
        key_pressed_calls++;
        return key_pressed;
    }
    std::optional<QStringList> promisedTypes(VXOutlineView *,
                                             const std::vector<int> &rows) override {
        promised_rows = rows;
        // With types left empty this is an empty list, which the view treats as nothing to drag.
        return types;
    }
    std::optional<QMenu *> menuForEvent(QContextMenuEvent *, VXOutlineView *) override {
        return menu;
    }
};

// Overrides the hooks through which the view reaches its base class, counting what gets that far,
// and replaces the real drag with a recording.
class View : public VXOutlineView {
  public:
    int super_keys = 0;
    int reloads = 0;
    int drags = 0;
    QStringList drag_formats;
    std::vector<int> drag_rows;

  protected:
    void superKeyPressEvent(QKeyEvent *e) override {
        super_keys++;
        VXOutlineView::superKeyPressEvent(e);
    }
    // The counter is raised before the nested calls, so just the first pass nests; the reload
    // scheduled from it runs plainly.
    void superReloadData() override {
        // The first reload asks for three more from inside itself.
        if (reloads++ == 0)
            for (int i = 0; i < 3; i++) reloadData();
        VXOutlineView::superReloadData();
    }
    void runFilePromiseDrag(QMimeData *data, const std::vector<int> &rows, QMouseEvent *) override {
        // The callee owns the data. The formats are copied out below because the object is freed
        // on return.
        std::unique_ptr<QMimeData> owned(data);
        drags++;
        drag_formats = data->formats();
        drag_rows = rows;
    }
};

struct Outline : ::testing::Test {
    // Declared before the view, so it is destroyed after it.
    QStandardItemModel model{5, 2};
    View view;
    Delegate delegate;
    void SetUp() override {
        for (int r = 0; r < 5; r++)
            model.setItem(r, 0, new QStandardItem(QString("File %1").arg(r)));
        view.setModel(&model);
        view.setOutlineDelegate(&delegate);
        // Shift-clicks need this mode to extend the selection over a range.
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(300, 300);
        view.show();
    }
    // In viewport coordinates, which is where mouse() sends its events.
    QPoint rowPoint(int row) { return view.visualRect(model.index(row, 0)).center(); }
    void mouse(QEvent::Type type, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, QPointF(p), QPointF(view.viewport()->mapToGlobal(p)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
        QApplication::sendEvent(view.viewport(), &e);
    }
    // One move carries the whole distance, so by is exactly what the drag-or-click decision sees.
    // The release is sent even if a drag took over.
    void dragBy(int row, QPoint by, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPoint p = rowPoint(row);
        mouse(QEvent::MouseButtonPress, p, mods);
        mouse(QEvent::MouseMove, p + by, mods);
        mouse(QEvent::MouseButtonRelease, p + by, mods);
    }
    void key(Qt::Key k) {
        // Delete carries its control character as text; other keys come with empty text.
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Delete ? "\x7f" : "");
        QApplication::sendEvent(&view, &e);
    }
};

// The three inner calls are refused while the outer one runs, and the number in the log grows with
// each. Together they schedule a single reload for the event loop: one reload after the call, two
// after the first processEvents, and still two after the second.
TEST_F(Outline, NestedReloadsLogAndScheduleOne) {
    LogCapture log;
    view.reloadData();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"reloadData not reentrant (1)",
                                                   "reloadData not reentrant (2)",
                                                   "reloadData not reentrant (3)"}));
    EXPECT_EQ(view.reloadDepth(), 0u);
    EXPECT_EQ(view.reloads, 1);
    QApplication::processEvents();
    EXPECT_EQ(view.reloads, 2);
    QApplication::processEvents();
    EXPECT_EQ(view.reloads, 2);
}

// Four across stays under the drag limit while seven down passes the click limit, so the press and
// release end up selecting the row although types are on offer.
TEST_F(Outline, SmallMoveDownIsAClick) {
    delegate.types = {"public.jpeg"};
    dragBy(2, {4, 7});
    EXPECT_EQ(view.drags, 0);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{2}));
}

TEST_F(Outline, FivePointsAcrossDragsThePromisedTypes) {
    delegate.types = {"public.jpeg", "public.png"};
    dragBy(2, {5, 0});
    ASSERT_EQ(view.drags, 1);
    EXPECT_EQ(view.drag_rows, (std::vector<int>{2}));
    EXPECT_EQ(view.drag_formats, (QStringList{"public.jpeg", "public.png"}));
    // The press went into the drag, not into the selection.
    EXPECT_TRUE(view.selectedRows().empty());
}

// The rows come in row order, 1 then 3, though they were selected the other way round. A press on
// row 4, outside the selection, drags that row alone.
TEST_F(Outline, DraggingASelectedRowDragsTheSelection) {
    delegate.types = {"public.jpeg"};
    view.selectionModel()->select(model.index(3, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(model.index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dragBy(3, {8, 1});
    ASSERT_EQ(view.drags, 1);
    EXPECT_EQ(view.drag_rows, (std::vector<int>{1, 3}));
    dragBy(4, {8, 1});
    EXPECT_EQ(view.drag_rows, (std::vector<int>{4}));
}

// Ten points across would be a drag. Without types it becomes a click on row 2; with Shift it
// extends from that row to 4.
TEST_F(Outline, NoTypesOrShiftMeansAPlainClick) {
    dragBy(2, {10, 0});
    EXPECT_EQ(view.drags, 0);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{2}));
    delegate.types = {"public.jpeg"};
    dragBy(4, {10, 0}, Qt::ShiftModifier);
    EXPECT_EQ(view.drags, 0);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{2, 3, 4}));
}

// The order is the delegate's veto, the delete action if a row is chosen, the delegate's
// keyPressed, then the base class. The action does not use the key up: the second Delete runs it
// and still raises super_keys to 2.
TEST_F(Outline, DeleteKey) {
    std::vector<VXOutlineView *> deleted;
    view.setDeleteAction([&](VXOutlineView *v) { deleted.push_back(v); });
    key(Qt::Key_Delete);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(delegate.key_pressed_calls, 1);
    EXPECT_EQ(view.super_keys, 1);

    view.setCurrentIndex(model.index(1, 0));
    key(Qt::Key_Delete);
    EXPECT_EQ(deleted, (std::vector<VXOutlineView *>{&view}));
    EXPECT_EQ(view.super_keys, 2);

    // Consumed by the delegate: the tree view never sees it.
    delegate.key_pressed = true;
    key(Qt::Key_Down);
    EXPECT_EQ(view.super_keys, 2);
    // Refused: nobody sees it.
    delegate.accept_key = false;
    key(Qt::Key_Delete);
    EXPECT_EQ(deleted.size(), 1u);
    // One call for each of the first three keys; the vetoed Delete adds none.
    EXPECT_EQ(delegate.key_pressed_calls, 3);
}

// Null comes back both when the delegate offers no menu and when there is no delegate. The last
// two checks also run without one, so they show the view's own defaults.
TEST_F(Outline, TheDelegatesMenu) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5));
    EXPECT_EQ(view.menuForEvent(&e), nullptr);
    QMenu menu;
    delegate.menu = &menu;
    EXPECT_EQ(view.menuForEvent(&e), &menu);
    view.setOutlineDelegate(nullptr);
    EXPECT_EQ(view.menuForEvent(&e), nullptr);
    EXPECT_EQ(view.draggingSourceOperationMask(true), Qt::IgnoreAction);
    EXPECT_FALSE(view.ignoreModifierKeysWhileDragging());
}

// A key counts by its code or by its text: the U+F728 case has an unknown code and is recognised
// from the text alone. Shift is held in each case and makes no difference.
TEST(DeleteKey, WhichKeysDelete) {
    struct Case {
        Qt::Key key;
        QString text;
        bool deletes;
    } cases[] = {
        {Qt::Key_Backspace, "\b", true},
        {Qt::Key_Delete, "\x7f", true},
        {Qt::Key_unknown, QString(QChar(0xF728)), true},
        {Qt::Key_A, "a", false},
        {Qt::Key_Return, "\r", false},
    };
    for (const Case &c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, Qt::ShiftModifier, c.text);
        EXPECT_EQ(isDeleteKeyDown(&e), c.deletes) << c.key;
    }
}

}  // namespace
