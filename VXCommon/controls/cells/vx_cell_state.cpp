#include "VXCommon/controls/cells/vx_cell_state.h"

void VXDrawTextInRect(QPainter &painter, const QRectF &rect, const VXAttributedString &text,
                      Qt::Alignment alignment, const std::optional<QColor> &color, bool flipped) {
    painter.save();
    QRectF r = rect;
    if (!flipped) {
        // Mirror about the rect's own middle so the glyphs stand upright.
        painter.translate(0, rect.y() * 2 + rect.height());
        painter.scale(1, -1);
    }
    if (text.font) painter.setFont(*text.font);
    if (color) painter.setPen(*color);
    painter.drawText(r, int(alignment | Qt::AlignVCenter), text.string);
    painter.restore();
}
