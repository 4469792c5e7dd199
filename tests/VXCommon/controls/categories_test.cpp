// The drawing helpers' numbers on the pure functions, and pixel probes of
// what they paint.
#include "VXCommon/controls/categories/vx_actions.h"
#include "VXCommon/controls/categories/vx_colors.h"
#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/categories/vx_text.h"
#include "VXCommon/controls/categories/vx_windows.h"
#include "VXCommon/controls/categories/vx_workspace.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <filesystem>
#include <fstream>

namespace {

// Qt stores a cubic curve as one CurveToElement followed by two data elements, so counting the
// first kind gives one per rounded corner.
int curves(const QPainterPath &p) {
    int n = 0;
    for (int i = 0; i < p.elementCount(); ++i)
        n += p.elementAt(i).type == QPainterPath::CurveToElement;
    return n;
}

TEST(BestFrame, LandscapeGrowsToTheScreenOrIsOnlyCentred) {
    const QRectF visible(0, 0, 1440, 877);
    const VXBestFrame grown = VXBestFrameForScreen(QRectF(0, 0, 800, 600), visible);
    EXPECT_TRUE(grown.apply);
    // The height 614 is 0.7 of 877 rounded up, and the width 818 keeps the 4:3 shape, rounded
    // down. Left and right both have 311 spare; of the spare height, 157 lies before the frame and
    // 106 after it, so it is not centred vertically.
    EXPECT_EQ(grown.frame, QRectF(311, 157, 818, 614));
    EXPECT_FALSE(VXBestFrameForScreen(QRectF(0, 0, 1000, 700), visible).apply);
    // Portrait: limited by the available width.
    const VXBestFrame tall = VXBestFrameForScreen(QRectF(0, 0, 300, 900), QRectF(0, 0, 1000, 2000));
    // Both sides are 0.7 of the screen. At 700 wide the 1:3 shape would need a height of 2100, so
    // here the shape is given up to fit.
    EXPECT_EQ(tall.frame.size(), QSizeF(700, 1400));
}

TEST(BestFrame, OnceOnlyFormWritesItsKeyOnce) {
    sktest::TempDir dir("sk-best");
    QSettings settings(QString::fromStdString((dir.path() / "s.ini").string()),
                       QSettings::IniFormat);
    QWidget window;
    window.resize(200, 150);
    // The key in settings is the memory: the first call grows the window and sets it, and the next
    // call with the same name finds it and leaves the size alone.
    VXSetDefaultFrameUsingBestSize(&window, "Main", settings);
    EXPECT_TRUE(settings.value("com.quorbitlabs.defaultSized.Main").toBool());
    EXPECT_GT(window.width(), 200);
    window.resize(200, 150);
    VXSetDefaultFrameUsingBestSize(&window, "Main", settings);
    EXPECT_EQ(window.size(), QSize(200, 150));
    // Without a name there is no memory.
    VXSetDefaultFrameUsingBestSize(&window, "", settings);
    EXPECT_GT(window.width(), 200);
    EXPECT_EQ(settings.allKeys(), QStringList{"com.quorbitlabs.defaultSized.Main"});
}

TEST(Paths, CornerMasks) {
    const QRectF r(10, 20, 100, 50);
    // The mask 30 is 2 + 4 + 8 + 16, the four corner bits. Bit 1 belongs to no corner, so masks 0
    // and 1 both give the plain rectangle.
    const QPainterPath plain = VXBezierPathWithRoundedRect(r, 8, 0);
    EXPECT_EQ(curves(plain), 0);
    EXPECT_EQ(plain.boundingRect(), r);
    const QPainterPath all = VXBezierPathWithRoundedRect(r, 8, 30);
    EXPECT_EQ(curves(all), 4);
    // The points lie one unit in from two edges. From the arc's centre at (18, 28), the point (11,
    // 21) is about 9.9 away, more than the radius of 8, so it falls outside the rounded shape.
    for (QPointF corner : {QPointF(11, 21), QPointF(109, 21), QPointF(11, 69), QPointF(109, 69)})
        EXPECT_FALSE(all.contains(corner)) << corner.x() << "," << corner.y();
    const QPainterPath one = VXBezierPathWithRoundedRect(r, 8, 1);
    EXPECT_EQ(curves(one), 0);
    EXPECT_EQ(one.boundingRect(), r);
    EXPECT_TRUE(one.contains(QPointF(10.5, 20.5)));
    // 8 alone rounds (min x, min y) only.
    const QPainterPath p8 = VXBezierPathWithRoundedRect(r, 8, 8);
    EXPECT_FALSE(p8.contains(QPointF(11, 21)));
    EXPECT_TRUE(p8.contains(QPointF(11, 69)));
    EXPECT_TRUE(p8.contains(QPointF(109, 21)));
}

TEST(Paths, TriangleDirections) {
    const QRectF r(0, 0, 10, 20);
    // The number picks the axis and the sign the side of the base: 1 and -1 put it on the min y or
    // max y edge, 2 and -2 on the max x or min x edge. The apex is the middle of the opposite
    // edge. Directions 0 and 3 give an empty path.
    struct Case {
        int direction;
        QPointF a, b, apex;
    } cases[] = {
        {1, {0, 0}, {10, 0}, {5, 20}},
        {-1, {0, 20}, {10, 20}, {5, 0}},
        {2, {10, 0}, {10, 20}, {0, 10}},
        {-2, {0, 0}, {0, 20}, {10, 10}},
    };
    for (const Case &c : cases) {
        const QPainterPath p = VXBezierPathWithTriangle(r, c.direction);
        ASSERT_GE(p.elementCount(), 3);
        EXPECT_EQ(QPointF(p.elementAt(0)), c.a) << c.direction;
        EXPECT_EQ(QPointF(p.elementAt(1)), c.b) << c.direction;
        EXPECT_EQ(QPointF(p.elementAt(2)), c.apex) << c.direction;
    }
    EXPECT_TRUE(VXBezierPathWithTriangle(r, 0).isEmpty());
    EXPECT_TRUE(VXBezierPathWithTriangle(r, 3).isEmpty());
}

TEST(Paths, StrokeInsideAndGradientAngleProbes) {
    QImage img(20, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QPainterPath path;
        path.addRect(QRectF(4, 4, 12, 12));
        VXStrokeInside(p, path, Qt::black, 2);
    }
    // A stroke centred on the edge at x = 4 would cover columns 3 and 4; kept inside, its width of
    // 2 covers 4 and 5.
    EXPECT_EQ(QColor(img.pixel(3, 10)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(4, 10)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(5, 10)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(6, 10)), QColor(Qt::white));
    // Angle 90 runs from min y to max y in the painter's coordinates; in a
    // flipped (y-up) painter -90 puts the first colour at the visual top.
    for (bool up : {false, true}) {
        img.fill(Qt::white);
        QPainter p(&img);
        if (up) VXFlipPainter(p, 20);
        VXDrawGradient(p, QRectF(0, 0, 20, 20), Qt::black, Qt::white, up ? -90 : 90);
        p.end();
        EXPECT_LT(qGray(img.pixel(10, 1)), 30) << up;
        EXPECT_GT(qGray(img.pixel(10, 18)), 225) << up;
    }
}

TEST(Paths, InnerShadowDarkensTheEdgeItFaces) {
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QPainterPath path;
        path.addRect(QRectF(5, 5, 30, 30));
        // y up offset (0, -3): the shadow falls from the top edge in a y-down view.
        VXFillWithInnerShadow(p, path, VXShadow::withOffset({0, -3}, 0, Qt::black), true);
    }
    // With no blur the shadow is a hard band 3 pixels high, rows 5 to 7 of a path that covers 5 to
    // 34. Row 33 shows that the opposite edge gets none, row 2 that nothing is painted outside the
    // path.
    EXPECT_EQ(QColor(img.pixel(20, 6)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(20, 20)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(20, 33)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(20, 2)), QColor(Qt::white));
}

