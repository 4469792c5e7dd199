/*
 * Stacks two owned child widgets and lays them out again after each new view, toggle or resize.
 * Frames are y up: the bottom view sits at 0 and the top view takes the rest, or everything when
 * collapsed.
 */
#include "gui/core/base/widgets/collapsible_view.h"

#include "VXCommon/controls/layout/vx_animation_helper.h"

SKCollapsibleView::SKCollapsibleView(QWidget *parent) : QWidget(parent) {}

void SKCollapsibleView::setTopView(QWidget *view) {
    if (view == top_) return;
    delete top_;
    top_ = view;
    if (top_) {
        top_->setParent(this);
        VXSetAutoresizingMask(top_, 0);
        // setParent hides a widget, so it has to be shown again.
        top_->show();
    }
    adjustSubviews();
}

void SKCollapsibleView::setBottomView(QWidget *view) {
    if (view == bottom_) return;
    delete bottom_;
    bottom_ = view;
    if (bottom_) {
        // Read before the first layout; later changes to the view's own height are not picked up.
        bottom_height_ = float(bottom_->height());
        bottom_->setParent(this);
        VXSetAutoresizingMask(bottom_, 0);
    }
    adjustSubviews();
}

void SKCollapsibleView::collapse() {
    collapsed_ = true;
    adjustSubviews();
    update();
}

void SKCollapsibleView::expand() {
    collapsed_ = false;
    adjustSubviews();
    update();
}

void SKCollapsibleView::adjustSubviews() {
    const double w = width(), h = height();
    if (collapsed_) {
        if (bottom_) bottom_->hide();
        if (top_) VXSetFrame(top_, QRectF(VXFrameOf(top_).x(), 0, w, h));
    } else {
        if (bottom_) {
            VXSetFrame(bottom_, QRectF(VXFrameOf(bottom_).x(), 0, w, bottom_height_));
            bottom_->show();
        }
        // In a height of 300 with a bottom view of 80, the top view gets y 80 and height 220.
        if (top_)
            VXSetFrame(top_, QRectF(VXFrameOf(top_).x(), bottom_height_, w, h - bottom_height_));
    }
}
