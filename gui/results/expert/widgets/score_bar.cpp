/*
 * Paints a stored fraction as a bar; each new value requests a repaint.
 */
#include "gui/results/expert/widgets/score_bar.h"

#include <QPainter>

void ScoreBar::set_value(float fraction) {
    fraction_ = fraction;
    update();
}

void ScoreBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF r = QRectF(rect()).adjusted(3.6, 3.6, -3.6, -3.6);
    p.setPen(QPen(Qt::blue, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    // A fraction of 0.25 in a frame 200 wide fills 50.
    const double w = double(fraction_) * r.width();
    if (w > 0) p.fillRect(QRectF(r.left(), r.top(), w, r.height()), Qt::blue);
}