TEST(Colors, DarkerByIsUnclampedAndNeedsAnRGBForm) {
    const auto d = VXColorDarkerBy(QColor::fromRgbF(0.1f, 0.5f, 0.9f, 1.0f), 0.2);
    ASSERT_TRUE(d);
    // 0.1 - 0.2 is kept as -0.1, and 0.9 + 0.2 below as 1.1, so callers must be ready for
    // components outside 0 to 1.
    EXPECT_NEAR(d->red, -0.1, 1e-4);
    EXPECT_NEAR(d->green, 0.3, 1e-4);
    EXPECT_NEAR(d->blue, 0.7, 1e-4);
    EXPECT_EQ(d->alpha, 1.0);
    const auto l = VXColorLighterBy(QColor::fromRgbF(0.1f, 0.5f, 0.9f, 0.5f), 0.2);
    ASSERT_TRUE(l);
    EXPECT_NEAR(l->blue, 1.1, 1e-4);
    EXPECT_NEAR(l->alpha, 0.5, 1e-4);
    EXPECT_FALSE(VXColorDarkerBy(QBrush(Qt::red, Qt::Dense4Pattern), 0.2));
    EXPECT_FALSE(VXColorDarkerBy(QColor(), 0.2));
    EXPECT_EQ(VXShadow::etchedTextShadow(Qt::white).offset, QPointF(0, -1));
}

