// The drawn panels: border, title place, banner size and its fading band.
#include "VXCommon/controls/categories/vx_text.h"
#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/panels/vx_background_views.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QImage render(QWidget &w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

TEST(BackgroundView, ABorderOfOnePointUnlessTheWidthIsBelowOne) {
    VXBackgroundView v;
    v.resize(50, 40);
    v.setBackgroundColor(Qt::white);
    v.setBorderColor(Qt::red);
    QImage img = render(v);
    EXPECT_EQ(img.pixelColor(0, 20).red(), 255);
    EXPECT_EQ(img.pixelColor(0, 20).green(), 0);
    EXPECT_EQ(img.pixelColor(1, 20), QColor(Qt::white));
    v.setBorderWidth(0);  // as a .ui sets it
    img = render(v);
    EXPECT_EQ(img.pixelColor(0, 20), QColor(Qt::white));
    v.setInset(5);
    EXPECT_EQ(v.insettedBounds(), QRectF(5, 5, 40, 30));
}

TEST(TitledBackgroundView, TitleSitsRightAlignedBelowTheTop) {
    VXTitledBackgroundView v;
    v.resize(400, 300);
    v.setTitle("Drives");
    const double h =
        float(VXProperSize(VXAttributedString{"test", v.titleField()->font()}).height());
    const QRectF f = VXFrameOf(v.titleField());
    EXPECT_NEAR(f.x(), 0, 0.5);
    EXPECT_NEAR(f.width(), 390, 0.5);
    EXPECT_NEAR(f.height(), h, 0.5);
    EXPECT_NEAR(f.y(), 300 - h - 6, 1);
    EXPECT_TRUE(v.titleField()->alignment() & Qt::AlignRight);
    v.setTitle(QString());
    EXPECT_EQ(v.title(), "");
}

TEST(TitledArrowView, BannerSizes) {
    EXPECT_EQ(VXTitledArrowView::sizeForTitle(40, std::nullopt), QSizeF(240, 58));
    EXPECT_EQ(VXTitledArrowView::sizeForTitle(300, 32.0), QSizeF(354, 58));
    VXTitledArrowBackgroundView panel;
    panel.resize(500, 300);
    panel.setArrowTitle("Go");
    EXPECT_EQ(VXFrameOf(panel.arrowView()), QRectF(0, 242, 240, 58));
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    panel.setImage(icon);
    ASSERT_TRUE(panel.arrowView()->imageView());
    EXPECT_EQ(VXFrameOf(panel.arrowView()->imageView()).x(), 14);
    EXPECT_GE(VXFrameOf(panel.arrowView()->titleField()).x(), 14 + 32 + 8);
    panel.setImage(QImage());
    EXPECT_FALSE(panel.arrowView()->imageView());
    const QImage img = render(panel);
    EXPECT_FALSE(img.isNull());
}

TEST(TitledArrowView, BandIsSolidOverItsFirst110PointsThenFades) {
    VXTitledArrowView banner;
    banner.resize(240, 58);
    const QImage img = render(banner);
    const int y = 25;  // inside the top 50 points
    for (int x : {0, 50, 109}) {
        EXPECT_EQ(img.pixelColor(x, y).alpha(), 255) << x;
        EXPECT_EQ(img.pixelColor(x, y).rgb() & 0xffffff, QColor(222, 228, 235).rgb() & 0xffffff)
            << x;
    }
    EXPECT_LT(img.pixelColor(130, y).alpha(), 255);
    EXPECT_LT(img.pixelColor(200, y).alpha(), img.pixelColor(130, y).alpha());
    EXPECT_LT(img.pixelColor(239, y).alpha(), 10);
    // A shadow falls just below the band and thins out downwards.
    EXPECT_GT(img.pixelColor(20, 50).alpha(), img.pixelColor(20, 57).alpha());
    EXPECT_EQ(img.pixelColor(20, 50).rgb() & 0xffffff, 0u);
}

}  // namespace
