/*
 * Turns byte counts into short localised texts, parses such texts back, and validates typing in
 * several kinds of field. Formatting divides the count by 1000 or 1024 until it fits, takes the
 * label at the resulting index and prints the number in the default locale. The string functions
 * in VXByteNumber set the fraction digits on one shared VXByteValue before each call, so that
 * setting outlives the call. Unit labels are built once and keep the language of that moment.
 */
#include "VXCommon/foundation/vx_byte_value.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_size_text.h"

#include <QLocale>

#include <cmath>
#include <cstdio>

namespace {

// Only the first seven decimal labels are looked up: the largest 64-bit count is about 18.4 EB,
// index 6, so higher ones are not reached by formatting. The binary list borrows just the word for
// bytes, and switches as a whole to the "o" units when that word is "octets".
struct Units {
    QStringList decimal{"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", "BB"};
    QStringList binary{"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB", "BiB"};
    Units() {
        for (int i = 0; i < 7; i++)
            decimal[i] = VXLocalizedString(decimal[i].toUtf8().constData());
        binary[0] = decimal[0];
        if (binary[0] == "octets")
            binary = QStringList{"octets", "Kio", "Mio", "Gio", "Tio",
                                 "Pio",    "Eio", "Zio", "Yio", "Bio"};
    }
};

const Units &units() {
    static const Units u;
    return u;
}

// Null until a handler is set; refusals are then silent.
void (*g_beep)() = nullptr;

void beep() {
    if (g_beep) g_beep();
}

struct Scaled {
    double value;
    int scale;
};

// Returns the value divided by kilo as often as needed, and the number of divisions, which is the
// label index. 1500 with kilo 1000 gives 1.5 and 1.
Scaled scaled(uint64_t value, double kilo) {
    double v = double(value);
    int scale = 0;
    while (v > kilo) {
        v /= kilo;
        scale++;
    }
    // The loop stops at kilo itself, and a value less than 1 below kilo would print as nearly 1000
    // of a unit; both move up to 1 of the next. 1000 becomes 1 KB, and 999,500 goes 999.5, then
    // ceil 1000, then 1 MB. 999 stays 999 bytes.
    if (kilo - v < 1) {
        v = std::ceil(v) / kilo;
        scale++;
    }
    return {v, scale};
}

// An index outside the list gives a null string instead of an out-of-range access.
QString label(const QStringList &labels, int index) {
    return index >= 0 && index < labels.size() ? labels[index] : QString();
}

bool isSpace(QChar c) { return c.isSpace(); }

}  // namespace

const QStringList &VXDecimalUnitLabels() { return units().decimal; }
const QStringList &VXBinaryUnitLabels() { return units().binary; }

VXByteValue::VXByteValue() = default;

VXByteValue &VXByteValue::shared() {
    static VXByteValue v;
    return v;
}

QString VXByteValue::humanReadableByteStringWithBytes(uint64_t bytes, const QStringList &labels,
                                                      double kilo) const {
    const Scaled sv = scaled(bytes, kilo);
    const double v = sv.value;
    const int i = sv.scale;
    // Exactly one byte takes the singular word; other counts, 0 included, take the label.
    const QString unit = bytes == 1 ? VXLocalizedString("byte") : label(labels, i);
    // Decimal style: grouping, at most the set fraction digits, no trailing
    // zeros.
    QString number = QLocale().toString(v, 'f', maxFractionDigits_);
    const QChar point = QLocale().decimalPoint().at(0);
    // Zeros are stripped only after a decimal point, or "100" would shrink to "1". With two digits
    // 1500 goes "1.50" to "1.5", and 2000 goes "2.00" to "2." to "2".
    if (number.contains(point)) {
        while (number.endsWith('0')) number.chop(1);
        if (number.endsWith(point)) number.chop(1);
    }
    return QString("%1 %2").arg(number, unit);
}

