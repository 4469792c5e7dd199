// Button and text cell layout numbers, the light theme's gradient and border
// probes, and the image and count cells.
#include "VXCommon/controls/buttons/vx_buttons.h"
#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/cells/vx_count_cell.h"
#include "VXCommon/controls/cells/vx_image_cell.h"
#include "VXCommon/controls/cells/vx_light_gradient_theme.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace {

// Checks layout by value and painting by pixel: a test either compares the rectangle a cell
// returns for a known frame, or paints into an in-memory ARGB image and reads single pixels back.
// A painter is ended before its image is read or replaced. Where a call takes a flipped flag, the
// painter's own orientation has to agree with it, so the unflipped cases turn the painter over
// first. Tests that collect log lines install a sink that refers to a local vector and clear it
// again before that vector goes away.
QImage canvas(int w, int h, QColor c = Qt::white) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// titleLayout receives no button type, so the type reaches it through this virtual override; being
// private here does not stop the base class from calling it.
class PushCell : public VXButtonCell {
    int buttonType() const override { return VXPushOnPushOffButton; }
};
class SwitchCell : public VXButtonCell {
    int buttonType() const override { return VXSwitchButton; }
};

TEST(ButtonCell, TitleLayoutByType) {
    const QRectF frame(0, 0, 100, 30);
    VXButtonCell momentary;
    // The 120-point title is wider than the frame and is cut to 90, leaving 5 points at each side;
    // vertically it is centred at (30 - 16) / 2 = 7.
    const VXTitleLayout m = momentary.titleLayout(QSizeF(120, 16), frame, VXControlSize::Regular);
    EXPECT_EQ(m.rect, QRectF(5, 7, 90, 16));
    EXPECT_EQ(m.alignment, Qt::AlignHCenter);
    momentary.setImagePosition(VXImageAbove);
    // A title that fits keeps its width and is centred at (100 - 40) / 2 = 30, but with the image
    // above it sits at y 4 instead of the centred 7.
    EXPECT_EQ(momentary.titleLayout(QSizeF(40, 16), frame, VXControlSize::Regular).rect,
              QRectF(30, 4, 40, 16));
    PushCell push;
    // A push button's title gets all the width after the left inset, 100 - 16 = 84, whatever its
    // own width is; the inset depends on the control size, 16 for small and 20 for regular.
    EXPECT_EQ(push.titleLayout(QSizeF(40, 16), frame, VXControlSize::Small).rect,
              QRectF(16, 0, 84, 16));
    EXPECT_EQ(push.titleLayout(QSizeF(40, 16), frame, VXControlSize::Regular).rect.x(), 20);
    SwitchCell sw;
    const QRectF s = sw.titleLayout(QSizeF(40, 16), frame, VXControlSize::Regular).rect;
    EXPECT_EQ(s.x(), 8);
    // The title's box stays 70 wide although the text needs only 40, and ends 22 points before the
    // frame's right edge.
    EXPECT_EQ(s.width(), 70);
    EXPECT_EQ(s.y(), 7);
}

TEST(ButtonCell, ImageBoundsByPosition) {
    VXButtonCell cell;
    const QRectF frame(10, 20, 100, 40);
    // The frame does not start at zero, so a forgotten frame origin shows up. Image only is
    // centred: 10 + (100 - 16) / 2 = 52 and 20 + (40 - 16) / 2 = 32. Left is 2 points in from the
    // edge, and above is 2 points higher than centred. With no image the origin is (0, 0), yet the
    // size is still returned.
    struct Case {
        int position;
        QPointF origin;
    } cases[] = {{VXNoImage, {0, 0}},
                 {VXImageOnly, {52, 32}},
                 {VXImageLeft, {12, 32}},
                 {VXImageAbove, {52, 30}}};
    for (const Case &c : cases) {
        cell.setImagePosition(c.position);
        EXPECT_EQ(cell.imageBoundsForImage(QSizeF(16, 16), frame), QRectF(c.origin, QSizeF(16, 16)))
            << c.position;
    }
    std::vector<std::string> log;
    VXSetLogSink([&](const char *l) { log.push_back(l); });
    // An unhandled position falls back to the origin rather than to the frame's corner and logs a
    // line at each query. Drawing queries the bounds again, which is why two equal lines are
    // expected below.
    cell.setImagePosition(VXImageRight);
    EXPECT_EQ(cell.imageBoundsForImage(QSizeF(16, 16), frame), QRectF(0, 0, 16, 16));
    // Drawn: the image lands at the view's (0, 0).
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage img = canvas(120, 60);
    QPainter p(&img);
    cell.drawImage(p, red, frame, VXCellState{});
    p.end();
    VXSetLogSink({});
    EXPECT_EQ(log, (std::vector<std::string>{"Unhandled image position: 3",
                                             "Unhandled image position: 3"}));
    EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(Qt::red));
    // This pixel lies just inside the frame's own top left corner, where the image would show if
    // the fallback used the frame's origin.
    EXPECT_EQ(QColor(img.pixel(12, 22)), QColor(Qt::white));
}

