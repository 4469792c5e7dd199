/*
 * Fills a background view with fixed greys: 230 flat, and a gradient from 215 to 190.
 */
#include "gui/core/base/widgets/bg_view.h"

namespace {

QColor grey(int v) {
    return QColor::fromRgbF(v / 255.0f, v / 255.0f, v / 255.0f, 1.0f);
}

}  // namespace

SKBGView::SKBGView(QWidget *parent) : VXBackgroundView(parent) {
    setBackgroundColor(grey(230));
    setGradientStart(grey(215));
    setGradientEnd(grey(190));
}
