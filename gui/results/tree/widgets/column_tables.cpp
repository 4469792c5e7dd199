/*
 * Ties a table or tree view to a column manager: the manager is recorded on the view as a dynamic
 * property, the view gets a header carrying the manager's menu, and its CatItemTreeModel, if it
 * has one, is given the manager. The recorded property is what makes a second call with the same
 * manager do nothing.
 */
#include "gui/results/tree/widgets/column_tables.h"

#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/results/tree/table_column_mgr.h"
#include "gui/results/tree/widgets/tcm_table_header_view.h"

#include <QTableView>
#include <QTreeView>

void addTableView(TableColumnMgr *mgr, QAbstractItemView *view) {
    if (!mgr || !view || view->property("sk_column_mgr").value<QObject *>() == mgr) return;
    view->setProperty("sk_column_mgr", QVariant::fromValue<QObject *>(mgr));
    auto header_of = [&]() -> QHeaderView * {
        if (auto *t = qobject_cast<QTableView *>(view)) return t->horizontalHeader();
        if (auto *t = qobject_cast<QTreeView *>(view)) return t->header();
        return nullptr;
    };
    auto *tcm = qobject_cast<TCMTableHeaderView *>(header_of());
    if (!tcm) {
        tcm = new TCMTableHeaderView(mgr, view);
        if (auto *t = qobject_cast<QTableView *>(view)) t->setHorizontalHeader(tcm);
        if (auto *t = qobject_cast<QTreeView *>(view)) t->setHeader(tcm);
    } else {
        // Reached when the view comes under a different manager: its header is kept and only
        // pointed at the new one.
        tcm->setManager(mgr);
    }
    if (auto *m = qobject_cast<CatItemTreeModel *>(view->model())) {
        // Connected before setColumnMgr, so that a signal sent while the model takes the manager
        // is heard too.
        QObject::connect(m, &CatItemTreeModel::optionalColumnsAdded, view, [view] {
            view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        });
        m->setColumnMgr(mgr);
    }
}
