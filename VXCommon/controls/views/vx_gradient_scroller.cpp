/*
 * Draws a scroll bar by hand over the geometry of the current Qt style. The namespace functions
 * work on plain rects and part numbers and need no widget; the class feeds them sub-control rects
 * from partRect and the pressed part from hitPart. A paint goes background, slot, arrows, knob,
 * then edge lines, and later steps cover earlier ones, so the order matters. A disabled bar, or
 * one with an empty range, gets just a plain gradient and one edge line.
 */
#include "VXCommon/controls/views/vx_gradient_scroller.h"

#include "VXCommon/controls/categories/vx_colors.h"
#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/foundation/vx_geometry.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <cmath>

namespace VXScroller {

// Compares whole pixels, so fractions are dropped. Vertical example: a decrement rect at y 80, 15
// high, ends at 95, and the arrows are together when the increment rect starts at 95.
bool arrowsTogether(const QRectF &dec, const QRectF &inc, bool vertical) {
    if (vertical) return int(inc.y()) == int(dec.y() + dec.height());
    return int(inc.x()) == int(dec.x() + dec.width());
}

// The blue half is the one beside the pressed arrow. With arrows apart, decrement lights the first
// half and increment the second. With both after the slot, decrement borders its second half, and
// increment, which does not touch the slot, lights neither.
std::pair<bool, bool> slotHalvesBlue(int hit, bool together) {
    const bool first = hit == VXDecrementLine && !together;
    const bool second =
        (hit == VXIncrementLine && !together) || (hit == VXDecrementLine && together);
    return {first, second};
}

QRectF glyphRect(const QRectF &arrowRect, int arrow, bool together, bool vertical) {
    QRectF g = VXRectCenteredInRect(true, vertical ? QSizeF(7, 6) : QSizeF(6, 7), arrowRect);
    if (arrow == VXDecrementArrow && together) g.translate(vertical ? 0 : -2, vertical ? -2 : 0);
    return g;
}

// The sign follows the y axis: a vertical decrement is -1 when flipped and 1 when not. Horizontal
// arrows use 2 and -2 and ignore flipped. drawArrow passes true for it.
int glyphDirection(int arrow, bool vertical, bool flipped) {
    if (!vertical) return arrow == VXDecrementArrow ? 2 : -2;
    if (flipped) return arrow == VXDecrementArrow ? -1 : 1;
    return arrow == VXDecrementArrow ? 1 : -1;
}

}  // namespace VXScroller

namespace {

// VXGrey takes a fraction of 1; the double divisor keeps 214 / 255 from truncating to 0.
const QColor kGray1 = VXGrey(214 / 255.0), kGray2 = VXGrey(171 / 255.0);
const QColor kBlue1 = QColor(145, 166, 188), kBlue2 = QColor(91, 116, 148);

}  // namespace

BlueGradientScroller::BlueGradientScroller(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent) {}

// Fills the style option anew on each call, so the rect follows the present range, value and size.
// A part outside the four cases, VXNoPart included, gives an empty rect.
QRectF BlueGradientScroller::partRect(int part) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QStyle::SubControl sc = QStyle::SC_None;
    switch (part) {
        case VXKnob:
            sc = QStyle::SC_ScrollBarSlider;
            break;
        case VXDecrementLine:
            sc = QStyle::SC_ScrollBarSubLine;
            break;
        case VXIncrementLine:
            sc = QStyle::SC_ScrollBarAddLine;
            break;
        case VXKnobSlot:
            sc = QStyle::SC_ScrollBarGroove;
            break;
        default:
            return QRectF();
    }
    return QRectF(style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, this));
}

int BlueGradientScroller::hitPart() const {
    // A forced part wins over the mouse, and 0 forces no part; the initial -1 leaves the choice to
    // the style option.
    if (forced_hit_ >= 0) return forced_hit_;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    if (!(opt.state & QStyle::State_Sunken)) return VXNoPart;
    if (opt.activeSubControls & QStyle::SC_ScrollBarSubLine) return VXDecrementLine;
    if (opt.activeSubControls & QStyle::SC_ScrollBarAddLine) return VXIncrementLine;
    if (opt.activeSubControls & QStyle::SC_ScrollBarSlider) return VXKnob;
    return VXNoPart;
}

bool BlueGradientScroller::arrowsTogether() const {
    return VXScroller::arrowsTogether(partRect(VXDecrementLine), partRect(VXIncrementLine),
                                      isVertical());
}

