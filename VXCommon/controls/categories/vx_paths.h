// Path construction and path painting shared by the controls. Geometry is
// in the view's own coordinates: y up for an unflipped view, y down for a
// flipped one; VXFlipPainter turns a widget's painter into the y-up form.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

// Corner bits of VXBezierPathWithRoundedRect, named in y-up coordinates.
enum VXCorner : unsigned {
    VXCornerMinXMaxY = 2,
    VXCornerMaxXMaxY = 4,
    VXCornerMinXMinY = 8,
    VXCornerMaxXMinY = 16,
    VXCornerAll = 30,
};

// rect mirrored inside a space of the given height (y up <-> y down).
QRectF VXFlippedRect(const QRectF &rect, double height);
// From here on the painter draws y up inside a widget of the given height.
void VXFlipPainter(QPainter &painter, double height);

// A closed path whose corners in the mask are rounded with radius; 0 gives
// a plain rectangle; unset corners are tangent arcs of radius 0.
QPainterPath VXBezierPathWithRoundedRect(const QRectF &rect, double radius, unsigned corners);
// A closed triangle: 1 apex at max y, -1 at min y, 2 at min x, -2 at max x;
// any other direction an empty path.
QPainterPath VXBezierPathWithTriangle(const QRectF &rect, int direction);
// A rounded rectangle with both radii (rounded rectangles of the theme).
QPainterPath VXRoundedRectPath(const QRectF &rect, double xRadius, double yRadius);

// A two-colour gradient across rect at angle degrees (0: from min x to max
// x, 90: from min y to max y, in the painter's coordinates), as a brush.
QBrush VXGradientBrush(const QRectF &rect, const QColor &from, const QColor &to, double angle);
void VXDrawGradient(QPainter &painter, const QRectF &rect, const QColor &from, const QColor &to,
                    double angle);
void VXFillPathWithGradient(QPainter &painter, const QPainterPath &path, const QColor &from,
                            const QColor &to, double angle);

// Strokes so that the whole line width lies inside the path.
void VXStrokeInside(QPainter &painter, const QPainterPath &path, const QColor &colour,
                    double lineWidth);
// A gradient at angle painted only where an inside stroke of lineWidth lies;
// an empty path paints nothing.
void VXStrokeInsideWithGradient(QPainter &painter, const QPainterPath &path, const QColor &from,
                                const QColor &to, double angle, double lineWidth);

// A shadow: offset in the view's coordinates, blur radius, colour.
struct VXShadow {
    QPointF offset;
    double blurRadius = 0;
    QColor color;
    static VXShadow withOffset(QPointF offset, double blur, const QColor &color) {
        return VXShadow{offset, blur, color};
    }
    // Blur 0 and offset (0, -1): one point below in y-up coordinates.
    static VXShadow etchedTextShadow(const QColor &color) { return VXShadow{{0, -1}, 0, color}; }
};
// Paints the shadow of the outside of path into its inside (an inner
// shadow); flipped says the painter is y down.
void VXFillWithInnerShadow(QPainter &painter, const QPainterPath &path, const VXShadow &shadow,
                           bool flipped);
