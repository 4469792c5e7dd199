// The special windows: freezing and unfreezing sizes, the delegate's keys,
// and the desktop covering each screen.
#include "VXCommon/controls/windows/vx_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

namespace {

// Checks the special windows by changing their state and reading back limits, key deliveries and
// pixels. The freezing tests save and restore size limits around a fixed size. The key tests send
// events to a child widget and see whether the window's delegate takes them before the child does.
// The desktop tests look up the window kept for a screen and check its geometry, flags and
// contents as the colour or picture changes.
TEST(VXWindowFreeze, NestedFreezeThenAllowRestoresTheOriginalLimits) {
    VXWindow w;
    w.setMinimumSize(100, 80);
    w.setMaximumSize(900, 700);
    w.resize(400, 300);
    w.allowResizing();  // not frozen: nothing
    EXPECT_EQ(w.minimumSize(), QSize(100, 80));
    w.preventResizing();
    EXPECT_EQ(w.minimumSize(), QSize(400, 300));
    EXPECT_EQ(w.maximumSize(), QSize(400, 300));
    // The second freeze must not save the frozen 400 x 300 as the limits to restore. Freezes are
    // not counted either: the single allowResizing below undoes both.
    w.preventResizing();
    w.allowResizing();
    EXPECT_EQ(w.minimumSize(), QSize(100, 80));
    EXPECT_EQ(w.maximumSize(), QSize(900, 700));
    EXPECT_FALSE(w.isFrozen());
}

TEST(VXWindowFreeze, WindowWithoutLimitsUnfreezes) {
    VXWindow w;
    // The defaults are read before freezing, so the test does not depend on the values Qt uses for
    // a window without limits.
    const QSize min = w.minimumSize(), max = w.maximumSize();
    w.resize(300, 200);
    w.preventResizing();
    w.allowResizing();
    EXPECT_EQ(w.minimumSize(), min);
    EXPECT_EQ(w.maximumSize(), max);
}

// Counts the key presses that get past the window's delegate. The override leaves the event
// accepted, so a press does not travel on to the parent window.
struct KeyCounter : QWidget {
    int presses = 0;
    void keyPressEvent(QKeyEvent *) override { presses++; }
};

struct Delegate : VXWindowDelegate {
    bool flags = false;
    int flag_events = 0;
    // Has three states: nullopt stands for a method the delegate does not implement, false for a
    // key it declines, and true for one it has handled. Only true keeps the key from the child.
    std::optional<bool> answer;
    int asked = 0;
    bool implementsFlagsChanged() const override { return flags; }
    void windowFlagsChanged(VXWindow *, QKeyEvent *) override { flag_events++; }
    std::optional<bool> windowPerformKeyEquivalent(VXWindow *, QKeyEvent *) override {
        asked++;
        return answer;
    }
};

void press(QWidget *to, Qt::Key key, Qt::KeyboardModifiers mods) {
    // sendEvent delivers before it returns, so the event can live on the stack and the counters
    // can be read right after the call.
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(to, &e);
}

TEST(VXWindowKeys, FlagsAndKeyEquivalentsReachTheDelegateFirst) {
    VXWindow w;
    auto *child = new KeyCounter;
    child->setParent(&w);
    Delegate d;
    w.setWindowDelegate(&d);
    // A press of Shift alone is what the window treats as a change of flags.
    press(child, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(child->presses, 1);  // not implemented: as usual
    d.flags = true;
    press(child, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(d.flag_events, 1);
    EXPECT_EQ(child->presses, 1);

    // The answer is still nullopt, so the key goes on to the child, as it does for false further
    // down.
    press(child, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(child->presses, 2);
    d.answer = false;
    press(child, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(child->presses, 3);
    d.answer = true;
    press(child, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(child->presses, 3);
    // Each press is asked about once (its shortcut override comes first).
    const int asked = d.asked;
    press(child, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(child->presses, 3);
    EXPECT_EQ(d.asked, asked + 1);
    QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_J, Qt::ControlModifier);
    // Key events start out accepted, so the flag is cleared first. Finding it set afterwards shows
    // that the delegate's yes was applied.
    over.ignore();
    QApplication::sendEvent(child, &over);
    EXPECT_TRUE(over.isAccepted());  // no shortcut fires
    // Plain keys and other windows' keys are not the delegate's.
    press(child, Qt::Key_A, Qt::NoModifier);
    EXPECT_EQ(child->presses, 4);
    // A separate top-level widget. The delegate would still answer true, so the press arriving
    // here shows that only keys within its own window are offered to it.
    KeyCounter elsewhere;
    press(&elsewhere, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(elsewhere.presses, 1);
}

TEST(VXBorderlessWindowTest, FramelessAndTranslucent) {
    VXBorderlessWindow w(QRect(10, 20, 200, 100));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w.geometry(), QRect(10, 20, 200, 100));
}

TEST(DesktopPicture, CoversEachScreenInTheColour) {
    VXDesktopPictureWindow desktop(VXDesktopPictureWindow::BelowNormalLevel);
    const QColor grey = QColor::fromRgbF(0.75, 0.75, 0.75);
    desktop.setColor(grey);
    for (QScreen *s : QGuiApplication::screens()) {
        QWidget *w = desktop.windowForScreen(s);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), s->geometry());
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnBottomHint);
        // Together with the stay-on-bottom flag this makes a pure backdrop: mouse input passes
        // through to whatever lies beneath.
        EXPECT_TRUE(w->windowFlags() & Qt::WindowTransparentForInput);
        const QImage img = w->grab().toImage();
        // Two opposite corners and the middle, taken from the image's own size because a grab on a
        // scaled screen has more pixels than the widget has points. The colour is compared through
        // rgb(), since 0.75 is 191.25 in eight bits and a pixel can only hold 191.
        for (QPoint p : {QPoint(1, 1), QPoint(img.width() / 2, img.height() / 2),
                         QPoint(img.width() - 2, img.height() - 2)})
            EXPECT_EQ(QColor(img.pixel(p)), QColor(grey.rgb())) << p.x() << "," << p.y();
    }
    // The same windows again, in the new colour.
    QWidget *first = desktop.windowForScreen(QGuiApplication::primaryScreen());
    desktop.setColor(Qt::black);
    // Changing the colour repaints the existing window, so pointers obtained earlier stay valid.
    EXPECT_EQ(desktop.windowForScreen(QGuiApplication::primaryScreen()), first);
    EXPECT_EQ(QColor(first->grab().toImage().pixel(5, 5)), QColor(Qt::black));
}

TEST(DesktopPicture, NullImageMakesAnEmptyPictureWindow) {
    VXDesktopPictureWindow desktop(VXDesktopPictureWindow::DesktopLevel);
    // With no picture set yet, nullopt still creates the windows, each with an empty label. It
    // never clears a picture that is already there, as the end of the test shows.
    desktop.setImage(std::nullopt);
    QWidget *w = desktop.windowForScreen(QGuiApplication::primaryScreen());
    ASSERT_NE(w, nullptr);
    auto *label = w->findChild<QLabel *>();
    // The label is dereferenced from here on, so a missing one has to stop the test.
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->pixmap().isNull());
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    desktop.setImage(picture);
    EXPECT_FALSE(label->pixmap().isNull());
    desktop.setImage(std::nullopt);  // keeps the picture
    EXPECT_FALSE(label->pixmap().isNull());
}

TEST(DesktopPicture, SharedInstanceKeepsItsFirstLevel) {
    VXDesktopPictureWindow *shared = VXDesktopPictureWindow::sharedDesktop();
    // Only the first request creates the instance and fixes its level. The 5 passed here is
    // ignored and the same pointer comes back.
    EXPECT_EQ(VXDesktopPictureWindow::sharedDesktopWithWindowLevel(5), shared);
    EXPECT_EQ(shared->level(), VXDesktopPictureWindow::DesktopLevel);
    // Its windows live until the application object goes.
    shared->setColor(Qt::gray);
    EXPECT_NE(shared->windowForScreen(QGuiApplication::primaryScreen()), nullptr);
}

}  // namespace
