// Blocks of frame changes. A committed block is applied at once, and its
// delegate hears of it before commitAnimations returns; durations and the
// blocking flag are kept only to be read back.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantMap>
#include <QWidget>

#include <deque>
#include <memory>

class VXAnimationHelper;

class VXAnimationDelegate {
  public:
    virtual ~VXAnimationDelegate() = default;
    virtual void animationHelperDidAnimate(VXAnimationHelper *) {}
    virtual void animationHelperDidFinish(VXAnimationHelper *) {}
};

extern const char *const VXDisableAnimationOption;

// A widget's frame in its parent, y up, and back.
QRectF VXFrameOf(const QWidget *view);
void VXSetFrame(QWidget *view, const QRectF &frame);
// The autoresizing bits (VXAutoresizing) a view keeps in its parent; the
// parent applies them once VXEnableAutoresizing has been called on it.
void VXSetAutoresizingMask(QWidget *view, unsigned mask);
unsigned VXAutoresizingMask(const QWidget *view);
void VXEnableAutoresizing(QWidget *parent);

class VXAnimationHelper {
  public:
    explicit VXAnimationHelper(QWidget *window);

    void beginAnimationForDelegate(VXAnimationDelegate *delegate);
    void animateViews(const QList<QWidget *> &views, const QList<QRectF> &frames,
                      const QVariantMap &options = {});
    void setContext(const QList<QPointer<QWidget>> &context);
    // The context of the block being applied; empty outside a callback.
    QList<QPointer<QWidget>> context() const;
    QVariantMap currentOptions() const;
    bool hasOpenBlock() const { return bool(open_); }
    void commitAnimations();

    void setDuration(double seconds) { duration_ = seconds; }
    double duration() const { return duration_; }
    void setBlocking(bool blocking) { blocking_ = blocking; }
    bool blocking() const { return blocking_; }
    QWidget *window() const { return window_; }
    bool isAnimating() const { return false; }
    bool shouldAnimate() const { return window_ && window_->isVisible(); }

  private:
    struct Entry {
        QPointer<QWidget> view;
        QRectF start, end;
    };
    struct Block {
        VXAnimationDelegate *delegate = nullptr;
        std::vector<Entry> entries;
        QVariantMap options;
        QList<QPointer<QWidget>> context;
    };
    QPointer<QWidget> window_;
    std::deque<std::unique_ptr<Block>> queue_;
    std::unique_ptr<Block> open_, current_;
    double duration_ = 0.5;
    bool blocking_ = false;
};
