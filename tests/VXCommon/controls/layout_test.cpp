// The layout manager: its pure frame rules, then the same rules applied to
// widgets inside one committed block, and the subview swap.
#include "VXCommon/controls/categories/vx_view_additions.h"
#include "VXCommon/controls/layout/vx_layout_geometry.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>
#include <vector>

namespace {

struct MoveCase {
    bool moveIn;
    int direction;
    QRectF expected;
};

// Directions 1 and -1 move the rect left and right, 2 and -2 up and down in y-up coordinates, and
// moveIn swaps the side. Moving out with 1 gives x = 0 - 30 = -30; moving in with 1 gives x = 100,
// the area's right edge. The other axis keeps its value. Directions 0 and 7 hand the rect back
// unchanged.
TEST(LayoutGeometry, MoveRectPlacesJustOutsideTheArea) {
    const QRectF r(10, 20, 30, 40), a(0, 0, 100, 200);
    const MoveCase cases[] = {
        {false, 2, {10, 200, 30, 40}},
        {false, 1, {-30, 20, 30, 40}},
        {false, -1, {100, 20, 30, 40}},
        {false, -2, {10, -40, 30, 40}},
        {true, 1, {100, 20, 30, 40}},
        {true, -2, {10, 200, 30, 40}},
        {true, 0, r},
        {false, 7, r},
        {true, 7, r},
    };
    for (const MoveCase &c : cases)
        EXPECT_EQ(VXMoveRect(r, c.moveIn, c.direction, a), c.expected)
            << c.moveIn << " " << c.direction;
}

// Ids for the pure plan.
int W, N, S, E, N2;

// The origin is a dummy: the plan reads just the dimension a region is fixed in, such as the width
// of a west or the height of a fixed south.
VXLayoutItem item(const void *id, double w, double h, bool sizable = false, bool shown = false) {
    return {id, QRectF(0, 0, w, h), sizable, shown};
}

// The result points into p.moves, so it holds for as long as the plan lives unchanged. Null means
// the plan has no move for that id.
const VXLayoutMove *moveOf(const VXLayoutPlan &p, const void *id) {
    for (const VXLayoutMove &m : p.moves)
        if (m.id == id) return &m;
    return nullptr;
}

struct PlanCase {
    const char *name;
    // Slots run west, north, south, east; an empty item stands for an absent region.
    VXLayoutItem next[4];
    std::vector<std::pair<const void *, QRectF>> ends;
};

// Frames are y up, so the south sits at y = 0. In "all four" the west and east take the full
// height first, leaving 600 - 100 - 120 = 380 across; the south then takes 60 of the height and
// the north the remaining 340.
TEST(LayoutGeometry, RegionsTakeTheirEndFrames) {
    const QRectF b(0, 0, 600, 400);
    const VXLayoutItem none[4] = {};
    const PlanCase cases[] = {
        {"west and north",
         {item(&W, 150, 10), item(&N, 10, 10), {}, {}},
         {{&W, {0, 0, 150, 400}}, {&N, {150, 0, 450, 400}}}},
        {"fixed south",
         {{}, item(&N, 10, 10), item(&S, 10, 100), {}},
         {{&S, {0, 0, 600, 100}}, {&N, {0, 100, 600, 300}}}},
        {"sizable south",
         {{}, item(&N, 10, 50), item(&S, 10, 10, true), {}},
         {{&N, {0, 350, 600, 50}}, {&S, {0, 0, 600, 350}}}},
        {"all four",
         {item(&W, 100, 1), item(&N, 1, 1), item(&S, 1, 60), item(&E, 120, 1)},
         {{&W, {0, 0, 100, 400}},
          {&E, {480, 0, 120, 400}},
          {&S, {100, 0, 380, 60}},
          {&N, {100, 60, 380, 340}}}},
    };
    for (const PlanCase &c : cases) {
        const VXLayoutPlan p = VXPlanLayout(b, none, c.next, 1);
        EXPECT_TRUE(p.removed.empty()) << c.name;
        // The loop below looks moves up by id, so this count is what catches a surplus move. The
        // order of moves is not checked here.
        EXPECT_EQ(p.moves.size(), c.ends.size()) << c.name;
        for (const auto &[id, end] : c.ends) {
            const VXLayoutMove *m = moveOf(p, id);
            ASSERT_TRUE(m) << c.name;
            EXPECT_EQ(m->end, end) << c.name;
            EXPECT_TRUE(m->insert) << c.name;
        }
    }
}

// Order and masks are pinned together. A fixed south has a flexible top margin, so it sticks to
// the bottom edge; a fixed north has a flexible bottom margin and sticks to the top.
TEST(LayoutGeometry, FixedViewComesFirstAndMasksFollowTheFlexibleOne) {
    const VXLayoutItem none[4] = {};
    const VXLayoutItem fixedSouth[4] = {{}, item(&N, 1, 1), item(&S, 1, 100), {}};
    VXLayoutPlan p = VXPlanLayout({0, 0, 600, 400}, none, fixedSouth, 0);
    ASSERT_EQ(p.moves.size(), 2u);
    EXPECT_EQ(p.moves[0].id, &S);
    EXPECT_EQ(p.moves[0].mask, VXResizeWidth | VXResizeMaxYMargin);
    EXPECT_EQ(p.moves[1].mask, VXResizeWidth | VXResizeHeight);
    // With both height-sizable the north is treated as fixed at its 50, and the south gets 400 -
    // 50 = 350.
    const VXLayoutItem both[4] = {{}, item(&N, 1, 50, true), item(&S, 1, 10, true), {}};
    p = VXPlanLayout({0, 0, 600, 400}, none, both, 0);
    EXPECT_TRUE(p.bothHeightSizable);
    ASSERT_EQ(p.moves.size(), 2u);
    EXPECT_EQ(p.moves[0].id, &N);  // the south is the flexible one
    EXPECT_EQ(p.moves[0].mask, VXResizeWidth | VXResizeMinYMargin);
    EXPECT_EQ(p.moves[1].end, QRectF(0, 0, 600, 350));
}

// Direction 1 pushes old views out to the left by their own width and brings new ones in from the
// right. The west ends at 0 - 150 = -150, the north at 150 - 450 = -300, since its area begins
// where the west ended.
TEST(LayoutGeometry, OldViewsLeaveAndNewOnesStartOutside) {
    const QRectF b(0, 0, 600, 400);
    const VXLayoutItem old[4] = {
        {&W, {0, 0, 150, 400}, false, true}, {&N, {150, 0, 450, 400}, true, true}, {}, {}};
    const VXLayoutItem next[4] = {{}, item(&N2, 10, 10), {}, {}};
    const VXLayoutPlan p = VXPlanLayout(b, old, next, 1);
    EXPECT_EQ(p.removed, (std::vector<const void *>{&W, &N}));
    EXPECT_EQ(moveOf(p, &W)->end, QRectF(-150, 0, 150, 400));
    // The old north leaves left out of the old middle area.
    EXPECT_EQ(moveOf(p, &N)->end, QRectF(-300, 0, 450, 400));
    const VXLayoutMove *in = moveOf(p, &N2);
    EXPECT_EQ(in->end, QRectF(0, 0, 600, 400));
    EXPECT_EQ(in->start, QRectF(600, 0, 600, 400));  // starts right of the old middle
    // The same north passed again is kept in place.
    const VXLayoutItem again[4] = {{}, {&N, {150, 0, 450, 400}, true, true}, {}, {}};
    // The north is in both sets, so it is neither removed nor inserted; it just widens from 450 to
    // 600 over the space the west gives up.
    const VXLayoutPlan q = VXPlanLayout(b, old, again, -1);
    EXPECT_EQ(q.removed, (std::vector<const void *>{&W}));
    EXPECT_FALSE(moveOf(q, &N)->insert);
    EXPECT_EQ(moveOf(q, &N)->end, QRectF(0, 0, 600, 400));
}

// The sink captures this, so the destructor has to clear it; otherwise a later log call would
// write into a destroyed vector.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        VXSetLogSink([this](const char *l) { lines.push_back(l); });
    }
    ~LogLines() { VXSetLogSink({}); }
    bool has(const std::string &s) const {
        for (const auto &l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

// No event loop runs between commit and the checks, so end frames, parents and the notification
// must all be in place when commitAnimations returns.
TEST(LayoutManager, ACommittedLayoutStandsBeforeCommitReturns) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    VXLayoutManager lm(&window);
    struct {
        int n = 0;
        int count() const { return n; }
    } spy;
    QObject::connect(&lm, &VXLayoutManager::VXLayoutManagerDidFinishLayoutNotification,
                     [&spy] { ++spy.n; });
    // These widgets become children of window while living on the stack. Being declared after it,
    // they are destroyed first and detach themselves, so window does not try to delete them.
    QWidget west, north;
    // The width of 150 survives as the west's size, while the height of 10 is replaced by the
    // container's 400.
    west.resize(150, 10);
    lm.beginAnimations();
    lm.layout(&west, &north, nullptr, nullptr, 1);
    lm.commitAnimations();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(west.parentWidget(), &window);
    EXPECT_EQ(west.geometry(), QRect(0, 0, 150, 400));
    EXPECT_EQ(north.geometry(), QRect(150, 0, 450, 400));
    // The regions follow the container's size.
    window.resize(700, 300);
    // The west keeps its 150 and the north absorbs the change: 700 - 150 = 550.
    EXPECT_EQ(west.geometry(), QRect(0, 0, 150, 300));
    EXPECT_EQ(north.geometry(), QRect(150, 0, 550, 300));

    // A new north alone: the west leaves and is taken out.
    QWidget north2;
    lm.beginAnimations();
    lm.layout(nullptr, &north2, nullptr, nullptr, 1);
    lm.commitAnimations();
    EXPECT_EQ(spy.count(), 2);
    // A region passed as null is emptied, and the widget that left has no parent again, so it
    // stays the caller's.
    EXPECT_EQ(west.parentWidget(), nullptr);
    EXPECT_EQ(north.parentWidget(), nullptr);
    EXPECT_EQ(north2.geometry(), QRect(0, 0, 700, 300));
    EXPECT_EQ(lm.currentNorth(), &north2);

    // The same north again stays (it only gets its end frame); an empty
    // block posts nothing.
    lm.beginAnimations();
    lm.layout(nullptr, &north2, nullptr, nullptr, 1);
    lm.commitAnimations();
    EXPECT_EQ(north2.parentWidget(), &window);
    EXPECT_EQ(spy.count(), 3);
    lm.beginAnimations();
    lm.commitAnimations();
    EXPECT_EQ(spy.count(), 3);
}

TEST(LayoutManager, FixedSouthAndTheBothSizableWarning) {
    QWidget window;
    window.resize(600, 400);
    VXLayoutManager lm(&window);
    QWidget north, south;
    south.resize(10, 100);
    lm.beginAnimations();
    lm.layout(nullptr, &north, &south, nullptr, 2);
    lm.commitAnimations();
    // Widget geometry is y down, the plan y up: a south at y = 0 with height 100 lands at 400 - 0
    // - 100 = 300.
    EXPECT_EQ(south.geometry(), QRect(0, 300, 600, 100));  // y down
    EXPECT_EQ(north.geometry(), QRect(0, 0, 600, 300));

    QWidget n2, s2;
    n2.resize(10, 50);
    // The height bit is what marks a view as height-sizable, so the masks must be set before
    // layout() reads them.
    VXSetAutoresizingMask(&n2, VXResizeHeight);
    VXSetAutoresizingMask(&s2, VXResizeHeight);
    LogLines log;
    lm.beginAnimations();
    lm.layout(nullptr, &n2, &s2, nullptr, -2);
    lm.commitAnimations();
    EXPECT_TRUE(log.has("Warning: NORTH AND SOUTH can't be both height-sizable!"));
    EXPECT_EQ(n2.geometry(), QRect(0, 0, 600, 50));
    EXPECT_EQ(s2.geometry(), QRect(0, 50, 600, 350));
}

struct Recorder : VXAnimationDelegate {
    int animated = 0, finished = 0;
    QList<QPointer<QWidget>> seen;
    void animationHelperDidAnimate(VXAnimationHelper *h) override {
        ++animated;
        // The context has to be copied during this callback, because the helper has emptied it by
        // the time commitAnimations returns.
        seen = h->context();
    }
    void animationHelperDidFinish(VXAnimationHelper *) override { ++finished; }
};

// An empty block calls neither delegate method. A block with one valid animation calls each once,
// and the frames stand at once although the duration reads 0.5.
TEST(AnimationHelper, BlocksApplyAtOnceAndEmptyOnesAreDropped) {
    QWidget window;
    window.resize(100, 100);
    QWidget child(&window);
    VXAnimationHelper h(&window);
    Recorder r;
    h.beginAnimationForDelegate(&r);
    h.commitAnimations();
    EXPECT_EQ(r.animated + r.finished, 0);
    h.beginAnimationForDelegate(&r);
    h.animateViews({&child}, {QRectF(0, 0, 10, 10), QRectF()});  // lengths differ: ignored
    h.setContext({&child});
    h.animateViews({&child}, {QRectF(5, 0, 10, 20)});
    h.commitAnimations();
    EXPECT_EQ(r.animated, 1);
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(r.seen.size(), 1);
    EXPECT_TRUE(h.context().isEmpty());
    // The frame is y up in a parent 100 high, so the widget's top is 100 - 0 - 20 = 80.
    EXPECT_EQ(child.geometry(), QRect(5, 80, 10, 20));
    EXPECT_DOUBLE_EQ(h.duration(), 0.5);
    EXPECT_FALSE(h.isAnimating());
}

TEST(ReplaceSubview, SlidesOrLogsAnUnknownDirectionAndStillSwaps) {
    QWidget parent;
    parent.resize(200, 100);
    for (int d : {1, 0}) {
        auto *oldView = new QWidget(&parent);
        oldView->setGeometry(20, 10, 100, 50);
        QWidget next;
        LogLines log;
        VXReplaceSubview(&parent, oldView, &next, d);
        EXPECT_EQ(log.has("Unknown direction!"), d == 0);
        EXPECT_EQ(oldView->parentWidget(), nullptr);
        EXPECT_EQ(next.parentWidget(), &parent);
        // The newcomer takes over the old view's exact geometry, whether or not the direction was
        // known.
        EXPECT_EQ(next.geometry(), QRect(20, 10, 100, 50));
        next.setParent(nullptr);
        // The swap left oldView without a parent, so nobody else will delete it.
        delete oldView;
    }
}

TEST(ViewAdditions, FadeOutStepsFromOneAndStopsAtOnceFromZero) {
    QWidget w;
    w.resize(20, 20);
    w.show();
    VXFadeOut(&w);
    QElapsedTimer t;
    t.start();
    // The loop ends at the first visible step, from 1 to 0.8. The 2000 ms limit turns a fade that
    // does not start into a failed check instead of a hang.
    while (w.windowOpacity() > 0.99 && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_NEAR(w.windowOpacity(), 0.8, 0.01);
    QWidget z;
    z.resize(20, 20);
    z.show();
    z.setWindowOpacity(0);
    VXFadeOut(&z);
    t.restart();
    while (z.isVisible() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(z.isVisible());
    EXPECT_LT(t.elapsed(), 500);
}

}  // namespace

namespace {

// The late view is framed against the 400 by 300 parent already. If the delayed event applied the
// growth from 300 to it as well, its width would become 500. The early view does need that growth,
// from 300 to 400.
TEST(Autoresizing, AHiddenParentsPendingResizeDoesNotMoveLaterFrames) {
    QWidget parent;
    parent.resize(300, 200);
    VXEnableAutoresizing(&parent);
    QWidget early(&parent), late(&parent);
    VXSetFrame(&early, QRectF(0, 0, 300, 50));
    VXSetAutoresizingMask(&early, VXResizeWidth | VXResizeMaxYMargin);
    parent.resize(400, 300);  // hidden: its event comes at show
    VXSetFrame(&late, QRectF(0, 0, 400, 50));
    VXSetAutoresizingMask(&late, VXResizeWidth | VXResizeMaxYMargin);
    parent.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(VXFrameOf(&early), QRectF(0, 0, 400, 50));
    EXPECT_EQ(VXFrameOf(&late), QRectF(0, 0, 400, 50));
}

}  // namespace
