// The header of a results table: its context menu lists the column
// manager's optional columns, a new optional column is made at least a
// tenth wider than its title, and a sort still waiting for its folder to
// load is drawn as pending.
#pragma once

#include <QHeaderView>

class QMenu;
class TableColumnMgr;

class TCMTableHeaderView : public QHeaderView {
    Q_OBJECT

  public:
    explicit TCMTableHeaderView(TableColumnMgr *mgr, QWidget *parent = nullptr);
    TableColumnMgr *manager() const { return mgr_; }
    void setManager(TableColumnMgr *mgr) { mgr_ = mgr; }

    // One checkable entry per registered column, in registration order,
    // with its description as the tooltip; built afresh for every click.
    QMenu *columnsMenu(QWidget *parent);
    // The optional column's smallest width: 1.1 times its title as drawn.
    int minimumWidthOfSection(int logical) const;
    void setModel(QAbstractItemModel *model) override;

  protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override;

  private:
    void sectionsCameIn(const QModelIndex &parent, int first, int last);
    void sectionWasResized(int logical, int old_size, int new_size);
    TableColumnMgr *mgr_;
};
