// The HUD controls: the shared look, the push button's face in a 32-point
// button, borders, disabled greys, the radio's dot, pop-up faces and
// arrows, the gear, and the striped table with its selection and text.
#include "VXCommon/controls/hud/vx_hud_controls.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QStandardItemModel>

#include <string>
#include <vector>

namespace {

// Checks the HUD controls by rendering them, or only their cells, into images and comparing
// brightness, beside direct checks of their colour and frame functions. Pixel tests reduce a
// colour to the mean of its three channels, ignoring alpha, and compare it with a grey given as a
// fraction of white. Images mostly start black, so a control's light borders, marks and text stand
// out. The table tests share one helper that fills a model, shows the view and captures its
// viewport; there the model has to outlive the view.
int level(QRgb c) {
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

// Rounds to the nearest step instead of cutting off: 0.25 gives 63.75 and so 64, not 63.
int grey255(double g) {
    return int(g * 255 + 0.5);
}

// Renders a widget without showing it, at whatever size the caller has set. The black ground makes
// a level of 0 mean that nothing light was drawn.
QImage render(QWidget &w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    w.render(&img);
    return img;
}

// Collects log lines for as long as it is in scope. The sink holds this object's address, so the
// object must not be moved or copied while in use; the destructor clears the sink rather than
// restoring an earlier one, so two captures cannot be nested.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        VXSetLogSink([this](const char *l) { lines.emplace_back(l); });
    }
    ~LogCapture() { VXSetLogSink({}); }
};

TEST(HUDLook, Colours) {
    EXPECT_EQ(VXHUDLook::textColor(true), QColor::fromRgbF(1, 1, 1));
    EXPECT_EQ(VXHUDLook::textColor(false), QColor::fromRgbF(0.7, 0.7, 0.7));
    EXPECT_EQ(VXHUDLook::borderColor(true), QColor::fromRgbF(0.8, 0.8, 0.8));
    EXPECT_EQ(VXHUDLook::borderColor(false), QColor::fromRgbF(0.7, 0.7, 0.7));
    // The two states run in opposite directions: this pair falls from 0.4 to 0.2, the other rises
    // from 0.6 to 0.8.
    const auto [a, b] = VXHUDLook::innerGradient(false, false);
    EXPECT_EQ(a, QColor::fromRgbF(0.4, 0.4, 0.4));
    EXPECT_EQ(b, QColor::fromRgbF(0.2, 0.2, 0.2));
    const auto [c, d] = VXHUDLook::innerGradient(true, true);
    EXPECT_EQ(c, QColor::fromRgbF(0.6, 0.6, 0.6));
    EXPECT_EQ(d, QColor::fromRgbF(0.8, 0.8, 0.8));
    // The origin goes down to a whole number plus a half, 2.7 to 2.5 and 3.2 to 3.5, and each side
    // loses 1, so a one-point stroke falls on pixel centres.
    EXPECT_EQ(VXPrepareRectForRoundedCorners(QRectF(2.7, 3.2, 10, 8)), QRectF(2.5, 3.5, 9, 7));
}

TEST(HUDButton, A32PointRoundedButtonHasA22PointFace) {
    // Only a rounded button of exactly 32 points gets the smaller face, inset 5 at the sides and
    // (32 - 22) / 2 = 5 at the top. Heights 31 and 33 show that this is an equality and not a
    // threshold.
    struct Case {
        int height;
        bool rounded;
        QRectF face;
    } cases[] = {
        {32, true, QRectF(5, 5, 90, 22)},
        {31, true, QRectF(0, 0, 100, 31)},
        {33, true, QRectF(0, 0, 100, 33)},
        {32, false, QRectF(0, 0, 100, 32)},
    };
    for (const Case &c : cases) {
        VXHUDButtonCell cell;
        cell.setBezelRounded(c.rounded);
        cell.setControlHeight(c.height);
        EXPECT_EQ(cell.faceFrame(QRectF(0, 0, 100, c.height)), c.face) << c.height;
    }
    // Drawn: nothing above the face, the border at its top edge.
    VXHUDButton b("OK");
    b.resize(100, 32);
    const QImage img = render(b);
    // The face covers rows 5 to 26 and columns 5 to 94; this probe and those at column 2 and row
    // 29 all lie outside it.
    EXPECT_EQ(level(img.pixel(50, 3)), 0);
    EXPECT_NEAR(level(img.pixel(50, 5)), grey255(0.8), 30);
    EXPECT_EQ(level(img.pixel(2, 16)), 0);
    EXPECT_EQ(level(img.pixel(50, 29)), 0);
}

