/*
 * Pure functions over rectangles, with no state kept between calls. A press is classified by
 * trackingForPress, and its mode then goes to trackedFrame with the frame at the press and the
 * total movement since; acceptsFrame tests the result against the minimum size.
 */
#include "VXCommon/controls/hud/vx_hud_geometry.h"

#include <cmath>

namespace VXHUDGeometry {

QRectF titleBarRect(const QRectF &b) {
    return QRectF(b.x(), b.y(), b.width(), kTitleBarHeight);
}

QRectF frameForHUDContentView(const QRectF &b) {
    return QRectF(b.x(), b.y() + kTitleBarHeight, b.width(), b.height() - kTitleBarHeight);
}

QRectF resizeScrubRect(const QRectF &b) {
    return QRectF(b.x() + b.width() - kResizeGrip, b.y() + b.height() - kResizeGrip, kResizeGrip,
                  kResizeGrip);
}

QRectF closeButtonRect(const QRectF &b) {
    const QRectF t = titleBarRect(b);
    // Centred vertically: in a bar 19 high the 13-point button starts 3 down.
    return QRectF(b.x() + 4, t.y() + (t.height() - 13) * 0.5, 13, 13);
}

QRectF upperKeyBand(const QRectF &t) {
    const double half = std::floor(0.5 * t.height());
    return QRectF(t.x(), t.y(), t.width(), half);
}

QRectF lowerKeyBand(const QRectF &t) {
    const double half = std::floor(0.5 * t.height());
    // The lower band takes the odd point, so the two meet without a gap: 19 splits into 9 and 10.
    const double lower = half + double(long(t.height()) % 2);
    return QRectF(t.x(), t.y() + t.height() - lower, t.width(), lower);
}

Tracking trackingForPress(const QRectF &b, QPointF p, bool resizable) {
    // The grip is tested first, so it wins where a very low window makes it overlap the title bar.
    if (resizable && resizeScrubRect(b).contains(p)) return Tracking::Resize;
    if (titleBarRect(b).contains(p)) return Tracking::Move;
    return Tracking::None;
}

QRect trackedFrame(Tracking mode, const QRect &f0, QPoint d, std::optional<int> availableTop) {
    QRect f = f0;
    if (mode == Tracking::Move) {
        f.translate(d);
    } else if (mode == Tracking::Resize) {
        f.setWidth(f0.width() + d.x());
        f.setHeight(f0.height() + d.y());
    }
    // Moves the frame down without changing its size.
    if (availableTop && f.top() < *availableTop) f.moveTop(*availableTop);
    return f;
}

bool acceptsFrame(const QRect &frame, QSize min) {
    return frame.width() >= min.width() && frame.height() >= min.height();
}

}  // namespace VXHUDGeometry