TEST(Text, MeasurementWrapsAndFits) {
    QFont f;
    f.setPointSizeF(12);
    const VXAttributedString text{"several words that wrap over lines", f};
    const QSizeF one = VXProperSize(text);
    const QSizeF narrow = VXSizeForWidth(text, 60);
    EXPECT_GT(narrow.height(), one.height());
    EXPECT_LE(narrow.width(), 60);
    EXPECT_EQ(one.height(), std::ceil(one.height()));
    EXPECT_GT(VXBestHeightForFixedWidth(VXAttributedString{"", f}, 50).height(), 0);
    EXPECT_EQ(VXBestHeightForFixedWidth(text, 60).width(), 60);

    std::vector<std::string> log;
    // The sink holds a reference to the local log and must be replaced before the test returns, or
    // a later message would write to a dead vector.
    VXSetLogSink([&](const char *l) { log.push_back(l); });
    EXPECT_EQ(VXLineHeight(VXAttributedString{"plain", std::nullopt}), 0);
    VXSetLogSink({});
    EXPECT_EQ(log, std::vector<std::string>{"No font found for plain"});
    EXPECT_GT(VXLineHeight(text), 0);

    // The -1 values show that a refusal for empty text leaves the caller's size untouched. The
    // call after it is refused because the text is too large at 40 points for 100 by 100.
    QSizeF final_size(-1, -1);
    EXPECT_FALSE(VXFitInContainer(VXAttributedString{"", f}, QSizeF(100, 100), 10, &final_size));
    EXPECT_EQ(final_size, QSizeF(-1, -1));
    EXPECT_FALSE(VXFitInContainer(text, QSizeF(100, 100), 40, &final_size));
    const VXAttributedString word{"Fit", f};
    const auto fitted = VXFitInContainer(word, QSizeF(200, 60), 10, &final_size);
    ASSERT_TRUE(fitted);
    EXPECT_GT(fitted->font->pointSizeF(), 10);
    EXPECT_LE(final_size.width(), 200);
    EXPECT_LE(final_size.height(), 60);
    // A quarter point more would not fit.
    QFont bigger = *fitted->font;
    bigger.setPointSizeF(bigger.pointSizeF() + 0.25);
    const QRectF next = QFontMetricsF(bigger).boundingRect(QRectF(0, 0, 1e9, 1e9), 0, "Fit");
    EXPECT_TRUE(std::ceil(next.width()) > 200 || std::ceil(next.height()) > 60);
}

TEST(Text, SizeToWidthKeepsTheTopEdge) {
    // In y-up coordinates the top edge is y plus height. Growing from 20 to 34 moves y from 100 to
    // 86, so the top stays at 120. A widget counts y downwards, so for the label the same rule
    // leaves y at 40.
    EXPECT_EQ(VXSizeToWidthFrame(QRectF(0, 100, 80, 20), 34), QRectF(0, 86, 80, 34));
    QWidget parent;
    parent.resize(300, 300);
    QLabel label("one two three four five six seven eight nine ten", &parent);
    label.setWordWrap(true);
    label.setGeometry(10, 40, 60, 20);
    VXSizeToWidth(&label);
    EXPECT_EQ(label.y(), 40);
    EXPECT_GT(label.height(), 20);
}

TEST(Windows, SnapshotsAndSheets) {
    QWidget w;
    w.resize(30, 20);
    w.setAutoFillBackground(true);
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, Qt::red);
    w.setPalette(pal);
    const QImage shot = VXSnapshotImageForFrame(&w);
    EXPECT_EQ(shot.size(), QSize(30, 20));
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(Qt::red));
    QWidget empty;
    empty.resize(0, 0);
    EXPECT_TRUE(VXSnapshotImageForContentView(&empty).isNull());

    QMessageBox *alert =
        VXAlertWithStyle(QMessageBox::Warning, "Message", QString(), {"OK", "Cancel"});
    EXPECT_TRUE(alert->informativeText().isEmpty());
    ASSERT_EQ(alert->buttons().size(), 2);
    int result = -1;
    w.show();
    // The call returns while the sheet is open, and the answer arrives through the callback when a
    // button is clicked. Button index 1 answers 1001, which is 1000 plus the index.
    VXBeginSheetForWindow(alert, &w, [&](int r) { result = r; });
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    alert->buttons()[1]->click();
    EXPECT_EQ(result, 1001);
}