// Draws the bezel alone, with no title to disturb the probes. A height of 22 is not the special
// 32, so the face fills the frame and its left border starts at column 0.
QImage bezel(VXHUDButtonCell &cell, bool enabled) {
    QImage img(100, 22, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    VXCellState s;
    s.enabled = enabled;
    cell.drawBezel(p, QRectF(0, 0, 100, 22), s);
    return img;
}

TEST(HUDButton, DefaultBorderIsTwoPointsAndDisabledIsGrey) {
    VXHUDButtonCell cell;
    cell.setCornerRadius(3);
    const QImage plain = bezel(cell, true);
    cell.setIsDefault(true);
    const QImage def = bezel(cell, true);
    // Row 11 is halfway down, away from the rounded corners. The plain border is light in column 0
    // only; the default one is still light in column 1 and ends before column 2.
    EXPECT_NEAR(level(plain.pixel(0, 11)), grey255(0.8), 2);
    EXPECT_LT(level(plain.pixel(1, 11)), 120);
    EXPECT_NEAR(level(def.pixel(1, 11)), grey255(0.8), 2);
    EXPECT_LT(level(def.pixel(2, 11)), 120);
    // The default state is taken back so that the disabled bezel has the one-point border again
    // and differs in its grey alone.
    cell.setIsDefault(false);
    EXPECT_NEAR(level(bezel(cell, false).pixel(0, 11)), grey255(0.7), 2);
}

TEST(HUDButton, DisabledTitleIsGrey) {
    // Wide letters with solid stems give at least some pixels the full text colour, which
    // antialiased edges alone would not.
    VXHUDButton b("MMMMMMMM");
    b.resize(120, 22);
    b.setEnabled(false);
    const QImage img = render(b);
    // The brightest pixel stands for the text colour. The scan skips the side borders; the top and
    // bottom ones are included but have the same grey of 0.7 when disabled, so they cannot raise
    // the result.
    int brightest = 0;
    for (int y = 0; y < 22; y++)
        for (int x = 10; x < 110; x++) brightest = std::max(brightest, level(img.pixel(x, y)));
    EXPECT_NEAR(brightest, grey255(0.7), 3);
}

TEST(HUDRadioButton, MixedShowsTheDot) {
    // Draws the bezel in the given state and reads the middle of the circle, for this frame (2 +
    // 7, 3 + 7) = (9, 10), where the dot is.
    auto centre = [](VXButtonState st) {
        VXHUDRadioButtonCell cell;
        cell.setButtonState(st);
        QImage img(60, 20, QImage::Format_ARGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        cell.drawBezel(p, QRectF(0, 0, 60, 20), VXCellState{});
        const QRectF c =
            VXHUDRadioButtonCell::circleRect(QRectF(0, 0, 60, 20), VXControlSize::Regular);
        return level(img.pixel(c.center().toPoint()));
    };
    EXPECT_EQ(VXHUDRadioButtonCell::circleRect(QRectF(0, 0, 60, 20), VXControlSize::Regular),
              QRectF(2, 3, 14, 14));
    EXPECT_EQ(VXHUDRadioButtonCell::circleRect(QRectF(0, 0, 60, 20), VXControlSize::Mini).width(),
              12);
    // Off shows the dark inside of the circle, while mixed has to look like on rather than like
    // off.
    EXPECT_LT(centre(VXButtonState::Off), 120);
    EXPECT_GT(centre(VXButtonState::On), 180);
    EXPECT_GT(centre(VXButtonState::Mixed), 180);
}

TEST(HUDSwitch, CheckMarkOnlyWhenOn) {
    // Counts light pixels inside the box. The inset of 2 on each side keeps the box's own border
    // out, since a border grey of 0.8 is 204 and would pass the limit of 200.
    auto bright = [](Qt::CheckState st) {
        VXHUDSwitch s;
        s.resize(100, 18);
        s.setCheckState(st);
        const QImage img = render(s);
        int n = 0;
        const QRectF box = VXHUDSwitchCell::boxRect(QRectF(0, 0, 100, 18));
        for (int y = int(box.top()) + 2; y < int(box.bottom()) - 2; y++)
            for (int x = int(box.left()) + 2; x < int(box.right()) - 2; x++)
                if (level(img.pixel(x, y)) > 200) n++;
        return n;
    };
    EXPECT_EQ(bright(Qt::Unchecked), 0);
    EXPECT_GT(bright(Qt::Checked), 5);
}

TEST(HUDPopUp, FaceFrames) {
    // A pop-up gets a smaller face only when height and control size belong together: 26 with
    // regular gives 21, and 22 with small gives 18. A pull-down, or a height paired with the wrong
    // size, keeps the whole frame.
    struct Case {
        bool pullsDown;
        double height;
        VXControlSize size;
        QRectF face;
    } cases[] = {
        {false, 26, VXControlSize::Regular, QRectF(2, 2, 96, 21)},
        {true, 26, VXControlSize::Regular, QRectF(0, 0, 100, 26)},
        {false, 22, VXControlSize::Small, QRectF(2, 2, 96, 18)},
        {false, 22, VXControlSize::Regular, QRectF(0, 0, 100, 22)},
        {false, 26, VXControlSize::Small, QRectF(0, 0, 100, 26)},
    };
    for (const Case &c : cases) {
        VXHUDPopUpButtonCell cell(c.pullsDown);
        EXPECT_EQ(cell.faceFrame(QRectF(0, 0, 100, c.height), c.height, c.size), c.face)
            << c.height << " " << c.pullsDown;
    }
}

// Counts light pixels where the arrows belong. For the regular size the face is (2, 2, 116, 21),
// so its right edge is at 118 and 12 points in is 106, within the columns 104 to 111 scanned here.
int arrowPixels(VXControlSize size) {
    VXHUDPopUpButton b;
    // The titles are short, so their light text stays well to the left of the scanned columns.
    b.addItems({"Fit", "Actual size"});
    b.resize(120, 26);
    b.setControlSize(size);
    const QImage img = render(b);
    // The arrows' column: 12 points in from the face's right edge.
    int n = 0;
    for (int y = 4; y < 22; y++)
        for (int x = 104; x < 112; x++)
            if (level(img.pixel(x, y)) > 200) n++;
    return n;
}

TEST(HUDPopUp, ArrowsAndTheMiniSize) {
    EXPECT_GT(arrowPixels(VXControlSize::Regular), 4);
    // Installed after the regular size has been drawn, so the first captured line belongs to the
    // mini size, which logs and draws no arrows.
    LogCapture log;
    EXPECT_EQ(arrowPixels(VXControlSize::Mini), 0);
    // Guards the access to the first line below.
    ASSERT_FALSE(log.lines.empty());
    // Only the text up to the bracket is compared; what the log adds after it may vary.
    EXPECT_NE(log.lines[0].find("Unhandled control size: 2 ("), std::string::npos);
}

TEST(HUDActionPopUp, GearImagesAndNoTitle) {
    VXHUDActionPopUpButtonCell cell;
    EXPECT_TRUE(cell.pullsDown());
    EXPECT_EQ(cell.titleOfSelectedItem("Anything"), "");
    EXPECT_EQ(cell.enabledImage().size(), QSize(16, 16));
    // The ring's pixels are white when enabled and grey 0.7 when not.
    const int ringX = 8, ringY = 3;
    EXPECT_GT(qAlpha(cell.enabledImage().pixel(ringX, ringY)), 128);
    // Red equal to alpha is how white looks when its channels are multiplied by alpha, and it also
    // holds for opaque white, where both are 255.
    EXPECT_EQ(qRed(cell.enabledImage().pixel(ringX, ringY)),
              qAlpha(cell.enabledImage().pixel(ringX, ringY)));
    EXPECT_LT(qRed(cell.disabledImage().pixel(ringX, ringY)),
              qRed(cell.enabledImage().pixel(ringX, ringY)));
    VXHUDActionPopUpButton b;
    EXPECT_EQ(b.popupMode(), QToolButton::InstantPopup);
    // Instant pop-up opens the button's menu on a press, so a menu has to exist from construction
    // on.
    ASSERT_NE(b.menu(), nullptr);
}

TEST(HUDTable, SelectedRowsEachOnceInOrder) {
    QStandardItemModel model(4, 3);
    // The rows arrive as 2, 0, 2, 0, 2: out of order and once for each selected column. The result
    // has to be sorted and free of repeats, and an empty selection gives an empty list.
    const QModelIndexList idx = {model.index(2, 0), model.index(0, 1), model.index(2, 1),
                                 model.index(0, 0), model.index(2, 2)};
    EXPECT_EQ(VXHUDSelectedRows(idx), (std::vector<int>{0, 2}));
    EXPECT_TRUE(VXHUDSelectedRows({}).empty());
}

TEST(HUDTable, TextColours) {
    // Text turns dark only when both arguments are true; either one alone leaves it white.
    EXPECT_EQ(VXHUDTextFieldTextColor(true, true), QColor::fromRgbF(0.1, 0.1, 0.1));
    EXPECT_EQ(VXHUDTextFieldTextColor(true, false), QColor::fromRgbF(1, 1, 1));
    EXPECT_EQ(VXHUDTextFieldTextColor(false, true), QColor::fromRgbF(1, 1, 1));
}

// Tests declare this before their table view, so the view is destroyed first and never points to a
// dead model.
struct Table {
    QStandardItemModel model{3, 2};
    // A template, so that each test can pass its own table class. It fills the model, shows the
    // table and returns an image of the viewport; a negative selection means none. The model takes
    // ownership of the items.
    template <class T>
    QImage show(T &table, int selected = -1) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 2; c++) model.setItem(r, c, new QStandardItem("WWWWWWWW"));
        table.setModel(&model);
        // Selecting needs the rows to exist, so this follows setModel.
        if (selected >= 0) table.selectRow(selected);
        // Three rows of 20 leave most of the 240 points empty, which is the area the stripe test
        // looks at.
        table.verticalHeader()->setDefaultSectionSize(20);
        table.resize(200, 240);
        table.show();
        // Lets the pending layout and show events run, so that the viewport has its final size
        // when it is measured.
        QApplication::processEvents();
        QImage img(table.viewport()->size(), QImage::Format_ARGB32);
        table.viewport()->render(&img);
        return img;
    }
};

