// The HUD alert controller: button titles and their keys, the fifth button,
// the description panel's size, the accessory view given back, focus and
// Tab, the one-call form's answers, the dark panel's drawing and the badged
// caution icon.
#include "VXCommon/controls/categories/vx_text.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/panels/vx_background_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sends the key to the window's focus widget, or to the window itself when nothing has focus.
// sendEvent delivers synchronously, so the alert has already handled the key when press returns
// and a test can check focus on the very next line. No release event follows.
void press(QWidget *window, Qt::Key key) {
    QWidget *to = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &ev);
}

// A shown 800 x 500 window for the alert to hang over. The central widget matters: the expected
// panel height is worked out from the central widget's height, not the window's.
struct Window {
    QMainWindow window;
    Window() {
        window.setCentralWidget(new QWidget);
        window.resize(800, 500);
        window.show();
        // Handles the pending show and layout events, so the central widget has its real size
        // before a test measures against it.
        QApplication::processEvents();
    }
};

// Runs the alert over a window; during() is called once the alert is up.
qint64 runAlert(VXHUDAlertController &alert, QWidget *window, std::function<void()> during,
                QWidget *accessory = nullptr) {
    // The timer is queued before the modal call and can fire only once an event loop runs, which
    // is the one inside runModalForWindow. during is captured by reference, so it has to run
    // before runAlert returns. It must also end by closing the alert, since the call waits for
    // that.
    QTimer::singleShot(0, [&] { during(); });
    return alert.runModalForWindow(window, accessory, false);
}

TEST(HUDAlert, AlertHasWarningTitleIconAndNoButtons) {
    auto alert = VXHUDAlertController::alert();
    EXPECT_EQ(alert->titleField()->text(), "Warning");
    auto titled = VXHUDAlertController::alertWithTitle("Drive");
    EXPECT_EQ(titled->titleField()->text(), "Drive");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(alert->nsbutton(i)->isHidden());
    // Valid indexes are 0 to 3; one past them answers null, so a caller looping over buttons must
    // stop at 4 or check the pointer.
    EXPECT_EQ(alert->nsbutton(4), nullptr);
    EXPECT_TRUE(alert->helpButton()->isHidden());
    // The width is that of the top panel as built. The accessory test relies on this value for how
    // wide the laid-out column is.
    EXPECT_EQ(alert->originalWidth(), alert->topView()->width());
    alert->setMessageText(QString());
    EXPECT_EQ(alert->messageField()->text(), "");
}

// Return goes to button 0 only when its title is "OK", and Escape to the first "Cancel" on a
// button other than 0. With "Erase" on 0 and "Cancel" on 2, button 2 gets Escape and button 0 gets
// no key, so a destructive default is not set off by Return.
TEST(HUDAlert, ButtonTitlesAndTheirKeys) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, QString>> titles;
        std::vector<QString> keys;  // of buttons 0-3
    } cases[] = {
        {"OK and Cancel", {{0, "OK"}, {1, "Cancel"}}, {"\r", "\x1b", "", ""}},
        {"custom default", {{0, "Continue"}, {1, "Stop"}}, {"", "", "", ""}},
        {"second Cancel", {{0, "OK"}, {1, "Cancel"}, {2, "Cancel"}}, {"\r", "\x1b", "", ""}},
        {"Cancel later", {{0, "Erase"}, {2, "Cancel"}}, {"", "", "\x1b", ""}},
        {"Cancel on 0", {{0, "Cancel"}}, {"", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = VXHUDAlertController::alert();
        for (const auto &[i, t] : c.titles) alert->setTitleForButton(t, i);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(VXKeyEquivalent(alert->nsbutton(i)), c.keys[i]) << i;
    }
    auto alert = VXHUDAlertController::alert();
    alert->setTitleForButton("Later", 1);
    // A null title takes the button away again: it is hidden and its old text is cleared, not
    // merely left unseen.
    alert->setTitleForButton(QString(), 1);
    EXPECT_TRUE(alert->nsbutton(1)->isHidden());
    EXPECT_EQ(alert->nsbutton(1)->text(), "");
    // The cancel key moves; only one button holds it.
    alert->setCancelButton(1);
    alert->setCancelButton(3);
    EXPECT_EQ(VXKeyEquivalent(alert->nsbutton(1)), "");
    EXPECT_EQ(VXKeyEquivalent(alert->nsbutton(3)), "\x1b");
    EXPECT_TRUE(alert->isCancelButtonSet());
    alert->setCancelButton(7);  // no such button: nothing changes
    EXPECT_EQ(VXKeyEquivalent(alert->nsbutton(3)), "\x1b");
}

// The return value is the index of the button used. When all four are taken the answer is 3, the
// same as for the fourth button, so only the log line tells a refusal from a success. The fourth
// button keeps its own title "D".
TEST(HUDAlert, AFifthButtonIsRefusedWithALogLine) {
    auto alert = VXHUDAlertController::alert();
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *l) { lines.emplace_back(l); });
    const char *titles[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(alert->addButtonWithTitle(titles[i]), i);
    EXPECT_EQ(alert->addButtonWithTitle("E"), 3);
    // The sink refers to the local vector, so it has to come off before the test returns. The
    // checks above are EXPECTs, which don't return early and skip this line.
    VXSetLogSink({});
    EXPECT_EQ(lines, std::vector<std::string>{"Warning: cannot add button!"});
    EXPECT_EQ(alert->nsbutton(3)->text(), "D");
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(alert->nsbutton(i)->isHidden());
}

