// The blurs behind the sheets: the three-pass box blur on hand-computed
// images, the Gaussian blur's edges, and the blur window following its parent.
#include "VXCommon/controls/sheets/vx_blur.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

namespace {

QImage fromRows(const std::vector<std::vector<int>> &r, const std::vector<std::vector<int>> &g,
                int b) {
    const int h = int(r.size()), w = int(r[0].size());
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(r[y][x], g[y][x], b));
    return img;
}

TEST(BoxBlur, OnePixelIsItsOwnMean) {
    QImage one(1, 1, QImage::Format_RGB32);
    one.setPixel(0, 0, qRgb(17, 200, 3));
    const QImage out = VXBlur::blur(one);
    ASSERT_EQ(out.size(), QSize(1, 1));
    EXPECT_EQ(out.format(), QImage::Format_RGB888);
    EXPECT_EQ(out.pixel(0, 0), qRgb(17, 200, 3));
}

TEST(BoxBlur, NullImageGivesNull) {
    EXPECT_TRUE(VXBlur::blur(QImage()).isNull());
}

// Pass 1 by hand: corner (0,0) = (0+30+120+150)/4 = 75, edge (1,0) =
// (0+30+60+120+150+180)/6 = 90, inside (1,1) = 1035/9 = 115. Passes 2 and 3
// then run in place, each pixel reading the neighbours already rewritten.
TEST(BoxBlur, ThreePassesTheLastTwoInPlace) {
    const std::vector<std::vector<int>> r = {
        {0, 30, 60, 90}, {120, 150, 180, 210}, {240, 255, 0, 9}};
    std::vector<std::vector<int>> g = r;
    for (auto &row : g)
        for (int &v : row) v = 255 - v;
    const QImage out = VXBlur::blur(fromRows(r, g, 7));
    const int wantR[3][4] = {{119, 120, 117, 114}, {131, 127, 119, 115}, {136, 128, 120, 116}};
    const int wantG[3][4] = {{134, 132, 136, 139}, {120, 125, 133, 137}, {115, 123, 131, 135}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_EQ(qRed(out.pixel(x, y)), wantR[y][x]);
            EXPECT_EQ(qGreen(out.pixel(x, y)), wantG[y][x]);
            EXPECT_EQ(qBlue(out.pixel(x, y)), 7);
        }
    // Passes into fresh copies would give (0,0) = 114, not 119.
    EXPECT_NE(qRed(out.pixel(0, 0)), 114);
}

TEST(GaussianBlur, UniformStaysUniformAndAnEdgeSpreads) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(qRgb(90, 90, 90));
    QImage out = VXGaussianBlur::blurImage(img, 5);
    ASSERT_EQ(out.size(), img.size());
    EXPECT_EQ(out.pixel(0, 0) & 0xffffff, qRgb(90, 90, 90) & 0xffffff);
    EXPECT_EQ(out.pixel(39, 19) & 0xffffff, qRgb(90, 90, 90) & 0xffffff);
    // Left half black, right half white: the border blends, the far ends do not.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            img.setPixel(x, y, x < 20 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    out = VXGaussianBlur::blurImage(img, 5);
    EXPECT_EQ(qRed(out.pixel(0, 10)), 0);
    EXPECT_EQ(qRed(out.pixel(39, 10)), 255);
    EXPECT_GT(qRed(out.pixel(19, 10)), 60);
    EXPECT_LT(qRed(out.pixel(20, 10)), 195);
}

TEST(GaussianBlur, ImageViewNeedsAWindow) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *l) { lines.emplace_back(l); });
    EXPECT_EQ(VXGaussianBlur::blurImageViewForWindow(nullptr), nullptr);
    QWidget empty;  // no size: nothing to capture
    empty.resize(0, 0);
    EXPECT_EQ(VXGaussianBlur::blurImageViewForWindow(&empty), nullptr);
    VXSetLogSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"Invalid blur window.",
                                               "Couldn't create image for window."}));
}

TEST(GaussianBlur, ImageViewHasTheContentSize) {
    QMainWindow w;
    auto *c = new QWidget;
    w.setCentralWidget(c);
    w.resize(300, 200);
    w.show();
    std::unique_ptr<VXAccessibleImageView> v(VXGaussianBlur::blurImageViewForWindow(&w));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->geometry(), QRect(QPoint(0, 0), c->size()));
    EXPECT_FALSE(v->image().isNull());
}

TEST(BlurWindow, FollowsItsParentsMoves) {
    QWidget parent;
    parent.resize(200, 120);
    parent.move(100, 100);
    parent.show();
    std::unique_ptr<VXBlurWindow> bw(VXBlurWindow::createForParentWindow(&parent));
    ASSERT_TRUE(bw);
    EXPECT_EQ(bw->size(), parent.size());
    EXPECT_EQ(bw->pos(), parent.mapToGlobal(QPoint(0, 0)));
    parent.move(240, 180);
    EXPECT_EQ(bw->pos(), parent.mapToGlobal(QPoint(0, 0)));
}

TEST(BlurWindow, NoImageNoWindow) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *l) { lines.emplace_back(l); });
    EXPECT_EQ(VXBlurWindow::createForParentWindow(nullptr), nullptr);
    VXSetLogSink({});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Failed to create window image.");
}

}  // namespace
