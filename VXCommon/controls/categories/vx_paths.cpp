#include "VXCommon/controls/categories/vx_paths.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainterPathStroker>

#include <cmath>

QRectF VXFlippedRect(const QRectF &rect, double height) {
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

void VXFlipPainter(QPainter &painter, double height) {
    painter.translate(0, height);
    painter.scale(1, -1);
}

namespace {

// A tangent arc at a square corner: from the current point to end,
// bending at corner; a zero radius is the corner itself.
void cornerArc(QPainterPath &path, QPointF corner, QPointF end, double radius) {
    if (radius == 0) {
        path.lineTo(corner);
        return;
    }
    constexpr double k = 0.5522847498307936;  // quarter circle as a cubic
    const QPointF start = path.currentPosition();
    path.cubicTo(start + k * (corner - start), end + k * (corner - end), end);
}

}  // namespace

QPainterPath VXBezierPathWithRoundedRect(const QRectF &rect, double radius, unsigned corners) {
    QPainterPath path;
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    if (corners == 0) {
        path.addRect(rect);
        return path;
    }
    const double r2 = corners & VXCornerMinXMaxY ? radius : 0;
    const double r4 = corners & VXCornerMaxXMaxY ? radius : 0;
    const double r8 = corners & VXCornerMinXMinY ? radius : 0;
    const double r16 = corners & VXCornerMaxXMinY ? radius : 0;
    path.moveTo(x + r8, y);
    cornerArc(path, {x, y}, {x, y + r8}, r8);
    path.lineTo(x, y + h - r2);
    cornerArc(path, {x, y + h}, {x + r2, y + h}, r2);
    path.lineTo(x + w - r4, y + h);
    cornerArc(path, {x + w, y + h}, {x + w, y + h - r4}, r4);
    path.lineTo(x + w, y + r16);
    cornerArc(path, {x + w, y}, {x + w - r16, y}, r16);
    path.closeSubpath();
    return path;
}

QPainterPath VXBezierPathWithTriangle(const QRectF &rect, int direction) {
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    QPointF a, b, apex;
    switch (direction) {
        case 1:
            a = {x, y}, b = {x + w, y}, apex = {x + w / 2, y + h};
            break;
        case -1:
            a = {x, y + h}, b = {x + w, y + h}, apex = {x + w / 2, y};
            break;
        case 2:
            a = {x + w, y}, b = {x + w, y + h}, apex = {x, y + h / 2};
            break;
        case -2:
            a = {x, y}, b = {x, y + h}, apex = {x + w, y + h / 2};
            break;
        default:
            return QPainterPath();
    }
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(apex);
    path.closeSubpath();
    return path;
}

QPainterPath VXRoundedRectPath(const QRectF &rect, double xRadius, double yRadius) {
    QPainterPath path;
    path.addRoundedRect(rect, xRadius, yRadius);
    return path;
}

QBrush VXGradientBrush(const QRectF &rect, const QColor &from, const QColor &to, double angle) {
    const double a = angle * M_PI / 180.0;
    const QPointF dir(std::cos(a), std::sin(a));
    // The gradient's ends lie where the lines across it touch the rect's
    // far corners.
    const double half = (std::abs(rect.width() * dir.x()) + std::abs(rect.height() * dir.y())) / 2;
    QLinearGradient g(rect.center() - half * dir, rect.center() + half * dir);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return QBrush(g);
}

void VXDrawGradient(QPainter &painter, const QRectF &rect, const QColor &from, const QColor &to,
                    double angle) {
    painter.fillRect(rect, VXGradientBrush(rect, from, to, angle));
}

void VXFillPathWithGradient(QPainter &painter, const QPainterPath &path, const QColor &from,
                            const QColor &to, double angle) {
    painter.fillPath(path, VXGradientBrush(path.boundingRect(), from, to, angle));
}

void VXStrokeInside(QPainter &painter, const QPainterPath &path, const QColor &colour,
                    double lineWidth) {
    painter.save();
    painter.setClipPath(path, Qt::IntersectClip);
    QPen pen(colour, lineWidth * 2);
    painter.strokePath(path, pen);
    painter.restore();
}

void VXStrokeInsideWithGradient(QPainter &painter, const QPainterPath &path, const QColor &from,
                                const QColor &to, double angle, double lineWidth) {
    if (path.isEmpty()) return;
    painter.save();
    painter.setClipPath(path, Qt::IntersectClip);
    QPainterPathStroker stroker;
    stroker.setWidth(lineWidth * 2);
    painter.setClipPath(stroker.createStroke(path), Qt::IntersectClip);
    VXDrawGradient(painter, path.boundingRect(), from, to, angle);
    painter.restore();
}

void VXFillWithInnerShadow(QPainter &painter, const QPainterPath &path, const VXShadow &shadow,
                           bool flipped) {
    if (path.isEmpty()) return;
    const double ex = std::abs(shadow.offset.x()) + shadow.blurRadius;
    const double ey = std::abs(shadow.offset.y()) + shadow.blurRadius;
    const QRectF outer = path.boundingRect().adjusted(-ex, -ey, ex, ey);
    // The outside of the path (a frame around it) casts the shadow inwards.
    QPainterPath frame;
    frame.setFillRule(Qt::OddEvenFill);
    frame.addRect(outer);
    frame.addPath(path);
    // A y-up offset moves down the screen in a y-down painter.
    const QPointF offset(shadow.offset.x(), flipped ? -shadow.offset.y() : shadow.offset.y());
    const QRect device = painter.transform().mapRect(outer).toAlignedRect();
    if (device.isEmpty()) return;
    QImage layer(device.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-device.topLeft());
        p.setTransform(painter.transform(), true);
        p.translate(offset);
        p.fillPath(frame, shadow.color);
    }
    if (shadow.blurRadius > 0) {
        // A box blur of the radius, twice, stands in for a Gaussian.
        const int r = int(std::ceil(shadow.blurRadius / 2));
        for (int pass = 0; pass < 2; ++pass) {
            QImage out = layer;
            for (int y = 0; y < layer.height(); ++y) {
                const QRgb *in = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
                QRgb *o = reinterpret_cast<QRgb *>(out.scanLine(y));
                for (int x = 0; x < layer.width(); ++x) {
                    int s[4] = {0, 0, 0, 0}, n = 0;
                    for (int dx = -r; dx <= r; ++dx) {
                        const int xx = x + dx;
                        if (xx < 0 || xx >= layer.width()) continue;
                        s[0] += qRed(in[xx]), s[1] += qGreen(in[xx]), s[2] += qBlue(in[xx]),
                            s[3] += qAlpha(in[xx]), ++n;
                    }
                    o[x] = qRgba(s[0] / n, s[1] / n, s[2] / n, s[3] / n);
                }
            }
            layer = out.transformed(QTransform(0, 1, 1, 0, 0, 0));
        }
    }
    painter.save();
    painter.setClipPath(path, Qt::IntersectClip);
    painter.resetTransform();
    painter.setClipping(true);
    painter.drawImage(device.topLeft(), layer);
    painter.restore();
}
