#include "VXCommon/controls/cells/vx_light_gradient_theme.h"

#include "VXCommon/controls/categories/vx_colors.h"
#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/foundation/vx_geometry.h"

#include <cmath>

namespace VXLightGradientTheme {

Gradient fillGradient(bool highlighted) {
    return highlighted ? Gradient{VXGrey(0.75), VXGrey(0.55)}
                       : Gradient{VXGrey(0.95), VXGrey(0.75)};
}

QPainterPath searchBezierPathForRect(const QRectF &rect) {
    return VXRoundedRectPath(rect, rect.height() / 2, rect.height() / 2);
}

void searchDrawBorderMaskInRect(QPainter &painter, const QRectF &rect) {
    VXStrokeInside(painter, searchBezierPathForRect(rect), Qt::black, 1.0);
}

void fillSearchFieldRect(QPainter &painter, const QRectF &rect, unsigned flags) {
    const QPainterPath path = searchBezierPathForRect(rect);
    const Gradient g = fillGradient(flags & VXThemeHighlighted);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    VXFillPathWithGradient(painter, path, g.from, g.to, angleFor(flags));
    const QColor top = flags & VXThemeEnabled ? VXGrey(0.4) : VXGrey(177 / 255.0);
    VXStrokeInsideWithGradient(painter, path, top, VXGrey(219 / 255.0), angleFor(flags), 1.0);
    painter.restore();
}

void fillStandardButtonRect(QPainter &painter, const QRectF &rect, unsigned flags, double radius) {
    const QPainterPath path = VXRoundedRectPath(rect, radius, radius);
    const Gradient g = fillGradient(flags & VXThemeHighlighted);
    painter.save();
    VXFillPathWithGradient(painter, path, g.from, g.to, angleFor(flags));
    VXStrokeInside(painter, path, flags & VXThemeEnabled ? VXGrey(0.6) : VXGrey(177 / 255.0), 1.0);
    painter.restore();
}

}  // namespace VXLightGradientTheme

VXLightGradientButtonCell::Layout VXLightGradientButtonCell::contentLayout(
    QSizeF imageSize, QSizeF titleSize, const QRectF &frame) const {
    Layout out;
    const bool hasImage = !imageSize.isEmpty();
    const bool hasTitle = !titleSize.isEmpty() && imagePosition() != VXNoImage;
    const double tw = std::min(titleSize.width(), frame.width() - 8);
    if (hasTitle) out.title = VXRectCenteredInRect(true, QSizeF(tw, titleSize.height()), frame);
    if (hasImage && !hasTitle) out.image = VXRectCenteredInRect(true, imageSize, frame);
    if (hasImage && hasTitle) {
        const QSizeF group(imageSize.width() + tw + 4,
                           std::max(imageSize.height(), titleSize.height()));
        const QRectF g = VXRectCenteredInRect(true, group, frame);
        QRectF image = VXRectCenteredInRect(true, imageSize, g);
        image.moveLeft(g.x());
        QRectF title = VXRectCenteredInRect(true, QSizeF(tw, titleSize.height()), g);
        title.moveLeft(g.x() + g.width() - title.width());
        out.image = image;
        out.title = title;
        out.alignment = Qt::AlignLeft;
    }
    return out;
}

void VXLightGradientButtonCell::drawBezel(QPainter &painter, const QRectF &frame,
                                          const VXCellState &state) const {
    VXLightGradientTheme::fillStandardButtonRect(painter, frame, VXLightGradientThemeFlags(state),
                                                 0);
}

void VXLightGradientButtonCell::draw(QPainter &painter, const QRectF &frame,
                                     const VXCellState &state) {
    drawBezel(painter, frame, state);
    const QSizeF titleSize = title().string.isEmpty() ? QSizeF() : VXProperSize(title());
    const Layout l = contentLayout(QSizeF(image().size()), titleSize, frame);
    if (l.image) {
        imageCell().setImage(image());
        imageCell().setHighlighted(false);
        imageCell().draw(painter, *l.image, state.flipped);
    }
    if (l.title)
        VXDrawTextInRect(painter, *l.title, title(), l.alignment, textColor(), state.flipped);
}

QRectF VXSearchFieldButtonCell::titleFrame(const QRectF &f, bool flipped) const {
    return QRectF(f.x() + title_offset_, f.y() + (flipped ? -1 : 1), f.width() - title_offset_,
                  f.height());
}

void VXSearchFieldButtonCell::draw(QPainter &painter, const QRectF &frame,
                                   const VXCellState &state) {
    VXLightGradientTheme::fillSearchFieldRect(painter, frame, VXLightGradientThemeFlags(state));
    drawTitle(painter, title(), titleFrame(frame, state.flipped), state);
}

QRectF VXDisclosureTriangleCell::triangleRect(const QRectF &frame, bool on) {
    return VXRectCenteredInRect(true, on ? QSizeF(8, 6) : QSizeF(6, 8), frame);
}

int VXDisclosureTriangleCell::direction(bool on, bool flipped) {
    if (on) return flipped ? 1 : -1;
    return flipped ? -2 : 2;
}

void VXDisclosureTriangleCell::draw(QPainter &painter, const QRectF &frame, bool on,
                                    const VXCellState &state) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor white = state.highlighted ? VXGrey(1.0, 0.4) : VXGrey(1.0);
    painter.fillPath(
        VXBezierPathWithTriangle(triangleRect(frame, on), direction(on, state.flipped)), white);
    painter.restore();
}

QRectF VXVerticallyCenteredDrawingRect(const QRectF &superRect, double textHeight, bool editing) {
    QRectF r = superRect;
    if (!editing && r.height() > textHeight) {
        const float d = float(r.height() - textHeight);
        r.setHeight(r.height() - d);
        r.moveTop(r.y() + d / 2);
    }
    return r;
}
