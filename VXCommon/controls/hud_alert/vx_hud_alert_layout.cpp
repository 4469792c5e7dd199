#include "VXCommon/controls/hud_alert/vx_hud_alert_layout.h"

#include "VXCommon/foundation/vx_geometry.h"

#include <algorithm>
#include <cmath>

QRectF VXHUDAlertInsetBounds(const QRectF &b, double d) {
    return QRectF(std::floor(b.x() + d), std::floor(b.y() + d + 4), b.width() - 2 * d,
                  b.height() - (d + 2));
}

VXHUDAlertLayout VXLayoutHUDAlert(const VXHUDAlertLayoutInput &in) {
    VXHUDAlertLayout out;
    const QSizeF top(in.originalWidth, in.topHeight);
    const double xh = in.hasDescription ? in.descriptionHeight : 0;
    QSizeF a = in.accessory.value_or(QSizeF(0, 0));
    const double w0 = std::max(top.width(), a.width());
    QSizeF icon = in.icon.value_or(QSizeF(0, 0));
    // Nothing between the message and the next panel: an empty gap.
    if (!in.accessory && !in.hasDescription) a.setHeight(20);
    const double h = top.height() + xh + a.height() + (in.anyButton ? in.buttonsHeight : 0) +
                     (in.showsSuppression ? in.suppressionHeight : 0);
    double w = w0 + icon.width();

    // 16 points from the sides and the bottom, flush with the top.
    const QRectF b = in.bounds;
    QRectF internal(b.x() + 16, b.y() + 16, std::max(0.0, b.width() - 32),
                    std::max(0.0, b.height() - 16));
    internal.moveTo(b.x() + std::floor((b.width() - internal.width()) / 2),
                    b.y() + b.height() - internal.height());
    out.internal = internal;

    const QRectF ib(0, 0, internal.width(), internal.height());
    const QRectF r = VXHUDAlertInsetBounds(ib, 7);
    // An icon too wide for the panel gives up width, in proportion.
    if (in.icon && w > r.width()) {
        icon = VXSizeScaledToFit(icon, QSizeF(icon.width() - (w - r.width()), icon.height()));
        w = w0 + icon.width();
    }
    out.iconSize = icon;
    QRectF containerBounds = ib;
    if (in.style == 1) {
        out.container = VXRectCenteredInRect(true, QSizeF(w, h), r);
        containerBounds = QRectF(0, 0, out.container.width(), out.container.height());
        out.containerFinal = r.adjusted(20, 20, -20, -20);
    } else {
        out.container = out.containerFinal = ib;
    }

    const QRectF g = VXRectCenteredInRect(true, QSizeF(w, h), containerBounds);
    if (in.icon)
        out.icon = QRectF(g.x(), g.y() + g.height() - icon.height(), icon.width(), icon.height());
    const double x = g.x() + icon.width(), pw = g.width() - icon.width();
    double y = g.y() + g.height();
    auto next = [&](double height) {
        y -= height;
        return QRectF(x, y, pw, height);
    };
    out.top = next(top.height());
    if (in.hasDescription) out.description = next(xh);
    if (in.accessory)
        out.accessory = next(a.height());
    else
        y -= a.height();
    if (in.showsSuppression) out.suppression = next(in.suppressionHeight);
    if (in.anyButton) out.buttons = next(in.buttonsHeight);
    return out;
}
