#include "VXCommon/foundation/vx_strings.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QChar>
#include <QLocale>

#include <cmath>

namespace VXString {

namespace {

QString stripDiacritics(const QString &s) {
    QString d = s.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(d.size());
    for (QChar c : d)
        if (c.category() != QChar::Mark_NonSpacing) out += c;
    return out;
}

QString localized(const char *key) { return VXLocalizedString(key); }

QString fmt1(const char *key, unsigned a) {
    return QString::asprintf(VXLocalizedFormat(key).constData(), a);
}

QString fmt2(const char *key, unsigned a, unsigned b) {
    return QString::asprintf(VXLocalizedFormat(key).constData(), a, b);
}

QString wordForm(double seconds) {
    const uint64_t t = seconds > 0 && std::isfinite(seconds) ? uint64_t(seconds) : 0;
    const unsigned d = unsigned(t / 86400), r = unsigned(t % 86400);
    const unsigned h = r / 3600, s = r % 3600, m = s / 60, q = s % 60;
    if (d >= 1) {
        const unsigned h2 = h + (s >= 1800 ? 1 : 0);
        if (h2 >= 2) return d == 1 ? fmt1("1 day, %u hours", h2) : fmt2("%u days, %u hours", d, h2);
        return d == 1 ? localized("1 day") : fmt1("%u days", d);
    }
    if (r >= 3600) {
        const unsigned m2 = m + (q >= 30 ? 1 : 0);
        if (m2 >= 2)
            return r < 7200 ? fmt1("1 hour, %u minutes", m2) : fmt2("%u hours, %u minutes", h, m2);
        return r < 7200 ? localized("1 hour") : fmt1("%u hours", h);
    }
    if (r >= 900) return fmt1("%u minutes", m);
    if (r >= 120) return q >= 30 ? fmt1("About %u minutes", m + 1) : fmt1("%u minutes", m);
    if (r >= 90) return localized("About 2 minutes");
    if (r >= 30) return localized("About a minute");
    return localized("A few seconds");
}

QString clockForm(double seconds) {
    const long long t = std::isfinite(seconds) ? std::llround(seconds) : 0;
    // Tested on the rounded value, so 59.6 s reads "1:00", never "0:60".
    if (t < 60) return QString::asprintf("0:%02lld", t < 0 ? 0 : t);
    if (t < 3600) return QString::asprintf("%lld:%02lld", t / 60, t % 60);
    return QString::asprintf("%lld:%02lld:%02lld", t / 3600, (t / 60) % 60, t % 60);
}

}  // namespace

int caseInsensitiveNumericCompare(const QString &a, const QString &b) {
    const QString x = stripDiacritics(a).toCaseFolded(), y = stripDiacritics(b).toCaseFolded();
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].isDigit() && y[j].isDigit()) {
            // Digit runs compare by value: leading zeros dropped, then length.
            qsizetype i2 = i, j2 = j;
            while (i2 < x.size() && x[i2].isDigit()) i2++;
            while (j2 < y.size() && y[j2].isDigit()) j2++;
            qsizetype si = i, sj = j;
            while (si < i2 - 1 && x[si] == '0') si++;
            while (sj < j2 - 1 && y[sj] == '0') sj++;
            if (i2 - si != j2 - sj) return i2 - si < j2 - sj ? -1 : 1;
            for (; si < i2; si++, sj++)
                if (x[si] != y[sj]) return x[si] < y[sj] ? -1 : 1;
            i = i2;
            j = j2;
            continue;
        }
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
        i++;
        j++;
    }
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

uint64_t unsignedLongLongValue(const QString &text) {
    const QByteArray u = text.toUtf8();
    return u.isNull() ? 0 : strtoull(u.constData(), nullptr, 10);
}

QString removingCharactersInSet(const QString &text, const QString &set) {
    QString out;
    for (QChar c : text)
        if (!set.contains(c)) out += c;
    return out;
}

QString replacingCharactersInSet(const QString &text, const QString &set,
                                 const QString &replacement) {
    QString out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype start = i;
        while (i < n && !set.contains(text[i])) i++;
        if (i > start) {
            out += text.mid(start, i - start);
            if (i < n) out += replacement;
        }
        while (i < n && set.contains(text[i])) i++;
    }
    return out;
}

QString trimmingWhitespace(const QString &text) { return text.trimmed(); }

void trimWhitespace(QString &text) { text = text.trimmed(); }

QByteArray safeFileSystemRepresentation(const QString &text) {
    if (text.contains(QChar(0))) return QByteArray();
    for (qsizetype i = 0; i < text.size(); i++) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            i++;
            continue;
        }
        if (c.isSurrogate()) return QByteArray();
    }
    QByteArray out = text.toUtf8();
    if (out.isNull()) out = QByteArray("");
    return out;
}

QString stringWithTimeInterval(double seconds, int format) {
    if (format == 0) return clockForm(seconds);
    if (format == 1) return wordForm(seconds);
    return QString("");
}

QString formatNumber(int64_t value) { return QLocale().toString(qlonglong(value)); }

QString formatNumber(uint64_t value) { return QLocale().toString(qulonglong(value)); }

QString formatNumber(double value) { return QLocale().toString(value, 'f', QLocale::FloatingPointShortest); }

}  // namespace VXString
