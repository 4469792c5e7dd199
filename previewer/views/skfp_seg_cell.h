// The two-segment control that steps through hex pages, drawn in the HUD look.
#pragma once

#include "VXCommon/controls/cells/vx_cell_state.h"

#include <QPainter>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

// Pairs a cell that holds labels, flags, selection and highlight with a widget that paints it and
// feeds it mouse input. Callers set the cell up through cell() and listen to segmentClicked. The
// cell's setters only store values, so a change made from outside shows at the widget's next
// repaint.
class VXHUDButtonCell;

class SKFPSegCell {
  public:
    SKFPSegCell();
    ~SKFPSegCell();
    void setLabel(int segment, const QString &label) { at(segment).label = label; }
    void setSegmentEnabled(int segment, bool on) { at(segment).enabled = on; }
    void setSelectedSegment(int segment) { selected_ = segment; }
    int selectedSegment() const { return selected_; }
    void setHighlighted(bool on) { highlighted_ = on; }
    // Inside SKFPSegControl this value is overwritten at each paint with the widget's own state.
    void setEnabled(bool on) { enabled_ = on; }
    void setControlSize(VXControlSize s) { size_ = s; }

    void drawWithFrame(QPainter &painter, const QRectF &frame, bool flipped);
    void drawSegment(int segment, QPainter &painter, const QRectF &frame, bool flipped);

  private:
    struct Segment {
        QString label;
        bool enabled = true;
    };
    // Any index other than 1 means the left segment, so -1 or 5 cannot run outside the array.
    Segment &at(int segment) { return segments_[segment == 1 ? 1 : 0]; }
    std::array<Segment, 2> segments_;
    // -1 means nothing has been pressed yet; a release then reports no click.
    int selected_ = -1;
    bool highlighted_ = false;
    bool enabled_ = true;
    VXControlSize size_ = VXControlSize::Small;
    std::unique_ptr<VXHUDButtonCell> text_cell_;  // made on first use
};

// A widget that draws an SKFPSegCell and tells which segment was pressed.
class SKFPSegControl : public QWidget {
    Q_OBJECT
  public:
    explicit SKFPSegControl(QWidget *parent = nullptr);
    SKFPSegCell &cell() { return cell_; }
    QSize sizeHint() const override { return {81, 17}; }

  signals:
    void segmentClicked(int segment);

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

  private:
    SKFPSegCell cell_;
};
