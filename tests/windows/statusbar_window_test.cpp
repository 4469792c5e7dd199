// The main window's frame on a real X server: the layout manager's
// container above the status bar, with help text and both drawers open.
#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>

#include <memory>

namespace {

using sktest::lightness;

TEST(StatusBarWindow, BandDrawersAndHelpText) {
    QMainWindow window;
    window.resize(800, 500);
    VXLayoutManager lm(&window, VXLayoutManager::WithStatusBar{});
    VXStatusBarManager *sb = lm.statusBarManager();
    auto north = std::make_unique<QWidget>();
    north->setAutoFillBackground(true);
    QPalette pal = north->palette();
    pal.setColor(QPalette::Window, QColor(250, 250, 250));
    north->setPalette(pal);
    std::unique_ptr<VXTexturedButton> left(
        VXStatusBarManager::createStatusBarButtonWithTitle("Back"));
    std::unique_ptr<VXTexturedButton> r1(
        VXStatusBarManager::createStatusBarButtonWithTitle("Scan"));
    std::unique_ptr<VXTexturedButton> r2(
        VXStatusBarManager::createStatusBarButtonWithTitle("Quit"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    lm.beginAnimations();
    lm.layout(nullptr, north.get(), nullptr, nullptr, 1);
    sb->setHelp("Choose the drive that holds the lost files, then press Scan.",
                QList<QWidget *>{left.get()}, QList<QWidget *>{r1.get(), r2.get()}, true);
    lm.commitAnimations();
    QTest::qWait(300);

    const QImage img = sktest::grab_window(&window, "statusbar_window");
    ASSERT_FALSE(img.isNull());
    const QWidget *content = window.centralWidget();
    const QPoint origin = content->mapTo(&window, QPoint(0, 0));
    const int w = content->width(), h = content->height();
    ASSERT_EQ(w, 800);
    auto at = [&](int x, int y) { return img.pixel(origin.x() + x, origin.y() + y); };

    // The bar's bottom row has the middle colour; above the band, the page.
    const QRgb bottom = at(400, h - 1);
    EXPECT_NEAR(qRed(bottom), 106, 3);
    EXPECT_NEAR(qGreen(bottom), 114, 3);
    EXPECT_NEAR(qBlue(bottom), 128, 3);
    EXPECT_EQ(at(400, h - 97), qRgb(250, 250, 250));
    EXPECT_NE(at(400, h - 95), qRgb(250, 250, 250));

    // The open drawers' edge lines: dark outside, light inside.
    const int y = h - 4;
    const int lEdge = 135 - 1;  // the left drawer's last column
    EXPECT_LT(lightness(at(lEdge, y)), lightness(at(lEdge - 5, y)));
    EXPECT_GT(lightness(at(lEdge - 1, y)), lightness(at(lEdge - 5, y)));
    const int rEdge = w - 135;  // the right drawer's first column
    EXPECT_LT(lightness(at(rEdge, y)), lightness(at(rEdge + 5, y)));
    EXPECT_GT(lightness(at(rEdge + 1, y)), lightness(at(rEdge + 5, y)));

    // The help text: light glyph pixels in the text area.
    int light = 0;
    for (int x = 135 + 14; x < w - 135 - 14; ++x)
        for (int yy = h - 96 + 14; yy < h - 14; ++yy)
            if (lightness(at(x, yy)) > 200) ++light;
    EXPECT_GT(light, 50);

    // The drawer buttons are shown where the layout put them.
    EXPECT_EQ(r1->parentWidget(), sb->rightDrawer());
    EXPECT_TRUE(r1->isVisible());
    EXPECT_EQ(left->parentWidget(), sb->leftDrawer());

    // Both drawers closed: 25 points of each show and their buttons are gone.
    lm.beginAnimations();
    sb->setHelp("Scanning.", QList<QWidget *>{}, QList<QWidget *>{}, true);
    lm.commitAnimations();
    QTest::qWait(300);
    const QImage closed = sktest::grab_window(&window, "statusbar_window_closed");
    ASSERT_FALSE(closed.isNull());
    auto at2 = [&](int x, int yy) { return closed.pixel(origin.x() + x, origin.y() + yy); };
    EXPECT_LT(lightness(at2(24, y)), lightness(at2(19, y)));
    EXPECT_LT(lightness(at2(w - 25, y)), lightness(at2(w - 20, y)));
    EXPECT_EQ(lightness(at2(134, y)), lightness(at2(140, y)));  // no edge where it was open
    EXPECT_EQ(r1->parentWidget(), nullptr);
}

}  // namespace
