/*
 * Scales a size proportionally into bounds and centres a size in a rectangle.
 */
#include "VXCommon/foundation/vx_geometry.h"

#include <cmath>

QSizeF VXSizeScaledToFit(QSizeF size, QSizeF bounds) {
    if (size == bounds) return size;
    const double rw = size.width() / bounds.width();
    const double rh = size.height() / bounds.height();
    // The larger ratio decides, so that side fills its bound: 400x200 in 100x100 gives r = 4 and
    // 100x50. A ratio below 1 enlarges: 10x5 gives r = 0.1 and also 100x50.
    const double r = rh > rw ? rh : rw;
    // No size fits an empty bound, and an empty size needs no scaling.
    if (!std::isfinite(r) || r <= 0) return bounds.isEmpty() ? QSizeF(0, 0) : size;
    return QSizeF(std::round(size.width() / r), std::round(size.height() / r));
}

QRectF VXRectCenteredInRect(bool shrink, QSizeF size, QRectF container) {
    if (shrink && (size.width() > container.width() || size.height() > container.height()))
        size = VXSizeScaledToFit(size, container.size());
    // A gap of 5 puts the origin 2 in; without shrink, an overhang of 5 puts it 3 outside.
    const double x = container.x() + std::floor((container.width() - size.width()) / 2);
    const double y = container.y() + std::floor((container.height() - size.height()) / 2);
    return QRectF(x, y, size.width(), size.height());
}
