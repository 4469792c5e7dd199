#include "VXCommon/controls/hud/vx_hud_cells.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_geometry.h"

#include <QItemSelectionModel>
#include <QPainter>
#include <QTableView>

#include <cmath>

namespace {

QColor grey(double g) {
    return QColor::fromRgbF(g, g, g, 1.0);
}

QRectF centred(QSizeF size, const QRectF &in) {
    return VXRectCenteredInRect(true, size, in);
}

}  // namespace

QColor VXHUDLook::textColor(bool enabled) {
    return grey(enabled ? 1.0 : 0.7);
}

QColor VXHUDLook::borderColor(bool enabled) {
    return grey(enabled ? 0.8 : 0.7);
}

std::pair<QColor, QColor> VXHUDLook::innerGradient(bool flipped, bool highlighted) {
    const QColor c1 = grey(highlighted ? 0.8 : 0.4);
    const QColor c2 = grey(highlighted ? 0.6 : 0.2);
    return flipped ? std::pair{c2, c1} : std::pair{c1, c2};
}

void VXHUDLook::drawBackgroundGradientForPath(QPainter &painter, const QPainterPath &path,
                                              bool flipped, bool highlighted) {
    const auto [from, to] = innerGradient(flipped, highlighted);
    VXFillPathWithGradient(painter, path, from, to, flipped ? -90 : 90);
}

void VXDrawCheckmarkAtPoint(QPainter &painter, QPointF point, const QColor &color) {
    painter.save();
    painter.translate(point);
    QPainterPath path;
    path.moveTo(0, 6);
    path.lineTo(2.5, 6);
    path.lineTo(3.5, 3.25);
    path.lineTo(8, 11);
    path.lineTo(10.5, 11);
    path.lineTo(3.5, 0);
    path.closeSubpath();
    painter.fillPath(path, color);
    painter.restore();
}

QRectF VXPrepareRectForRoundedCorners(const QRectF &r) {
    return QRectF(std::floor(r.x()) + 0.5, std::floor(r.y()) + 0.5, r.width() - 1, r.height() - 1);
}

void VXDrawActionSymbolInRect(QPainter &painter, const QRectF &rect, const QColor &color) {
    const double w = rect.width(), h = rect.height();
    const double s = std::min(w, h);
    const QRectF q(std::floor((w - s) / 2), std::floor((h - s) / 2), s, s);
    const double tw = 0.203125 * s, th = 0.234375 * s;
    const QRectF tooth(q.x() + (s - tw) / 2, q.y() + s - th, tw, th);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 8; i++) {
        QTransform t;
        t.translate(w / 2, h / 2);
        t.rotate(45);
        t.translate(-w / 2, -h / 2);
        painter.setTransform(t, true);
        painter.fillRect(tooth, color);
    }
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double l = 0.1796875 * s;
    const double inset = (s - 0.65625 * s) / 2 + l / 2;
    painter.setPen(QPen(color, l));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(q.adjusted(inset, inset, -inset, -inset));
    painter.restore();
}

QRectF VXHUDButtonCell::faceFrame(const QRectF &frame) const {
    if (control_height_ == 32 && bezel_rounded_)
        return centred(QSizeF(frame.width() - 10, 22), frame);
    return frame;
}