TEST(HUDAlert, TheDescriptionPanelIsMarginPlusTextHigh) {
    auto alert = VXHUDAlertController::alert();
    // Read before the text is set: the x of this frame is the margin and its width is the wrapping
    // width, and both must survive the change of height.
    const QRectF f = VXFrameOf(alert->descriptionField());
    const QString text =
        "The drive could not be read past sector 1,204,553. The files found so far are kept; "
        "a scan of the rest may find more, and a clone of the drive keeps it from wearing out.";
    alert->setDescription(text);
    // Measured with the field's own font and width, so the expected height follows whatever font
    // the machine has instead of a fixed number.
    const double h =
        VXHeightForWidth(VXAttributedString{text, alert->descriptionField()->font()}, f.width());
    EXPECT_GT(h, 20);  // more than one line
    // The margin counts twice, above and below, and the sum is cut to a whole number. A margin of
    // 17 and a text 45 high would give 79.
    EXPECT_EQ(alert->txtView()->height(), int(2 * f.x() + h));
    const QRectF field = VXFrameOf(alert->descriptionField());
    EXPECT_EQ(field.height(), h);
    EXPECT_EQ(field.width(), f.width());
    EXPECT_EQ(field.y(), std::floor(f.x()));  // centred: the margin on both sides
    EXPECT_EQ(alert->descriptionField()->text(), text);
}

TEST(HUDAlert, AllTitlesNullGiveOneOKThatAnswersReturnWithZero) {
    Window w;
    QString shownTitle;
    // Starts at -1 so that a callback that never ran can't be mistaken for one that counted no
    // visible buttons.
    int visible = -1;
    QTimer::singleShot(0, [&] {
        auto *focus = qobject_cast<QPushButton *>(w.window.focusWidget());
        ASSERT_TRUE(focus);
        shownTitle = focus->text();
        visible = 0;
        // The search is recursive over the whole window and also finds the alert's hidden buttons,
        // hence the visibility check before counting.
        for (QPushButton *b : w.window.findChildren<QPushButton *>())
            if (b->isVisible()) ++visible;
        press(&w.window, Qt::Key_Return);
    });
    EXPECT_EQ(VXRunHUDAlert("Scan finished.", QString(), QString(), QString(), QString(), false,
                            &w.window),
              0);
    EXPECT_EQ(shownTitle, "OK");
    EXPECT_EQ(visible, 1);
}

TEST(HUDAlert, ACustomDefaultGetsNoReturnAndCancelAnswersEscape) {
    Window w;
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        press(&w.window, Qt::Key_Return);  // no button has the key
        stillOpen = true;
        press(&w.window, Qt::Key_Escape);
    });
    // The answer is what proves that Return pressed nothing: "Continue" is button 0, so a working
    // Return would have given 0. Escape presses "Cancel", which is button 1.
    EXPECT_EQ(VXRunHUDAlert("Overwrite the drive?", "Everything on it is erased.", "Continue",
                            "Cancel", QString(), false, &w.window),
              1);
    EXPECT_TRUE(stillOpen);
}

TEST(HUDAlert, AnAlertThatCannotShowAnswersMinusOneNotConsent) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *l) { lines.emplace_back(l); });
    // Without a window the alert can't be shown. The answer -1 differs from every button index, so
    // callers must compare with the index they mean; a plain test for non-zero would take -1 for a
    // pressed button.
    EXPECT_EQ(VXRunHUDAlert("Overwrite the drive?", QString(), "Continue", "Cancel", QString(),
                            false, nullptr),
              -1);
    // Taken off before the ASSERT below, which returns from the test on failure and would leave
    // the sink pointing at a dead vector. The ASSERT in turn guards the access to lines[1].
    VXSetLogSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "The alert \"Overwrite the drive?\" was not answered.");
}

