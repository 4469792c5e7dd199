/*
 * Paints the button images with filled rectangles on a transparent 23 by 21 canvas, from
 * coordinates given y up; the lookup by name returns the same drawings.
 */
#include "gui/core/base/widgets/sk_images.h"

#include <QPainter>

namespace {

constexpr int kW = 23, kH = 21;

// A y-up rect of the image as painter rows.
QRect up(int x, int y, int w, int h) {
    // up(1, 2, 21, 8) starts at row 21 - 2 - 8 = 11 and covers rows 11 to 18.
    return QRect(x, kH - y - h, w, h);
}

QColor white(int v) {
    return QColor(v, v, v);
}

}  // namespace

QImage SKGradientImage(int kind) {
    QImage img(kW, kH, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(up(1, 2, 21, 8), white(230));
    p.fillRect(up(1, 10, 21, 9), white(250));
    // A one-point frame of (0, 1, 23, 19).
    const QRect frame = up(0, 1, 23, 19);
    p.fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), white(150));
    // QRect::bottom() is top + height - 1, so this is the last row inside the frame, row 19.
    p.fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), white(150));
    p.fillRect(QRect(frame.left(), frame.top(), 1, frame.height()), white(150));
    p.fillRect(QRect(frame.right(), frame.top(), 1, frame.height()), white(150));
    // Only the plus gets the upright stroke; the bar after it is common to all kinds.
    if (kind == 0) p.fillRect(up(11, 6, 2, 8), white(16));
    p.fillRect(up(8, 9, 8, 2), white(16));
    p.end();
    if (kind == 2) return img.copy(up(1, 0, 22, 21));
    return img;
}

QImage SKImageNamed(const QString &name) {
    if (name == "addButton") return SKGradientImage(0);
    if (name == "removeButton") return SKGradientImage(1);
    if (name == "removeButton2") return SKGradientImage(2);
    return QImage();
}
