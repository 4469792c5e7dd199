// A scroll bar drawn with grey and blue gradients, a bevelled track and
// arrow buttons.
#pragma once

#include <QRect>
#include <QScrollBar>

// Parts and arrows as the drawing names them.
enum VXScrollerPart {
    VXNoPart = 0,
    VXKnob = 2,
    VXDecrementLine = 4,
    VXIncrementLine = 5,
    VXKnobSlot = 6
};
enum VXScrollerArrow { VXIncrementArrow = 0, VXDecrementArrow = 1 };

namespace VXScroller {
// A frame taller than wide is vertical; a square one horizontal.
inline bool isVertical(const QRectF &frame) {
    return frame.height() > frame.width();
}
// Both arrows at one end: the increment rect starts where the decrement one ends.
bool arrowsTogether(const QRectF &decrement, const QRectF &increment, bool vertical);
// Whether each half of the slot (first, second along the bar) is blue.
std::pair<bool, bool> slotHalvesBlue(int hitPart, bool together);
// The glyph's rect in an arrow rect: 7 x 6 (vertical) or 6 x 7, centred;
// the decrement glyph of arrows together 2 towards lower coordinates.
QRectF glyphRect(const QRectF &arrowRect, int arrow, bool together, bool vertical);
// The triangle direction of an arrow's glyph.
int glyphDirection(int arrow, bool vertical, bool flipped);
}  // namespace VXScroller

class BlueGradientScroller : public QScrollBar {
    Q_OBJECT
  public:
    explicit BlueGradientScroller(Qt::Orientation orientation, QWidget *parent = nullptr);
    bool isVertical() const { return VXScroller::isVertical(QRectF(rect())); }
    QRectF partRect(int part) const;
    // The part under the pressed mouse, VXNoPart when none.
    int hitPart() const;
    bool arrowsTogether() const;
    // Tests and callers that drive a press without a mouse.
    void setHitPartForDrawing(int part) { forced_hit_ = part; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    void drawKnobSlot(QPainter &p, const QRectF &slot);
    void drawKnob(QPainter &p);
    void drawArrow(QPainter &p, int arrow, bool highlight);
    int forced_hit_ = -1;
};
