// The HUD window: its chrome's rectangles and bands, the frames that moving
// and resizing by hand give, the autosaved frame, and the stop button.
#include "VXCommon/controls/hud/vx_hud_window.h"
#include "VXCommon/controls/windows/vx_settings_hook.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>

namespace {

using namespace VXHUDGeometry;

// Checks the HUD window in three layers: plain functions that compute its rectangles and dragged
// frames, its chrome and stop button painted into transparent images, and real windows driven by
// synthetic mouse events. In the transparent images alpha tells whether anything was painted, and
// the channel mean tells how light it is. The tracking tests send a press, then moves, then a
// release, since a frame is worked out from the position of the press. Their fixture installs an
// in-memory settings store before a window exists and takes it away after the windows are gone.
int level(QRgb c) {
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

// Adding a half before the cut rounds to nearest: 0.1 gives 25.5 and becomes 26.
int grey255(double g) {
    return int(g * 255 + 0.5);
}

// Needs no window, as the drawing function is static and takes the key and resizable states as
// arguments.
QImage chrome(QSize size, bool key, bool resizable) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    VXHUDContentView::drawChrome(p, QRectF(QPointF(0, 0), size), key, resizable);
    return img;
}

TEST(HUDGeometry, ChromeRectangles) {
    const QRectF b(0, 0, 300, 200);
    // The bar takes 19 points and leaves 200 - 19 = 181 for the content. The grip is the last 15
    // by 15, and the close button is centred in the bar at (19 - 13) / 2 = 3.
    EXPECT_EQ(titleBarRect(b), QRectF(0, 0, 300, 19));
    EXPECT_EQ(frameForHUDContentView(b), QRectF(0, 19, 300, 181));
    EXPECT_EQ(resizeScrubRect(b), QRectF(285, 185, 15, 15));
    EXPECT_EQ(closeButtonRect(b), QRectF(4, 3, 13, 13));
    // The two bands of a key window's bar meet without a gap or overlap: 9 + 10 = 19.
    EXPECT_EQ(upperKeyBand(titleBarRect(b)).height(), 9);
    EXPECT_EQ(lowerKeyBand(titleBarRect(b)), QRectF(0, 9, 300, 10));
    // The top left is kept and the bar's height is added, 50 + 19 = 69, so the content itself lies
    // 19 points lower than the rectangle passed in.
    EXPECT_EQ(VXHUDWindow::frameRectForContentRect(QRect(10, 20, 100, 50)), QRect(10, 20, 100, 69));
}

TEST(HUDGeometry, WhatAPressStarts) {
    const QRectF b(0, 0, 300, 200);
    // The bar starts a move whether or not the window can be resized, while the grip counts only
    // when it can. The point at y 19.5 is just below the bar and starts nothing.
    struct Case {
        QPointF p;
        bool resizable;
        Tracking want;
    } cases[] = {
        {{150, 5}, true, Tracking::Move},     {{150, 5}, false, Tracking::Move},
        {{295, 195}, true, Tracking::Resize}, {{295, 195}, false, Tracking::None},
        {{150, 100}, true, Tracking::None},   {{150, 19.5}, true, Tracking::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trackingForPress(b, c.p, c.resizable), c.want) << c.p.x() << "," << c.p.y();
}

TEST(HUDGeometry, TrackedFrames) {
    const QRect f0(100, 100, 300, 200);
    // A move adds the distance to the origin and keeps the size; a resize adds it to the size and
    // keeps the origin.
    EXPECT_EQ(trackedFrame(Tracking::Move, f0, {10, -20}, std::nullopt), QRect(110, 80, 300, 200));
    // The top left stays put while the grip is dragged.
    EXPECT_EQ(trackedFrame(Tracking::Resize, f0, {30, 40}, std::nullopt),
              QRect(100, 100, 330, 240));
    // On the primary screen the top stops at the available area's top.
    EXPECT_EQ(trackedFrame(Tracking::Move, f0, {0, -150}, 25), QRect(100, 25, 300, 200));
    // With no limit given the top may leave the screen, 100 - 150 = -50; with the limit of 25 the
    // same drag stopped there and kept its size.
    EXPECT_EQ(trackedFrame(Tracking::Move, f0, {0, -150}, std::nullopt).top(), -50);
    // The minimum itself is accepted, and falling one point short in either direction is enough to
    // refuse the frame.
    EXPECT_TRUE(acceptsFrame(QRect(0, 0, 60, 40), QSize(60, 40)));
    EXPECT_FALSE(acceptsFrame(QRect(0, 0, 59, 400), QSize(60, 40)));
    EXPECT_FALSE(acceptsFrame(QRect(0, 0, 600, 39), QSize(60, 40)));
}

TEST(HUDContentView, KeyAndNonKeyTitleBar) {
    const QImage key = chrome(QSize(200, 100), true, true);
    const QImage other = chrome(QSize(200, 100), false, true);
    // Row 0 is left out, as it belongs to the edge. A key window's bar steps from 0.3 to 0.25 at
    // row 9, while the other window's bar is 0.25 throughout.
    for (int y = 1; y < 9; y++) EXPECT_NEAR(level(key.pixel(100, y)), grey255(0.3), 1) << y;
    for (int y = 9; y < 19; y++) EXPECT_NEAR(level(key.pixel(100, y)), grey255(0.25), 1) << y;
    for (int y = 1; y < 19; y++) EXPECT_NEAR(level(other.pixel(100, y)), grey255(0.25), 1) << y;
    EXPECT_NEAR(level(key.pixel(100, 60)), grey255(0.1), 1);
    // Rounded top corners: the corner pixel stays clear.
    EXPECT_LT(qAlpha(key.pixel(0, 0)), 128);
    // The bottom right corner is rounded as well.
    EXPECT_LT(qAlpha(key.pixel(199, 99)), 128);
}

TEST(HUDContentView, GripOnlyWhenResizable) {
    // Counts light pixels in the last 20 by 20 points, around the grip. The body there is 0.1,
    // about 26, so a limit of 120 leaves only the grip's lines.
    auto bright = [](const QImage &img) {
        int n = 0;
        for (int y = 80; y < 100; y++)
            for (int x = 180; x < 200; x++)
                if (level(img.pixel(x, y)) > 120) n++;
        return n;
    };
    EXPECT_GT(bright(chrome(QSize(200, 100), true, true)), 5);
    EXPECT_EQ(bright(chrome(QSize(200, 100), true, false)), 0);
}

// A window whose window system offers no move of its own, so the view
// tracks the mouse itself.
class TrackedHUDWindow : public VXHUDWindow {
  public:
    // Had the system taken over the drag, the synthetic events would have nothing to track.
    bool startSystemMove() override { return false; }
    bool startSystemResize() override { return false; }
};

// Sends the event straight to the widget, with no search for what lies under the pointer. The
// callers keep the local point fixed during a drag and change only the global one, which is what
// the new frames come from.
void mouse(QWidget *w, QEvent::Type type, QPoint local, QPoint global) {
    QMouseEvent e(type, QPointF(local), QPointF(global),
                  type == QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The store is a member, so it outlives the test body and every window declared there; the pointer
// to it is cleared before it is destroyed.
struct HUDFixture : ::testing::Test {
    VXMemorySettings settings;
    void SetUp() override { VXSetControlsSettings(&settings); }
    void TearDown() override { VXSetControlsSettings(nullptr); }
};

using HUDWindowTracking = HUDFixture;

TEST_F(HUDWindowTracking, SmallStepsAreIgnoredLargeOnesApply) {
    TrackedHUDWindow w;
    w.setMinimumSize(200, 120);
    w.setFrame(QRect(100, 200, 300, 200));
    w.show();
    auto *view = w.contentView();
    // The grip in global coordinates is the window's origin plus the local point: (100 + 295, 200
    // + 195).
    const QPoint grip(295, 195), g0 = QPoint(395, 395);
    mouse(view, QEvent::MouseButtonPress, grip, g0);
    mouse(view, QEvent::MouseMove, grip, g0 + QPoint(-150, 0));  // 150 wide: below the minimum
    EXPECT_EQ(w.geometry(), QRect(100, 200, 300, 200));
    // The distance is measured from the press and not from the last event, so the refused step
    // before leaves no trace: 300 - 50 = 250 and 200 - 30 = 170.
    mouse(view, QEvent::MouseMove, grip, g0 + QPoint(-50, -30));
    EXPECT_EQ(w.geometry(), QRect(100, 200, 250, 170));
    // The release applies its own position too, so the last stretch of a drag counts even without
    // a move event before it.
    mouse(view, QEvent::MouseButtonRelease, grip, g0 + QPoint(40, 10));
    EXPECT_EQ(w.geometry(), QRect(100, 200, 340, 210));
}

TEST_F(HUDWindowTracking, MovingStopsAtThePrimaryScreensTopAndOutsidePressesDoNothing) {
    TrackedHUDWindow w;
    w.setFrame(QRect(100, 200, 300, 200));
    w.show();
    auto *view = w.contentView();
    // The limit at the top applies only on the primary screen, so the test has no meaning anywhere
    // else.
    ASSERT_EQ(w.screen(), QGuiApplication::primaryScreen());
    const int top = w.screen()->availableGeometry().top();
    mouse(view, QEvent::MouseButtonPress, {150, 8}, {250, 208});
    mouse(view, QEvent::MouseMove, {150, 8}, {270, 218});
    EXPECT_EQ(w.geometry().topLeft(), QPoint(120, 210));
    // Back at the press's x the window returns to 100, while 1000 points upwards are cut off at
    // the available area's top.
    mouse(view, QEvent::MouseButtonRelease, {150, 8}, {250, 208 - 1000});
    EXPECT_EQ(w.geometry().topLeft(), QPoint(100, top));

    const QRect before = w.geometry();
    // A press in the body starts no tracking, so the move and the release after it have nothing to
    // act on.
    mouse(view, QEvent::MouseButtonPress, {150, 100}, {250, 300});
    mouse(view, QEvent::MouseMove, {150, 100}, {300, 400});
    mouse(view, QEvent::MouseButtonRelease, {150, 100}, {300, 400});
    EXPECT_EQ(w.geometry(), before);
}

TEST_F(HUDWindowTracking, FrameIsAutosavedAndRestored) {
    {
        VXHUDWindow w;
        // The name comes first, so that the frame set next has a key to be saved under. The block
        // then ends the window before the store is read.
        w.setFrameAutosaveName("Preview");
        w.setFrame(QRect(40, 50, 320, 240));
    }
    EXPECT_EQ(settings.value(VXHUDWindow::frameKey("Preview")).toRect(), QRect(40, 50, 320, 240));
    VXHUDWindow again;
    // Giving a new window the name is what restores the frame; a name with nothing saved, as
    // below, leaves the geometry as it was.
    again.setFrameAutosaveName("Preview");
    EXPECT_EQ(again.geometry(), QRect(40, 50, 320, 240));
    VXHUDWindow other;
    const QRect unsaved = other.geometry();
    other.setFrameAutosaveName("Other");
    EXPECT_EQ(other.geometry(), unsaved);
}

TEST_F(HUDWindowTracking, TitleAndCloseButton) {
    VXHUDWindow w;
    w.resize(300, 200);
    w.show();
    w.setTitle("Untitled.jpg");
    EXPECT_EQ(w.contentView()->titleField()->text(), "Untitled.jpg");
    EXPECT_EQ(w.contentView()->closeButton()->geometry(), QRect(4, 3, 13, 13));
    EXPECT_EQ(w.contentView()->closeButton()->toolTip(), "Close Preview");
    // Centred in the title bar, clear of the close button on both sides.
    const QRect t = w.contentView()->titleField()->geometry();
    // The close button ends at 4 + 13 = 17, and the same margin is kept on the right so that the
    // title stays centred.
    EXPECT_EQ(t.width(), 300 - 2 * 17);
    EXPECT_EQ(t.x(), 17);
    auto *content = new QWidget;
    w.setHUDContentView(content);
    // The content view is fitted below the bar, the same rectangle that the geometry function
    // gives for this size.
    EXPECT_EQ(content->geometry(), QRect(0, 19, 300, 181));
    w.contentView()->closeButton()->click();
    EXPECT_FALSE(w.isVisible());
}

QImage stopCell(const VXStopButtonCell &cell, QSize size, bool highlighted,
                const QTableView *table = nullptr, QPointF at = {0, 0}) {
    // The image is enlarged by the offset, so a cell placed further down still lies wholly inside
    // it.
    QImage img(QSize(size.width() + int(at.x()), size.height() + int(at.y())),
               QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    cell.drawBezel(p, QRectF(at, QSizeF(size)), highlighted, table);
    return img;
}

TEST(StopButtonCell, CircleInA20By14Frame) {
    VXStopButtonCell cell;
    // The shorter side sets the diameter: 14, centred at 10 + (20 - 14) / 2 = 13. A set size
    // replaces it, 8 at (16, 8), and an empty size brings the fitted circle back.
    EXPECT_EQ(cell.circleRect(QRectF(10, 5, 20, 14)), QRectF(13, 5, 14, 14));
    cell.setSize(QSizeF(8, 8));
    EXPECT_EQ(cell.circleRect(QRectF(10, 5, 20, 14)), QRectF(16, 8, 8, 8));
    cell.setSize(QSizeF());
    const QImage img = stopCell(cell, QSize(20, 14), false);
    // Circle from x = 3 to 17; the pixels left of it stay clear.
    EXPECT_EQ(qAlpha(img.pixel(1, 7)), 0);
    EXPECT_GT(qAlpha(img.pixel(4, 7)), 60);
    EXPECT_GT(qAlpha(img.pixel(15, 7)), 60);
    EXPECT_EQ(qAlpha(img.pixel(18, 7)), 0);
    // The cross is white over the centre.
    EXPECT_GT(level(img.pixel(10, 7)), 200);
}

TEST(StopButtonCell, FillColours) {
    VXStopButtonCell cell;
    EXPECT_EQ(cell.fillColorFor(true), QColor::fromRgbF(0, 0, 0, 0.4));
    EXPECT_EQ(cell.fillColorFor(false), QColor::fromRgbF(0.3, 0.3, 0.3, 0.4));
    cell.setFillColor(QColor(Qt::red));
    // One fill colour serves both states until a highlighted colour is set, and that one then
    // replaces it for the highlighted state only.
    EXPECT_EQ(cell.fillColorFor(true), QColor(Qt::red));
    cell.setHighlightedFillColor(QColor(Qt::blue));
    EXPECT_EQ(cell.fillColorFor(true), QColor(Qt::blue));
    EXPECT_EQ(cell.fillColorFor(false), QColor(Qt::red));
    const VXStopButtonCell copy = cell;
    EXPECT_EQ(copy.fillColorFor(true), QColor(Qt::blue));
}

TEST(StopButtonCell, OnlyWhenHighlightedDrawsInTheSelectedRow) {
    QStandardItemModel model(3, 1);
    QTableView table;
    table.setModel(&model);
    table.resize(200, 200);
    table.show();
    table.selectRow(1);
    VXStopButtonCell cell;
    cell.setOnlyDrawsWhenHighlighted(true);
    cell.setFillColor(QColor(Qt::red));
    // The row is not passed to the cell, so the frame's place in the viewport has to tell which
    // row it is in.
    auto drawnAt = [&](int row, bool highlighted) {
        const QPointF at(0, table.rowViewportPosition(row));
        const QImage img = stopCell(cell, QSize(20, table.rowHeight(row)), highlighted, &table, at);
        // The image starts transparent, so any alpha halfway down the row means that the button
        // was drawn.
        return qAlpha(img.pixel(10, int(at.y()) + table.rowHeight(row) / 2)) > 0;
    };
    EXPECT_FALSE(drawnAt(0, false));
    // Row 1 draws because it is selected, without the highlighted argument; row 2 draws only with
    // that argument.
    EXPECT_TRUE(drawnAt(1, false));
    EXPECT_FALSE(drawnAt(2, false));
    EXPECT_TRUE(drawnAt(2, true));
    // With no table there is no selection to ask about, so an unhighlighted cell draws nothing.
    EXPECT_FALSE(qAlpha(stopCell(cell, QSize(20, 14), false).pixel(10, 7)) > 0);
}

TEST(HUDScrollView, BorderInsideItsBounds) {
    VXHUDScrollView view;
    view.resize(100, 80);
    // With a content widget in place, the probes also show that the content does not cover the
    // border.
    view.setWidget(new QWidget);
    QImage img(100, 80, QImage::Format_ARGB32);
    img.fill(Qt::black);
    view.render(&img);
    // The probes are the outermost pixels at the left, right and bottom, so a border drawn half
    // outside the bounds would fail.
    EXPECT_NEAR(level(img.pixel(0, 40)), grey255(0.6), 2);
    EXPECT_NEAR(level(img.pixel(99, 40)), grey255(0.6), 2);
    EXPECT_NEAR(level(img.pixel(50, 79)), grey255(0.6), 2);
}

}  // namespace
