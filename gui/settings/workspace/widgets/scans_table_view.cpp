/*
 * Shows a ScansTableModel as whole-row selections and offers each key press to that model first.
 */
#include "gui/settings/workspace/widgets/scans_table_view.h"

#include "VXCommon/controls/views/vx_table_cell.h"

#include <QHeaderView>
#include <QKeyEvent>

ScansTableView::ScansTableView(ScansTableModel *model, QWidget *parent)
    : QTableView(parent), model_(model) {
    setModel(model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(40);
    horizontalHeader()->setStretchLastSection(true);
    const int media = model->columns().indexOf("media");
    // indexOf() gives -1 when the model has no such column.
    if (media >= 0) {
        setItemDelegateForColumn(media, new VXTableCell(this));
        setColumnWidth(media, 240);
    }
}

void ScansTableView::keyPressEvent(QKeyEvent *event) {
    // Keys the model does not take go on to QTableView, which keeps arrow navigation working.
    if (model_->keyPressed(event, selectionModel() && selectionModel()->hasSelection())) return;
    QTableView::keyPressEvent(event);
}
