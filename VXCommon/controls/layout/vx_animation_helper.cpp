/*
 * Keeps y-up frames on top of Qt's y-down geometry, resizes children by their masks, and applies
 * blocks of frame changes. An event filter on the parent remembers the last size it handled and
 * spreads the difference over the children; VXSetFrame brings that up to date before placing a
 * view. The helper collects entries in an open block, which commitAnimations moves through a
 * queue, applies and reports to its delegate. Calls must run in the order begin, animate or set
 * context, commit.
 */
#include "VXCommon/controls/layout/vx_animation_helper.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/layout/vx_layout_geometry.h"

#include <QEvent>
#include <QResizeEvent>

// A key for the options of animateViews; the helper stores its value and gives it back through
// currentOptions.
const char *const VXDisableAnimationOption = "VXDisableAnimation";

namespace {

const char *const kMaskProperty = "vxAutoresizingMask";

double parentHeight(const QWidget *view) {
    return view->parentWidget() ? view->parentWidget()->height() : view->height();
}

// One axis of a resize: the delta is shared equally by the flexible parts.
void resizeAxis(double delta, bool minFlex, bool sizeFlex, bool maxFlex, double &origin,
                double &size) {
    // With delta 30 and a flexible min margin and size, each gets 15: the origin moves by 15, the
    // size grows by 15 and the max margin stays. With nothing flexible, origin and size are left
    // alone.
    const int parts = int(minFlex) + int(sizeFlex) + int(maxFlex);
    if (!parts) return;
    const double share = delta / parts;
    if (minFlex) origin += share;
    if (sizeFlex) size += share;
}

// A child of the widget it watches, so it is deleted along with it.
class Autoresizer : public QObject {
  public:
    // The size is kept here: a hidden widget's first resize event carries
    // no old size.
    explicit Autoresizer(QWidget *parent) : QObject(parent), size_(parent->size()) {}
    bool eventFilter(QObject *o, QEvent *ev) override {
        if (ev->type() == QEvent::Resize) apply(static_cast<QWidget *>(o));
        return false;
    }
    // Brings the children up to the parent's present size.
    void apply(QWidget *parent) {
        // size_ is updated along with the children, so when VXSetFrame has applied a resize early,
        // the event arriving later finds no difference and does nothing.
        const QSize now = parent->size();
        const double dw = now.width() - size_.width(), dh = now.height() - size_.height();
        const double oldH = size_.height();
        size_ = now;
        if (!dw && !dh) return;
        for (QObject *c : parent->children()) {
            auto *w = qobject_cast<QWidget *>(c);
            if (!w || w->isWindow()) continue;
            const unsigned m = VXAutoresizingMask(w);
            if (!m) continue;
            // The old height is needed here and the new one below. With a parent growing from 100
            // to 140, a child at Qt y 70, 20 high, has y 10 from the bottom; if its only flexible
            // part is the max y margin it keeps that 10 and lands at Qt y 110.
            const QRectF f = VXFlippedRect(QRectF(w->geometry()), oldH);
            double x = f.x(), width = f.width(), y = f.y(), height = f.height();
            resizeAxis(dw, m & VXResizeMinXMargin, m & VXResizeWidth, m & VXResizeMaxXMargin, x,
                       width);
            resizeAxis(dh, m & VXResizeMinYMargin, m & VXResizeHeight, m & VXResizeMaxYMargin, y,
                       height);
            w->setGeometry(VXFlippedRect(QRectF(x, y, width, height), now.height()).toRect());
        }
    }

  private:
    QSize size_;
};

// The parent's resizer, if it has one (the class has no meta-object of its
// own, so findChild would match any child).
Autoresizer *resizerOf(QWidget *parent) {
    for (QObject *c : parent->children())
        if (auto *a = dynamic_cast<Autoresizer *>(c)) return a;
    return nullptr;
}

}  // namespace

QRectF VXFrameOf(const QWidget *view) {
    return VXFlippedRect(QRectF(view->geometry()), parentHeight(view));
}

void VXSetFrame(QWidget *view, const QRectF &frame) {
    // A resize of a hidden parent whose event is still to come is applied
    // first, so that the new frame is not moved by it later.
    if (QWidget *parent = view->parentWidget())
        if (Autoresizer *a = resizerOf(parent)) a->apply(parent);
    view->setGeometry(VXFlippedRect(frame, parentHeight(view)).toRect());
}

void VXSetAutoresizingMask(QWidget *view, unsigned mask) {
    view->setProperty(kMaskProperty, mask);
}

unsigned VXAutoresizingMask(const QWidget *view) {
    // A view without the property reads as 0, which the resizer skips.
    return view->property(kMaskProperty).toUInt();
}

void VXEnableAutoresizing(QWidget *parent) {
    // A second filter on the same parent would add the difference to the children twice.
    if (resizerOf(parent)) return;
    parent->installEventFilter(new Autoresizer(parent));
}

VXAnimationHelper::VXAnimationHelper(QWidget *window) : window_(window) {}

void VXAnimationHelper::beginAnimationForDelegate(VXAnimationDelegate *delegate) {
    if (!delegate) return;
    // An open block that was not committed is dropped here. The delegate is kept as a plain
    // pointer and must live until the block has been reported.
    open_ = std::make_unique<Block>();
    open_->delegate = delegate;
}

void VXAnimationHelper::animateViews(const QList<QWidget *> &views, const QList<QRectF> &frames,
                                     const QVariantMap &options) {
    // Without an open block, or with lists of unequal length, the whole call is ignored.
    if (!open_ || views.size() != frames.size()) return;
    for (qsizetype i = 0; i < views.size(); ++i)
        open_->entries.push_back({views[i], views[i] ? VXFrameOf(views[i]) : QRectF(), frames[i]});
    for (auto it = options.begin(); it != options.end(); ++it)
        open_->options.insert(it.key(), it.value());
}

void VXAnimationHelper::setContext(const QList<QPointer<QWidget>> &context) {
    if (open_) open_->context = context;
}

QList<QPointer<QWidget>> VXAnimationHelper::context() const {
    return current_ ? current_->context : QList<QPointer<QWidget>>();
}

QVariantMap VXAnimationHelper::currentOptions() const {
    return current_ ? current_->options : QVariantMap();
}

void VXAnimationHelper::commitAnimations() {
    if (!open_) return;
    std::unique_ptr<Block> block = std::move(open_);
    // A block without entries is dropped, context included, and its delegate hears nothing.
    if (!block->entries.empty()) queue_.push_back(std::move(block));
    // A commit made from animationHelperDidAnimate finds current_ set and only queues its block;
    // the outer loop takes it up after the callback returns.
    while (!current_ && !queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        for (const Entry &e : current_->entries)
            if (e.view) VXSetFrame(e.view, e.end);
        if (window_) window_->update();
        VXAnimationDelegate *delegate = current_->delegate;
        delegate->animationHelperDidAnimate(this);
        // Cleared before the finish callback, so context() is empty there and a commit made from
        // it runs at once.
        current_.reset();
        if (queue_.empty()) {
            // The delegate may delete this helper here.
            delegate->animationHelperDidFinish(this);
            return;
        }
    }
}