TEST(HUDAlert, TheLaidOutAlertInTheSheet) {
    Window w;
    auto alert = VXHUDAlertController::alert();
    alert->setMessageText("The scan is saved.");
    alert->setTitleForButton("OK", 0);
    // Buttons 1 and 3 stay untitled, so the panel has a gap in its indexes that layout and Tab
    // order must step over.
    alert->setTitleForButton("Details", 2);
    alert->setEnabledForButton(false, 2);
    int helped = 0;
    alert->setHelpButtonAction([&] { ++helped; });
    alert->setShowsSuppressionButton(true);
    runAlert(*alert, &w.window, [&] {
        VXHUDAlertInternalView *iv = alert->internalView();
        ASSERT_TRUE(iv);
        // 16 points are left free on the left, right and bottom, so the width is 800 - 32 = 768.
        // The top is flush, so the height loses 16 only once.
        EXPECT_EQ(VXFrameOf(iv), QRectF(16, 16, 768, w.window.centralWidget()->height() - 16));
        EXPECT_EQ(alert->topView()->parentWidget(), iv);
        EXPECT_EQ(alert->botView()->parentWidget(), iv);
        EXPECT_EQ(alert->suppressionView()->parentWidget(), iv);
        EXPECT_NE(alert->txtView()->parentWidget(), iv);  // no description
        EXPECT_TRUE(alert->iconView());
        EXPECT_EQ(VXFrameOf(alert->topView()), *alert->lastLayout().top);
        // Title as wide as its text, the message 16 points to its right.
        const QRectF t = VXFrameOf(alert->titleField()), m = VXFrameOf(alert->messageField());
        EXPECT_EQ(m.x(), t.x() + t.width() + 16);
        // The message fills the rest of the row and ends as far from the right edge as the title
        // starts from the left.
        EXPECT_EQ(m.x() + m.width(), alert->topView()->width() - t.x());
        // Disabling is not hiding: the button keeps its place in the panel but drops out of the
        // Tab round below.
        EXPECT_FALSE(alert->nsbutton(2)->isEnabled());
        EXPECT_TRUE(alert->nsbutton(2)->isVisible());
        EXPECT_TRUE(alert->helpButton()->isVisible());
        // Help runs its action and leaves the alert open; the focus checks that follow depend on
        // that.
        alert->helpButton()->click();
        // Tab: OK, the check box, help, and round again (Details is disabled).
        EXPECT_EQ(w.window.focusWidget(), alert->nsbutton(0));
        press(&w.window, Qt::Key_Tab);
        EXPECT_EQ(w.window.focusWidget(), alert->suppressionButton());
        // Set while the sheet is up and read again after the run, so the answer must outlive the
        // sheet.
        alert->suppressionButton()->setChecked(true);
        press(&w.window, Qt::Key_Tab);
        EXPECT_EQ(w.window.focusWidget(), alert->helpButton());
        press(&w.window, Qt::Key_Tab);
        EXPECT_EQ(w.window.focusWidget(), alert->nsbutton(0));
        // Return from the check box still presses the default button.
        alert->suppressionButton()->setFocus();
        press(&w.window, Qt::Key_Return);
    });
    EXPECT_EQ(helped, 1);
    EXPECT_TRUE(alert->suppressionButton()->isChecked());
    EXPECT_FALSE(alert->internalView());  // the panel went with the sheet
    // The panels leave the sheet together and end under one parent, whichever that is.
    EXPECT_EQ(alert->topView()->parentWidget(), alert->botView()->parentWidget());
}

TEST(HUDAlert, TheAccessoryViewGetsItsSizeBack) {
    Window w;
    auto alert = VXHUDAlertController::alert();
    alert->setTitleForButton("OK", 0);
    auto accessory = std::make_unique<QWidget>();
    accessory->resize(300, 120);
    QRectF shown;
    const qint64 r = runAlert(
        *alert, &w.window,
        [&] {
            // The frame has to be read while the alert is up, because the size is put back when it
            // closes.
            shown = VXFrameOf(accessory.get());
            alert->nsbutton(0)->click();
        },
        accessory.get());
    EXPECT_EQ(r, 0);
    // Laid out as wide as the panels, then given back its own size.
    EXPECT_EQ(shown.size(), QSizeF(alert->originalWidth(), 120));
    // The accessory is narrower than the panels, so it is stretched from 300 to their width, while
    // its height of 120 is kept.
    EXPECT_EQ(shown, *alert->lastLayout().accessory);
    EXPECT_EQ(accessory->size(), QSize(300, 120));
    // The test's unique_ptr owns the accessory. A parent left on it would make Qt delete it too,
    // so the alert must detach it.
    EXPECT_EQ(accessory->parentWidget(), nullptr);
}

