#include "VXCommon/foundation/vx_size_text.h"

#include "engine/foundation/loc/loc.h"

#include <QLocale>

#include <cmath>

namespace {

QString tr(const char *key) { return QString::fromUtf8(loc_str(key)); }

struct SizeUnit {
    const char *shortText;
    const char *longText;
    int power;
};

}  // namespace

int64_t VXNumberWithFormattedSize(const QString &text, bool *has_number) {
    if (has_number) *has_number = false;
    const QString s = text.toUpper();
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i].isSpace()) i++;
    const qsizetype start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    bool digits = false;
    while (i < n && s[i].isDigit()) i++, digits = true;
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && s[i].isDigit()) i++, digits = true;
    }
    if (!digits) return 0;
    // An exponent belongs to the number only when digits follow it.
    if (i < n && s[i] == 'E') {
        qsizetype j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) j++;
        if (j < n && s[j].isDigit()) {
            while (j < n && s[j].isDigit()) j++;
            i = j;
        }
    }
    const double number = QLocale::c().toDouble(s.mid(start, i - start));
    while (i < n && s[i].isSpace()) i++;
    const QString rest = s.mid(i);
    const double base = 1000;
    // Tried in this order; the localised unit texts are their own keys.
    static const SizeUnit units[] = {{"K", "KB", 1}, {"MB", "M", 2}, {"GB", "G", 3}, {"TB", "T", 4}};
    double multiplier = 1;
    for (const SizeUnit &u : units) {
        if (rest.startsWith(tr(u.shortText).toUpper()) || rest.startsWith(tr(u.longText).toUpper())) {
            multiplier = std::pow(base, u.power);
            break;
        }
    }
    const double product = std::trunc(multiplier * number);
    // Beyond 64 bits there is no size to give.
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) return 0;
    if (has_number) *has_number = true;
    return int64_t(product);
}

QString VXStringWithFormattedSize(uint64_t size, unsigned base) {
    const double b = base == 1000 ? 1000.0 : 1024.0;
    static const char *const unitTexts[] = {" KB", " MB", " GB", " TB"};
    int unit = -1;
    for (int p = 4; p >= 1; p--) {
        if (double(size) >= std::pow(b, p)) {
            unit = p - 1;
            break;
        }
    }
    if (unit < 0) return QString::number(size) + tr(" bytes");
    const double v = double(size) / std::pow(b, unit + 1);
    QString number = QLocale().toString(v, 'f', 1);
    if (number.endsWith(".0")) number.chop(2);
    return number + tr(unitTexts[unit]);
}
