/*
 * Draws a determinate bar by first turning bounds, value and maximum into plain geometry, then
 * stroking the outline and filling the inner rect from that geometry at each paint.
 */
#include "VXCommon/controls/progress/vx_flat_progress_bar.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

VXFlatBarGeometry VXFlatBarGeometryFor(const QRectF &bounds, double value, double maximum) {
    VXFlatBarGeometry g;
    g.outline = bounds.adjusted(1, 1, -1, -1);
    // Bounds of 206 x 14 give an outline of 204 x 12 and an inner rect of 200 x 8, so 50 of 100
    // fills 100.
    g.inner = g.outline.adjusted(2, 2, -2, -2);
    const double ratio = maximum > 0 ? value / maximum : 0;
    const double fill = std::floor(ratio * g.inner.width());
    // Very small bounds make the inner width negative, and std::clamp needs an upper limit that is
    // not below 0.
    g.fill = std::isfinite(fill) ? std::clamp(fill, 0.0, std::max(0.0, g.inner.width())) : 0;
    return g;
}

void VXFlatProgressBar::setDoubleValue(double v) {
    VXProgressIndicator::setDoubleValue(v);
    update();
}

void VXFlatProgressBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    VXFlipPainter(p, height());
    const VXFlatBarGeometry g = VXFlatBarGeometryFor(rect(), doubleValue(), maxValue());
    const QColor white = QColor::fromRgbF(1, 1, 1, 1);
    p.setPen(QPen(white, 2.0));
    p.setBrush(Qt::NoBrush);
    const double r = g.outline.height() / 2;
    p.drawRoundedRect(g.outline, r, r);
    QPainterPath clip;
    clip.addRoundedRect(g.inner, g.inner.height() / 2, g.inner.height() / 2);
    // The fill is a plain rectangle; the clip gives it the rounded ends.
    p.setClipPath(clip);
    p.fillRect(QRectF(g.inner.x(), g.inner.y(), g.fill, g.inner.height()), white);
}
