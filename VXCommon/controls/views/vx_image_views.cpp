/*
 * Shows images either through a lazily made cell or from a private copy, and swaps tab pages in
 * place.
 */
#include "VXCommon/controls/views/vx_image_views.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QPainter>

void VXImageView::setImage(const QImage &image) {
    if (!cell_) cell_ = std::make_unique<VXImageCell>();
    cell_->setImage(image);
    update();
}

void VXImageView::paintEvent(QPaintEvent *) {
    if (!cell_) return;
    QPainter p(this);
    // An unflipped view: the cell draws y up and keeps the image upright.
    VXFlipPainter(p, height());
    cell_->draw(p, QRectF(rect()), false);
}

void VXAccessibleImageView::setImage(const QImage &image) {
    // A deep copy, so later changes to the caller's pixels don't show here.
    image_ = image.copy();
    update();
}

void VXAccessibleImageView::paintEvent(QPaintEvent *) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), image_);
}

void VXTabView::replacePage(int index, QWidget *view) {
    if (!view || widget(index) == view) return;
    // Read before removeTab, after which the index names another tab or none.
    const QString label = tabText(index);
    QWidget *old = widget(index);
    removeTab(index);
    insertTab(index, view, label);
    // removeTab takes the page out without deleting it.
    if (old) old->hide();
}

void VXTabView::awakeFromNib() {
    if (count() >= 1) replacePage(0, item_view1_);
    if (count() >= 2) replacePage(1, item_view2_);
}
