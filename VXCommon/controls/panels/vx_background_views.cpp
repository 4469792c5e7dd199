/*
 * Lays out and paints rounded panels and a heading banner, using QPainter for the shapes and child
 * QLabels for the text and image. Frames are computed with y growing up from the widget's bottom
 * edge, and yDown turns them over just before painting. Setters that can move a child end in
 * layoutSubviews, as does a resize; the others store or pass on a value and repaint. In the panels
 * layoutSubviews is virtual, and each override runs its base first, then places its own child from
 * the current size. The constructors give the children only placeholder frames.
 */
#include "VXCommon/controls/panels/vx_background_views.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/categories/vx_text.h"
#include "VXCommon/controls/layout/vx_animation_helper.h"

#include <QApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace {

QFont boldFont(int pixels) {
    QFont f;
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

// Starts from the label's own palette so that its other colour roles stay as they are; QLabel
// draws its text in WindowText.
void setLabelColor(QLabel *label, const QColor &color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

QRectF yDown(const QWidget *w, const QRectF &r) {
    return VXFlippedRect(r, w->height());
}

}  // namespace

VXBackgroundView::VXBackgroundView(QWidget *parent) : QWidget(parent) {}

void VXBackgroundView::setBackgroundColor(const QColor &c) {
    if (c == background_) return;
    background_ = c;
    update();
}

void VXBackgroundView::setGradientStart(const QColor &c) {
    if (c == gradient_start_) return;
    gradient_start_ = c;
    update();
}

void VXBackgroundView::setGradientEnd(const QColor &c) {
    if (c == gradient_end_) return;
    gradient_end_ = c;
    update();
}

void VXBackgroundView::setBorderColor(const QColor &c) {
    if (c == border_) return;
    border_ = c;
    update();
}

void VXBackgroundView::setCornerRadius(double r) {
    corner_radius_ = r;
    update();
}

// Goes through layoutSubviews, not update alone, because a derived panel places its title within
// the inset bounds and has to move it along. The base version just repaints.
void VXBackgroundView::setInset(double inset) {
    inset_ = inset;
    layoutSubviews();
}

void VXBackgroundView::setBorderWidth(double w) {
    border_width_ = w;
    update();
}

// The icon is read once, during the call, so a window icon set later is not picked up. Without a
// window icon the image stays null and drawsLogo() answers false even after true was passed.
void VXBackgroundView::setDrawsLogo(bool draws) {
    logo_ = draws ? QApplication::windowIcon().pixmap(512, 512).toImage() : QImage();
    update();
}

QRectF VXBackgroundView::insettedBounds() const {
    return QRectF(0, 0, width(), height()).adjusted(inset_, inset_, -inset_, -inset_);
}

// The order is the stacking: fill, gradient over it, logo, then the border on top. A gradient
// needs both of its colours, and a border width below 1 draws no border at all.
void VXBackgroundView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = yDown(this, insettedBounds());
    const QPainterPath path = VXBezierPathWithRoundedRect(r, corner_radius_, VXCornerAll);
    if (background_.isValid()) p.fillPath(path, background_);
    if (gradient_start_.isValid() && gradient_end_.isValid())
        VXFillPathWithGradient(p, path, gradient_start_, gradient_end_, 90);
    // The icon's right edge lies 80 points beyond the panel's and its top 80 points above, and the
    // clip cuts off what sticks out. For a panel from x 0 to 600 and a 512-point icon, drawing
    // starts at x 168. save and restore keep the clip and the opacity away from the border.
    if (!logo_.isNull()) {
        p.save();
        p.setClipPath(path);
        p.setOpacity(0.1);
        p.drawImage(QPointF(r.right() - logo_.width() + 80, r.top() - 80), logo_);
        p.restore();
    }
    if (border_.isValid() && border_width_ >= 1) VXStrokeInside(p, path, border_, border_width_);
}

VXTitledBackgroundView::VXTitledBackgroundView(QWidget *parent)
    : VXBackgroundView(parent), title_field_(new QLabel(this)) {
    title_field_->setFont(boldFont(18));
    title_field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    title_field_->setGeometry(0, 0, 10, 10);
}

void VXTitledBackgroundView::setTitle(const QString &title) {
    title_field_->setText(title.isNull() ? QString("") : title);
    layoutSubviews();
}

void VXTitledBackgroundView::setTextColor(const QColor &color) {
    setLabelColor(title_field_, color);
}

// Leaves 6 points above the title and 10 to its right. Bounds of (10, 10, 180, 80) and a height of
// 22 give (10, 62, 170, 22), whose top at 84 is 6 under the bounds' top at 90.
QRectF VXTitledBackgroundView::titleFrame(const QRectF &r, double h) {
    return QRectF(r.x(), r.y() + r.height() - h - 6, r.width() - 10, h);
}

void VXTitledBackgroundView::layoutSubviews() {
    VXBackgroundView::layoutSubviews();
    // Measures a fixed word instead of the title, so the height depends on the font alone and an
    // empty title keeps a full line.
    const double h = float(VXProperSize(VXAttributedString{"test", title_field_->font()}).height());
    VXSetFrame(title_field_, titleFrame(insettedBounds(), h));
}

VXTitledArrowView::VXTitledArrowView(QWidget *parent)
    : QWidget(parent), title_field_(new QLabel(this)) {
    title_field_->setFont(boldFont(24));
    setLabelColor(title_field_, QColor(118, 133, 156));
    title_field_->setGeometry(0, 0, 0, 0);
}

void VXTitledArrowView::setTitle(const QString &title) {
    title_field_->setText(title.isNull() ? QString("") : title);
    layoutSubviews();
}