QString VXByteValue::humanReadableStringBase10WithBytes(uint64_t bytes) const {
    return humanReadableByteStringWithBytes(bytes, VXDecimalUnitLabels(), 1000);
}
QString VXByteValue::humanReadableStringBase2WithBytes(uint64_t bytes) const {
    return humanReadableByteStringWithBytes(bytes, VXBinaryUnitLabels(), 1024);
}
QString VXByteValue::humanReadableStringFromByteCount(uint64_t bytes) const {
    return humanReadableStringBase10WithBytes(bytes);
}
QString VXByteValue::SIHumanReadableStringFromByteCount(uint64_t bytes) const {
    return humanReadableStringBase10WithBytes(bytes);
}
QString VXByteValue::alternateHumanReadableStringFromByteCount(uint64_t bytes) const {
    return humanReadableStringBase2WithBytes(bytes);
}
QString VXByteValue::binaryHumanReadableStringFromByteCount(uint64_t bytes) const {
    return humanReadableStringBase2WithBytes(bytes);
}
QString VXByteValue::SIBinaryHumanReadableStringFromByteCount(uint64_t bytes) const {
    return humanReadableByteStringWithBytes(bytes, VXDecimalUnitLabels(), 1024);
}

// Scans left to right: spaces, number, one unit letter, an optional suffix, spaces. "1.5 kib" is
// raised to "1.5 KIB" and gives 1.5 * 1024 = 1536. Whatever is left unread makes the text fail,
// and a null value pointer just tests it.
bool VXByteValue::getByteValueFromString(const QString &text, uint64_t *value) {
    if (value) *value = 0;
    const QString s = text.toUpper();
    const QLocale locale;
    const QChar point = locale.decimalPoint().at(0);
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isSpace(s[i])) i++;
    // The number: digits with at most one decimal separator.
    const qsizetype numStart = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    bool digits = false, fraction = false;
    // A second separator ends the number, so "1.2.3" stops before ".3" and fails at the end check
    // below.
    while (i < n && (s[i].isDigit() || (s[i] == point && !fraction))) {
        if (s[i] == point) fraction = true;
        else digits = true;
        i++;
    }
    if (!digits) return false;
    bool ok = false;
    const double number = locale.toDouble(s.mid(numStart, i - numStart), &ok);
    if (!ok || !std::isfinite(number) || number < 0) return false;
    while (i < n && isSpace(s[i])) i++;
    const qsizetype unitStart = i;
    while (i < n && QString("KMGTPE").contains(s[i])) i++;
    const qsizetype unitLength = i - unitStart;
    // 2^64, the first double too large for uint64_t; converting it or more would be undefined,
    // hence the >= tests before both casts.
    constexpr double kTwo64 = 18446744073709551616.0;
    if (unitLength == 0) {
        while (i < n && isSpace(s[i])) i++;
        // Without a unit the number must be whole: "512" passes, "1.5" does not.
        if (i != n || number != std::floor(number) || number >= kTwo64) return false;
        if (value) *value = uint64_t(number);
        return true;
    }
    const qsizetype suffixStart = i;
    while (i < n && QString("IBO").contains(s[i])) i++;
    // The first letter after the unit decides: "KIB" counts in 1024, while "KB", "KO" and a bare
    // "K" count in 1000.
    const double kilo = i > suffixStart && s[suffixStart] == 'I' ? 1024 : 1000;
    while (i < n && isSpace(s[i])) i++;
    if (i != n || unitLength != 1) return false;
    // The position gives the exponent: K is 1, M is 2, up to E with 6.
    const int power = int(QString("KMGTPE").indexOf(s[unitStart])) + 1;
    const double product = std::floor(number * std::pow(kilo, power));
    if (!std::isfinite(product) || product >= kTwo64) return false;
    if (value) *value = uint64_t(product);
    return true;
}

