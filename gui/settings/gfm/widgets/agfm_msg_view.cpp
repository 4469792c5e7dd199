/*
 * Paints the strip in two steps, the fill first so that the line stays visible.
 */
#include "gui/settings/gfm/widgets/agfm_msg_view.h"

#include <QPainter>

void AGFMMsgView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    p.setPen(QPen(QColor::fromRgbF(0.75f, 0.75f, 0.75f), 1.0));
    // At y 0.5 a pen 1 wide covers 0 to 1, the top pixel row.
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}