void BlueGradientScroller::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF b = rect();
    const bool vertical = isVertical();
    const double angle = vertical ? 0 : 90;
    const bool usable = maximum() > minimum() && isEnabled();
    if (usable) {
        VXDrawGradient(p, b, kGray1, kGray2, angle);
        drawKnobSlot(p, partRect(VXKnobSlot));
        drawArrow(p, VXDecrementArrow, hitPart() == VXDecrementLine);
        drawArrow(p, VXIncrementArrow, hitPart() == VXIncrementLine);
        drawKnob(p);
    } else {
        VXDrawGradient(p, b, VXGrey(205 / 255.0), VXGrey(237 / 255.0), angle);
    }
    // Set after the parts because drawArrow can leave its own pen on the painter.
    p.setPen(QPen(VXGrey(169 / 255.0), 1));
    const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
    // The separators of a flipped view: its "max y" edge is the bottom.
    if (vertical) {
        p.drawLine(QPointF(x + 0.5, y + h), QPointF(x + 0.5, y));
        if (usable) p.drawLine(QPointF(x, y + h - 0.5), QPointF(x + w, y + h - 0.5));
    } else {
        p.drawLine(QPointF(x, y + 0.5), QPointF(x + w, y + 0.5));
        if (usable) p.drawLine(QPointF(x + w - 0.5, y + h), QPointF(x + w - 0.5, y));
    }
}

void BlueGradientScroller::drawKnobSlot(QPainter &p, const QRectF &slot) {
    const bool vertical = isVertical();
    const double angle = vertical ? 0 : 90;
    const auto [firstBlue, secondBlue] = VXScroller::slotHalvesBlue(hitPart(), arrowsTogether());
    QRectF first = slot, second = slot;
    if (vertical) {
        first.setHeight(slot.height() / 2);
        // setTop keeps the bottom edge: a slot at y 0, 100 high, splits into 0 to 50 and 50 to
        // 100.
        second.setTop(slot.y() + slot.height() / 2);
    } else {
        first.setWidth(slot.width() / 2);
        second.setLeft(slot.x() + slot.width() / 2);
    }
    VXDrawGradient(p, first, firstBlue ? kBlue1 : kGray1, firstBlue ? kBlue2 : kGray2, angle);
    VXDrawGradient(p, second, secondBlue ? kBlue1 : kGray1, secondBlue ? kBlue2 : kGray2, angle);
    QRectF track = vertical ? slot.adjusted(0, 2, 0, -2) : slot.adjusted(2, 0, -2, 0);
    const double r = std::floor(std::min(track.width(), track.height()) / 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path = VXRoundedRectPath(track, r, r);
    p.fillPath(path, VXGrey(235 / 255.0));
    VXStrokeInside(p, path, VXGrey(130 / 255.0), 1.0);
    for (double level : {185.0, 200.0, 215.0}) {
        // The inset adds up to 0.5, 1 and 1.5, so the strokes lighten inwards from the dark border
        // towards the fill, which makes the bevel.
        track.adjust(0.5, 0.5, -0.5, -0.5);
        VXStrokeInside(p, VXRoundedRectPath(track, r, r), VXGrey(level / 255.0), 1.0);
    }
    p.restore();
}

void BlueGradientScroller::drawKnob(QPainter &p) {
    const bool vertical = isVertical();
    const QRectF knob = vertical ? partRect(VXKnob).adjusted(1, 3, -1, -3)
                                 : partRect(VXKnob).adjusted(3, 1, -3, -1);
    // The insets take 6 off the length, so a slider 6 long or shorter leaves nothing to draw.
    if (knob.isEmpty()) return;
    const double r = std::floor(std::min(knob.width(), knob.height()) / 2);
    const bool key = window()->isActiveWindow();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = VXRoundedRectPath(knob, r, r);
    VXFillPathWithGradient(p, path, key ? kBlue1 : kGray1, key ? kBlue2 : kGray2,
                           vertical ? 0 : 90);
    VXStrokeInside(p, path, key ? QColor(58, 80, 113) : VXGrey(169 / 255.0), 1.0);
    p.restore();
}

void BlueGradientScroller::drawArrow(QPainter &p, int arrow, bool highlight) {
    const bool vertical = isVertical();
    const QRectF r = partRect(arrow == VXDecrementArrow ? VXDecrementLine : VXIncrementLine);
    if (r.isEmpty()) return;
    VXDrawGradient(p, r, highlight ? kBlue1 : kGray1, highlight ? kBlue2 : kGray2,
                   vertical ? 0 : 90);
    const bool together = arrowsTogether();
    const QRectF g = VXScroller::glyphRect(r, arrow, together, vertical);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(VXBezierPathWithTriangle(g, VXScroller::glyphDirection(arrow, vertical, true)),
               VXGrey(65 / 255.0));
    p.restore();
    // Marks the border between the two buttons, on the last pixel of the decrement one.
    if (arrow == VXDecrementArrow && together) {
        p.setPen(QPen(VXGrey(145 / 255.0), 1));
        if (vertical)
            p.drawLine(QPointF(r.x(), r.y() + r.height() - 0.5),
                       QPointF(r.x() + r.width(), r.y() + r.height() - 0.5));
        else
            p.drawLine(QPointF(r.x() + r.width() - 0.5, r.y()),
                       QPointF(r.x() + r.width() - 0.5, r.y() + r.height()));
    }
}
