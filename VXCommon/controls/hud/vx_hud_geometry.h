// The HUD window's frame arithmetic, apart from any window: its chrome's
// rectangles, and the frames that moving and resizing by hand produce.
// Rectangles of the content view are in widget coordinates (y down); frames
// are in screen coordinates (y down).
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <optional>

namespace VXHUDGeometry {

constexpr double kTitleBarHeight = 19;
constexpr double kResizeGrip = 15;
constexpr double kWindowAlpha = 0.9;
constexpr double kCornerRadius = 7;

QRectF titleBarRect(const QRectF &bounds);
QRectF frameForHUDContentView(const QRectF &bounds);
QRectF resizeScrubRect(const QRectF &bounds);
// The close button's frame in the title bar.
QRectF closeButtonRect(const QRectF &bounds);
// The upper (rounded) and lower key-state bands of the title bar.
QRectF upperKeyBand(const QRectF &titleBar);
QRectF lowerKeyBand(const QRectF &titleBar);

enum class Tracking { None, Move, Resize };
// What a press at p (content view coordinates) starts.
Tracking trackingForPress(const QRectF &bounds, QPointF p, bool resizable);

// The frame for a drag of delta from f0: moved, or resized from the
// bottom-right grip (top-left corner kept). availableTop: on the primary
// screen, the top of its available area, which the window's top may not
// pass.
QRect trackedFrame(Tracking mode, const QRect &f0, QPoint delta, std::optional<int> availableTop);
// Whether frame may be applied to a window of minimum size min.
bool acceptsFrame(const QRect &frame, QSize min);

}  // namespace VXHUDGeometry
