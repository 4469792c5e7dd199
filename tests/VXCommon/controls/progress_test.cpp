// The spinner's steps, timers and poles, and the flat bar's geometry and
// fill, on widgets rendered offscreen.
#include "VXCommon/controls/progress/vx_flat_progress_bar.h"
#include "VXCommon/controls/progress/vx_progress_spinner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <cmath>

namespace {

QImage render(QWidget &w, QColor background) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.setDevicePixelRatio(1);
    img.fill(background);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(Spinner, StepRunsDownFromTwoPi) {
    double a = 0;
    a = VXSpinnerStep(a, 12);
    EXPECT_DOUBLE_EQ(a, 2 * M_PI);
    a = VXSpinnerStep(a, 12);
    EXPECT_DOUBLE_EQ(a, 2 * M_PI - M_PI / 6);
    for (int i = 0; i < 10; ++i) a = VXSpinnerStep(a, 12);
    EXPECT_NEAR(a, M_PI / 6, 1e-12);
    // With no poles the step is infinite: always 2π.
    EXPECT_EQ(VXSpinnerStep(1.0, 0), 2 * M_PI);
    EXPECT_EQ(VXSpinnerStep(2 * M_PI, 0), 2 * M_PI);
    EXPECT_EQ(VXSpinnerPoleRect(QRectF(0, 0, 100, 100)), QRectF(45.5, 73, 9, 27));
}

TEST(Spinner, PolesFadeAndTheBrightestStepsClockwise) {
    VXProgressSpinner s;
    s.resize(100, 100);
    s.setColor(Qt::white);
    QImage img = render(s, Qt::black);
    // Angle 0: the brightest pole at the top, half opacity at the bottom.
    EXPECT_GT(qGray(img.pixel(50, 10)), 240);
    EXPECT_NEAR(qGray(img.pixel(50, 90)), 128, 12);
    s.progressAngle();
    EXPECT_DOUBLE_EQ(s.startAngle(), 2 * M_PI);
    EXPECT_GT(qGray(render(s, Qt::black).pixel(50, 10)), 240);
    s.progressAngle();
    EXPECT_DOUBLE_EQ(s.startAngle(), 2 * M_PI - M_PI / 6);
    img = render(s, Qt::black);
    // Now 30 degrees clockwise of the top: (50 + 36.5 sin 30, 50 - 36.5 cos 30).
    EXPECT_GT(qGray(img.pixel(68, 18)), 240);
    // The fainter poles trail counter-clockwise: the top holds the second,
    // and 60 degrees clockwise of the top the faintest.
    EXPECT_NEAR(qGray(img.pixel(50, 10)), 234, 6);
    EXPECT_LT(qGray(img.pixel(82, 32)), 40);
}

TEST(Spinner, NoPolesDrawNothing) {
    VXProgressSpinner s;
    s.resize(40, 40);
    s.setNumberOfPoles(0);
    const QImage img = render(s, Qt::white);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(img.pixel(x, y), QColor(Qt::white).rgba());
    s.progressAngle();
    EXPECT_EQ(s.startAngle(), 2 * M_PI);
}

TEST(Spinner, TimerModeStartsOnceAndStopsAtOnce) {
    VXProgressSpinner s;
    s.resize(32, 32);
    s.show();
    s.startAnimation();
    s.startAnimation();
    EXPECT_EQ(s.findChildren<QTimer *>().size(), 1);
    EXPECT_TRUE(s.isAnimating());
    spin(180);
    EXPECT_NE(s.startAngle(), 0);
    s.stopAnimation();
    EXPECT_FALSE(s.isAnimating());
    EXPECT_TRUE(s.findChildren<QTimer *>().isEmpty());
    const double stopped = s.startAngle();
    spin(120);
    EXPECT_EQ(s.startAngle(), stopped);
}

TEST(Spinner, ThreadedModeStopsWithinAPeriod) {
    VXProgressSpinner s;
    s.resize(32, 32);
    s.setUsesThreadedAnimation(true);
    s.show();
    s.startAnimation();
    s.startAnimation();
    spin(180);
    EXPECT_NE(s.startAngle(), 0);
    s.stopAnimation();
    EXPECT_TRUE(s.isAnimating());  // until the loop has seen the request
    spin(120);
    EXPECT_FALSE(s.isAnimating());
    const double stopped = s.startAngle();
    spin(120);
    EXPECT_EQ(s.startAngle(), stopped);
    // It can be started again.
    s.startAnimation();
    EXPECT_TRUE(s.isAnimating());
}

TEST(FlatBar, GeometryAndSafeMaximum) {
    const VXFlatBarGeometry g = VXFlatBarGeometryFor(QRectF(0, 0, 206, 14), 30, 100);
    EXPECT_EQ(g.outline, QRectF(1, 1, 204, 12));
    EXPECT_EQ(g.inner, QRectF(3, 3, 200, 8));
    EXPECT_EQ(g.fill, 60);
    struct Case {
        double value, maximum, fill;
    } cases[] = {{5, 0, 0}, {0, 0, 0}, {-5, 100, 0}, {250, 100, 200}, {NAN, 100, 0}, {1, -1, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(VXFlatBarGeometryFor(QRectF(0, 0, 206, 14), c.value, c.maximum).fill, c.fill)
            << c.value << "/" << c.maximum;
}

TEST(FlatBar, FillsFromTheLeftAndIgnoresIndeterminate) {
    VXFlatProgressBar bar;
    bar.resize(206, 14);
    bar.setIndeterminate(true);
    EXPECT_FALSE(bar.isIndeterminate());
    bar.setMaxValue(100);
    bar.setDoubleValue(30);
    QImage img = render(bar, Qt::black);
    EXPECT_EQ(QColor(img.pixel(62, 7)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(64, 7)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(100, 1)), QColor(Qt::white));  // the outline
    bar.setMaxValue(0);
    img = render(bar, Qt::black);
    EXPECT_EQ(QColor(img.pixel(10, 7)), QColor(Qt::black));
}

}  // namespace
