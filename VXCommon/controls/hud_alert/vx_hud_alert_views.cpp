/*
 * Paints the alert's panel by hand and supplies the icon images that go with it. The panel path
 * comes from the inset bounds in y-up coordinates; a blurred copy of it is cached as the shadow,
 * then the fill and border are drawn over that. The icon functions share no state with the views,
 * and the badge function builds on the warning icon.
 */
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_layout.h"
#include "VXCommon/controls/sheets/vx_blur.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

namespace {

QPainterPath panelPath(const QRectF &insetBounds) {
    return VXBezierPathWithRoundedRect(insetBounds, 10, VXCornerMinXMinY | VXCornerMaxXMinY);
}

}  // namespace

VXHUDAlertInternalView::VXHUDAlertInternalView(QWidget *parent) : QWidget(parent) {}

QRectF VXHUDAlertInternalView::insetBoundsBy(double d) const {
    return VXHUDAlertInsetBounds(QRectF(0, 0, width(), height()), d);
}

void VXHUDAlertInternalView::paintEvent(QPaintEvent *) {
    const QPainterPath path = panelPath(insetBoundsBy(5));
    // The shadow: the panel's shape in black, blurred (radius 5), under it.
    if (shadow_.size() != size()) {
        // The path depends on the widget's size alone, so a repaint at the same size can reuse the
        // blurred image.
        QImage mask(size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        VXFlipPainter(m, height());
        m.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.7));
        m.end();
        shadow_ = VXGaussianBlur::blurImage(mask, 2.5);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn before the flip: the mask was itself painted through a flipped painter, so a second
    // flip would turn the shadow upside down.
    p.drawImage(0, 0, shadow_);
    VXFlipPainter(p, height());
    // The translucent fill lets its own shadow darken it, as a shadowed
    // fill does.
    p.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.7));
    VXStrokeInside(p, path, Qt::white, 2);
}

VXHUDAlertTextField::VXHUDAlertTextField(QWidget *parent) : QLabel(parent) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, textColor());
    pal.setColor(QPalette::Text, textColor());
    setPalette(pal);
}

QImage VXWarningIcon(int size) {
    const QIcon fallback =
        qApp ? qApp->style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon();
    // pixmap() may return less than the size asked for, hence the scaling. With no theme icon and
    // no application the result is a null image.
    return QIcon::fromTheme("dialog-warning", fallback)
        .pixmap(size, size)
        .toImage()
        .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage VXBadgeInAlertCautionIcon(const QImage &image) {
    QImage out(128, 128, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, 128, 128), VXWarningIcon(128));
    // (64, 0) y up: the bottom-right quarter.
    if (!image.isNull()) p.drawImage(QRectF(64, 64, 64, 64), image);
    p.end();
    return out;
}
