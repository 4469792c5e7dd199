// Colour shorthands: lighter and darker shades that keep their values
// unclamped (callers compare and combine them before they are painted).
#pragma once

#include <QBrush>
#include <QColor>

#include <optional>

struct VXColorComponents {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const VXColorComponents &) const = default;
    // Clamped to the paintable range.
    QColor toColor() const;
};

// The RGB form of a solid colour; none for a pattern, a gradient or an
// invalid colour.
std::optional<VXColorComponents> VXColorRGBComponents(const QBrush &colour);
// amount taken off red, green and blue, alpha kept, no clamping.
std::optional<VXColorComponents> VXColorDarkerBy(const QBrush &colour, double amount);
std::optional<VXColorComponents> VXColorLighterBy(const QBrush &colour, double amount);
VXColorComponents VXColorDarkerBy(const VXColorComponents &colour, double amount);

// A calibrated grey level with alpha.
inline QColor VXGrey(double white, double alpha = 1.0) {
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}