void VXHUDButtonCell::drawBezel(QPainter &painter, const QRectF &frame,
                                const VXCellState &state) const {
    const double r = corner_radius_ <= -1 ? std::floor(frame.height() / 2) : corner_radius_;
    const QPainterPath path = VXRoundedRectPath(frame, r, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(path, Qt::IntersectClip);
    const auto [from, to] = VXHUDLook::innerGradient(state.flipped, state.highlighted);
    VXDrawGradient(painter, frame, from, to, -90);
    painter.restore();
    VXStrokeInside(painter, path, VXHUDLook::borderColor(state.enabled), default_ ? 2 : 1);
}

void VXHUDButtonCell::draw(QPainter &painter, const QRectF &frame, const VXCellState &state) {
    enabled_ = state.enabled;
    const QRectF f = faceFrame(frame);
    drawBezel(painter, f, state);
    drawTitle(painter, title(), f, state);
    // A switch or radio shows its state, not an image.
    if (!isSwitch()) drawImage(painter, image(), f, state);
}

QRectF VXHUDRadioButtonCell::circleRect(const QRectF &frame, VXControlSize size) {
    const double d = size == VXControlSize::Regular ? 14 : 12;
    QRectF c = centred(QSizeF(d, d), frame);
    c.moveLeft(frame.x() + 2);
    return c;
}

void VXHUDRadioButtonCell::drawBezel(QPainter &painter, const QRectF &frame,
                                     const VXCellState &state) const {
    const QRectF c = circleRect(frame, state.controlSize);
    QPainterPath oval;
    oval.addEllipse(c);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [from, to] = VXHUDLook::innerGradient(state.flipped, state.highlighted);
    VXFillPathWithGradient(painter, oval, from, to, 90);
    // Mixed shows the dot as on does.
    if (buttonState() != VXButtonState::Off) {
        QPainterPath dot;
        dot.addEllipse(centred(QSizeF(4, 4), c));
        painter.fillPath(dot, VXHUDLook::borderColor(state.enabled));
    }
    painter.restore();
    VXStrokeInside(painter, oval, VXHUDLook::borderColor(state.enabled), 1);
}

QRectF VXHUDSwitchCell::boxRect(const QRectF &frame) {
    return centred(QSizeF(13, 13), QRectF(frame.x(), frame.y(), 18, 18));
}

void VXHUDSwitchCell::drawBezel(QPainter &painter, const QRectF &frame, const VXCellState &state,
                                VXButtonState buttonState) {
    const QRectF box = boxRect(frame);
    const QPainterPath path = VXRoundedRectPath(box, 2, 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [from, to] = VXHUDLook::innerGradient(state.flipped, state.highlighted);
    VXFillPathWithGradient(painter, path, from, to, -90);
    painter.restore();
    VXStrokeInside(painter, path, VXHUDLook::borderColor(state.enabled), 1);
    if (buttonState != VXButtonState::On) return;
    const double o = state.controlSize == VXControlSize::Regular ? 3 : 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark's polygon is y up: mirror it inside the box when flipped.
    if (state.flipped) {
        painter.translate(0, 2 * box.y() + box.height());
        painter.scale(1, -1);
    }
    VXDrawCheckmarkAtPoint(painter, QPointF(box.x() + o, box.y() + o + 1),
                           VXHUDLook::textColor(state.enabled));
    painter.restore();
}

void VXHUDSwitchCell::draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
                           VXButtonState buttonState, const VXAttributedString &title) {
    drawBezel(painter, QRectF(frame.x(), frame.y(), 18, 18), state, buttonState);
    const QRectF t(frame.x() + 20, frame.y(), frame.width() - (frame.x() + 20), frame.height());
    if (title.string.isEmpty()) return;
    QRectF r = centred(VXProperSize(title), t);
    r.moveLeft(t.x());
    VXDrawTextInRect(painter, r, title, Qt::AlignLeft, grey(1.0), state.flipped);
}

void VXHUDHelpButtonCell::draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
                               const QString &title) {
    const double side = std::min(frame.width(), frame.height());
    const QRectF c = centred(QSizeF(side, side), frame);
    QPainterPath oval;
    oval.addEllipse(c);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [from, to] = VXHUDLook::innerGradient(state.flipped, state.highlighted);
    VXFillPathWithGradient(painter, oval, from, to, state.flipped ? -90 : 90);
    painter.restore();
    VXStrokeInside(painter, oval, VXHUDLook::borderColor(state.enabled), 1);
    if (title.isEmpty()) return;
    QFont font;
    font.setPixelSize(16);
    const VXAttributedString t{title, font};
    const QRectF r = centred(VXProperSize(t), frame).translated(1, 1);
    VXDrawTextInRect(painter, r, t, Qt::AlignHCenter, VXHUDLook::textColor(state.enabled),
                     state.flipped);
}

QRectF VXHUDPopUpButtonCell::faceFrame(const QRectF &frame, double controlHeight,
                                       VXControlSize size) const {
    if (pulls_down_) return frame;
    if (controlHeight == 26 && size == VXControlSize::Regular)
        return centred(QSizeF(frame.width() - 4, 21), frame);
    if (controlHeight == 22 && size == VXControlSize::Small)
        return centred(QSizeF(frame.width() - 4, 18), frame);
    return frame;
}

