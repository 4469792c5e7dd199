// Link tracking and the text prompt in real windows, driven by QTest input
// through the X server: the help text's link turns orange while pressed and
// back when dragged off, and one release on it reaches the link delegate.
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Pixels of the link's rectangle that are plainly orange and plainly blue
// (smoothed glyph edges give a few of either).
struct Hues {
    int orange = 0, blue = 0;
};
// White, grey and black have nearly equal red and blue and count as neither hue; a pixel counts
// only when the two differ by more than 80. QRect's right() and bottom() are the last column and
// row inside the rectangle, hence the <= in both loops.
Hues hues(const QImage &img, const QRect &r) {
    Hues h;
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const QRgb c = img.pixel(x, y);
            if (qRed(c) > qBlue(c) + 80) ++h.orange;
            if (qBlue(c) > qRed(c) + 80) ++h.blue;
        }
    return h;
}
void expectOrange(const QImage &img, const QRect &r, bool orange, const char *state) {
    // The wanted hue must clearly outweigh the other. With 5 stray blue pixels, more than 4 * 5 +
    // 10 = 30 orange ones are needed; with none, still more than 10, so a link that was not drawn
    // fails in either state.
    const Hues h = hues(img, r);
    if (orange)
        EXPECT_GT(h.orange, 4 * h.blue + 10) << state << ": " << h.orange << " " << h.blue;
    else
        EXPECT_GT(h.blue, 4 * h.orange + 10) << state << ": " << h.orange << " " << h.blue;
}

TEST(LinkWindow, PressDragBackAndReleaseOnTheHelpLink) {
    QMainWindow window;
    window.resize(800, 400);
    VXLayoutManager lm(&window, VXLayoutManager::WithStatusBar{});
    VXStatusBarManager *sb = lm.statusBarManager();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    lm.beginAnimations();
    sb->setHelp(QString(), QList<QWidget *>{}, QList<QWidget *>{}, true);
    lm.commitAnimations();
    sb->setHelpRichText("Not sure? Read <a href=\"skarvel:howto\">the guide to drives</a> first.");
    int clicks = 0;
    QObject::connect(sb, &VXStatusBarManager::statusBarManagerDidClickLinkURL,
                     [&](VXStatusBarManager *, const QUrl &u) {
                         EXPECT_EQ(u, QUrl("skarvel:howto"));
                         ++clicks;
                     });
    VXStatusTextField *field = sb->helpTextView();
    QTest::qWait(100);
    const QList<VXLinkRun> runs = VXLinkRuns(field->document());
    // Must stop the test when it fails, because front() on an empty list is undefined.
    ASSERT_EQ(runs.size(), 1);
    const QRectF linkRect = runs.front().rects.front();
    const QPoint in = linkRect.center().toPoint();
    // Straight below the link by 30 points, so the drag leaves it without moving sideways.
    const QPoint out = QPoint(in.x(), int(linkRect.bottom()) + 30);
    // Mouse events take the field's coordinates, but the screenshots show the whole window, so the
    // link's rectangle is mapped for the pixel counts.
    const QRect inWindow(field->mapTo(&window, linkRect.topLeft().toPoint()),
                         linkRect.size().toSize());

    auto shot = [&](const char *name) {
        // The wait runs the event loop, giving the field time to repaint before the picture is
        // taken.
        QTest::qWait(100);
        return sktest::grab_window(&window, name);
    };
    QTest::mouseMove(field, in);
    QTest::qWait(50);
    EXPECT_EQ(field->cursor().shape(), Qt::PointingHandCursor);
    expectOrange(shot("link_normal"), inWindow, false, "link_normal");
    // Press, moves and release are sent separately, since a single mouseClick would leave no
    // moment to photograph the states in between.
    QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, in);
    expectOrange(shot("link_pressed"), inWindow, true, "link_pressed");
    QTest::mouseMove(field, out);
    expectOrange(shot("link_dragged_off"), inWindow, false, "link_dragged_off");
    QTest::mouseMove(field, in);
    expectOrange(shot("link_dragged_back"), inWindow, true, "link_dragged_back");
    QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, in);
    QTest::qWait(50);
    // Dragging off and back must neither cancel the click nor add a second one.
    EXPECT_EQ(clicks, 1);
    expectOrange(shot("link_released"), inWindow, false, "link_released");
}

TEST(TextPromptWindow, TypedTextComesBackFromTheDefaultButton) {
    // doAlert does not return until the prompt is answered, so the answer has to be scheduled
    // first. The timer fires inside the prompt's own event loop, where the prompt is the active
    // modal widget.
    QTimer::singleShot(200, [] {
        auto *c = qobject_cast<VXTextInputAlertController *>(QApplication::activeModalWidget());
        ASSERT_TRUE(c);
        sktest::grab_window(c, "text_prompt");
        // The field starts with 64; selecting it makes the typed text replace it, so the result is
        // 512 alone.
        c->textInputField()->selectAll();
        QTest::keyClicks(c->textInputField(), "512");
        QTest::mouseClick(c->defaultButton(), Qt::LeftButton);
    });
    EXPECT_EQ(VXTextInputAlert::doAlert("Enter the stripe size in KB:", "64", QString(), "Cancel",
                                        nullptr),
              std::optional<QString>("512"));
}

}  // namespace
