#include "VXCommon/controls/categories/vx_colors.h"

#include <algorithm>

QColor VXColorComponents::toColor() const {
    auto c = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(c(red), c(green), c(blue), c(alpha));
}

std::optional<VXColorComponents> VXColorRGBComponents(const QBrush &colour) {
    if (colour.style() != Qt::SolidPattern || !colour.color().isValid()) return std::nullopt;
    const QColor rgb = colour.color().toRgb();
    return VXColorComponents{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

VXColorComponents VXColorDarkerBy(const VXColorComponents &c, double amount) {
    return VXColorComponents{c.red - amount, c.green - amount, c.blue - amount, c.alpha};
}

std::optional<VXColorComponents> VXColorDarkerBy(const QBrush &colour, double amount) {
    const auto rgb = VXColorRGBComponents(colour);
    if (!rgb) return std::nullopt;
    return VXColorDarkerBy(*rgb, amount);
}

std::optional<VXColorComponents> VXColorLighterBy(const QBrush &colour, double amount) {
    return VXColorDarkerBy(colour, -amount);
}