TEST(HUDTable, StripesReachTheBottom) {
    Table t;
    VXHUDTableView table;
    const QImage img = t.show(table);
    const int pitch = table.rowHeight(0);
    // The probes go into the fifth and sixth stripes, so the image has to reach past both.
    ASSERT_GT(img.height(), 6 * pitch);
    // Below the three rows the stripes go on alternating.
    const int y4 = table.rowViewportPosition(0) + 4 * pitch + pitch / 2;
    const int y5 = y4 + pitch;
    // Greys of 0.25 and 0.27 are 64 and 69, and a tolerance of 1 still tells them apart.
    EXPECT_NEAR(level(img.pixel(150, y4)), grey255(0.25), 1);
    EXPECT_NEAR(level(img.pixel(150, y5)), grey255(0.27), 1);
    EXPECT_TRUE(table.lastHighlightedRows().empty());
}

TEST(HUDTable, SelectionGradientAndDarkText) {
    Table t;
    VXHUDTableView table;
    const QImage img = t.show(table, 1);
    EXPECT_EQ(table.lastHighlightedRows(), (std::vector<int>{1}));
    const int y = table.rowViewportPosition(1);
    // Two pixels from the right edge is clear of the text, and near the top of the row the
    // gradient is at its light end.
    EXPECT_GT(level(img.pixel(table.viewport()->width() - 2, y + 2)), 200);
    // The text in the selected row is dark, in the others white.
    int darkest = 255, brightest = 0;
    // The margins of 2 above and 3 below keep the neighbouring rows and lines out. In the selected
    // row only text can be this dark, and in the plain row only text can be this light, as the
    // stripes stay near 64 to 69.
    for (int x = 0; x < 90; x++) {
        for (int yy = y + 2; yy < y + table.rowHeight(1) - 3; yy++)
            darkest = std::min(darkest, level(img.pixel(x, yy)));
        for (int yy = 2; yy < table.rowHeight(0) - 3; yy++)
            brightest = std::max(brightest, level(img.pixel(x, table.rowViewportPosition(0) + yy)));
    }
    EXPECT_LT(darkest, 60);
    EXPECT_GT(brightest, 200);
}