void VXTitledArrowView::setTextColor(const QColor &color) {
    setLabelColor(title_field_, color);
}

// image_view_ exists only while there is an image; sizeForTitle and layoutSubviews test the
// pointer to decide whether to leave room for one. A child made after its parent is on screen
// stays hidden until shown, hence the show().
void VXTitledArrowView::setImage(const QImage &image) {
    if (image.isNull()) {
        delete image_view_;
        image_view_ = nullptr;
    } else {
        if (!image_view_) {
            image_view_ = new QLabel(this);
            image_view_->setScaledContents(true);
            image_view_->show();
        }
        image_view_->setPixmap(QPixmap::fromImage(image));
    }
    layoutSubviews();
}

// A title of 200 with an image of 32 gives 200 + 14 + 40 = 254; a title of 100 without an image
// gives 114, raised to 240. The height is the band's 50 points plus 8 below it for the shadow.
QSizeF VXTitledArrowView::sizeForTitle(double titleWidth, std::optional<double> imageWidth) {
    const double imagePart = imageWidth ? *imageWidth + 8 : 0;
    return QSizeF(std::max(titleWidth + 14 + imagePart, 240.0), 58);
}

QSizeF VXTitledArrowView::sizeForTitle() const {
    const double tw =
        VXProperSize(VXAttributedString{title_field_->text(), title_field_->font()}).width();
    std::optional<double> iw;
    if (image_view_) iw = image_view_->pixmap().width();
    return sizeForTitle(tw, iw);
}

QRectF VXTitledArrowView::shapeFrame() const {
    return QRectF(0, height() - 50, width(), 50);
}

namespace {

// size centred in area, shrunk proportionally when it does not fit.
QRectF centred(QSizeF size, const QRectF &area) {
    if (size.width() > area.width() || size.height() > area.height())
        size.scale(area.size(), Qt::KeepAspectRatio);
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
                  size.width(), size.height());
}

}  // namespace

// centred supplies the size and the vertical place, then moveLeft replaces the horizontal one. The
// title starts at 14 without an image and at 14 + 32 + 8 = 54 with one.
void VXTitledArrowView::layoutSubviews() {
    const QRectF shape = shapeFrame();
    double titleX = 14;
    if (image_view_) {
        QRectF ir = centred(QSizeF(32, 32), shape);
        ir.moveLeft(14);
        VXSetFrame(image_view_, ir);
        titleX = ir.x() + ir.width() + 8;
    }
    QRectF tr = centred(
        VXProperSize(VXAttributedString{title_field_->text(), title_field_->font()}), shape);
    tr.moveLeft(titleX);
    VXSetFrame(title_field_, tr);
    update();
}

void VXTitledArrowView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF s = yDown(this, shapeFrame());
    const double e = 9;  // (blur 8 + offset 2) * 1.5, rounded as the shadow needs
    // The band, solid at the left and fading out over the right-most points.
    const QColor band = QColor(222, 228, 235);
    // A band 260 wide is solid up to 0.5 and then fades; at 130 or less the fade starts at the
    // left edge. The inner max avoids a division by zero at zero width. Both ends share one colour
    // and differ in alpha only, so the tint holds throughout the fade.
    auto fade = [&](double alpha) {
        QLinearGradient g(s.topLeft(), s.topRight());
        const double solidEnd = std::max(0.0, (s.width() - kFade) / std::max(1.0, s.width()));
        QColor c0 = band, c1 = band;
        c0.setAlphaF(alpha);
        c1.setAlphaF(0);
        g.setColorAt(0, c0);
        g.setColorAt(solidEnd, c0);
        g.setColorAt(1, c1);
        return g;
    };
    // The shadow below the band, with the band's fade.
    for (int i = 1; i <= int(e); ++i) {
        // One row per step, with the alpha at the solid end falling from 0.09 in the first row to
        // 0.01 in the ninth. The stops then turn black but keep their alpha, so the shadow fades
        // out where the band does.
        QLinearGradient g = fade(0.75 * 0.12 * (e - i + 1) / e);
        QGradientStops stops = g.stops();
        for (auto &st : stops) {
            QColor c = Qt::black;
            c.setAlphaF(st.second.alphaF());
            st.second = c;
        }
        g.setStops(stops);
        p.fillRect(QRectF(s.x(), s.bottom() + i - 1, s.width(), 1), g);
    }
    p.fillRect(s, fade(1));
}

VXTitledArrowBackgroundView::VXTitledArrowBackgroundView(QWidget *parent)
    : VXTitledBackgroundView(parent), arrow_(new VXTitledArrowView(this)) {
    arrow_->setGeometry(0, 0, 10, 10);
}

// The banner's wanted size depends on its text, so the text goes in first and layoutSubviews then
// measures it and resizes the banner.
void VXTitledArrowBackgroundView::setArrowTitle(const QString &title) {
    arrow_->setTitle(title);
    layoutSubviews();
}

void VXTitledArrowBackgroundView::setImage(const QImage &image) {
    arrow_->setImage(image);
    layoutSubviews();
}

void VXTitledArrowBackgroundView::setArrowTextColor(const QColor &color) {
    arrow_->setTextColor(color);
}

// The banner sits at the widget's own top left corner: it uses height(), not insettedBounds(), so
// the inset does not move it.
void VXTitledArrowBackgroundView::layoutSubviews() {
    VXTitledBackgroundView::layoutSubviews();
    const QSizeF size = arrow_->sizeForTitle();
    VXSetFrame(arrow_, QRectF(0, height() - size.height(), size.width(), size.height()));
    update();
}