void VXHUDPopUpButtonCell::draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
                                double controlHeight, const QString &title, const QFont &font) {
    const QRectF f = faceFrame(frame, controlHeight, state.controlSize);
    button_cell_.setCornerRadius(pulls_down_ ? -1 : 4);
    button_cell_.setTitle(VXAttributedString{titleOfSelectedItem(title), font});
    button_cell_.setControlHeight(-1);
    button_cell_.draw(painter, f, state);
    if (pulls_down_) return;
    QSizeF arrow(5, 4);
    if (state.controlSize == VXControlSize::Mini) {
        VXLog("Unhandled control size: %d (%s)", int(state.controlSize), "VXHUDPopUpButtonCell");
        arrow = QSizeF(0, 0);
    }
    const bool regular = state.controlSize == VXControlSize::Regular;
    const double x = f.x() + f.width() - 7 - 5;
    const QColor c = VXHUDLook::textColor(state.enabled);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Widgets paint y down: the first arrow (apex at min y) points up.
    painter.fillPath(
        VXBezierPathWithTriangle(QRectF(QPointF(x, f.y() + (regular ? 4 : 3)), arrow), -1), c);
    painter.fillPath(
        VXBezierPathWithTriangle(QRectF(QPointF(x, f.y() + (regular ? 12 : 10)), arrow), 1), c);
    painter.restore();
}

VXHUDActionPopUpButtonCell::VXHUDActionPopUpButtonCell() : VXHUDPopUpButtonCell(true) {
    for (bool enabled : {true, false}) {
        QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        VXDrawActionSymbolInRect(p, QRectF(0, 0, 16, 16), VXHUDLook::textColor(enabled));
        p.end();
        (enabled ? enabled_img_ : disabled_img_) = img;
    }
    buttonCell().setImagePosition(VXImageLeft);
    buttonCell().imageCell().setDrawHighlightedDarker(false);
}

void VXHUDActionPopUpButtonCell::draw(QPainter &painter, const QRectF &frame,
                                      const VXCellState &state, double controlHeight,
                                      const QString &title, const QFont &font) {
    buttonCell().setImage(state.enabled ? enabled_img_ : disabled_img_);
    VXHUDPopUpButtonCell::draw(painter, frame, state, controlHeight, title, font);
    QRectF t = centred(QSizeF(7, 4), frame);
    t.moveLeft(frame.x() + frame.width() - 12 - 7);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(VXBezierPathWithTriangle(t, state.flipped ? 1 : -1),
                     VXHUDLook::textColor(state.enabled));
    painter.restore();
}

QRectF VXStopButtonCell::circleRect(const QRectF &frame) const {
    QSizeF s = size_;
    if (s.isEmpty()) {
        const float side = float(std::min(frame.width(), frame.height()));
        s = QSizeF(side, side);
    }
    return QRectF(frame.x() + std::floor((frame.width() - s.width()) / 2),
                  frame.y() + std::floor((frame.height() - s.height()) / 2), s.width(), s.height());
}

QColor VXStopButtonCell::fillColorFor(bool highlighted) const {
    if (highlighted) {
        if (highlighted_fill_) return *highlighted_fill_;
        if (fill_) return *fill_;
        return QColor::fromRgbF(0, 0, 0, 0.4);
    }
    if (fill_) return *fill_;
    return QColor::fromRgbF(0.3, 0.3, 0.3, 0.4);
}

void VXStopButtonCell::drawBezel(QPainter &painter, const QRectF &frame, bool highlighted,
                                 const QTableView *table) const {
    if (!highlighted && only_highlighted_) {
        const int row = table ? table->rowAt(int(frame.y())) : -1;
        const bool selected = row >= 0 && table->selectionModel() &&
                              table->selectionModel()->isRowSelected(row, table->rootIndex());
        if (!selected) return;
    }
    const QRectF c = circleRect(frame);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColorFor(highlighted));
    painter.drawEllipse(c);
    const double cx = c.x() + c.width() / 2, cy = c.y() + c.height() / 2, a = c.width() / 4;
    QPen pen(stroke_.value_or(QColor(Qt::white)), c.width() * 0.125);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(cx - a, cy + a), QPointF(cx + a, cy - a));
    painter.drawLine(QPointF(cx - a, cy - a), QPointF(cx + a, cy + a));
    painter.restore();
}
