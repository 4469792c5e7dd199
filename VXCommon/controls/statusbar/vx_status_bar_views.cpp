#include "VXCommon/controls/statusbar/vx_status_bar_views.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>

namespace {

QColor darker(const QColor &c, double by) {
    return QColor::fromRgbF(std::max(0.0, c.redF() - by), std::max(0.0, c.greenF() - by),
                            std::max(0.0, c.blueF() - by), 1);
}

QColor rgb255(int r, int g, int b) {
    return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0);
}

}  // namespace

VXStatusBarView::VXStatusBarView(QWidget *parent) : QWidget(parent) {}

void VXStatusBarView::setBackgroundColor(const QColor &color) {
    background_ = color;
    update();
}

void VXStatusBarView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF r(rect());
    if (background_) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, darker(*background_, 0.2));
        g.setColorAt(1, *background_);
        p.fillRect(r, g);
    }
    drawContent(p);
    if (!hide_shadow_) {
        // The shadow of a black band just above the view falls in along
        // the top edge.
        QLinearGradient s(r.topLeft(), r.topLeft() + QPointF(0, 8));
        s.setColorAt(0, QColor(0, 0, 0, 110));
        s.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(QRectF(r.x(), r.y(), r.width(), 8), s);
    }
}

VXStatusBarMidView::VXStatusBarMidView(QWidget *parent) : VXStatusBarView(parent) {
    background_ = rgb255(106, 114, 128);
}

VXStatusBarSideView::VXStatusBarSideView(QWidget *parent) : VXStatusBarView(parent) {
    background_ = rgb255(142, 150, 163);
}

void VXStatusBarLeftSideView::drawContent(QPainter &p) {
    p.fillRect(QRectF(width() - 2, 0, 1, height()), line2());
    p.fillRect(QRectF(width() - 1, 0, 1, height()), line1());
}

void VXStatusBarRightSideView::drawContent(QPainter &p) {
    p.fillRect(QRectF(1, 0, 1, height()), line2());
    p.fillRect(QRectF(0, 0, 1, height()), line1());
}

VXStatusBarBottomView::VXStatusBarBottomView(QWidget *parent) : VXStatusBarSideView(parent) {
    background_ = darker(*background_, 0.05);
    hide_shadow_ = true;
}

void VXStatusBarBottomView::drawContent(QPainter &p) {
    // y up: max y - 1 is the top row.
    p.fillRect(QRectF(0, 0, width(), 1), line1());
    p.fillRect(QRectF(0, 1, width(), 1), line2());
}

VXStatusTextField::VXStatusTextField(QWidget *parent) : URLTextField(parent) {
    setFont(defaultFont());
    setAlignment(Qt::AlignLeft);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgbF(0.95, 0.95, 0.95));
    setPalette(pal);
    setAutoFillBackground(false);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(Qt::black);
    shadow->setOffset(0, 1);
    shadow->setBlurRadius(2);
    setGraphicsEffect(shadow);
}

QFont VXStatusTextField::defaultFont() {
    QFont f;
    f.setPixelSize(13);
    return f;
}
