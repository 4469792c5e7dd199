// Draws an image scaled down to fit and centred, upright whichever way up
// the painter is, darker when highlighted and half transparent when
// disabled.
#pragma once

#include "VXCommon/controls/cells/vx_cell_state.h"

#include <QImage>

class VXImageCell {
  public:
    void setImage(const QImage &image) { image_ = image; }
    const QImage &image() const { return image_; }
    void setDrawHighlightedDarker(bool on) { darker_ = on; }
    bool drawHighlightedDarker() const { return darker_; }
    void setDrawsDisabled(bool on) { disabled_ = on; }
    bool drawsDisabled() const { return disabled_; }
    void setHighlighted(bool on) { highlighted_ = on; }
    bool isHighlighted() const { return highlighted_; }

    // The image's rect in frame: never enlarged, shrunk to fit, centred.
    QRectF imageRectForFrame(const QRectF &frame) const;
    void draw(QPainter &painter, const QRectF &frame, bool flipped) const;

  private:
    QImage image_;
    bool darker_ = true;
    bool disabled_ = false;
    bool highlighted_ = false;
};