namespace VXByteNumber {

double humanValue(uint64_t value) { return scaled(value, 1000).value; }
double alternateHumanValue(uint64_t value) { return scaled(value, 1024).value; }
double humanValueScale(uint64_t value) { return scaled(value, 1000).scale; }

// The negated test also sends NaN to the automatic scale, like powers below 1. With power 2,
// 5,000,000 gives 5.
double humanValueUsingScale(uint64_t value, double power) {
    if (!(power >= 1)) return humanValue(value);
    return double(value) / std::pow(1000.0, power);
}

QString humanReadableLabel(uint64_t value) {
    return label(VXDecimalUnitLabels(), scaled(value, 1000).scale);
}
QString alternateHumanReadableLabel(uint64_t value) {
    return label(VXBinaryUnitLabels(), scaled(value, 1024).scale);
}

QString humanReadableStringFromByteCount(uint64_t bytes, int maxFractionDigits) {
    VXByteValue &v = VXByteValue::shared();
    v.setMaxFractionDigits(maxFractionDigits);
    return v.humanReadableStringFromByteCount(bytes);
}
// Sets two digits again, since an earlier humanReadableStringFromByteCount() may have left another
// number on the shared object.
QString alternateHumanReadableStringFromByteCount(uint64_t bytes) {
    VXByteValue &v = VXByteValue::shared();
    v.setMaxFractionDigits(2);
    return v.alternateHumanReadableStringFromByteCount(bytes);
}
QString binaryHumanReadableStringFromByteCount(uint64_t bytes) {
    VXByteValue &v = VXByteValue::shared();
    v.setMaxFractionDigits(2);
    return v.binaryHumanReadableStringFromByteCount(bytes);
}
QString SIHumanReadableStringFromByteCount(uint64_t bytes) {
    VXByteValue &v = VXByteValue::shared();
    v.setMaxFractionDigits(2);
    return v.SIHumanReadableStringFromByteCount(bytes);
}

}  // namespace VXByteNumber

void VXSetBeepHandler(void (*handler)()) { g_beep = handler; }

QString VXSizeFormatter::stringForValue(uint64_t bytes) {
    return VXStringWithFormattedSize(bytes);
}

// The size reading goes first and the locale's plain integer second; when both fail, *value is
// left untouched.
bool VXSizeFormatter::valueForString(const QString &text, int64_t *value) {
    bool has = false;
    const int64_t v = VXNumberWithFormattedSize(text, &has);
    if (has) {
        if (value) *value = v;
        return true;
    }
    bool ok = false;
    const qlonglong plain = QLocale().toLongLong(text.trimmed(), &ok);
    if (ok && value) *value = plain;
    return ok;
}

// Unreadable text is Intermediate, not Invalid, so a half-typed size can be continued.
QValidator::State VXSizeFormatter::validate(QString &input, int &) const {
    return valueForString(input, nullptr) ? Acceptable : Intermediate;
}

QValidator::State VXIntegerFormatter::validate(QString &input, int &) const {
    bool digitsOnly = true;
    // isDigit() accepts digits of other scripts too; the limit of 128 keeps only 0 to 9. A minus
    // sign is refused as well.
    for (QChar c : input) digitsOnly = digitsOnly && c.isDigit() && c.unicode() < 128;
    // The int value of the whole text, as a C conversion reads it (empty: 0).
    const long long v = input.isEmpty() ? 0 : input.left(18).toLongLong();
    // The 18 digits read fit a long long and, without leading zeros, a longer text exceeds every
    // int maximum anyway. Empty text counts as 0 and is held to the same limits.
    if (!digitsOnly || v > maximum_ || v < minimum_) {
        error_ = VXLocalizedString("Input is not a valid integer");
        beep();
        return Invalid;
    }
    return Acceptable;
}

QValidator::State VXUppercaseStringFormatter::validate(QString &input, int &) const {
    // Qt takes the changed text when the answer is Acceptable.
    const QString upper = input.toUpper();
    if (upper != input) input = upper;
    return Acceptable;
}

// Takes both letter cases but no "0x" prefix; empty text is Acceptable because the loop never
// runs.
QValidator::State KVHexFormatter::validate(QString &input, int &) const {
    for (QChar c : input) {
        if (!QString("abcdef0123456789").contains(c.toLower())) {
            beep();
            return Invalid;
        }
    }
    return Acceptable;
}

// sscanf skips leading spaces, allows "0x" and stops at the first other character: "1fz" gives 31.
// With the top bit set the result is negative, so sixteen f's give -1.
long long longLongValueFromHex(const QString &text) {
    unsigned long long v = 0;
    if (sscanf(text.toUtf8().constData(), "%llx", &v) != 1) return 0;
    return static_cast<long long>(v);
}
