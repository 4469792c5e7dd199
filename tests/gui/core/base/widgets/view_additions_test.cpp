// The grey background panel, view snapshots and image copies, the window's
// true frame, and the controls' text and path helpers.
#include "gui/core/base/widgets/bg_view.h"
#include "gui/core/base/widgets/view_additions.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstring>

namespace {

// An opaque grey from a level of 0 to 255, the same share in each channel: 230 gives about 0.902.
QColor grey(int v) {
    return QColor::fromRgbF(v / 255.0f, v / 255.0f, v / 255.0f, 1.0f);
}

TEST(SKBGView, TheProductsGreys) {
    SKBGView v;
    EXPECT_EQ(v.backgroundColor(), grey(230));
    EXPECT_EQ(v.gradientStart(), grey(215));
    EXPECT_EQ(v.gradientEnd(), grey(190));
    v.resize(100, 100);
    QImage img(100, 100, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    v.render(&img);
    // The samples lie five rows from either edge. The range checked below is the gradient's 190 to
    // 215 with a margin of five, and the order of the two ends is left open.
    const int top = qRed(img.pixel(50, 5)), bottom = qRed(img.pixel(50, 94));
    EXPECT_NE(top, bottom);
    for (int c : {top, bottom}) {
        EXPECT_GE(c, 185);
        EXPECT_LE(c, 220);
    }
}

// The parent owns the new widget, and the frame is in the parent's coordinates. Without
// autoFillBackground a plain child would not paint its palette colour, and the snapshots would
// show what lies behind it.
QWidget *filled(QWidget *parent, const QColor &c, const QRect &frame) {
    auto *w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setGeometry(frame);
    return w;
}

TEST(ViewSnapshots, AViewsPartOfItsWindow) {
    QWidget window;
    window.resize(200, 150);
    filled(&window, Qt::white, QRect(0, 0, 200, 150));
    QWidget *red = filled(&window, Qt::red, QRect(20, 30, 40, 50));
    QWidget *blue = filled(red, Qt::blue, QRect(10, 10, 5, 5));
    // The snapshot starts at the view's own corner, not the window's, and includes its children:
    // blue covers 10 to 14 in red's coordinates, so the probe at (12, 12) hits it.
    const QImage shot = SKSnapshotImage(red);
    ASSERT_EQ(shot.deviceIndependentSize().toSize(), QSize(40, 50));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(39, 49), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(12, 12), QColor(Qt::blue));
    const QImage inner = SKSnapshotImage(blue);
    ASSERT_EQ(inner.size(), QSize(5, 5));
    EXPECT_EQ(inner.pixelColor(2, 2), QColor(Qt::blue));
    EXPECT_TRUE(SKSnapshotImage(nullptr).isNull());
}

TEST(ViewSnapshots, CropsAndCopies) {
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixelColor(3, 4, Qt::red);
    // The red pixel (3, 4) less the crop's origin (2, 3) lands at (1, 1).
    const QImage part = SKImageForRect(img, QRectF(2, 3, 5, 5));
    ASSERT_EQ(part.size(), QSize(5, 5));
    EXPECT_EQ(part.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(part.pixelColor(0, 0), QColor(Qt::white));
    // A scaled image is cut in its own points.
    QImage hi = img.scaled(20, 20);
    hi.setDevicePixelRatio(2);
    // At ratio 2 the rectangle of five points covers ten pixels and starts at pixel (4, 6). The
    // red point (3, 4) begins at pixel (6, 8), which is (2, 2) in the crop.
    const QImage hiPart = SKImageForRect(hi, QRectF(2, 3, 5, 5));
    EXPECT_EQ(hiPart.size(), QSize(10, 10));
    EXPECT_EQ(hiPart.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_TRUE(SKImageForRect(QImage(), QRectF(0, 0, 1, 1)).isNull());

    QImage indexed = img.convertToFormat(QImage::Format_Indexed8);
    // The copy has a fixed pixel layout whatever the source's format, so code that reads raw bytes
    // can rely on it; here a palette image comes back with four bytes per pixel.
    const QImage copy = SKCopyImage(indexed);
    ASSERT_EQ(copy.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(copy.size(), QSize(10, 10));
    // Row 4, then three pixels of four bytes each, is the red pixel again. Blue comes first
    // because the 32-bit value is stored lowest byte first.
    const uchar *px = copy.constScanLine(4) + 3 * 4;
    const uchar bgra[4] = {0, 0, 255, 255};  // red, as it lies in memory
    EXPECT_EQ(std::memcmp(px, bgra, 4), 0);
    // The size is in points: 20 pixels at ratio 2 become 10.
    EXPECT_EQ(SKCopyImage(hi).size(), QSize(10, 10));
    EXPECT_TRUE(SKCopyImage(QImage()).isNull());
}

TEST(TrueFrame, UpFromTheScreensBottom) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const int h = screen->geometry().height();
    QWidget window;
    window.setGeometry(10, 20, 300, 200);
    // The bottom edge is at 20 + 200 from the screen's top, hence h - 220 from its bottom.
    EXPECT_EQ(SKTrueFrame(&window), QRectF(10, h - 220, 300, 200));  // no native window yet
    window.show();
    // Once shown, the window's decoration counts too, so the expected frame comes from the native
    // window.
    const QRect f = window.windowHandle()->frameGeometry();
    EXPECT_EQ(SKTrueFrame(&window), QRectF(f.x(), h - (f.y() + f.height()), f.width(), f.height()));
}

TEST(ControlText, UTF8OfEachKindOfControl) {
    QLineEdit line(QString::fromUtf8("Grüße"));
    QPushButton button("Scan");
    QComboBox combo;
    combo.addItems({"one", "two"});
    combo.setCurrentIndex(1);
    QPlainTextEdit text(QString::fromUtf8("naïve"));
    // The literal is split because a following "e" would be read as another hex digit of the
    // escape.
    EXPECT_EQ(SKCStr(&line), QByteArray("Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ(SKCStr(&button), QByteArray("Scan"));
    EXPECT_EQ(SKCStr(&combo), QByteArray("two"));
    EXPECT_EQ(SKCStr(&text), QByteArray("na\xc3\xaf" "ve"));
    EXPECT_EQ(SKCStr(nullptr), QByteArray());
}

TEST(PopupPaths, ItemsChosenByTheFileTheyName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a"), b = dir.filePath("b"), link = dir.filePath("link");
    ASSERT_TRUE(QDir().mkdir(a));
    ASSERT_TRUE(QDir().mkdir(b));
    ASSERT_TRUE(QFile::link(a, link));
    QComboBox popup;
    // The items stand for three situations: index 0 names nothing on disk, 1 is a plain path, and
    // 2 carries a trailing slash, so comparing strings would miss it.
    popup.addItems({dir.filePath("missing"), b, a + "/"});
    popup.setCurrentIndex(1);
    struct Case {
        QString path;
        int index;
    } cases[] = {
        {link, 2},                     // through a link
        {a, 2},                        // written otherwise
        {b, 1},
        {dir.filePath("missing"), -1},  // a file that does not exist names nothing
        {QString(), -1},
    };
    for (const Case &c : cases) {
        // Paths match when they lead to the same existing file, so the link finds item 2.
        // "missing" gives -1 although item 0 has exactly that text.
        EXPECT_EQ(SKIndexOfPath(&popup, c.path), c.index) << c.path.toStdString();
        // Selecting a path without a match clears the selection, leaving index -1 rather than the
        // previous item.
        SKSelectItemWithPath(&popup, c.path);
        EXPECT_EQ(popup.currentIndex(), c.index) << c.path.toStdString();
    }
}

}  // namespace
