// Puts a results table under a column manager: its header becomes the
// manager's menu, and its catalog model shows the optional columns the
// manager shows, so every managed table shows the same ones.
#pragma once

class QAbstractItemView;
class TableColumnMgr;

// Nothing for a table managed already. The table's model must be set (a
// CatItemTreeModel takes the manager's columns).
void addTableView(TableColumnMgr *mgr, QAbstractItemView *view);
