// A white, rounded, outlined bar filled from the left in proportion to its
// value; always determinate.
#pragma once

#include "VXCommon/controls/progress/vx_progress_indicator.h"

#include <QRectF>

struct VXFlatBarGeometry {
    QRectF outline;   // stroked 2 wide, radius half its height
    QRectF inner;     // the clip, radius half its height
    double fill = 0;  // width filled from the inner rect's left
};
// A maximum of 0 or less (or a value that is not a number) fills nothing;
// the fill never runs past the inner rect.
VXFlatBarGeometry VXFlatBarGeometryFor(const QRectF &bounds, double value, double maximum);

class VXFlatProgressBar : public VXProgressIndicator {
    Q_OBJECT
  public:
    explicit VXFlatProgressBar(QWidget *parent = nullptr) : VXProgressIndicator(parent) {}
    void setDoubleValue(double v) override;
    bool isIndeterminate() const override { return false; }
    void setIndeterminate(bool) override {}
    QSize sizeHint() const override { return QSize(206, 14); }

  protected:
    void paintEvent(QPaintEvent *) override;
};
