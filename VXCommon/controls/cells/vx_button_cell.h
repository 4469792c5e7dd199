// The base cell of the library's drawn buttons: it lays out a title and an
// image itself and draws no bezel; subclasses draw the bezel and choose the
// text colour.
#pragma once

#include "VXCommon/controls/cells/vx_cell_state.h"
#include "VXCommon/controls/cells/vx_image_cell.h"

#include <QImage>

// Where the image sits (the values of the system's image positions).
enum VXImagePosition {
    VXNoImage = 0,
    VXImageOnly = 1,
    VXImageLeft = 2,
    VXImageRight = 3,
    VXImageBelow = 4,
    VXImageAbove = 5
};
// The title layouts that depend on the button's type.
enum VXButtonType { VXMomentaryLightButton = 0, VXPushOnPushOffButton = 1, VXSwitchButton = 3 };

struct VXTitleLayout {
    QRectF rect;
    Qt::Alignment alignment = Qt::AlignLeft;
};

class VXButtonCell {
  public:
    virtual ~VXButtonCell() = default;

    virtual int buttonType() const { return VXMomentaryLightButton; }
    virtual std::optional<QColor> textColor() const { return std::nullopt; }
    float imageLeftEdgeOffset() const { return 2.0f; }
    float margin() const { return margin_; }
    void setMargin(float m) { margin_ = m; }
    VXImageCell &imageCell() { return image_cell_; }

    void setTitle(const VXAttributedString &t) { title_ = t; }
    const VXAttributedString &title() const { return title_; }
    void setImage(const QImage &i) { image_ = i; }
    const QImage &image() const { return image_; }
    void setImagePosition(int p) { image_position_ = p; }
    int imagePosition() const { return image_position_; }

    // The image's bounds in frame for its size (logs an unhandled position).
    QRectF imageBoundsForImage(QSizeF imageSize, const QRectF &frame) const;
    // The title's rect and alignment in frame for a title of titleSize.
    VXTitleLayout titleLayout(QSizeF titleSize, const QRectF &frame, VXControlSize size) const;

    virtual void drawBezel(QPainter &, const QRectF &, const VXCellState &) const {}
    void drawImage(QPainter &painter, const QImage &image, const QRectF &frame,
                   const VXCellState &state);
    QRectF drawTitle(QPainter &painter, const VXAttributedString &title, const QRectF &frame,
                     const VXCellState &state) const;
    virtual void draw(QPainter &painter, const QRectF &frame, const VXCellState &state);

  private:
    float margin_ = 10.0f;
    VXImageCell image_cell_;
    VXAttributedString title_;
    QImage image_;
    int image_position_ = VXNoImage;
};
