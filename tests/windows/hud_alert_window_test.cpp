// The HUD alert over a real window: the dark panel with its white border
// over the blurred content, its buttons, and the keys that answer it.
#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using sktest::lightness;

struct AlertWindow {
    QMainWindow window;
    QWidget *content = new QWidget;
    AlertWindow() {
        content->setAutoFillBackground(true);
        QPalette pal = content->palette();
        pal.setColor(QPalette::Window, QColor(245, 245, 245));
        content->setPalette(pal);
        auto *text = new QLabel("Drives: Untitled 1 (500 GB), Backup (2 TB)", content);
        text->setGeometry(30, 120, 500, 30);
        window.setCentralWidget(content);
        window.resize(800, 500);
        window.show();
    }
};

qint64 runWith(VXHUDAlertController &alert, QWidget *window, std::function<void()> during) {
    QTimer::singleShot(300, [&] { during(); });
    return alert.runModalForWindow(window, false);
}

TEST(HUDAlertWindow, ThePanelItsButtonsAndKeys) {
    AlertWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    QTest::qWait(100);
    const QImage before = sktest::grab_window(&w.window, "hud_alert_before");
    ASSERT_FALSE(before.isNull());
    const QPoint origin = w.content->mapTo(&w.window, QPoint(0, 0));

    auto alert = VXHUDAlertController::alert();
    alert->setMessageText("The drive could not be read to its end.");
    alert->setDescription(
        "The files found so far are kept. Cloning the drive first keeps it "
        "from wearing out while it is scanned again.");
    alert->setTitleForButton("OK", 0);
    alert->setTitleForButton("Cancel", 1);
    alert->setTitleForButton("Details", 2);
    alert->setEnabledForButton(false, 2);
    alert->setShowsSuppressionButton(true);

    const qint64 r = runWith(*alert, &w.window, [&] {
        auto at = [&](const QImage &img, int x, int y) {
            return img.pixel(origin.x() + x, origin.y() + y);
        };
        // The server shows the panel once the window has been painted again
        // (slowly under the sanitizers).
        QImage shot;
        QTest::qWaitFor(
            [&] {
                shot = sktest::grab_window(&w.window, "hud_alert");
                return !shot.isNull() && lightness(at(shot, 400, 420)) < 60;
            },
            10000);
        ASSERT_FALSE(shot.isNull());
        // Inside the panel: much darker than the same spot before.
        for (QPoint p : {QPoint(400, 420), QPoint(60, 440), QPoint(700, 30)}) {
            SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
            EXPECT_GT(lightness(at(before, p.x(), p.y())), 200);
            EXPECT_LT(lightness(at(shot, p.x(), p.y())), 60);
        }
        // The 2-point white border on the left (16 + 5) and the right.
        for (int x : {21, 22}) EXPECT_GT(lightness(at(shot, x, 250)), 235) << x;
        EXPECT_LT(lightness(at(shot, 24, 250)), 60);
        for (int x : {800 - 22, 800 - 23}) EXPECT_GT(lightness(at(shot, x, 250)), 235) << x;
        // Outside the panel the content shows blurred, not darkened.
        EXPECT_GT(lightness(at(shot, 8, 250)), 180);

        struct Want {
            const char *text;
            bool enabled;
        } want[] = {{"OK", true}, {"Cancel", true}, {"Details", false}};
        for (int i = 0; i < 3; ++i) {
            QPushButton *b = alert->nsbutton(i);
            EXPECT_TRUE(b->isVisible()) << i;
            EXPECT_EQ(b->text(), want[i].text);
            EXPECT_EQ(b->isEnabled(), want[i].enabled) << i;
        }
        EXPECT_FALSE(alert->nsbutton(3)->isVisible());
        EXPECT_TRUE(alert->suppressionButton()->isVisible());
        EXPECT_EQ(w.window.focusWidget(), alert->nsbutton(0));
        QTest::keyClick(w.window.focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(r, 0);

    // Escape answers the cancel button.
    const qint64 esc = runWith(*alert, &w.window,
                               [&] { QTest::keyClick(w.window.focusWidget(), Qt::Key_Escape); });
    EXPECT_EQ(esc, 1);
    // Closed: the window is as it was.
    QTest::qWait(100);
    const QImage after = sktest::grab_window(&w.window, "hud_alert_after");
    EXPECT_GT(lightness(after.pixel(origin.x() + 400, origin.y() + 420)), 200);
}

}  // namespace
