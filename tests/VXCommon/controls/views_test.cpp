// The table cell's layout and colours, the gradient scroller's parts and
// glyphs, and the simple image and tab views.
#include "VXCommon/controls/views/vx_gradient_scroller.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/controls/views/vx_table_cell.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>

namespace {

// Checks the drawn controls by computing their layout and by sampling pixels of rendered images.
// The table cell and the scroller are tested first through functions that return rectangles, flags
// and colours, then by painting. The two-coloured picture made here, red above and blue below,
// shows whether an image is upright, scaled or faded. The tab view test checks which pages the
// outlets replace.
QImage twoTone(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    QPainter p(&img);
    p.fillRect(0, 0, w, h / 2, Qt::red);
    return img;
}

TEST(TableCell, CountColumnIsReservedOnlyForAPositiveCount) {
    VXTableCell cell;
    cell.setTitle("Title");
    const QRectF frame(0, 0, 200, 30);
    // Without a count no column is reserved, and the title gets the full 200. A count of 0 is
    // treated the same way.
    EXPECT_EQ(cell.layout(frame, true).countColumn, 0);
    EXPECT_EQ(cell.layout(frame, true).title.width(), 200);
    cell.setCount(0);
    EXPECT_FALSE(cell.layout(frame, true).badge);
    EXPECT_EQ(cell.layout(frame, true).title.width(), 200);
    // A one-digit count has the narrowest badge, 22 x 14.
    cell.setCount(1);
    ASSERT_EQ(VXCountCell::sizeForCount(1), QSizeF(22, 14));
    const VXTableCellLayout l = cell.layout(frame, true);
    // The badge's 22 plus 4 points of spacing, which leaves the title 200 - 26 = 174.
    EXPECT_EQ(l.countColumn, 26);
    EXPECT_EQ(l.title.width(), 174);
    ASSERT_TRUE(l.badge);
    // Two points from the right edge, 200 - 22 - 2 = 176, and centred in the height, (30 - 14) / 2
    // = 8.
    EXPECT_EQ(*l.badge, QRectF(176, 8, 22, 14));
    cell.setCount(12);
    // The layout keeps the column with float precision, so the expected value is narrowed the same
    // way for the exact comparison.
    EXPECT_EQ(cell.layout(frame, true).countColumn,
              double(float(VXCountCell::sizeForCount(12).width() + 4)));
}

TEST(TableCell, TextColoursFollowSelectionAndFocus) {
    VXTableCell cell;
    cell.setTextColor(Qt::black);
    // Black text turns white on a highlight, but any other colour, such as the red below, is kept.
    EXPECT_EQ(cell.titleHighlightColor(), QColor(Qt::white));
    cell.setTextColor(Qt::red);
    EXPECT_EQ(cell.titleColor(), QColor(Qt::red));
    EXPECT_EQ(cell.titleHighlightColor(), QColor(Qt::red));
    // These four calls fit one rule: the first flag alone is enough, otherwise the second and
    // third must both be set.
    EXPECT_FALSE(VXTableCell::usesHighlightColors(false, true, false));
    EXPECT_TRUE(VXTableCell::usesHighlightColors(false, true, true));
    EXPECT_FALSE(VXTableCell::usesHighlightColors(false, false, true));
    EXPECT_TRUE(VXTableCell::usesHighlightColors(true, false, false));
    // Mouse-over lasts one drawing.
    cell.setMouseOver(true);
    QImage img(100, 20, QImage::Format_ARGB32);
    QPainter p(&img);
    // The image is left unfilled because no pixel is read. The call only serves to use up the
    // mouse-over state.
    cell.drawWithFrame(p, QRectF(0, 0, 100, 20), true, false, false);
    EXPECT_FALSE(cell.mouseOver());
}

TEST(TableCell, TitleAloneIsCentredAndTheSubtitleSitsBelow) {
    VXTableCell cell;
    cell.setTitle("Title");
    const QRectF frame(0, 10, 200, 40);
    const double tH = std::ceil(QFontMetricsF(cell.titleFont()).height());
    const double sH = std::ceil(QFontMetricsF(cell.subtitleFont()).height());
    VXTableCellLayout l = cell.layout(frame, true);
    EXPECT_FALSE(l.subtitle);
    // The spare height is halved and rounded down. A 17-high title in the 40-high frame would
    // start at 10 + floor(23 / 2) = 21.
    EXPECT_EQ(l.title.y(), 10 + std::floor((40 - tH) / 2));
    cell.setSubtitle("Sub");
    l = cell.layout(frame, true);
    ASSERT_TRUE(l.subtitle);
    // Title and subtitle are centred as one block. Heights of 17 and 13 would leave 10 spare
    // points, so the block would start at 15 and the subtitle at 32.
    const double y0 = 10 + std::floor((40 - tH - sH) / 2);
    EXPECT_EQ(l.title.y(), y0);
    EXPECT_EQ(l.subtitle->y(), y0 + tH);
    // False means that y counts upwards. The subtitle then takes the lower y, which still puts it
    // below the title on screen.
    l = cell.layout(frame, false);
    EXPECT_EQ(l.subtitle->y(), y0);
    EXPECT_EQ(l.title.y(), y0 + sH);
    cell.setSubtitle(QString());
    EXPECT_EQ(cell.subtitle(), "");
}

TEST(TableCell, IconIsFittedAfterTheSpacing) {
    VXTableCell cell;
    cell.setIcon(twoTone(64, 64));
    const VXTableCellLayout l = cell.layout(QRectF(0, 0, 200, 20), true);
    ASSERT_TRUE(l.icon);
    // The 64 x 64 icon shrinks to the frame's height of 20 and starts after 4 points. Another 4
    // follow it, so the title begins at 4 + 20 + 4 = 28.
    EXPECT_EQ(*l.icon, QRectF(4, 0, 20, 20));
    EXPECT_EQ(l.title.x(), 28);
    // Washed out: the red top half turns pink.
    cell.setDisableImage(true);
    QImage img(200, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    cell.drawWithFrame(p, QRectF(0, 0, 200, 20), true, false, false);
    p.end();
    // The pixel lies in the icon's red top half. Red at half strength over white keeps red at 255
    // and brings green to about 255 / 2, hence 128.
    const QColor c(img.pixel(14, 4));
    EXPECT_EQ(c.red(), 255);
    EXPECT_NEAR(c.green(), 128, 3);
}

TEST(TableCell, DelegatePaintsRowsOfAModel) {
    QStandardItemModel model;
    auto *item = new QStandardItem("Macintosh HD");
    item->setData("500 GB", VXSubtitleRole);
    item->setData(3, VXCountRole);
    model.appendRow(item);
    QListView view;
    // The view is the parent and deletes the cell, because setItemDelegate does not take
    // ownership.
    auto *cell = new VXTableCell(&view);
    view.setItemDelegate(cell);
    view.setModel(&model);
    view.resize(240, 80);
    QImage img(view.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    view.render(&img);
    // visualRect answers in viewport coordinates, while the image shows the whole view, so the
    // viewport's offset is added to each sample.
    const QRect row = view.visualRect(model.index(0, 0));
    // The badge's grey pill at the right of the row.
    bool grey = false;
    // The badge spans at most the last 24 points, 22 wide plus a margin of 2. The digit covers
    // part of it, so one matching pixel on the middle line is enough.
    for (int x = row.right() - 24; x < row.right(); ++x)
        grey |= qGray(img.pixel(x + view.viewport()->x(),
                                row.center().y() + view.viewport()->y())) == 204;
    EXPECT_TRUE(grey);
}

TEST(Scroller, OrientationArrowsAndGlyphs) {
    // A square counts as horizontal, since only a height greater than the width makes a scroller
    // vertical.
    EXPECT_FALSE(VXScroller::isVertical(QRectF(0, 0, 15, 15)));
    EXPECT_TRUE(VXScroller::isVertical(QRectF(0, 0, 15, 16)));
    // The first arrow ends at 85 and the second starts at 85.7, so a gap of a fraction of a point
    // still counts as together.
    EXPECT_TRUE(VXScroller::arrowsTogether(QRectF(0, 70, 15, 15), QRectF(0, 85.7, 15, 15), true));
    EXPECT_FALSE(VXScroller::arrowsTogether(QRectF(0, 0, 15, 15), QRectF(0, 85, 15, 15), true));
    EXPECT_TRUE(VXScroller::arrowsTogether(QRectF(70, 0, 15, 15), QRectF(85, 0, 15, 15), false));
    // Both arrows at the bottom, the up arrow pressed: the second half is
    // blue and the up glyph sits 2 higher.
    EXPECT_EQ(VXScroller::slotHalvesBlue(VXDecrementLine, true), std::make_pair(false, true));
    EXPECT_EQ(VXScroller::slotHalvesBlue(VXDecrementLine, false), std::make_pair(true, false));
    EXPECT_EQ(VXScroller::slotHalvesBlue(VXIncrementLine, false), std::make_pair(false, true));
    // With both arrows at the bottom, the decrement arrow lies between the track and the increment
    // arrow. Pressing the increment arrow therefore colours neither half.
    EXPECT_EQ(VXScroller::slotHalvesBlue(VXIncrementLine, true), std::make_pair(false, false));
    const QRectF arrow(0, 70, 15, 15);
    const QRectF apart = VXScroller::glyphRect(arrow, VXDecrementArrow, false, true);
    // The 7 x 6 glyph is centred in the 15 x 15 arrow: (15 - 7) / 2 = 4 across, and 4.5 rounded
    // down to 4 in height, giving y = 74.
    EXPECT_EQ(apart, QRectF(4, 74, 7, 6));
    EXPECT_EQ(VXScroller::glyphRect(arrow, VXDecrementArrow, true, true), apart.translated(0, -2));
    EXPECT_EQ(VXScroller::glyphRect(arrow, VXIncrementArrow, true, true), apart);
    EXPECT_EQ(VXScroller::glyphRect(QRectF(70, 0, 15, 15), VXDecrementArrow, true, false),
              QRectF(72, 4, 6, 7));
    // The sign alone does not identify the arrow: the decrement arrow gives -1 with both flags
    // set, but 1 or 2 when one of them is off.
    EXPECT_EQ(VXScroller::glyphDirection(VXDecrementArrow, true, true), -1);
    EXPECT_EQ(VXScroller::glyphDirection(VXIncrementArrow, true, true), 1);
    EXPECT_EQ(VXScroller::glyphDirection(VXDecrementArrow, true, false), 1);
    EXPECT_EQ(VXScroller::glyphDirection(VXDecrementArrow, false, true), 2);
    EXPECT_EQ(VXScroller::glyphDirection(VXIncrementArrow, false, true), -2);
}

TEST(Scroller, PaintsTheSlotHalfOfAPressedArrowBlue) {
    BlueGradientScroller s(Qt::Vertical);
    s.resize(15, 200);
    // A range with a page step gives the scroller something to scroll, so that it has a slot to
    // sample.
    s.setRange(0, 100);
    s.setPageStep(20);
    ASSERT_TRUE(s.isVertical());
    ASSERT_FALSE(s.partRect(VXKnobSlot).isEmpty());
    s.setHitPartForDrawing(VXDecrementLine);
    QImage img(s.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    s.render(&img);
    const QRectF slot = s.partRect(VXKnobSlot);
    // The 2 points of slot left at each end of the track: the pressed
    // decrement arrow's half is the first when the arrows are apart, the
    // second when they are together.
    const bool together = s.arrowsTogether();
    const int y = together ? int(slot.bottom()) - 1 : int(slot.y()) + 1;
    const QColor c(img.pixel(int(slot.center().x()), y));
    // Blue must stand out clearly from red here, while the untouched end, sampled next, must stay
    // close to neutral.
    EXPECT_GT(c.blue(), c.red() + 20);
    const QColor other(
        img.pixel(int(slot.center().x()), together ? int(slot.y()) + 1 : int(slot.bottom()) - 1));
    EXPECT_LT(other.blue(), other.red() + 10);
    // An empty range leaves nothing to scroll, so even the middle of the track shows no knob.
    s.setRange(0, 0);
    img.fill(Qt::white);
    s.render(&img);
    EXPECT_NEAR(qGray(img.pixel(8, 100)), 221, 8);  // the plain background
}

TEST(ImageViews, UprightImageAndCopiedImage) {
    VXImageView view;
    view.resize(40, 40);
    view.setImage(twoTone(20, 20));
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    // Passing only DrawChildren leaves out the window background, so the white fill survives
    // wherever the view paints nothing.
    view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // The 20 x 20 picture is centred and covers 10 to 30 both ways. Row 14 is in its red half, row
    // 26 in its blue half, and (5, 5) lies outside it.
    EXPECT_EQ(QColor(img.pixel(20, 14)), QColor(Qt::red));
    EXPECT_EQ(QColor(img.pixel(20, 26)), QColor(Qt::blue));
    EXPECT_EQ(QColor(img.pixel(5, 5)), QColor(Qt::white));  // never enlarged

    VXAccessibleImageView plain;
    plain.resize(40, 40);
    QImage source = twoTone(4, 4);
    plain.setImage(source);
    // Repainting the source after setImage must not reach the view. QImage shares its pixels until
    // one side changes, and fill() detaches this side.
    source.fill(Qt::green);
    img.fill(Qt::white);
    plain.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(QColor(img.pixel(2, 2)), QColor(Qt::red));  // stretched over the bounds, a copy
    EXPECT_EQ(QColor(img.pixel(37, 37)), QColor(Qt::blue));
}

TEST(TabView, OutletsFillTheFirstTabs) {
    VXTabView one;
    one.addTab(new QLabel("a"), "A");
    auto *v1 = new QLabel("one");
    auto *v2 = new QLabel("two");
    one.setItemView1(v1);
    one.setItemView2(v2);
    // Puts the outlet views into the existing tabs, so the outlets have to be set before it. It
    // adds no tab, and the titles stay.
    one.awakeFromNib();
    EXPECT_EQ(one.count(), 1);
    EXPECT_EQ(one.widget(0), v1);
    EXPECT_EQ(one.tabText(0), "A");
    // With a single tab there was no place for the second view, so it still belongs to the test.
    delete v2;

    VXTabView two;
    two.addTab(new QLabel("a"), "A");
    two.addTab(new QLabel("b"), "B");
    auto *w1 = new QLabel("one");
    auto *w2 = new QLabel("two");
    two.setItemView1(w1);
    two.setItemView2(w2);
    two.awakeFromNib();
    EXPECT_EQ(two.widget(0), w1);
    EXPECT_EQ(two.widget(1), w2);
    EXPECT_EQ(two.tabText(1), "B");
}

}  // namespace