TEST(HUDTable, NoHighlightTableKeepsStripesAndWhiteText) {
    Table t;
    VXHUDTableViewNoHighlite table;
    const QImage img = t.show(table, 1);
    // Row 1 is selected in the view, yet nothing is recorded as highlighted, and the probe below
    // finds a dark stripe there.
    EXPECT_TRUE(table.lastHighlightedRows().empty());
    const int y = table.rowViewportPosition(1);
    EXPECT_LT(level(img.pixel(table.viewport()->width() - 2, y + 2)), 80);
    int brightest = 0;
    for (int x = 0; x < 90; x++)
        for (int yy = y + 2; yy < y + table.rowHeight(1) - 3; yy++)
            brightest = std::max(brightest, level(img.pixel(x, yy)));
    EXPECT_GT(brightest, 200);
}

TEST(HUDTable, HeaderGradientAndTitles) {
    Table t;
    VXHUDTableView table;
    t.model.setHorizontalHeaderLabels({"Name", "Size"});
    t.show(table);
    auto *header = table.horizontalHeader();
    // Checks that the table installed its own header class; a plain header would make the cast
    // null.
    ASSERT_NE(qobject_cast<VXHUDTableHeaderView *>(header), nullptr);
    QImage img(header->viewport()->size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    header->viewport()->render(&img);
    // Lighter at the top of the gradient than at its bottom.
    const int x = header->sectionSize(0) - 6;
    // Both probes share a column 6 points inside the first section's right edge and differ only in
    // height.
    EXPECT_GT(level(img.pixel(x, 2)), level(img.pixel(x, img.height() - 3)));
}

}  // namespace
