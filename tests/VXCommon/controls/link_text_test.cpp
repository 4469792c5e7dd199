// Link tracking of the link-aware text views: colours while the mouse is
// down, the delegate call on a release inside, the cursor over links, and
// presses beside links left to the ordinary view.
#include "VXCommon/controls/link_text/vx_url_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTextCursor>

#include <vector>

namespace {

// Without markup this reads "Press here for help.", which puts the link at positions 6 to 10.
const char *const kHtml = "Press <a href=\"skarvel:help\">here</a> for help.";

// Delivered synchronously, so results can be checked right after. As in Qt, held is the state
// after the event: a left release passes L as button and None as held.
void mouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button,
           Qt::MouseButtons held) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

QColor colourAt(QTextDocument *doc, int position) {
    QTextCursor c(doc);
    // charFormat() describes the character before the cursor, so the cursor goes one past the
    // wanted position.
    c.setPosition(position + 1);
    return c.charFormat().foreground().color();
}

struct Step {
    QEvent::Type type;
    // Symbolic places that runCases turns into points: on the link, below it, or on the plain text
    // to its left.
    enum Where { In, Out, Beside } where;
    Qt::MouseButton button;
    Qt::MouseButtons held;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    // Runs parallel to steps and must have the same length, as it is indexed by step.
    std::vector<QColor> colours;  // the link's colour after each step
    int calls;
};

const QColor kOrange = VXLinkPressedColor(), kNormal = VXLinkNormalColor();
constexpr auto Press = QEvent::MouseButtonPress, Move = QEvent::MouseMove,
               Release = QEvent::MouseButtonRelease;
constexpr auto L = Qt::LeftButton, R = Qt::RightButton, None = Qt::NoButton;

// Built on first use, when the two colours, which are set at run time, already have their values.
// In the right-button case two releases arrive inside the link, yet one call is expected, since
// the first release ends the tracking.
const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        {"press, drag out and back, release inside",
         {{Press, Step::In, L, L}, {Move, Step::Out, None, L}, {Move, Step::In, None, L},
          {Release, Step::In, L, None}},
         {kOrange, kNormal, kOrange, kNormal},
         1},
        {"released outside",
         {{Press, Step::In, L, L}, {Move, Step::Out, None, L}, {Release, Step::Out, L, None}},
         {kOrange, kNormal, kNormal},
         0},
        {"a right-button release ends the tracking",
         {{Press, Step::In, L, L}, {Press, Step::In, R, L | R}, {Release, Step::In, R, L},
          {Move, Step::Out, None, L}, {Release, Step::In, L, None}},
         {kOrange, kOrange, kNormal, kNormal, kNormal},
         1},
        {"a press beside the link is not tracked",
         {{Press, Step::Beside, L, L}, {Release, Step::Beside, L, None}},
         {kNormal, kNormal},
         0},
    };
    return c;
}

// target is the widget that gets the mouse events: the field itself, or the viewport of the text
// view. offset is subtracted to turn document points into target points.
template <typename View>
void runCases(View &view, QWidget *target, QTextDocument *doc, QPointF offset) {
    const QList<VXLinkRun> runs = VXLinkRuns(doc);
    // The points below come from the first run and its first rect, so a single link on a single
    // line is required. A failed ASSERT leaves this function but not the calling test.
    ASSERT_EQ(runs.size(), 1);
    const VXLinkRun run = runs.front();
    ASSERT_EQ(run.link, "skarvel:help");
    ASSERT_EQ(doc->toPlainText().mid(run.start, run.end - run.start), "here");
    ASSERT_EQ(run.rects.size(), 1);
    const QRectF r = run.rects.front();
    const QPointF in = r.center() - offset;
    const QPointF out = QPointF(r.center().x(), r.bottom() + 30) - offset;
    const QPointF beside = QPointF(r.left() - 15, r.center().y()) - offset;
    for (const Case &c : cases()) {
        // Starts each case from the normal colour, so a leftover from the previous case cannot
        // satisfy a check.
        VXColorRange(doc, run.start, run.end, kNormal);
        std::vector<QString> links;
        auto conn = QObject::connect(&view, &View::urlTextDidClickLink,
                                     [&](QWidget *v, const QString &l) {
                                         EXPECT_EQ(v, &view);
                                         links.push_back(l);
                                     });
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            const QPointF at = s.where == Step::In ? in : s.where == Step::Out ? out : beside;
            mouse(target, s.type, at, s.button, s.held);
            EXPECT_EQ(colourAt(doc, run.start), c.colours[i]) << c.name << " step " << i;
        }
        EXPECT_EQ(int(links.size()), c.calls) << c.name;
        if (c.calls) EXPECT_EQ(links.front(), "skarvel:help") << c.name;
        EXPECT_FALSE(view.isTrackingLink()) << c.name;
        // The lambda refers to links, which dies with this pass; a connection left in place would
        // write to it in the next case.
        QObject::disconnect(conn);
    }
    // The pointing hand over the link only.
    mouse(target, Move, in, None, None);
    EXPECT_EQ(target->cursor().shape(), Qt::PointingHandCursor);
    mouse(target, Move, beside, None, None);
    EXPECT_NE(target->cursor().shape(), Qt::PointingHandCursor);
}

