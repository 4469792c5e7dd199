// The grey gradient push button of the status bar's drawers. A window that
// is not the active one draws it with the inactive gradient and border.
#pragma once

#include "VXCommon/controls/buttons/vx_buttons.h"

struct VXTexturedLook {
    QColor top, bottom, border;
};
// The gradient (top to bottom) and border for a state: buttonState is a
// shown and checked state.
VXTexturedLook VXTexturedLookFor(bool buttonState, bool highlighted, bool enabled, bool inactive);

class VXTexturedButtonCell : public VXButtonCell {
  public:
    static constexpr double kCornerRadius = 3.5;
    void setButtonState(bool on) { button_state_ = on; }
    void setInactive(bool inactive) { inactive_ = inactive; }
    std::optional<QColor> textColor() const override;
    void drawBezel(QPainter &painter, const QRectF &frame, const VXCellState &state) const override;
    // One point is left at the bottom for the drop shadow.
    void draw(QPainter &painter, const QRectF &frame, const VXCellState &state) override;

  private:
    bool button_state_ = false, inactive_ = false, enabled_ = true;
};

class VXTexturedButton : public VXCellButton {
    Q_OBJECT
  public:
    explicit VXTexturedButton(QWidget *parent = nullptr);
    VXTexturedButtonCell &texturedCell();

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};
