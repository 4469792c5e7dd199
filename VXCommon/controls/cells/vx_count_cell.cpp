#include "VXCommon/controls/cells/vx_count_cell.h"

#include "VXCommon/controls/categories/vx_colors.h"
#include "VXCommon/foundation/vx_strings.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>

VXCountCell::VXCountCell() : text_color_(Qt::black), bg_color_(VXGrey(0.8)) {}

QString VXCountCell::stringForCount(int count) {
    return VXString::localizedStringWithInt(count);
}

QFont VXCountCell::badgeFont() {
    // The badge's metrics are in points of 1/72 inch on a 72-dpi display:
    // pixels here.
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

QSizeF VXCountCell::sizeForCount(int count) {
    const double w = QFontMetricsF(badgeFont()).horizontalAdvance(stringForCount(count));
    return QSizeF(std::max(w + 12, 22.0), 14);
}

void VXCountCell::setIntValue(int count) {
    count_ = count;
    text_ = stringForCount(count);
}

void VXCountCell::draw(QPainter &painter, const QRectF &frame, bool flipped) const {
    if (!shouldDisplay()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = frame.adjusted(0.5, 0, -0.5, 0);
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.fillPath(path, bg_color_);
    painter.restore();
    VXDrawTextInRect(painter, frame, VXAttributedString{text_, badgeFont()}, Qt::AlignHCenter,
                     text_color_, flipped);
}