TEST(Theme, StandardBezelGradientAndBorderProbes) {
    struct Case {
        unsigned flags;
        int top, bottom, border;
    } cases[] = {{14, 191, 140, 153}, {0, 242, 191, 177}};
    for (const Case &c : cases) {
        QImage img = canvas(60, 40);
        QPainter p(&img);
        // Without the flipped bit the theme draws for a y-up painter, so the canvas is turned
        // over; row 1 is then the visual top in both cases and the same probes serve.
        if (!(c.flags & VXThemeFlipped)) VXFlipPainter(p, 40);
        VXLightGradientTheme::fillStandardButtonRect(p, QRectF(0, 0, 60, 40), c.flags, 0);
        p.end();
        // The probes sit one row in from the top and bottom, where the gradient has already moved
        // a little from its end colour, hence the tolerance; the side borders are flat and are
        // compared exactly.
        EXPECT_NEAR(qGray(img.pixel(30, 1)), c.top, 4) << c.flags;
        EXPECT_NEAR(qGray(img.pixel(30, 38)), c.bottom, 4) << c.flags;
        EXPECT_EQ(qGray(img.pixel(0, 20)), c.border) << c.flags;
        EXPECT_EQ(qGray(img.pixel(59, 20)), c.border) << c.flags;
    }
    // Ties the literal 14 in the table above to the flags that three true arguments produce.
    EXPECT_EQ(VXLightGradientThemeFlags(true, true, true), 14u);
}

TEST(Theme, SearchPillHasAGradientBorder) {
    // Red cannot be mistaken for any grey of the field, so a red pixel proves that nothing was
    // painted there.
    QImage img = canvas(100, 20, Qt::red);
    QPainter p(&img);
    VXLightGradientTheme::fillSearchFieldRect(p, QRectF(0, 0, 100, 20),
                                              VXThemeFlipped | VXThemeEnabled);
    p.end();
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::red));           // outside the pill
    EXPECT_LT(qGray(img.pixel(50, 0)), qGray(img.pixel(50, 19)));  // dark top, light bottom
    EXPECT_NEAR(qGray(img.pixel(50, 10)), 217, 6);
}

TEST(LightGradientButtonCell, ContentLayout) {
    VXLightGradientButtonCell cell;
    const QRectF frame(0, 0, 100, 30);
    cell.setImagePosition(VXNoImage);
    auto l = cell.contentLayout(QSizeF(16, 16), QSizeF(40, 14), frame);
    EXPECT_FALSE(l.title);  // position 0: never the title
    // The image rectangle is dereferenced next, so the test has to stop here if there is none.
    ASSERT_TRUE(l.image);
    EXPECT_EQ(*l.image, QRectF(42, 7, 16, 16));
    cell.setImagePosition(VXImageLeft);
    l = cell.contentLayout(QSizeF(16, 16), QSizeF(40, 14), frame);
    ASSERT_TRUE(l.image && l.title);
    // The group is 16 for the image, 4 for the gap and 40 for the title, and (100 - 60) / 2 = 20;
    // the title follows at 20 + 16 + 4 = 40.
    EXPECT_EQ(*l.image, QRectF(20, 7, 16, 16));  // group of 60 centred at 20
    EXPECT_EQ(*l.title, QRectF(40, 8, 40, 14));
    EXPECT_EQ(l.alignment, Qt::AlignLeft);
    // With an empty image size the title stands alone: it is cut from 140 to 92, 8 points less
    // than the frame, and its alignment changes from left to centred.
    l = cell.contentLayout(QSizeF(), QSizeF(140, 14), frame);
    ASSERT_TRUE(l.title);
    EXPECT_EQ(l.title->width(), 92);
    EXPECT_EQ(l.alignment, Qt::AlignHCenter);
}

