/*
 * Draws a textured push button with a gradient, border and shadows that depend on whether it is
 * on, pressed, enabled and in an active window. The widget sets the on and inactive flags just
 * before each paint, and draw stores the enabled flag before the base cell runs.
 */
#include "VXCommon/controls/buttons/vx_textured_button.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/categories/vx_view_additions.h"

#include <QEvent>

namespace {

QColor grey(double w, double a = 1) {
    return QColor::fromRgbF(w, w, w, a);
}

}  // namespace

// The first matching case wins: disabled goes before on, and on before pressed. A button that is
// on keeps its flat dark grey in an inactive window; one that is off turns pale there.
VXTexturedLook VXTexturedLookFor(bool buttonState, bool highlighted, bool enabled, bool inactive) {
    VXTexturedLook look;
    if (!enabled || (inactive && !buttonState)) {
        look.top = grey(0.9961);
        look.bottom = grey(0.7804);
    } else if (buttonState) {
        look.top = look.bottom = QColor::fromRgbF(0.3686, 0.3686, 0.3686);
    } else if (highlighted) {
        look.top = grey(0.6461);
        look.bottom = grey(0.5127);
    } else {
        look.top = grey(0.9961);
        look.bottom = grey(0.6627);
    }
    look.border = inactive && !buttonState ? grey(0.6549) : grey(0.25, 0.85);
    return look;
}

// Gets no state passed in, so it relies on enabled_ as draw last stored it.
std::optional<QColor> VXTexturedButtonCell::textColor() const {
    if (!enabled_ && !button_state_) return QColor::fromRgbF(0.3451, 0.3451, 0.3451);
    return button_state_ ? QColor(Qt::white) : QColor(Qt::black);
}

void VXTexturedButtonCell::drawBezel(QPainter &painter, const QRectF &frame,
                                     const VXCellState &state) const {
    const QPainterPath path = VXBezierPathWithRoundedRect(frame, kCornerRadius, VXCornerAll);
    const VXTexturedLook look =
        VXTexturedLookFor(button_state_, state.highlighted, state.enabled, inactive_);
    // The drop shadow: a faint white line one point below.
    painter.save();
    // Down is +1 when y grows downward, -1 otherwise; the gradient angle turns the same way.
    painter.translate(0, state.flipped ? 1 : -1);
    painter.fillPath(path, grey(1, 0.45));
    painter.restore();
    VXFillPathWithGradient(painter, path, look.top, look.bottom, state.flipped ? 90 : -90);
    if (button_state_ || state.highlighted) {
        VXFillWithInnerShadow(painter, path, VXShadow::withOffset({0, 0}, 3, Qt::black),
                              state.flipped);
        VXFillWithInnerShadow(painter, path, VXShadow::withOffset({0, -2}, 6, Qt::black),
                              state.flipped);
    }
    VXStrokeInside(painter, path, look.border, 1);
}

void VXTexturedButtonCell::draw(QPainter &painter, const QRectF &frame, const VXCellState &state) {
    enabled_ = state.enabled;
    QRectF f = frame;
    // Gives up one point of height for the white line below the bezel: a frame 24 high leaves 23.
    // With y upward the rest moves up by one, so the free point is at the bottom.
    f.setHeight(f.height() - 1);
    if (!state.flipped) f.translate(0, 1);
    VXButtonCell::draw(painter, f, state);
}

VXTexturedButton::VXTexturedButton(QWidget *parent)
    : VXCellButton(std::make_unique<VXTexturedButtonCell>(), parent) {}

VXTexturedButtonCell &VXTexturedButton::texturedCell() {
    return static_cast<VXTexturedButtonCell &>(cell());
}

void VXTexturedButton::paintEvent(QPaintEvent *event) {
    texturedCell().setButtonState(isCheckable() && isChecked());
    texturedCell().setInactive(VXIsInactive(this));
    VXCellButton::paintEvent(event);
}

bool VXTexturedButton::event(QEvent *event) {
    // The look depends on the window being active, so both changes need a repaint.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return VXCellButton::event(event);
}
