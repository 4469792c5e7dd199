// The flat light look: a grey gradient bezel for standard buttons and for a
// search-field pill, driven by three flags.
#pragma once

#include "VXCommon/controls/cells/vx_button_cell.h"

#include <QPainterPath>

enum VXLightGradientThemeFlag : unsigned {
    VXThemeFlipped = 2,
    VXThemeEnabled = 4,
    VXThemeHighlighted = 8
};
inline unsigned VXLightGradientThemeFlags(bool flipped, bool enabled, bool highlighted) {
    return (flipped ? 2u : 0u) | (enabled ? 4u : 0u) | (highlighted ? 8u : 0u);
}
inline unsigned VXLightGradientThemeFlags(const VXCellState &s) {
    return VXLightGradientThemeFlags(s.flipped, s.enabled, s.highlighted);
}

namespace VXLightGradientTheme {
struct Gradient {
    QColor from, to;
};
Gradient fillGradient(bool highlighted);
QPainterPath searchBezierPathForRect(const QRectF &rect);
// Angle 90 in a flipped painter, -90 otherwise: the light end at the top.
inline double angleFor(unsigned flags) {
    return flags & VXThemeFlipped ? 90 : -90;
}
void searchDrawBorderMaskInRect(QPainter &painter, const QRectF &rect);
void fillSearchFieldRect(QPainter &painter, const QRectF &rect, unsigned flags);
void fillStandardButtonRect(QPainter &painter, const QRectF &rect, unsigned flags, double radius);
}  // namespace VXLightGradientTheme

// A button painted by the theme with an image and a title side by side.
class VXLightGradientButtonCell : public VXButtonCell {
  public:
    struct Layout {
        std::optional<QRectF> image, title;
        Qt::Alignment alignment = Qt::AlignHCenter;
    };
    // The content's rects for an image (empty: none) and a title (empty:
    // none) of those sizes.
    Layout contentLayout(QSizeF imageSize, QSizeF titleSize, const QRectF &frame) const;
    void drawBezel(QPainter &painter, const QRectF &frame, const VXCellState &state) const override;
    void draw(QPainter &painter, const QRectF &frame, const VXCellState &state) override;
};

// The pill behind a search field, its title shown right of the field.
class VXSearchFieldButtonCell : public VXButtonCell {
  public:
    double titleOffset() const { return title_offset_; }
    void setTitleOffset(double o) { title_offset_ = o; }
    QRectF titleFrame(const QRectF &frame, bool flipped) const;
    void draw(QPainter &painter, const QRectF &frame, const VXCellState &state) override;

  private:
    double title_offset_ = 0;
};

// A white disclosure triangle for dark backgrounds.
class VXDisclosureTriangleCell {
  public:
    // The triangle's rect in frame and its direction for the state.
    static QRectF triangleRect(const QRectF &frame, bool on);
    static int direction(bool on, bool flipped);
    static void draw(QPainter &painter, const QRectF &frame, bool on, const VXCellState &state);
};

// The text rect moved to the vertical middle of super's drawing rect.
QRectF VXVerticallyCenteredDrawingRect(const QRectF &superRect, double textHeight, bool editing);
