/*
 * Builds a view around a titled inner view and fits one replaceable content widget into it. The
 * content's frame is computed when the content or the fills-top setting changes; the autoresizing
 * masks cover later resizes.
 */
#include "gui/core/base/widgets/base_view_controller.h"

#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/layout/vx_layout_geometry.h"

SKBaseViewController::SKBaseViewController(QObject *parent)
    : QObject(parent), view_(new VXBackgroundView), inner_(new VXTitledArrowBackgroundView(view_)) {
    view_->resize(640, 480);
    VXEnableAutoresizing(view_);
    VXSetFrame(inner_, QRectF(0, 0, 640, 480));
    VXSetAutoresizingMask(inner_, VXResizeWidth | VXResizeHeight);
    VXEnableAutoresizing(inner_);
    inner_->setArrowTextColor(QColor::fromRgbF(0.5176, 0.5686, 0.6039, 1.0));
    inner_->setTextColor(QColor(118, 133, 156));
    inner_->setCornerRadius(0);
    inner_->setBackgroundColor(QColor::fromRgbF(0.925, 0.925, 0.925, 1.0));
}

SKBaseViewController::~SKBaseViewController() {
    // A view with a parent is deleted by that parent through Qt's ownership.
    if (view_ && !view_->parentWidget()) delete view_;
}

QRectF SKBaseViewController::contentFrame() const {
    const double inset = inner_->inset() + inner_->borderWidth();
    QRectF f =
        QRectF(0, 0, inner_->width(), inner_->height()).adjusted(inset, inset, -inset, -inset);
    // If inset plus border is 10, a 640 by 480 inner view leaves 620 by 460, or 406 high when the
    // top isn't filled.
    if (!fills_top_) f.setHeight(f.height() - 54);
    return f;
}

void SKBaseViewController::layoutContentView() {
    if (content_) VXSetFrame(content_, contentFrame());
}

void SKBaseViewController::setContentView(QWidget *content) {
    if (content == content_) return;
    // The previous content is owned here, so pointers to it dangle after this; passing null just
    // removes it.
    delete content_;
    content_ = content;
    if (!content_) return;
    content_->setParent(inner_);
    layoutContentView();
    VXSetAutoresizingMask(content_, VXResizeWidth | VXResizeHeight);
    content_->show();
}

void SKBaseViewController::setContentViewFillsTop(bool fills) {
    fills_top_ = fills;
    layoutContentView();
}
