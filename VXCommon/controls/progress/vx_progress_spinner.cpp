/*
 * Draws a ring of fading poles and turns it by one pole at each 50 ms tick. Starting picks one of
 * two timers by the threaded flag: the plain one steps the angle and queues a paint, the threaded
 * one steps and paints at once, and only while visible. Both share the angle that paintEvent reads
 * for its first pole. Stopping deletes the plain timer immediately but only asks the threaded one
 * to end, which it does at its next tick.
 */
#include "VXCommon/controls/progress/vx_progress_spinner.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

// With 12 poles, 2π steps to 11π/6, while 0 would step to -π/6 and so gives 2π. Division by 0
// poles is done in double, giving minus infinity, which takes the same branch.
double VXSpinnerStep(double angle, unsigned long long poles) {
    const double next = angle - 2 * M_PI / double(poles);
    return next < 0 || std::isnan(next) ? 2 * M_PI : next;
}

QRectF VXSpinnerPoleRect(const QRectF &b) {
    const double h = b.height();
    return QRectF(b.x() + b.width() / 2 - 0.045 * h, b.y() + h - 0.27 * h, 0.09 * h, 0.27 * h);
}

VXProgressSpinner::VXProgressSpinner(QWidget *parent) : VXProgressIndicator(parent) {
    setNumberOfPoles(12);
    setColor(Qt::black);
}

void VXProgressSpinner::setNumberOfPoles(unsigned long long n) {
    poles_ = n;
    update();
}

void VXProgressSpinner::setColor(const QColor &color) {
    // A colour without an RGB form leaves the poles as they were.
    if (!color.isValid()) return;
    color_ = color.toRgb();
    update();
}

void VXProgressSpinner::startAnimation() {
    if (usesThreadedAnimation()) {
        if (in_thread_) return;
        in_thread_ = true;
        kill_thread_ = false;
        thread_timer_ = new QTimer(this);
        thread_timer_->setInterval(50);
        connect(thread_timer_, &QTimer::timeout, this, &VXProgressSpinner::threadTick);
        thread_timer_->start();
        return;
    }
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &VXProgressSpinner::timerAction);
    timer_->start();
}

void VXProgressSpinner::stopAnimation() {
    // After a threaded stop this stays true until the next tick clears in_thread_.
    if (!isAnimating()) return;
    // Both forms are stopped, whatever the threaded flag became meanwhile.
    if (in_thread_) kill_thread_ = true;
    if (timer_) {
        timer_->stop();
        delete timer_;
        timer_ = nullptr;
    }
    update();
}

void VXProgressSpinner::progressAngle() {
    angle_ = VXSpinnerStep(angle_, poles_);
}

void VXProgressSpinner::timerAction() {
    progressAngle();
    update();
}

void VXProgressSpinner::threadTick() {
    // The stop request is seen at the next period, as a thread would see it
    // after its sleep.
    if (kill_thread_) {
        kill_thread_ = false;
        in_thread_ = false;
        thread_timer_->stop();
        // This runs inside the timer's own timeout signal, so the timer may only be deleted once
        // control is back in the event loop.
        thread_timer_->deleteLater();
        thread_timer_ = nullptr;
        update();
        return;
    }
    // A hidden spinner keeps its timer but holds its angle, and goes on from there when shown
    // again.
    if (isVisible()) {
        progressAngle();
        repaint();
    }
}

void VXProgressSpinner::paintEvent(QPaintEvent *) {
    if (poles_ == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    VXFlipPainter(p, height());
    const QRectF b = rect();
    const QRectF pole = VXSpinnerPoleRect(b);
    const double radius = 0.045 * b.height();
    const QPointF centre(b.width() / 2, b.height() / 2);
    double alpha = 1.0;
    for (unsigned long long i = 0; i < poles_; ++i) {
        // The rotations accumulate; in y-up coordinates a positive angle turns
        // counter-clockwise.
        const double turn = i == 0 ? angle_ : 2 * M_PI / double(poles_);
        // Moving the centre to the origin and back makes each turn go round the middle of the
        // widget instead of its corner.
        p.translate(centre);
        p.rotate(turn * 180.0 / M_PI);
        p.translate(-centre);
        QColor c = color_;
        c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(pole, radius, radius);
        // Twelve poles get opacities 1, 11/12 and so on down to 1/12; the clamp above absorbs
        // rounding errors.
        alpha -= 1.0 / double(poles_);
    }
}
