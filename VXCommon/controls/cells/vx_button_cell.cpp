#include "VXCommon/controls/cells/vx_button_cell.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_geometry.h"

#include <cmath>

QRectF VXButtonCell::imageBoundsForImage(QSizeF s, const QRectF &f) const {
    const double x = f.x(), y = f.y(), w = f.width(), h = f.height();
    QPointF origin(0, 0);
    switch (image_position_) {
        case VXNoImage:
            break;
        case VXImageOnly:
            origin = {x + std::floor((w - s.width()) / 2), y + std::floor((h - s.height()) / 2)};
            break;
        case VXImageLeft:
            origin = {x + imageLeftEdgeOffset(), y + std::floor((h - s.height()) / 2)};
            break;
        case VXImageAbove:
            origin = {x + std::floor((w - s.width()) / 2), y + margin_};
            break;
        default:
            VXLog("Unhandled image position: %d", image_position_);
            break;
    }
    return QRectF(origin, s);
}

VXTitleLayout VXButtonCell::titleLayout(QSizeF t, const QRectF &f, VXControlSize size) const {
    const double x = f.x(), y = f.y(), w = f.width(), h = f.height();
    VXTitleLayout out{QRectF(x, y, t.width(), t.height()), Qt::AlignLeft};
    switch (buttonType()) {
        case VXSwitchButton: {
            const double width = float(w - 22 - 8);
            out.rect = VXRectCenteredInRect(true, QSizeF(width, t.height()), f);
            out.rect.moveLeft(x + 8);
            break;
        }
        case VXPushOnPushOffButton: {
            const double inset = size == VXControlSize::Regular ? 20 : 16;
            out.rect = QRectF(x + inset, y, w - inset, t.height());
            break;
        }
        case VXMomentaryLightButton: {
            const double tw = std::min(t.width(), w - margin_);
            out.rect = QRectF(x + std::floor((w - tw) / 2), y + std::floor((h - t.height()) / 2),
                              tw, t.height());
            out.alignment = Qt::AlignHCenter;
            break;
        }
        default:
            break;
    }
    // Image above: the title sits at the bottom edge in a flipped view.
    if (buttonType() == VXMomentaryLightButton && image_position_ == VXImageAbove)
        out.rect.moveTo(x + std::floor((w - out.rect.width()) / 2),
                        y + h - margin_ - out.rect.height());
    return out;
}

void VXButtonCell::drawImage(QPainter &painter, const QImage &image, const QRectF &frame,
                             const VXCellState &state) {
    if (image.isNull()) return;
    image_cell_.setImage(image);
    image_cell_.setHighlighted(state.highlighted);
    image_cell_.draw(painter, imageBoundsForImage(QSizeF(image.size()), frame), state.flipped);
}

QRectF VXButtonCell::drawTitle(QPainter &painter, const VXAttributedString &title,
                               const QRectF &frame, const VXCellState &state) const {
    if (title.string.isEmpty()) return frame;
    const VXTitleLayout l = titleLayout(VXProperSize(title), frame, state.controlSize);
    VXDrawTextInRect(painter, l.rect, title, l.alignment, textColor(), state.flipped);
    return frame;
}

void VXButtonCell::draw(QPainter &painter, const QRectF &frame, const VXCellState &state) {
    drawBezel(painter, frame, state);
    drawTitle(painter, title_, frame, state);
    drawImage(painter, image_, frame, state);
}
