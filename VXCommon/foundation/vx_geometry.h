// Proportional fit and centring, used to size and place images and icons.
#pragma once

#include <QRectF>
#include <QSizeF>

// size scaled proportionally to fit bounds, both sides rounded.
QSizeF VXSizeScaledToFit(QSizeF size, QSizeF bounds);
// A rectangle of size centred in container (scaled to fit first when shrink
// is set and it is larger); the origin rounded down.
QRectF VXRectCenteredInRect(bool shrink, QSizeF size, QRectF container);
