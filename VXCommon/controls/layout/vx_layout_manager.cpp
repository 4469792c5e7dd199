/*
 * Drives the layout plan on real widgets: current and next views become plan items, the plan's
 * moves become one helper block, and departing views travel with it as its context. Calls go
 * beginAnimations, layout, commitAnimations, since the helper ignores frames without an open
 * block. When the block has been applied, the delegate callback takes out the old views and then
 * tells the listeners. VXReplaceSubview does a single swap with a helper of its own.
 */
#include "VXCommon/controls/layout/vx_layout_manager.h"

#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/foundation/vx_cfuncs.h"

namespace {

QWidget *windowOf(QWidget *view) {
    return view ? view->window() : nullptr;
}

// The view is hidden and left without a parent, not deleted, so no parent widget owns it any more.
void takeOut(QWidget *view) {
    if (view && view->parentWidget()) {
        view->hide();
        view->setParent(nullptr);
    }
}

}  // namespace

VXLayoutManager::VXLayoutManager(QWidget *view, QObject *parent)
    : QObject(parent), container_(view), helper_(windowOf(view)) {
    if (container_) VXEnableAutoresizing(container_);
}

VXLayoutManager::VXLayoutManager(QWidget *window, WithStatusBar, QObject *parent)
    : QObject(parent), helper_(window) {
    // Without a window container_ stays null, and layout() then returns at once.
    if (!window) return;
    statusBar_ = std::make_unique<VXStatusBarManager>(&helper_);
    QWidget *content = VXContentView(window);
    container_ = new QWidget(content);
    // In y-up terms the container starts above the status bar's strip; the max keeps its height
    // from going negative in a content view shorter than the bar.
    VXSetFrame(container_, QRectF(0, kVXStatusBarHeight, content->width(),
                                  std::max(0.0, content->height() - kVXStatusBarHeight)));
    VXSetAutoresizingMask(container_, VXResizeWidth | VXResizeHeight);
    VXEnableAutoresizing(container_);
    container_->show();
}

VXLayoutManager::~VXLayoutManager() = default;

void VXLayoutManager::setAnimationEnabled(bool enabled) {
    disableAnimation_ = !enabled;
    if (statusBar_) statusBar_->setAnimationEnabled(enabled);
}

void VXLayoutManager::beginAnimations() {
    removeViews_.clear();
    helper_.beginAnimationForDelegate(this);
}

void VXLayoutManager::layout(QWidget *west, QWidget *north, QWidget *south, QWidget *east,
                             int direction) {
    if (!container_) return;
    QWidget *next[4] = {west, north, south, east};
    VXLayoutItem oldItems[4], nextItems[4];
    for (int i = 0; i < 4; ++i) {
        // A view deleted since the last layout reads as null and counts as an empty region. The
        // plan does not use the old views' sizable flag, hence the plain false.
        if (QWidget *v = current_[i]) oldItems[i] = {v, VXFrameOf(v), false, true};
        if (QWidget *v = next[i])
            nextItems[i] = {v, VXFrameOf(v), bool(VXAutoresizingMask(v) & VXResizeHeight),
                            v->parentWidget() == container_.data()};
    }
    const QRectF bounds(0, 0, container_->width(), container_->height());
    const VXLayoutPlan plan = VXPlanLayout(bounds, oldItems, nextItems, direction);
    if (plan.bothHeightSizable) VXLog("Warning: NORTH AND SOUTH can't be both height-sizable!");

    QList<QWidget *> views;
    QList<QRectF> frames;
    for (const VXLayoutMove &m : plan.moves) {
        auto *v = static_cast<QWidget *>(const_cast<void *>(m.id));
        if (m.setMask) VXSetAutoresizingMask(v, m.mask);
        if (m.insert) {
            // setParent hides the widget, so show() has to follow; placing it at its start frame
            // in between keeps it from appearing elsewhere first. stackUnder needs a sibling,
            // which is why the parent of below is checked.
            v->setParent(container_);
            VXSetFrame(v, m.start);
            auto *below = static_cast<QWidget *>(const_cast<void *>(m.below));
            if (below && below->parentWidget() == container_.data()) v->stackUnder(below);
            v->show();
        }
        views.append(v);
        frames.append(m.end);
    }
    for (const void *id : plan.removed)
        removeViews_.append(static_cast<QWidget *>(const_cast<void *>(id)));
    if (views.isEmpty()) return;
    helper_.animateViews(views, frames, {{VXDisableAnimationOption, disableAnimation_}});
    // Recorded before the commit, so a further layout() takes these as its old views.
    for (int i = 0; i < 4; ++i) current_[i] = next[i];
}

