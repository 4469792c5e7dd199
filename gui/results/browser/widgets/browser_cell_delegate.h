// Draws the rows of the browser's outlines with the prepared cells: the
// name as a table cell (icon, title, subtitle, count), the "Recover"
// checkbox, and the other columns in the prepared text colour; answers the
// rows' tool tips and heights.
#pragma once

#include "gui/results/browser/widgets/browser_cells.h"

#include <QStyledItemDelegate>

#include <functional>

class BrowserCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    BrowserCellDelegate(browser_cells::Outline outline, QObject *parent = nullptr);

    // The context of a row's item; the look of a row is made from it.
    std::function<browser_cells::CellContext(const CatItem &)> context;
    // "Recover", "Name", "Date", "Size" ... of a column.
    std::function<QString(int column)> columnIdent;
    // A row drawn with a stale record asks for it.
    std::function<void(const CatItem::Ptr &)> requestRecord;
    // The tool tip of a cell; empty for none.
    std::function<QString(const CatItem &, const QString &ident)> toolTip;

    browser_cells::CellLook lookFor(const QModelIndex &index) const;
    browser_cells::IconCache &icons() const { return icons_; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

  private:
    static CatItem *itemOf(const QModelIndex &index);
    browser_cells::Outline outline_;
    mutable browser_cells::IconCache icons_;
};
