// A ring of rounded poles whose opacity fades around the ring; the brightest
// pole steps clockwise 20 times a second.
#pragma once

#include "VXCommon/controls/progress/vx_progress_indicator.h"

#include <QColor>
#include <QRectF>

class QTimer;

// One step of the rotation: less by 2π / poles, and 2π (not the wrapped
// value) once below 0; with 0 poles always 2π.
double VXSpinnerStep(double angle, unsigned long long poles);
// The upright pole (y up) at the top centre of bounds.
QRectF VXSpinnerPoleRect(const QRectF &bounds);

class VXProgressSpinner : public VXProgressIndicator {
    Q_OBJECT
  public:
    explicit VXProgressSpinner(QWidget *parent = nullptr);

    void setNumberOfPoles(unsigned long long n);
    unsigned long long numberOfPoles() const { return poles_; }
    void setColor(const QColor &color);
    QColor color() const { return color_; }
    double startAngle() const { return angle_; }
    bool isAnimating() const { return in_thread_ || timer_ != nullptr; }
    void startAnimation() override;
    void stopAnimation() override;
    void progressAngle();
    QSize sizeHint() const override { return QSize(32, 32); }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    void timerAction();
    void threadTick();

    QColor color_;
    unsigned long long poles_ = 12;
    // Qt paints on the GUI thread only: threaded animation runs on a timer
    // of its own, keeping the running and stop flags of a thread.
    bool in_thread_ = false;
    bool kill_thread_ = false;
    QTimer *timer_ = nullptr;
    QTimer *thread_timer_ = nullptr;
    double angle_ = 0;
};