TEST(Actions, HandlerIsCalledReplacedAndCleared) {
    QPushButton button("B");
    QObject *sender = nullptr;
    int calls = 0;
    VXSetActionHandler(&button, [&](QObject *s) { sender = s, ++calls; });
    EXPECT_TRUE(VXActionHandlerOf(&button));
    button.click();
    EXPECT_EQ(sender, &button);
    // The counts tell replacement from addition: 1 from the first click plus 10 from the second is
    // 11, where a surviving first handler would make it 12. After clearing, a click leaves 11.
    VXSetActionHandler(&button, [&](QObject *) { calls += 10; });
    button.click();
    EXPECT_EQ(calls, 11);
    VXSetActionHandler(&button, nullptr);
    EXPECT_FALSE(VXActionHandlerOf(&button));
    button.click();
    EXPECT_EQ(calls, 11);
    QAction action("A");
    VXSetActionHandler(&action, [&](QObject *s) { sender = s; });
    action.trigger();
    EXPECT_EQ(sender, &action);
}

class LoginItems : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object per test, so dir_ is a fresh folder, and pointing
    // XDG_CONFIG_HOME at it keeps the entries out of the user's own autostart folder.
    void SetUp() override {
        old_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_.path().string()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", old_); }
    sktest::TempDir dir_{"sk-login"};
    QByteArray old_;
};

TEST_F(LoginItems, AddFindRemove) {
    const QUrl url = QUrl::fromLocalFile("/opt/sk dir/bin/SKAirPortMenu");
    EXPECT_FALSE(VXLoginItemExists("SKAirPortMenu", QUrl()));
    ASSERT_TRUE(VXAddToLoginItems(url));
    QString item;
    // An empty URL or an empty name takes no part in the match. Names are compared without regard
    // to case, while /opt/sk does not match although it is the start of the stored path.
    EXPECT_TRUE(VXLoginItemExists("skairportmenu", QUrl(), &item));
    EXPECT_EQ(item, VXAutostartPath() + "/SKAirPortMenu.desktop");
    EXPECT_TRUE(VXLoginItemExists(QString(), url));
    EXPECT_FALSE(VXLoginItemExists("Other", QUrl::fromLocalFile("/opt/sk")));
    EXPECT_TRUE(VXRemoveFromLoginItems(url, QString()));
    EXPECT_FALSE(VXLoginItemExists("SKAirPortMenu", url));
    EXPECT_FALSE(VXRemoveFromLoginItems(url, "SKAirPortMenu"));
    // The entry's name comes from the last part of the path; one with a leading dot is refused,
    // and so is a URL that is not a local file.
    EXPECT_FALSE(VXAddToLoginItems(QUrl::fromLocalFile("/opt/.hidden")));
    EXPECT_FALSE(VXAddToLoginItems(QUrl("https://example.invalid/x")));
}

TEST_F(LoginItems, EntryIsReplacedNeverWrittenThroughALink) {
    const std::filesystem::path autostart = dir_.path() / "autostart";
    std::filesystem::create_directories(autostart);
    const std::filesystem::path victim = dir_.path() / "victim";
    std::ofstream(victim) << "keep";
    // Opening Tool.desktop for writing would follow this link and overwrite victim. The entry has
    // to take the link's place instead.
    std::filesystem::create_symlink(victim, autostart / "Tool.desktop");
    ASSERT_TRUE(VXAddToLoginItems(QUrl::fromLocalFile("/usr/bin/Tool")));
    EXPECT_EQ(sktest::read_file(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(autostart / "Tool.desktop"));
    EXPECT_NE(sktest::read_file(autostart / "Tool.desktop").find("Exec=\"/usr/bin/Tool\""),
              std::string::npos);
    // No temporary file is left behind.
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator(autostart)) (void)e, ++n;
    EXPECT_EQ(n, 1);
}

TEST(Workspace, SupportPathIsUnderConfig) {
    EXPECT_EQ(VXApplicationSupportPath(),
              QDir::homePath() + "/.config/" + QCoreApplication::applicationName());
}

}  // namespace
