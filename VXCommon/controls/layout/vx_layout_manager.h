// Four regions (west, north, south, east) of one container whose views are
// swapped in committed blocks; a layout stands, its replaced views removed
// and VXLayoutManagerDidFinishLayoutNotification emitted, before commitAnimations returns. Removed
// views are only taken out of the container: their owner keeps them.
#pragma once

#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/layout/vx_layout_geometry.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class VXStatusBarManager;

class VXLayoutManager : public QObject, public VXAnimationDelegate {
    Q_OBJECT
  public:
    // Over view's own area; no status bar.
    explicit VXLayoutManager(QWidget *view, QObject *parent = nullptr);
    // The window's main layout: the 96-point status bar at the bottom of its
    // content and the container, width- and height-sizable, above it.
    struct WithStatusBar {};
    VXLayoutManager(QWidget *window, WithStatusBar, QObject *parent = nullptr);
    ~VXLayoutManager() override;

    void beginAnimations();
    void layout(QWidget *west, QWidget *north, QWidget *south, QWidget *east, int direction);
    void commitAnimations();

    void setAnimationEnabled(bool enabled);
    bool animationEnabled() const { return !disableAnimation_; }
    double animationDuration() const { return helper_.duration(); }
    bool isAnimating() const { return helper_.isAnimating(); }
    VXAnimationHelper *animationHelper() { return &helper_; }
    VXStatusBarManager *statusBarManager() const { return statusBar_.get(); }
    QWidget *container() const { return container_; }

    QWidget *currentNorth() const { return current_[VXNorth]; }
    void setCurrentNorth(QWidget *north) { current_[VXNorth] = north; }
    void setCurrentViews(QWidget *west, QWidget *north, QWidget *south, QWidget *east);
    QWidget *currentView(VXRegion region) const { return current_[region]; }

    void animationHelperDidAnimate(VXAnimationHelper *helper) override;

  Q_SIGNALS:
    // A layout has been applied and its replaced views removed.
    void VXLayoutManagerDidFinishLayoutNotification(VXLayoutManager *manager);

  protected:
    QPointer<QWidget> container_;
    VXAnimationHelper helper_;
    std::unique_ptr<VXStatusBarManager> statusBar_;
    std::array<QPointer<QWidget>, 4> current_;
    QList<QPointer<QWidget>> removeViews_;
    bool disableAnimation_ = false;
};

// The old view slides out in direction and the new one takes its frame;
// the old one is removed once the block is applied.
void VXReplaceSubview(QWidget *receiver, QWidget *oldView, QWidget *newView, int direction,
                      bool blocking = true, double duration = 0.3);
