#include "VXCommon/controls/categories/vx_text.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QTextLayout>

#include <cfloat>
#include <cmath>

namespace {

constexpr double kPadding = 2.0;
// Beyond this the growth loop would only be measuring nothing useful (and
// an unbounded container would never end it).
constexpr double kMaxPointSize = 4096.0;

QFont fontOf(const VXAttributedString &text) {
    return text.font ? *text.font : QFont();
}

// Lays the text out in lines of width; returns the used rect.
QRectF layoutUsed(const VXAttributedString &text, double width, double *height_sum = nullptr) {
    QTextLayout layout(text.string, fontOf(text));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0, used = 0, sum = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        sum += line.ascent() + line.descent() + line.leading();
        used = std::max(used, line.naturalTextWidth());
    }
    layout.endLayout();
    if (height_sum) *height_sum = sum;
    return QRectF(0, 0, used, y);
}

}  // namespace

QSizeF VXSizeForWidth(const VXAttributedString &text, double width) {
    const double inner = std::max(0.0, width - 2 * kPadding);
    const QRectF used = layoutUsed(text, inner);
    const double w = text.string.isEmpty() ? 0 : used.width() + 2 * kPadding;
    return QSizeF(std::ceil(w), std::ceil(used.height()));
}

QSizeF VXProperSize(const VXAttributedString &text) {
    return VXSizeForWidth(text, FLT_MAX);
}

double VXHeightForWidth(const VXAttributedString &text, double width) {
    return VXSizeForWidth(text, width).height();
}

double VXLineHeight(const VXAttributedString &text) {
    if (!text.font) {
        VXLog("No font found for %s", qUtf8Printable(text.string));
        return 0;
    }
    return QFontMetricsF(*text.font).lineSpacing();
}

double VXLineHeightWithFont(const QFont &font) {
    return VXLineHeight(VXAttributedString{QCoreApplication::applicationName(), font});
}

QSizeF VXBestHeightForFixedWidth(const VXAttributedString &text, double width) {
    double sum = 0;
    layoutUsed(text, width, &sum);
    if (text.string.isEmpty()) {
        const QFontMetricsF m(fontOf(text));
        sum = m.ascent() + m.descent() + m.leading();
    }
    return QSizeF(width, std::ceil(sum));
}

std::optional<VXAttributedString> VXFitInContainer(const VXAttributedString &text, QSizeF container,
                                                   std::optional<double> startingPointSize,
                                                   QSizeF *finalSize, int flags) {
    if (text.string.isEmpty()) return std::nullopt;
    const QFont base = fontOf(text);
    double size = startingPointSize ? *startingPointSize : base.pointSizeF();
    std::optional<VXAttributedString> best;
    QSizeF bestSize(0, 0);
    while (size > 0 && size <= kMaxPointSize) {
        VXAttributedString candidate = text;
        QFont f = base;
        f.setPointSizeF(size);
        candidate.font = f;
        const QRectF r = QFontMetricsF(f).boundingRect(QRectF(0, 0, DBL_MAX / 4, DBL_MAX / 4),
                                                       flags, text.string);
        const QSizeF s(std::ceil(r.width()), std::ceil(r.height()));
        if (s.width() > container.width() || s.height() > container.height()) break;
        best = candidate;
        bestSize = s;
        size += 0.25;
    }
    if (!best || bestSize.isNull()) return std::nullopt;
    if (finalSize) *finalSize = bestSize;
    return best;
}

QRectF VXSizeToWidthFrame(const QRectF &frame, double height) {
    const double growth = height - frame.height();
    return QRectF(frame.x(), frame.y() - growth, frame.width(), height);
}

void VXSizeToWidth(QLabel *label) {
    if (!label) return;
    const double h =
        VXHeightForWidth(VXAttributedString{label->text(), label->font()}, label->width());
    // The frame is worked out y up inside the parent and turned back.
    const double space = label->parentWidget() ? label->parentWidget()->height() : 0;
    const QRectF up = VXSizeToWidthFrame(VXFlippedRect(QRectF(label->geometry()), space), h);
    label->setGeometry(VXFlippedRect(up, space).toRect());
}
