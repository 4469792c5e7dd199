#include "VXCommon/controls/cells/vx_image_cell.h"

#include "VXCommon/foundation/vx_geometry.h"

QRectF VXImageCell::imageRectForFrame(const QRectF &frame) const {
    return VXRectCenteredInRect(true, QSizeF(image_.size()), frame);
}

void VXImageCell::draw(QPainter &painter, const QRectF &frame, bool flipped) const {
    if (image_.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = imageRectForFrame(frame);
    if (!flipped) {
        // Images are stored top row first: in a y-up painter mirror them back.
        painter.translate(0, r.y() * 2 + r.height());
        painter.scale(1, -1);
    }
    // Multiply stands in for plus-darker: the image darkens what is under it.
    painter.setCompositionMode(highlighted_ && darker_ ? QPainter::CompositionMode_Multiply
                                                       : QPainter::CompositionMode_SourceOver);
    painter.setOpacity(disabled_ ? 0.5 : 1.0);
    painter.drawImage(r, image_);
    painter.restore();
}