TEST(SearchFieldButton, TitleStartsWhereTheFieldEnds) {
    // Declared before its children, so they are destroyed first and detach themselves; the parent
    // never tries to delete widgets that live on the stack.
    QWidget parent;
    parent.resize(300, 40);
    QLineEdit field(&parent);
    field.setGeometry(10, 5, 100, 22);
    VXSearchFieldButton button(&parent);
    button.setGeometry(50, 5, 150, 22);
    std::vector<std::string> log;
    VXSetLogSink([&](const char *l) { log.push_back(l); });
    VXSearchFieldButton lonely(&parent);
    lonely.awakeFromNib();
    VXSetLogSink({});
    EXPECT_EQ(log, std::vector<std::string>{"Warning: search field isn't connected."});
    // The field has to be connected before awakeFromNib, which computes the title offset from it
    // and otherwise only warns, as above.
    button.setSearchField(&field);
    button.awakeFromNib();
    // The field ends at 10 + 100 = 110, which is 60 in the button's coordinates; the offset is 2
    // less. The title then has 150 - 58 = 92 points left.
    EXPECT_EQ(button.searchCell().titleOffset(), 58);
    EXPECT_EQ(button.searchCell().titleFrame(QRectF(0, 0, 150, 22), true), QRectF(58, -1, 92, 22));
    // The field is drawn over the button.
    const QObjectList kids = parent.children();
    // Qt paints children in list order, later ones on top. The field was created first and would
    // lie below, so awakening has to restack the two.
    EXPECT_LT(kids.indexOf(&button), kids.indexOf(&field));
}

TEST(DisclosureTriangle, SizeAndDirection) {
    // Centring 8 by 6 in 13 by 13 gives 2.5 and 3.5, and both lose their half. The off triangle is
    // the same shape with its sides exchanged.
    EXPECT_EQ(VXDisclosureTriangleCell::triangleRect(QRectF(0, 0, 13, 13), true),
              QRectF(2, 3, 8, 6));
    EXPECT_EQ(VXDisclosureTriangleCell::triangleRect(QRectF(0, 0, 13, 13), false),
              QRectF(3, 2, 6, 8));
    // The first argument chooses the axis, 1 or 2, and the second the sign, but the sign runs
    // opposite ways on the two axes.
    EXPECT_EQ(VXDisclosureTriangleCell::direction(true, true), 1);
    EXPECT_EQ(VXDisclosureTriangleCell::direction(true, false), -1);
    EXPECT_EQ(VXDisclosureTriangleCell::direction(false, true), -2);
    EXPECT_EQ(VXDisclosureTriangleCell::direction(false, false), 2);
    VXDisclosureTriangle t;
    t.resize(26, 26);
    t.setChecked(true);
    QImage img = canvas(26, 26, Qt::black);
    // DrawChildren alone leaves out the window background, so pixels outside the triangle keep the
    // canvas's black.
    t.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // On, flipped: in (9, 10, 8, 6) the base at the top, the apex at the
    // visual bottom.
    EXPECT_GT(qGray(img.pixel(10, 10)), 150);
    EXPECT_GT(qGray(img.pixel(13, 14)), 200);
    // Inside the triangle's bounding box but beside its apex, so it is dark only if the shape
    // narrows downwards.
    EXPECT_LT(qGray(img.pixel(10, 15)), 60);
}

TEST(VerticallyCentred, TextRectMovesHalfTheSlack) {
    // The slack is 40 - 17 = 23, and its half is kept as 11.5 without rounding. A true last
    // argument leaves the rectangle alone, and so does a text taller than the frame, which would
    // otherwise move up.
    EXPECT_EQ(VXVerticallyCenteredDrawingRect(QRectF(0, 0, 80, 40), 17, false),
              QRectF(0, 11.5, 80, 17));
    EXPECT_EQ(VXVerticallyCenteredDrawingRect(QRectF(0, 0, 80, 40), 17, true),
              QRectF(0, 0, 80, 40));
    EXPECT_EQ(VXVerticallyCenteredDrawingRect(QRectF(0, 0, 80, 10), 17, false),
              QRectF(0, 0, 80, 10));
}

