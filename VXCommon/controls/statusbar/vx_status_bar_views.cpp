#include "VXCommon/controls/statusbar/vx_status_bar_views.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QColor darker(const QColor &c, double by) {
    return QColor::fromRgbF(std::max(0.0, c.redF() - by), std::max(0.0, c.greenF() - by),
                            std::max(0.0, c.blueF() - by), 1);
}

QColor rgb255(int r, int g, int b) {
    return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0);
}

// A blur radius is about two standard deviations of the Gaussian.
constexpr double kShadowSigma = 15.0 / 2;
constexpr double kShadowOffset = 1;
// Rows past which the shadow is below one step of alpha.
constexpr int kShadowRows = 26;

double normalCdf(double t) {
    return 0.5 * std::erfc(-t / std::sqrt(2.0));
}

}  // namespace

double VXTopShadowAlpha(double x, double y, double width, double height) {
    const double across = normalCdf((x + 3) / kShadowSigma) -
                          normalCdf((x - (width + 3)) / kShadowSigma);
    const double down = normalCdf((kShadowOffset - y) / kShadowSigma) -
                        normalCdf((kShadowOffset - height - y) / kShadowSigma);
    return across * down;
}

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
    if (!hide_shadow_ && width() > 0) {
        const int rows = std::max(1, std::min(kShadowRows, height()));
        if (shadow_for_ != size()) {
            shadow_for_ = size();
            shadow_ = QImage(width(), rows, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < shadow_.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(shadow_.scanLine(y));
                for (int x = 0; x < shadow_.width(); ++x)
                    line[x] = qRgba(0, 0, 0,
                                    int(std::lround(255 * VXTopShadowAlpha(x + 0.5, y + 0.5, width(),
                                                                           height()))));
            }
        }
        p.drawImage(QPointF(0, 0), shadow_);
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
