// Text measurement: a text with its font, laid out by QTextLayout.
#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QLabel;

// A text with the font of its first character (none: no font attribute).
struct VXAttributedString {
    QString string;
    std::optional<QFont> font;
};

// The used width and height, each rounded up, of the text broken at width
// (line fragment padding 2 on each side included).
QSizeF VXSizeForWidth(const VXAttributedString &text, double width);
// No wrapping.
QSizeF VXProperSize(const VXAttributedString &text);
double VXHeightForWidth(const VXAttributedString &text, double width);
// The font's line height; 0 with a log line without a font.
double VXLineHeight(const VXAttributedString &text);
// The line height of the process name in font.
double VXLineHeightWithFont(const QFont &font);
// (width, the sum of the lines' heights rounded up), lines broken at width;
// at least one line, also for an empty text.
QSizeF VXBestHeightForFixedWidth(const VXAttributedString &text, double width);
// The largest copy, grown in quarter points from the starting size (else the
// font's), whose integral bounds fit container; none for an empty text or
// when the start does not fit. finalSize is written only on success.
std::optional<VXAttributedString> VXFitInContainer(const VXAttributedString &text, QSizeF container,
                                                   std::optional<double> startingPointSize,
                                                   QSizeF *finalSize, int flags = 0);

// The frame of a field that keeps its top edge (y up) at height.
QRectF VXSizeToWidthFrame(const QRectF &frame, double height);
// A label's height set to its text's height at its width, top kept.
void VXSizeToWidth(QLabel *label);