TEST(HUDAlert, ALongMessageMakesTheTitlePanelTaller) {
    Window w;
    auto alert = VXHUDAlertController::alert();
    alert->setTitleForButton("OK", 0);
    // Taken before the message is set, as the height that a longer message has to exceed.
    const int formHeight = alert->topView()->height();
    alert->setMessageText(
        "The recovery folder is on the drive being scanned. Files recovered there could "
        "overwrite the very files that are still to be recovered, so choose another drive.");
    runAlert(*alert, &w.window, [&] {
        const QRectF top = VXFrameOf(alert->topView());
        const QRectF m = VXFrameOf(alert->messageField());
        EXPECT_GT(top.height(), formHeight);
        EXPECT_GE(m.y(), 0);
        EXPECT_LE(m.y() + m.height(), top.height());
        // Ends the modal run without a button press.
        alert->close();
    });
}

TEST(HUDAlert, StyleOnePutsThePanelsInAnInsetContainer) {
    Window w;
    auto alert = VXHUDAlertController::alert();
    alert->setStyle(1);
    alert->setTitleForButton("OK", 0);
    runAlert(*alert, &w.window, [&] {
        QWidget *container = alert->topView()->parentWidget();
        ASSERT_TRUE(container);
        EXPECT_EQ(container->parentWidget(), alert->internalView());
        // The layout gives two container frames: one centred around the panel stack and one inset
        // from the bounds. The view ends up at the second.
        EXPECT_EQ(VXFrameOf(container), alert->lastLayout().containerFinal);
        EXPECT_EQ(alert->botView()->parentWidget(), container);
        alert->close();
    });
}

TEST(HUDAlert, QuittingLeavesThePanelAndTheControllerCanStillGo) {
    // Held by pointer so that the test can destroy the window while the alert still exists.
    auto w = std::make_unique<Window>();
    auto alert = VXHUDAlertController::alert();
    alert->setTitleForButton("OK", 0);
    auto accessory = std::make_unique<QWidget>();
    accessory->resize(200, 40);
    const qint64 r = runAlert(
        *alert, &w->window, [&] { alert->closeWithButton(0, true); }, accessory.get());
    EXPECT_EQ(r, 0);
    ASSERT_TRUE(alert->internalView());
    EXPECT_TRUE(alert->internalView()->isVisibleTo(&w->window));
    // The accessory is its owner's in any case.
    EXPECT_EQ(accessory->parentWidget(), nullptr);
    EXPECT_EQ(accessory->size(), QSize(200, 40));
    // The window goes first, then the alert: nothing is deleted twice.
    w.reset();
    alert.reset();
}

TEST(HUDAlertInternalView, DarkPanelWithAWhiteBorderHangingFromTheTop) {
    VXHUDAlertInternalView v;
    v.resize(200, 100);
    // From 200 x 100: x is 7 and the width 200 - 14 = 186; y is 11 and the height 91, so the top
    // edge lies at 102, 2 points above the view.
    EXPECT_EQ(v.insettedBounds(), QRectF(7, 11, 186, 91));
    QImage img(v.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so pixels the view doesn't paint stay
    // transparent and the alpha checks see its own drawing.
    v.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Inside: black at about 0.9 alpha (the fill over its own shadow).
    EXPECT_GT(qAlpha(img.pixel(100, 50)), 200);
    EXPECT_LT(qRed(img.pixel(100, 50)), 10);
    // The left border: two white columns at x = 5 and 6.
    for (int x : {5, 6}) EXPECT_EQ(img.pixel(x, 50), qRgba(255, 255, 255, 255)) << x;
    EXPECT_LT(qRed(img.pixel(8, 50)), 10);
    // The bottom border at y-up 9 and 10, rows 90 and 89; none at the top.
    for (int y : {89, 90}) EXPECT_EQ(img.pixel(100, y), qRgba(255, 255, 255, 255)) << y;
    // The inset rect ends above the view, so the top border falls outside it and row 0 shows only
    // the dark fill.
    EXPECT_LT(qRed(img.pixel(100, 0)), 10);
    EXPECT_GT(qAlpha(img.pixel(100, 0)), 150);
}

TEST(HUDAlertTextField, LightGreyText) {
    VXHUDAlertTextField f;
    EXPECT_EQ(f.palette().color(QPalette::WindowText), QColor(227, 227, 227));
}

TEST(BadgeInAlertCautionIcon, TheImageInTheBottomRightQuarter) {
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QImage out = VXBadgeInAlertCautionIcon(red);
    ASSERT_EQ(out.size(), QSize(128, 128));
    // The badge covers x and y from 64 to 127, so the 32-pixel image is scaled up to 64. This
    // samples its centre, the next line a spot by its lower left corner, and the last two the
    // quarters that must stay clear of it.
    EXPECT_EQ(out.pixel(96, 96), qRgba(255, 0, 0, 255));
    EXPECT_EQ(out.pixel(65, 127), qRgba(255, 0, 0, 255));
    EXPECT_NE(out.pixel(32, 32), qRgba(255, 0, 0, 255));
    EXPECT_NE(out.pixel(96, 32), qRgba(255, 0, 0, 255));
}

}  // namespace
