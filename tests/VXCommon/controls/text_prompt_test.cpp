// The text prompt: how the message field and the window grow, the buttons
// without an alternate title, and the answers of a modal run.
#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"
#include "VXCommon/foundation/vx_byte_value.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// Checks the text prompt from its sizing rule up to a complete modal run. The sizing function is
// tried first with bare rectangles, then through real controllers whose geometry is compared. The
// last tests cover the button titles and what doAlert returns once a queued callback has worked
// the open window. The sizing function and VXFrameOf count y upwards, while widget geometry counts
// it downwards.
TEST(TextPrompt, MessageFieldGrowsDownAndTheWindowWithIt) {
    // The top edge is at 90 + 34 = 124 and has to stay there when the field grows.
    const QRectF field(100, 90, 300, 34);  // y up
    struct Case {
        const char *name;
        // The message may grow only when the input field lies below it, as at 58. At 90 both stand
        // on the same level and nothing changes.
        double inputY;
        bool hasMessage;
        // The height the text needs. For 50 the field grows by 50 - 34 = 16: y drops from 90 to
        // 74, the top stays at 124, and the window goes from 140 to 156.
        double needed;
        bool changed;
        QRectF frame;
        double windowHeight;
    } cases[] = {
        {"needs more: grows down", 58, true, 50, true, {100, 74, 300, 50}, 156},
        {"fits: unchanged", 58, true, 34, false, field, 140},
        {"needs less: unchanged", 58, true, 17, false, field, 140},
        {"beside the input field: unchanged", 90, true, 80, false, field, 140},
        {"no message: unchanged", 58, false, 80, false, field, 140},
    };
    for (const Case &c : cases) {
        const VXMessageFieldFit fit = VXFitMessageField(field, c.inputY, c.hasMessage, c.needed, 140);
        EXPECT_EQ(fit.changed, c.changed) << c.name;
        // Checked for unchanged cases too: the result then carries the original frame and height,
        // so a caller can use them without looking at changed.
        EXPECT_EQ(fit.messageFrame, c.frame) << c.name;
        EXPECT_EQ(fit.windowHeight, c.windowHeight) << c.name;
    }
}

TEST(TextPrompt, ALongMessageGrowsItsFieldAndTheWindowByTheSameAmount) {
    VXTextInputAlertController fits("Block number:", "", QString(), QString(), nullptr);
    VXTextInputAlertController longer(
        QString("Enter the number of the block to show. ").repeated(6), "", QString(), QString(),
        nullptr);
    const QRect m0 = fits.message()->geometry(), m1 = longer.message()->geometry();
    const int g = m1.height() - m0.height();
    // Without real growth the comparisons below would hold for two identical windows and prove
    // nothing.
    EXPECT_GT(g, 0);
    // In widget coordinates y runs down, so an equal top and a larger height mean the field grew
    // downwards, pushing the input field and the buttons down by g.
    EXPECT_EQ(m1.top(), m0.top());
    EXPECT_EQ(longer.height() - fits.height(), g);
    EXPECT_EQ(longer.textInputField()->y() - fits.textInputField()->y(), g);
    EXPECT_EQ(longer.defaultButton()->y() - fits.defaultButton()->y(), g);
    // The short message leaves the window as it was drawn.
    EXPECT_EQ(fits.height(), 140);
    EXPECT_EQ(m0.height(), 34);
    EXPECT_EQ(longer.appIcon()->geometry(), fits.appIcon()->geometry());
}

TEST(TextPrompt, WithoutAnAlternateTitleOnlyTheDefaultButtonWorks) {
    // Declared before the controller so that it outlives it: a QLineEdit does not take ownership
    // of its validator.
    VXIntegerFormatter formatter;
    VXTextInputAlertController c("Go to block:", "12", QString(), QString(), &formatter);
    // A null default title falls back to "OK", whereas a null alternate title leaves that button
    // empty and disabled.
    EXPECT_EQ(c.defaultButton()->text(), "OK");
    EXPECT_EQ(c.textInputField()->text(), "12");
    EXPECT_EQ(c.textInputField()->validator(), &formatter);
    EXPECT_FALSE(c.alternateButton()->isEnabled());
    EXPECT_EQ(c.alternateButton()->text(), "");
    // Out of sight: the default button's frame with its y (up) times -10.
    const QRectF d = VXFrameOf(c.defaultButton()), a = VXFrameOf(c.alternateButton());
    // With y counted upwards, a negative y lies below the window's bottom edge. The button keeps
    // its size and x, and the next check confirms that no part of it shows.
    EXPECT_EQ(a, QRectF(d.x(), d.y() * -10, d.width(), d.height()));
    EXPECT_FALSE(c.rect().intersects(c.alternateButton()->geometry()));

    VXTextInputAlertController both("Stripe size:", "", "Use", "Cancel", nullptr);
    EXPECT_EQ(both.defaultButton()->text(), "Use");
    EXPECT_EQ(both.alternateButton()->text(), "Cancel");
    EXPECT_TRUE(both.alternateButton()->isEnabled());
}

// Runs doAlert while press() acts on the modal window once it stands.
std::optional<QString> runAlert(const QString &alternate,
                                std::function<void(VXTextInputAlertController *)> press) {
    // Queued before doAlert is called, because that call blocks. The callback runs once the
    // alert's own event loop is turning and the window is modal.
    QTimer::singleShot(0, [press] {
        auto *c = qobject_cast<VXTextInputAlertController *>(QApplication::activeModalWidget());
        ASSERT_TRUE(c);
        press(c);
    });
    // The field starts at "7", so an answer of "4096" shows that the text is read when the button
    // is clicked.
    return VXTextInputAlert::doAlert("Go to block:", "7", QString(), alternate, nullptr);
}

TEST(TextPrompt, TheDefaultButtonAnswersTheTextAndEverythingElseNone) {
    EXPECT_EQ(runAlert(QString(),
                       [](VXTextInputAlertController *c) {
                           c->textInputField()->setText("4096");
                           c->defaultButton()->click();
                       }),
              std::optional<QString>("4096"));
    EXPECT_EQ(runAlert("Cancel",
                       [](VXTextInputAlertController *c) {
                           c->textInputField()->setText("4096");
                           c->alternateButton()->click();
                       }),
              std::nullopt);
    // The hidden alternate button cannot answer; closing the window gives none.
    EXPECT_EQ(runAlert(QString(),
                       [](VXTextInputAlertController *c) {
                           // QAbstractButton::click() does nothing on a disabled button, so the
                           // window has to be still open afterwards and reject() is needed to end
                           // the run.
                           c->alternateButton()->click();
                           EXPECT_TRUE(c->isVisible());
                           c->reject();
                       }),
              std::nullopt);
}

}  // namespace
