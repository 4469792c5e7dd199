#include "VXCommon/controls/text_prompt/vx_text_fit.h"

#include <QFontMetricsF>
#include <QWidget>

double VXHeightToFitText(const QString &text, const QFont &font, double fieldWidth) {
    const QFontMetricsF fm(font);
    const double limit = fieldWidth - 10;
    const double h = fm.height();
    auto fits = [&](const QString &s) { return fm.horizontalAdvance(s) <= limit; };
    if (fits(text)) return h;
    int lines = 1;
    QString rest = text;
    while (true) {
        ++lines;
        qsizetype n = rest.size();
        while (n > 1 && !fits(rest.left(n))) --n;
        // Break after the last space of the line unless it ends at a word's end.
        if (n < rest.size() && !rest.at(n).isSpace()) {
            const qsizetype space = rest.left(n).lastIndexOf(' ');
            if (space > 0) n = space + 1;
        }
        rest = rest.mid(n);
        while (!rest.isEmpty() && rest.front().isSpace()) rest.remove(0, 1);
        if (fits(rest)) return h * lines;
    }
}

double VXHeightToFitTextField(const QString &text, const QWidget *field) {
    return VXHeightToFitText(text, field->font(), field->width());
}