TEST(URLTextField, TracksItsLinks) {
    URLTextField field;
    field.resize(320, 40);
    field.setHtml(kHtml);
    EXPECT_EQ(field.text(), "Press here for help.");
    EXPECT_EQ(colourAt(field.document(), 6), kNormal);
    runCases(field, &field, field.document(), QPointF());
}

TEST(URLTextView, TracksItsLinksAndLeavesOtherPressesToTheTextView) {
    URLTextView view;
    view.resize(320, 80);
    view.setHtml(kHtml);
    view.show();
    // Viewport points are document points less the scroll offsets (none).
    runCases(view, view.viewport(), view.document(), QPointF());
    // The rect of the leading "P", which is outside the link. Over it the cursor is an I-beam
    // while text can be selected and an arrow once interaction is off.
    const QRectF plain = VXRangeRects(view.document(), 0, 1).front();
    mouse(view.viewport(), Move, plain.center(), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::IBeamCursor);
    view.setReadOnly(true);
    view.setTextInteractionFlags(Qt::NoTextInteraction);
    mouse(view.viewport(), Move, plain.center(), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
    // Interaction must be back on, or the presses below would not move the text cursor.
    view.setReadOnly(false);
    view.setTextInteractionFlags(Qt::TextEditorInteraction);
    // A press on plain text places the text cursor as usual.
    const QRectF first = VXRangeRects(view.document(), 0, 1).front();
    mouse(view.viewport(), Press, first.center(), Qt::LeftButton, Qt::LeftButton);
    mouse(view.viewport(), Release, first.center(), Qt::LeftButton, Qt::NoButton);
    EXPECT_LE(view.textCursor().position(), 1);
    // Position 17 is the "l" of "help", so a press at its centre puts the cursor at 17 or 18.
    // Coming from 0 or 1, this proves the press reached the ordinary text view.
    const QRectF end = VXRangeRects(view.document(), 17, 18).front();
    mouse(view.viewport(), Press, end.center(), Qt::LeftButton, Qt::LeftButton);
    mouse(view.viewport(), Release, end.center(), Qt::LeftButton, Qt::NoButton);
    EXPECT_GE(view.textCursor().position(), 17);
}

TEST(URLTextField, ReplacingTheTextStopsTheTracking) {
    URLTextField field;
    field.resize(320, 40);
    field.setHtml(kHtml);
    // Copied before the text changes, so the release can be sent to the spot where the link used
    // to be.
    const VXLinkRun run = VXLinkRuns(field.document()).front();
    mouse(&field, Press, run.rects.front().center(), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(field.isTrackingLink());
    field.setText("Plain words now.");
    EXPECT_FALSE(field.isTrackingLink());
    bool called = false;
    QObject::connect(&field, &URLTextField::urlTextDidClickLink, [&] { called = true; });
    mouse(&field, Release, run.rects.front().center(), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(called);
}

}  // namespace
