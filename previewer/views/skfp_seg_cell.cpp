/*
 * Paints a two-part button of fixed height and turns mouse input into segment clicks. The cell
 * draws both halves first, then the border and divider over them. The widget copies its enabled
 * state into the cell at each paint. A press selects and highlights a half; the release ends the
 * highlight and reports that half if the mouse is still inside the widget.
 */
#include "previewer/views/skfp_seg_cell.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/hud/vx_hud_cells.h"

#include <QMouseEvent>

#include <cmath>

namespace {

constexpr double kHeight = 17;

// Opens the base class's enabled_ to drawSegment, which sets it per segment.
class SegTextCell : public VXHUDButtonCell {
  public:
    void setEnabled(bool on) { enabled_ = on; }
};

}  // namespace

SKFPSegCell::SKFPSegCell() = default;
// Defined here because unique_ptr needs the complete VXHUDButtonCell to delete it, and the header
// only forward-declares it.
SKFPSegCell::~SKFPSegCell() = default;

void SKFPSegCell::drawWithFrame(QPainter &painter, const QRectF &frame, bool flipped) {
    // One unit is kept for the divider: a width of 81 gives two halves of 40, at 0 and 41.
    const double w = (frame.width() - 1) / 2;
    drawSegment(0, painter, QRectF(frame.x(), frame.y(), w, kHeight), flipped);
    drawSegment(1, painter, QRectF(frame.x() + w + 1, frame.y(), w, kHeight), flipped);
    const QPainterPath border =
        VXBezierPathWithRoundedRect(QRectF(frame.x(), frame.y(), frame.width(), kHeight), 8.5, VXCornerAll);
    VXStrokeInside(painter, border, VXHUDLook::borderColor(enabled_), 1);
    // The half unit centres the pen on that gap: for width 81 x is 40.5, so the line covers 40 to
    // 41 without blurring.
    const double x = std::floor(frame.x() + frame.width() / 2) + 0.5;
    painter.setPen(QPen(VXHUDLook::borderColor(enabled_), 1));
    painter.drawLine(QPointF(x, frame.y()), QPointF(x, frame.y() + kHeight));
}

void SKFPSegCell::drawSegment(int segment, QPainter &painter, const QRectF &frame, bool flipped) {
    const unsigned corners = segment == 0 ? (VXCornerMinXMaxY | VXCornerMinXMinY)
                                          : (VXCornerMaxXMaxY | VXCornerMaxXMinY);
    const QPainterPath path = VXBezierPathWithRoundedRect(frame, frame.height() / 2, corners);
    VXHUDLook::drawBackgroundGradientForPath(painter, path, flipped, highlighted_ && selected_ == segment);
    if (!text_cell_) text_cell_ = std::make_unique<SegTextCell>();
    // The cast holds because text_cell_ is only ever filled with a SegTextCell, just above.
    auto *cell = static_cast<SegTextCell *>(text_cell_.get());
    cell->setTitle({segments_[size_t(segment)].label, std::nullopt});
    cell->setEnabled(segments_[size_t(segment)].enabled);
    QRectF label = frame;
    // For small controls an odd height is made even for the title, here 17 to 16.
    if (int(frame.height()) % 2 == 1 && size_ == VXControlSize::Small) label.setHeight(frame.height() - 1);
    VXCellState state;
    state.enabled = segments_[size_t(segment)].enabled;
    state.flipped = flipped;
    state.controlSize = size_;
    cell->drawTitle(painter, cell->title(), label, state);
}

SKFPSegControl::SKFPSegControl(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void SKFPSegControl::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    cell_.setEnabled(isEnabled());
    cell_.drawWithFrame(p, QRectF(rect()), true);
}

void SKFPSegControl::mousePressEvent(QMouseEvent *e) {
    // The split is at half the width: with 81, x = 40.4 is segment 0 and 40.5 is segment 1.
    const int segment = e->position().x() < width() / 2.0 ? 0 : 1;
    cell_.setSelectedSegment(segment);
    cell_.setHighlighted(true);
    update();
}

void SKFPSegControl::mouseReleaseEvent(QMouseEvent *e) {
    cell_.setHighlighted(false);
    update();
    const int segment = cell_.selectedSegment();
    // The whole widget is tested, so releasing over the other half still reports the pressed one.
    if (segment >= 0 && rect().contains(e->position().toPoint())) emit segmentClicked(segment);
}
