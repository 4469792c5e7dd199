/*
 * Paints the parts of the storage-location box with QPainter, using colours and shapes fixed in
 * the code. The title tab, the button's label and the button's size hint all use smallFont(), so
 * measured and drawn text agree. The check or cross depends on one flag, and changing it schedules
 * a repaint.
 */
#include "gui/results/scanfiles/widgets/auto_workspace_views.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A 10 point system font gives 8. pointSizeF() is -1 for a font sized in pixels, and the floor of
// 6 catches that too.
QFont smallFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 2));
    return f;
}

}  // namespace

void SKAutoWorkspaceView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 wide stroke is centred on its outline, so the rectangle is pulled in by 1 to keep all
    // of it inside the widget.
    p.setPen(QPen(frameColor(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);

    const QString title = VXLocalizedString("Temporary Storage Location");
    const QFont f = smallFont();
    const QFontMetricsF m(f);
    const QRectF tab(0, 0, m.horizontalAdvance(title) + 4, m.height() + 4);
    // Rounded top-left and bottom-right corners only.
    QPainterPath path;
    const double r = 6;
    path.moveTo(tab.left(), tab.bottom());
    path.lineTo(tab.left(), tab.top() + r);
    // The tab's corner is the control point, and the curve ends 6 further along the next edge.
    path.quadTo(tab.topLeft(), QPointF(tab.left() + r, tab.top()));
    path.lineTo(tab.right(), tab.top());
    path.lineTo(tab.right(), tab.bottom() - r);
    path.quadTo(tab.bottomRight(), QPointF(tab.right() - r, tab.bottom()));
    path.closeSubpath();
    p.fillPath(path, frameColor());
    p.setPen(Qt::white);
    p.setFont(f);
    p.drawText(tab, Qt::AlignCenter, title);
}

void SKAutoWorkspaceStatusView::setValid(bool valid) {
    valid_ = valid;
    update();
}

void SKAutoWorkspaceStatusView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (valid_) {
        // darker(125) divides the brightness by 1.25: 175 becomes 140, which makes the tint about
        // (112, 140, 116).
        const QColor tint = QColor(140, 175, 145).darker(125);  // darkened by 0.2
        QPen pen(tint, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // The inset leaves room for the 4 wide pen and its round caps. In a 20 by 20 widget the
        // tick goes from (3, 10) through (8.6, 17) to (17, 3).
        const QRectF b = QRectF(rect()).adjusted(3, 3, -3, -3);
        QPainterPath tick;
        tick.moveTo(b.left(), b.center().y());
        tick.lineTo(b.left() + b.width() * 0.4, b.bottom());
        tick.lineTo(b.right(), b.top());
        p.drawPath(tick);
    } else {
        p.setPen(QPen(QColor(175, 140, 145), 4, Qt::SolidLine, Qt::SquareCap));
        const QRectF b = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.drawLine(b.topLeft(), b.bottomRight());
        p.drawLine(b.topRight(), b.bottomLeft());
    }
}

// The label is drawn centred, so the extra space comes to 10 on each side and 4 above and below.
QSize SKAutoWorkspaceChooseButton::sizeHint() const {
    const QFontMetrics m(smallFont());
    return QSize(m.horizontalAdvance(text()) + 20, m.height() + 8);
}

void SKAutoWorkspaceChooseButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The gradient runs upwards, so stop 0 colours the lower edge and stop 1 the upper one.
    QLinearGradient g(b.bottomLeft(), b.topLeft());
    if (isDown()) {
        g.setColorAt(0, QColor::fromRgbF(0.725, 0.725, 0.725));
        g.setColorAt(1, QColor::fromRgbF(0.75, 0.75, 0.75));
    } else {
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, QColor::fromRgbF(0.9, 0.9, 0.9));
    }
    p.setBrush(g);
    p.setPen(QPen(QColor::fromRgbF(0.6, 0.6, 0.6), 1));
    p.drawRoundedRect(b, 4, 4);
    p.setPen(QColor::fromRgbF(0.2, 0.2, 0.2));
    p.setFont(smallFont());
    p.drawText(rect(), Qt::AlignCenter, text());
}
