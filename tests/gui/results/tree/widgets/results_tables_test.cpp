// The results tables: optional columns shown from one header's menu join
// every managed table at the right end, at least a tenth wider than their
// title; the Delete key and context menus of the table; and an outline
// drawn in a real view never making a synchronous node call.
#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/results/tree/node_info_sync.h"
#include "gui/results/tree/table_column_mgr.h"
#include "gui/results/tree/widgets/column_tables.h"
#include "gui/results/tree/widgets/sk_table_view.h"
#include "gui/results/tree/widgets/tcm_table_header_view.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

namespace {

using sktest::record;

// Two independent models, each with its own loader, share one refresher and are both watched by a
// checker. Members are declared in the order they depend on each other, so they are torn down in
// reverse.
struct Models {
    sktest::FakeNodeInfoService service;
    NodeInfoRequests requests{&service};
    CatItemRefresher refresher{&requests};
    CatItemChildrenLoader loader_a{&requests}, loader_b{&requests};
    CatItemTreeModel outline{&loader_a, &refresher}, results{&loader_b, &refresher};
    QAbstractItemModelTester tester_a{&outline, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester tester_b{&results, QAbstractItemModelTester::FailureReportingMode::Fatal};
    Models() {
        VXSetLogSink([](const char *) {});
        service.children[-2] = {record(1, -2, "Scan", NI_FOLDER, 2)};
        // The one row with values for optional columns: three fragments and the good flag. Its
        // folder sibling has neither, which gives the empty cells and the sort something to differ
        // by.
        NodeInfo frag = record(11, 1, "frag.bin");
        frag.n_dextents = 3;
        frag.flags |= NI_GOOD;
        // The record is copied into the list here, so its fields have to be set before this line.
        service.children[1] = {record(10, 1, "Folder", NI_FOLDER, 0), frag};
        for (auto &e : service.children)
            for (const NodeInfo &ni : e.second) service.records[ni.keyref] = ni;
        outline.setTopLevelItem(CatItem::make());
        results.setTopLevelItem(CatItem::make());
        service.answer_all_from_catalog();
        service.answer_all_from_catalog();
    }
    ~Models() { VXSetLogSink({}); }
};

// Reads the titles from the model rather than the header, so it shows which columns the model
// itself believes it has.
QStringList titles(const QAbstractItemModel &m) {
    QStringList out;
    for (int c = 0; c < m.columnCount(); c++) out << m.headerData(c, Qt::Horizontal).toString();
    return out;
}

// Returns null when no entry has this title. The callers use the result at once, so they must pass
// a title the menu holds.
QAction *action(QMenu *menu, const QString &title) {
    for (QAction *a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

TEST(ResultsTables, AColumnShownFromOneHeaderJoinsBothTablesAtTheRight) {
    Models m;
    TableColumnMgr mgr("CatItemColumns");
    mgr.addCatItemColumns();
    // The views are declared after the models and the manager, and so are destroyed before them.
    QTreeView tree;
    SKTableView table;
    tree.setModel(&m.outline);
    table.setModel(&m.results);
    // Switched off first, so that the change to ScrollBarAsNeeded checked further down can be
    // seen.
    for (QAbstractItemView *v : {static_cast<QAbstractItemView *>(&tree),
                                 static_cast<QAbstractItemView *>(&table)})
        v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    addTableView(&mgr, &tree);
    addTableView(&mgr, &table);
    addTableView(&mgr, &table);  // managed already: nothing
    // Managing a table replaces its header; with Qt's standard header these casts would give null.
    auto *tree_header = qobject_cast<TCMTableHeaderView *>(tree.header());
    auto *table_header = qobject_cast<TCMTableHeaderView *>(table.horizontalHeader());
    ASSERT_TRUE(tree_header && table_header);
    const QStringList own = {"Name", "Date Modified", "Size"};
    // Being managed adds nothing by itself, since all the optional columns begin hidden.
    EXPECT_EQ(titles(m.outline), own);

    // The caller owns the menu that columnsMenu returns.
    std::unique_ptr<QMenu> menu(tree_header->columnsMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 12);
    EXPECT_EQ(menu->actions()[0]->text(), "Date Created");
    EXPECT_EQ(menu->actions()[11]->text(), "Compressed");
    EXPECT_EQ(menu->actions()[2]->toolTip(),
              "Display number of file fragments when there are more than one.");
    EXPECT_FALSE(menu->actions()[2]->isChecked());
    // Triggered from the outline's header only; the other table must follow because both hang on
    // the same manager.
    action(menu.get(), "Fragments")->trigger();
    for (const CatItemTreeModel *model : {&m.outline, &m.results})
        EXPECT_EQ(titles(*model), own + QStringList{"Fragments"});
    EXPECT_EQ(tree.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(table.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    const QModelIndex scan = m.outline.index(0, 0);
    // The model's own columns are 0 to 2, so the first optional one is 3. Row 1 is frag.bin with
    // its three fragments.
    EXPECT_EQ(m.outline.data(m.outline.index(1, 3, scan)).toString(), "3");
    EXPECT_EQ(m.outline.data(m.outline.index(0, 3, scan)).toString(), "");  // a folder

    // From the other table's header, fresh, with the first column checked.
    std::unique_ptr<QMenu> other(table_header->columnsMenu(nullptr));
    // The tick reflects the manager's state, not which header the column was shown from.
    EXPECT_TRUE(action(other.get(), "Fragments")->isChecked());
    action(other.get(), "Good/Bad")->trigger();
    for (const CatItemTreeModel *model : {&m.outline, &m.results})
        EXPECT_EQ(titles(*model), own + QStringList({"Fragments", "Good/Bad"}));
    // A second optional column lands at the right end, as column 4.
    EXPECT_EQ(m.outline.data(m.outline.index(1, 4, scan)).toString(), "Good");

    action(other.get(), "Fragments")->trigger();  // hidden again
    for (const CatItemTreeModel *model : {&m.outline, &m.results})
        EXPECT_EQ(titles(*model), own + QStringList{"Good/Bad"});
    // With "Fragments" gone, "Good/Bad" moves from column 4 to column 3, and the cell values have
    // to move with the titles.
    EXPECT_EQ(m.outline.data(m.outline.index(1, 3, scan)).toString(), "Good");
    // Sorting by an optional column uses its sort value.
    m.outline.sort(3, Qt::DescendingOrder);
    // The file was in row 1 under the folder; its good flag puts it first in descending order.
    EXPECT_EQ(m.outline.data(m.outline.index(0, 0, scan)).toString(), "frag.bin");
}

TEST(ResultsTables, ANewColumnIsATenthWiderThanItsTitleAndStaysSo) {
    Models m;
    TableColumnMgr mgr("CatItemColumns");
    mgr.addCatItemColumns();
    QTreeView tree;
    tree.setModel(&m.outline);
    addTableView(&mgr, &tree);
    // Both general sizes are set far below the title's width, so a wide enough column can only
    // come from the rule for optional columns.
    tree.header()->setMinimumSectionSize(10);
    tree.header()->setDefaultSectionSize(20);
    mgr.setShown("from_journal", true);
    auto *header = qobject_cast<TCMTableHeaderView *>(tree.header());
    // Measured with the header's own font, so the expected width holds whatever font the platform
    // supplies.
    const int title = header->fontMetrics().horizontalAdvance("Recently Deleted");
    const int least = TableColumnMgr::minimumWidthForTitleWidth(title);
    EXPECT_EQ(header->minimumWidthOfSection(3), least);
    EXPECT_GE(header->sectionSize(3), least);
    // Even a later resize to 5 pixels must stop at the column's own minimum.
    header->resizeSection(3, 5);
    EXPECT_EQ(header->sectionSize(3), least);
    header->resizeSection(0, 15);  // the outline's own columns are free
    EXPECT_EQ(header->sectionSize(0), 15);
}

// Counts what the table passes on and answers as the test sets it up. The menu pointer is only
// borrowed: the test keeps the QMenu.
class Delegate : public SKTableViewDelegate {
  public:
    int keys = 0, downs = 0;
    bool handles = true;
    QMenu *menu = nullptr;
    // The comma expression counts the key first and then returns handles.
    bool keyPressed(QKeyEvent *, SKTableView *) override { return keys++, handles; }
    QMenu *menuForEvent(QContextMenuEvent *, SKTableView *) override { return menu; }
    void mouseDown(QMouseEvent *, SKTableView *) override { downs++; }
};

TEST(ResultsTables, TheDeleteKeyGoesToTheActionOnlyWithRowsSelected) {
    Models m;
    // An expected action and an expected delegate call exclude each other: a key either runs the
    // delete action or goes to the delegate. Delete without a selection, or without an action set,
    // is treated like an ordinary key.
    struct Case {
        int key;
        bool select, action;
        int want_actions, want_keys;
    } cases[] = {
        {Qt::Key_Delete, true, true, 1, 0},     {Qt::Key_Backspace, true, true, 1, 0},
        {Qt::Key_Delete, false, true, 0, 1},    {Qt::Key_Delete, true, false, 0, 1},
        {Qt::Key_A, true, true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + (c.select ? " selected" : "") +
                     (c.action ? " action" : ""));
        SKTableView table;
        table.setModel(&m.results);
        Delegate d;
        table.setTableDelegate(&d);
        int actions = 0;
        // Counts only when the action is handed the very table that received the key.
        if (c.action) table.setDeleteAction([&](SKTableView *v) { actions += v == &table; });
        if (c.select) table.selectRow(0);
        // Key events carry both a key code and a text, so the two delete keys come with their
        // control characters, 127 and 8.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier,
                        c.key == Qt::Key_Delete ? QString(QChar(127))
                        : c.key == Qt::Key_Backspace ? QString(QChar(8))
                                                     : QString("a"));
        // sendEvent delivers before it returns, so the counts can be read straight away.
        QApplication::sendEvent(&table, &press);
        EXPECT_EQ(actions, c.want_actions);
        EXPECT_EQ(d.keys, c.want_keys);
    }
}

TEST(ResultsTables, TheContextMenuIsTheDelegatesOrNoneAndMouseDownsAreTold) {
    Models m;
    SKTableView table;
    table.setModel(&m.results);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    // Without a delegate there is no menu, and the table must cope with the missing pointer.
    EXPECT_EQ(table.menuForEvent(&event), nullptr);
    Delegate d;
    QMenu menu;
    d.menu = &menu;
    table.setTableDelegate(&d);
    EXPECT_EQ(table.menuForEvent(&event), &menu);
    // Gives the viewport a real area, so that the click at 5,5 falls inside it.
    table.resize(300, 200);
    // Sent to the viewport, which is where a scroll area receives its mouse events. The click is a
    // press and a release, and only the press is counted.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(d.downs, 1);
}

// Synchronous node calls fail the test while the outline is painted.
class PaintSync : public NodeInfoSync {
  public:
    QByteArray node_children_info(int64_t) override { return fail(); }
    QByteArray node_info_with_keyref(int64_t) override { return fail(); }
    int calls = 0;

  private:
    // Counts and reports the call, then returns an empty answer so that painting goes on and any
    // further calls show up as well.
    QByteArray fail() {
        calls++;
        ADD_FAILURE() << "a synchronous node call from the outline";
        return {};
    }
};

TEST(ResultsTables, PaintingTheOutlineNeverWaitsOnTheBackend) {
    PaintSync sync;
    NodeInfoSync::setShared(&sync);
    {
        // The inner block destroys the view and the models while the fake is still shared, so a
        // synchronous call made during teardown is caught too.
        Models m;
        QTreeView tree;
        tree.setModel(&m.outline);
        tree.resize(400, 300);
        tree.expandAll();
        // Makes every item stale, so that painting has a reason to ask for data.
        CatItem::set_all_need_refresh();
        for (int pass = 0; pass < 5; pass++) {
            (void)tree.grab();
            // The first answer serves what is already waiting, the event loop then lets queued
            // refreshes go out, and the second answer serves those.
            m.service.answer_all_from_catalog();
            sktest::serve_for(20);
            m.service.answer_all_from_catalog();
        }
        // Guards against an empty pass: there must have been rows below the scan to paint.
        EXPECT_GT(m.outline.rowCount(m.outline.index(0, 0)), 0);
    }
    NodeInfoSync::setShared(nullptr);
    EXPECT_EQ(sync.calls, 0);
}

}  // namespace