// An image red in its top half and blue in its bottom half.
QImage twoTone(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    // Blue goes on first and red covers the top h / 2 rows, so an odd height gives the extra row
    // to blue.
    img.fill(Qt::blue);
    QPainter p(&img);
    p.fillRect(0, 0, w, h / 2, Qt::red);
    return img;
}

TEST(ImageCell, NeverEnlargesShrinksAndStaysUpright) {
    VXImageCell cell;
    cell.setImage(twoTone(10, 10));
    EXPECT_EQ(cell.imageRectForFrame(QRectF(0, 0, 40, 30)), QRectF(15, 10, 10, 10));
    // The width limits the scale to 40 / 80 = 0.5, giving 40 by 20, centred at y (40 - 20) / 2 =
    // 10.
    cell.setImage(twoTone(80, 40));
    EXPECT_EQ(cell.imageRectForFrame(QRectF(0, 0, 40, 40)), QRectF(0, 10, 40, 20));
    for (bool flipped : {true, false}) {
        QImage img = canvas(40, 40);
        QPainter p(&img);
        if (!flipped) VXFlipPainter(p, 40);
        cell.draw(p, QRectF(0, 0, 40, 40), flipped);
        p.end();
        // The image covers rows 10 to 29 with its colours meeting at row 20; both probes keep
        // clear of that seam and of the ends.
        EXPECT_EQ(QColor(img.pixel(20, 12)), QColor(Qt::red)) << flipped;
        EXPECT_EQ(QColor(img.pixel(20, 27)), QColor(Qt::blue)) << flipped;
    }
}

TEST(ImageCell, DisabledHalvesAndHighlightedDarkens) {
    VXImageCell cell;
    QImage grey(10, 10, QImage::Format_ARGB32);
    grey.fill(QColor(128, 128, 128));
    cell.setImage(grey);
    cell.setDrawsDisabled(true);
    QImage img = canvas(10, 10);
    QPainter p(&img);
    cell.draw(p, QRectF(0, 0, 10, 10), true);
    p.end();
    // Half of 128 over half of the white canvas gives 191.5.
    EXPECT_NEAR(qGray(img.pixel(5, 5)), 191, 3);
    cell.setDrawsDisabled(false);
    cell.setHighlighted(true);
    // The canvas now has the image's own grey, so a darker pixel can come only from the highlight.
    img = canvas(10, 10, QColor(128, 128, 128));
    p.begin(&img);
    cell.draw(p, QRectF(0, 0, 10, 10), true);
    p.end();
    EXPECT_LT(qGray(img.pixel(5, 5)), 100);
}

TEST(CountCell, BadgeSizeAndDrawing) {
    EXPECT_EQ(VXCountCell::sizeForCount(7), QSizeF(22, 14));
    EXPECT_EQ(VXCountCell::sizeForCount(0).width(), 22);
    const double w = QFontMetricsF(VXCountCell::badgeFont())
                         .horizontalAdvance(VXCountCell::stringForCount(123456));
    // Makes sure the text is wide enough to exceed the minimum of 22; otherwise the next check
    // would only test that minimum again.
    EXPECT_GT(w + 12, 22);
    EXPECT_EQ(VXCountCell::sizeForCount(123456), QSizeF(w + 12, 14));
    VXCountCell cell;
    cell.setIntValue(0);
    EXPECT_FALSE(cell.shouldDisplay());
    QImage img = canvas(22, 14);
    QPainter p(&img);
    // Neither zero nor a negative count may paint, so the canvas has to be white still after both
    // calls.
    cell.draw(p, QRectF(0, 0, 22, 14), true);
    cell.setIntValue(-3);
    cell.draw(p, QRectF(0, 0, 22, 14), true);
    p.end();
    EXPECT_EQ(QColor(img.pixel(3, 7)), QColor(Qt::white));
    cell.setIntValue(5);
    p.begin(&img);
    cell.draw(p, QRectF(0, 0, 22, 14), true);
    p.end();
    EXPECT_EQ(qGray(img.pixel(3, 7)), 204);                 // grey 0.8 badge
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::white));  // rounded corner
}

}  // namespace
