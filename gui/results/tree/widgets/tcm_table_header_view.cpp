/*
 * A horizontal header driven by a column manager and by the model's header data. A right click
 * builds a menu from the registry, and toggling an entry goes back to the manager through
 * setShown. Optional columns are held to their minimum width both when the model inserts them and
 * when a section is resized; other columns keep whatever width they are given.
 */
#include "gui/results/tree/widgets/tcm_table_header_view.h"

#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/results/tree/table_column_mgr.h"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

TCMTableHeaderView::TCMTableHeaderView(TableColumnMgr *mgr, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), mgr_(mgr) {
    setSectionsClickable(true);
    setSortIndicatorShown(true);
    connect(this, &QHeaderView::sectionResized, this, &TCMTableHeaderView::sectionWasResized);
}

QMenu *TCMTableHeaderView::columnsMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    if (!mgr_) return menu;
    for (const TableColumnMgr::Column &c : mgr_->columns()) {
        QAction *a = menu->addAction(c.title);
        a->setCheckable(true);
        // Set before toggled is connected, so giving the entry its first state does not call
        // setShown.
        a->setChecked(c.show);
        a->setToolTip(c.desc);
        a->setData(c.ident);
        TableColumnMgr *mgr = mgr_;
        const QString ident = c.ident;
        // The manager is the connection's context, so the link ends with it. The lambda holds its
        // own copy of the identifier, not a reference into the registry's vector.
        connect(a, &QAction::toggled, mgr, [mgr, ident](bool on) { mgr->setShown(ident, on); });
    }
    return menu;
}

void TCMTableHeaderView::contextMenuEvent(QContextMenuEvent *event) {
    if (!mgr_) {
        QHeaderView::contextMenuEvent(event);
        return;
    }
    QMenu *menu = columnsMenu(this);
    // Each click makes a new menu; without this, closed ones would pile up as children of the
    // header.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// With no model the title is empty and the width 0. A title drawn 80 wide gives 88.
int TCMTableHeaderView::minimumWidthOfSection(int logical) const {
    const QString title =
        model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString() : QString();
    return TableColumnMgr::minimumWidthForTitleWidth(fontMetrics().horizontalAdvance(title));
}

void TCMTableHeaderView::setModel(QAbstractItemModel *model) {
    // Otherwise a replaced model would go on calling sectionsCameIn here.
    if (this->model()) disconnect(this->model(), nullptr, this, nullptr);
    QHeaderView::setModel(model);
    // Connected after the base call: slots run in connection order, so QHeaderView has made the
    // new sections before sectionsCameIn resizes them.
    if (model)
        connect(model, &QAbstractItemModel::columnsInserted, this,
                &TCMTableHeaderView::sectionsCameIn);
}

void TCMTableHeaderView::sectionsCameIn(const QModelIndex &parent, int first, int last) {
    // Columns inserted under a child item are not sections of this header.
    if (parent.isValid()) return;
    auto *m = qobject_cast<CatItemTreeModel *>(model());
    for (int i = first; i <= last; i++)
        if (m && !m->optionalColumnIdent(i).isEmpty())
            resizeSection(i, std::max(sectionSize(i), minimumWidthOfSection(i)));
}

void TCMTableHeaderView::sectionWasResized(int logical, int, int new_size) {
    auto *m = qobject_cast<CatItemTreeModel *>(model());
    if (!m || m->optionalColumnIdent(logical).isEmpty()) return;
    const int least = minimumWidthOfSection(logical);
    // resizeSection signals again and re-enters this method with new_size equal to least, which is
    // not below it, so it ends there. A size of 0 is let through because hiding a section reports
    // that.
    if (new_size > 0 && new_size < least) resizeSection(logical, least);
}

void TCMTableHeaderView::paintSection(QPainter *painter, const QRect &rect, int logical) const {
    // The base paints first, as the veil has to lie over the title.
    QHeaderView::paintSection(painter, rect, logical);
    if (!model() ||
        !model()->headerData(logical, orientation(), CatItemTreeModel::SortPendingRole).toBool())
        return;
    // Pending: the section greyed until the folder is whole and sorted.
    painter->save();
    QColor veil = palette().color(QPalette::Window);
    // 140 of 255 covers about 55 percent, so the title still shows through.
    veil.setAlpha(140);
    painter->fillRect(rect, veil);
    painter->restore();
}
