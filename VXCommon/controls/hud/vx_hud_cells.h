// The cells of the dark HUD surfaces: the shared look (gradient face,
// light borders, white text), the push, radio, switch, help and pop-up
// cells, the round stop button and the drawing helpers they share. They
// paint into a widget's painter (y down) unless the state says otherwise.
#pragma once

#include "VXCommon/controls/cells/vx_button_cell.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include <optional>

class QTableView;

// The look shared by every HUD control.
struct VXHUDLook {
    static QColor textColor(bool enabled);
    static QColor borderColor(bool enabled);
    // The two ends of the face gradient, in drawing order.
    static std::pair<QColor, QColor> innerGradient(bool flipped, bool highlighted);
    // The face gradient inside path (at 90 degrees, -90 when flipped).
    static void drawBackgroundGradientForPath(QPainter &painter, const QPainterPath &path,
                                              bool flipped, bool highlighted);
};

// Check mark and gear, drawn in the painter's current brush colour.
void VXDrawCheckmarkAtPoint(QPainter &painter, QPointF point, const QColor &color);
QRectF VXPrepareRectForRoundedCorners(const QRectF &rect);
void VXDrawActionSymbolInRect(QPainter &painter, const QRectF &rect, const QColor &color);

// Button states beyond the cell state: on, off or mixed.
enum class VXButtonState { Off, On, Mixed };

class VXHUDButtonCell : public VXButtonCell {
  public:
    // Negative: half the frame height, rounded down.
    void setCornerRadius(float r) { corner_radius_ = r; }
    float cornerRadius() const { return corner_radius_; }
    // The rounded bezel (style 1) gets the 22-point face in a 32-point button.
    void setBezelRounded(bool on) { bezel_rounded_ = on; }
    // The owning button's height; negative when the cell is not a button's.
    void setControlHeight(double h) { control_height_ = h; }
    // The default button (key equivalent Return) has a 2-point border.
    void setIsDefault(bool on) { default_ = on; }
    void setShowsState(bool on) { shows_state_ = on; }
    bool isSwitch() const { return shows_state_; }
    void setButtonState(VXButtonState s) { state_ = s; }
    VXButtonState buttonState() const { return state_; }

    std::optional<QColor> textColor() const override { return VXHUDLook::textColor(enabled_); }
    // The title as drawn; segment labels are drawn with it.
    VXAttributedString mutableAttributedTitle() const { return title(); }
    // The frame the face is drawn in for frame.
    QRectF faceFrame(const QRectF &frame) const;
    void drawBezel(QPainter &painter, const QRectF &frame, const VXCellState &state) const override;
    void draw(QPainter &painter, const QRectF &frame, const VXCellState &state) override;

  protected:
    bool enabled_ = true;

  private:
    float corner_radius_ = -1;
    bool bezel_rounded_ = true;
    double control_height_ = -1;
    bool default_ = false;
    bool shows_state_ = false;
    VXButtonState state_ = VXButtonState::Off;
};

class VXHUDRadioButtonCell : public VXHUDButtonCell {
  public:
    VXHUDRadioButtonCell() { setShowsState(true); }
    int buttonType() const override { return VXPushOnPushOffButton; }
    // The circle's rect in frame for the control size.
    static QRectF circleRect(const QRectF &frame, VXControlSize size);
    void drawBezel(QPainter &painter, const QRectF &frame, const VXCellState &state) const override;
};

// The face of a pop-up: title 8 points in, room for the arrows.
class VXHUDInternalButtonCell : public VXHUDButtonCell {
  public:
    int buttonType() const override { return VXSwitchButton; }
};

class VXHUDSwitchCell {
  public:
    static QRectF boxRect(const QRectF &frame);
    static void drawBezel(QPainter &painter, const QRectF &frame, const VXCellState &state,
                          VXButtonState buttonState);
    static void draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
                     VXButtonState buttonState, const VXAttributedString &title);
};

class VXHUDHelpButtonCell {
  public:
    static void draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
                     const QString &title);
};

// Pop-up (and pull-down) faces with their arrows.
class VXHUDPopUpButtonCell {
  public:
    explicit VXHUDPopUpButtonCell(bool pullsDown = false) : pulls_down_(pullsDown) {}
    virtual ~VXHUDPopUpButtonCell() = default;
    bool pullsDown() const { return pulls_down_; }
    void setPullsDown(bool on) { pulls_down_ = on; }
    VXHUDInternalButtonCell &buttonCell() { return button_cell_; }
    virtual QString titleOfSelectedItem(const QString &title) const { return title; }
    // The face's frame for the control's height and size.
    QRectF faceFrame(const QRectF &frame, double controlHeight, VXControlSize size) const;
    virtual void draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
                      double controlHeight, const QString &title, const QFont &font);

  private:
    bool pulls_down_;
    VXHUDInternalButtonCell button_cell_;
};

// The gear pull-down: the gear image on the face and a small arrow.
class VXHUDActionPopUpButtonCell : public VXHUDPopUpButtonCell {
  public:
    VXHUDActionPopUpButtonCell();
    QString titleOfSelectedItem(const QString &) const override { return QString(); }
    const QImage &enabledImage() const { return enabled_img_; }
    const QImage &disabledImage() const { return disabled_img_; }
    void draw(QPainter &painter, const QRectF &frame, const VXCellState &state,
              double controlHeight, const QString &title, const QFont &font) override;

  private:
    QImage enabled_img_, disabled_img_;
};

// The round stop (close) button: a filled circle with a cross.
class VXStopButtonCell {
  public:
    // Zero: the largest square that fits the frame.
    void setSize(QSizeF s) { size_ = s; }
    QSizeF size() const { return size_; }
    void setOnlyDrawsWhenHighlighted(bool on) { only_highlighted_ = on; }
    bool onlyDrawsWhenHighlighted() const { return only_highlighted_; }
    void setFillColor(const std::optional<QColor> &c) { fill_ = c; }
    void setStrokeColor(const std::optional<QColor> &c) { stroke_ = c; }
    void setHighlightedFillColor(const std::optional<QColor> &c) { highlighted_fill_ = c; }
    std::optional<QColor> fillColor() const { return fill_; }
    std::optional<QColor> strokeColor() const { return stroke_; }
    std::optional<QColor> highlightedFillColor() const { return highlighted_fill_; }

    QRectF circleRect(const QRectF &frame) const;
    QColor fillColorFor(bool highlighted) const;
    // table: the view the cell draws in, when it is a table; frame in its
    // viewport's coordinates.
    void drawBezel(QPainter &painter, const QRectF &frame, bool highlighted,
                   const QTableView *table = nullptr) const;

  private:
    QSizeF size_{0, 0};
    bool only_highlighted_ = false;
    std::optional<QColor> fill_, stroke_, highlighted_fill_;
};
