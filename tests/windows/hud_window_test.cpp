// The HUD window on a real X server: its title bar, white title, buttons,
// pop-up and striped table, as the server shows them.
#include "VXCommon/controls/hud/vx_hud_controls.h"
#include "VXCommon/controls/hud/vx_hud_window.h"
#include "VXCommon/controls/windows/vx_settings_hook.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QStandardItemModel>
#include <QTest>

namespace {

using sktest::lightness;

TEST(HUDWindowOnScreen, ChromeButtonsPopUpAndTable) {
    VXMemorySettings settings;
    VXSetControlsSettings(&settings);
    VXHUDWindow window;
    window.setHidesOnDeactivate(false);
    window.setTitle("Preview of IMG_0001.JPG");

    auto *content = new QWidget;
    auto *open = new VXHUDButton("Open");
    open->setParent(content);
    open->setDefault(true);
    open->setGeometry(240, 12, 100, 32);
    auto *cancel = new VXHUDButton("Cancel", content);
    cancel->setGeometry(130, 12, 100, 32);
    auto *zoom = new VXHUDPopUpButton(content);
    zoom->addItems({"Fit to Window", "Actual Size"});
    zoom->setGeometry(10, 15, 110, 26);
    auto *gear = new VXHUDActionPopUpButton(content);
    gear->menu()->addAction("Reveal");
    gear->setGeometry(10, 250, 40, 22);
    auto *check = new VXHUDSwitch("Show hidden files", content);
    check->setChecked(true);
    check->setGeometry(60, 252, 200, 18);

    QStandardItemModel model(4, 2);
    model.setHorizontalHeaderLabels({"Name", "Size"});
    const char *names[] = {"IMG_0001.JPG", "IMG_0002.JPG", "Notes.txt", "Budget.xlsx"};
    for (int r = 0; r < 4; r++) {
        model.setItem(r, 0, new QStandardItem(names[r]));
        model.setItem(r, 1, new QStandardItem(QString("%1 KB").arg(120 * (r + 1))));
    }
    auto *table = new VXHUDTableView(content);
    table->setModel(&model);
    table->verticalHeader()->setDefaultSectionSize(20);
    table->setGeometry(10, 56, 330, 180);
    table->selectRow(1);

    window.setHUDContentView(content);
    window.setFrame(QRect(120, 120, 350, 300));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    QImage shot;
    QTest::qWaitFor(
        [&] {
            shot = sktest::grab_window(&window, "hud_window");
            return !shot.isNull() && lightness(shot.pixel(175, 100)) > 0;
        },
        10000);
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), QSize(350, 300));

    // Title bar: a lighter upper band (9 points) over a darker lower one;
    // key or not, it is lighter than the dark body below.
    const int upper = lightness(shot.pixel(60, 4));
    const int lower = lightness(shot.pixel(60, 14));
    const int body = lightness(shot.pixel(345, 150));
    EXPECT_GE(upper, lower);
    EXPECT_NEAR(lower, 64, 8);
    EXPECT_NEAR(upper, window.isActiveWindow() ? 77 : 64, 8);
    EXPECT_LT(body, 35);
    // The white title in the middle of the bar.
    int brightest = 0;
    for (int y = 2; y < 18; y++)
        for (int x = 100; x < 250; x++)
            brightest = std::max(brightest, lightness(shot.pixel(x, y)));
    EXPECT_GT(brightest, 200);
    // The close button's light circle at the left of the bar.
    EXPECT_GT(lightness(shot.pixel(6, 9)), 150);

    // The buttons: 22-point faces in 32-point frames, light borders.
    const QPoint at = content->mapTo(&window, QPoint(0, 0));
    for (QWidget *b : {static_cast<QWidget *>(open), static_cast<QWidget *>(cancel)}) {
        const QPoint o = at + b->pos();
        SCOPED_TRACE(static_cast<QPushButton *>(b)->text().toStdString());
        EXPECT_LT(lightness(shot.pixel(o.x() + 50, o.y() + 2)), 40);   // above the face
        EXPECT_GT(lightness(shot.pixel(o.x() + 50, o.y() + 5)), 150);  // its top border
        const int face = lightness(shot.pixel(o.x() + 20, o.y() + 16));
        EXPECT_GT(face, 40);
        EXPECT_LT(face, 110);
    }
    // The default button's border is two points thick.
    const QPoint oo = at + open->pos();
    EXPECT_GT(lightness(shot.pixel(oo.x() + 50, oo.y() + 6)), 150);
    const QPoint oc = at + cancel->pos();
    EXPECT_LT(lightness(shot.pixel(oc.x() + 50, oc.y() + 6)), 140);

    // The table: the selected row light, the others in alternating stripes
    // down to the bottom.
    const QPoint tv = table->viewport()->mapTo(&window, QPoint(0, 0));
    const int row1 = tv.y() + table->rowViewportPosition(1) + 10;
    EXPECT_GT(lightness(shot.pixel(tv.x() + 300, row1)), 190);
    const int y6 = tv.y() + table->rowViewportPosition(0) + 6 * 20 + 10;
    const int y7 = y6 + 20;
    EXPECT_NEAR(lightness(shot.pixel(tv.x() + 300, y6)), 64, 3);
    EXPECT_NEAR(lightness(shot.pixel(tv.x() + 300, y7)), 69, 3);
    VXSetControlsSettings(nullptr);
}

}  // namespace
