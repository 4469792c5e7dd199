/*
 * Draws and handles the cells of a results outline, choosing by column identifier between a
 * centred checkbox, a name cell and plain text. Each paint gets its look from prepareCell, using
 * the item behind the index and the context callback. Painting can also ask for an item's missing
 * record through requestRecord. Clicks on the checkbox column are passed to the model through
 * setData, so the delegate itself holds no mark state.
 */
#include "gui/results/browser/widgets/browser_cell_delegate.h"

#include "VXCommon/controls/views/vx_table_cell.h"
#include "gui/results/tree/cat_item_tree_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

using namespace browser_cells;

BrowserCellDelegate::BrowserCellDelegate(Outline outline, QObject *parent)
    : QStyledItemDelegate(parent), outline_(outline) {}

// The role carries an untyped pointer, and an index without one gives null, which callers must
// test for.
CatItem *BrowserCellDelegate::itemOf(const QModelIndex &index) {
    return static_cast<CatItem *>(index.data(CatItemTreeModel::ItemRole).value<void *>());
}

CellLook BrowserCellDelegate::lookFor(const QModelIndex &index) const {
    CatItem *item = itemOf(index);
    if (!item) return {};
    CellContext ctx = context ? context(*item) : CellContext{};
    // Set after the callback, so the delegate's own outline replaces whatever the context held.
    ctx.outline = outline_;
    return prepareCell(*item, ctx, &icons_);
}

void BrowserCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    CatItem *item = itemOf(index);
    if (!item) return QStyledItemDelegate::paint(painter, option, index);
    const CellLook look = lookFor(index);
    // The role gives only a raw pointer, so shared ownership is recovered from the item, which
    // must already be held by a shared pointer.
    if (look.requestRecord && requestRecord) requestRecord(item->shared_from_this());
    // Without a columnIdent callback every column is drawn as a name.
    const QString ident = columnIdent ? columnIdent(index.column()) : QString("Name");

    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    const bool selected = opt.state & QStyle::State_Selected;
    // The row's background and selection, without the model's text.
    QStyleOptionViewItem bg(opt);
    // Text, icon and check indicator are stripped from a copy, as the style would otherwise draw
    // them beneath the content painted below. opt keeps its text for the last branch.
    bg.text.clear();
    bg.icon = QIcon();
    bg.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &bg, painter, opt.widget);

    if (ident == "Recover") {
        if (look.check == CheckState::None) return;
        QStyleOptionViewItem box(opt);
        box.features |= QStyleOptionViewItem::HasCheckIndicator;
        // The three check states are cleared together, so exactly one is set afterwards, whatever
        // the option arrived with.
        box.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
        box.state |= look.check == CheckState::On    ? QStyle::State_On
                     : look.check == CheckState::Off ? QStyle::State_Off
                                                     : QStyle::State_NoChange;
        if (!look.checkEnabled) box.state &= ~QStyle::State_Enabled;
        QRect r = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &box, opt.widget);
        // The style supplies the size of the indicator, and only its position is changed, to the
        // middle of the cell.
        r.moveCenter(opt.rect.center());
        box.rect = r;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, opt.widget);
        return;
    }
    if (ident == "Name") {
        VXTableCell cell;
        applyToTableCell(cell, look);
        // Keyboard focus on the cell or on the whole view counts, but it is passed on only while
        // the window is active.
        const bool focused = opt.state & QStyle::State_HasFocus || (opt.widget && opt.widget->hasFocus());
        cell.drawWithFrame(*painter, QRectF(opt.rect), true, selected,
                           focused && opt.widget && opt.widget->isActiveWindow());
        return;
    }
    if (look.blankText) return;
    painter->save();
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : look.textColor);
    painter->setFont(opt.font);
    // The 4-pixel margins also limit the elision: a cell 100 pixels wide leaves 92 for the text.
    const QRect text = opt.rect.adjusted(4, 0, -4, 0);
    painter->drawText(text, int(opt.displayAlignment) | Qt::AlignVCenter,
                      opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, text.width()));
    painter->restore();
}

QSize BrowserCellDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is replaced; the width stays the one the base class worked out.
    if (CatItem *item = itemOf(index)) s.setHeight(rowHeight(outline_, *item));
    return s;
}

bool BrowserCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    CatItem *item = itemOf(index);
    const QString tip = item && toolTip ? toolTip(*item, columnIdent ? columnIdent(index.column())
                                                                     : QString("Name"))
                                        : QString();
    // An empty tip hides the one on screen, so the text of a previous cell does not linger. The
    // event still counts as handled.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

// The whole cell is the click target, not just the box drawn in it. Other columns, other events
// and releases outside the cell return false and change nothing.
bool BrowserCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                      const QStyleOptionViewItem &option, const QModelIndex &index) {
    if (!columnIdent || columnIdent(index.column()) != "Recover") return false;
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto *me = static_cast<QMouseEvent *>(event);
    if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint()))
        return false;
    // A click on a disabled cell is consumed without a change.
    if (!(model->flags(index) & Qt::ItemIsEnabled)) return true;
    // The value is empty, so the new state is left for the model to work out.
    return model->setData(index, QVariant(), Qt::CheckStateRole);
}