void VXLayoutManager::commitAnimations() {
    // The context belongs to the open block, so it is set before the commit. The list is emptied
    // first as well, because the callbacks run inside helper_.commitAnimations().
    helper_.setContext(removeViews_);
    removeViews_.clear();
    helper_.commitAnimations();
}

void VXLayoutManager::setCurrentViews(QWidget *west, QWidget *north, QWidget *south,
                                      QWidget *east) {
    // Moves nothing; the next layout() will treat these as the views to replace.
    current_ = {west, north, south, east};
}

void VXLayoutManager::animationHelperDidAnimate(VXAnimationHelper *helper) {
    // Old views go before the signal is emitted, so its receivers find them already out of the
    // container.
    for (const QPointer<QWidget> &v : helper->context()) takeOut(v);
    if (statusBar_) statusBar_->animationHelperDidAnimate(helper);
    emit VXLayoutManagerDidFinishLayoutNotification(this);
}

namespace {

// Must be created with new: it deletes itself, and the helper inside it, from the finish callback.
class SwapDelegate : public VXAnimationDelegate {
  public:
    explicit SwapDelegate(QWidget *window) : helper(window) {}
    void animationHelperDidAnimate(VXAnimationHelper *h) override {
        for (const QPointer<QWidget> &v : h->context()) takeOut(v);
    }
    void animationHelperDidFinish(VXAnimationHelper *) override { delete this; }
    VXAnimationHelper helper;
};

}  // namespace

void VXReplaceSubview(QWidget *receiver, QWidget *oldView, QWidget *newView, int direction,
                      bool blocking, double duration) {
    if (!receiver || !oldView) return;
    const QRectF f = VXFrameOf(oldView);
    QRectF start = f, oldEnd = f;
    // For an old view at x 100, 300 wide, direction 1 starts the new one at x 400 and ends the old
    // one at x -200. An unknown direction is logged, and the swap then happens in place.
    switch (direction) {
        case 1:
            start.moveLeft(f.x() + f.width());
            oldEnd.moveLeft(f.x() - f.width());
            break;
        case -1:
            start.moveLeft(f.x() - f.width());
            oldEnd.moveLeft(f.x() + f.width());
            break;
        case 2:
            start.moveTop(f.y() - f.height());
            oldEnd.moveTop(f.y() + f.height());
            break;
        case -2:
            start.moveTop(f.y() + f.height());
            oldEnd.moveTop(f.y() - f.height());
            break;
        default:
            VXLog("Unknown direction!");
            break;
    }
    auto *swap = new SwapDelegate(oldView->window());
    // The old view is in the list even when newView is null, so the block has an entry and the
    // finish callback that frees swap does run.
    QList<QWidget *> views{oldView};
    QList<QRectF> frames{oldEnd};
    if (newView) {
        newView->setParent(receiver);
        VXSetFrame(newView, start);
        newView->show();
        views.append(newView);
        frames.append(f);
    }
    swap->helper.beginAnimationForDelegate(swap);
    swap->helper.setContext({oldView});
    swap->helper.setBlocking(blocking);
    swap->helper.setDuration(duration);
    swap->helper.animateViews(views, frames);
    // swap has deleted itself by the time this returns and must not be used afterwards.
    swap->helper.commitAnimations();
}
