// Text helpers of the utility library: comparisons, character sets, paths
// for C calls, locale numbers and duration texts.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace VXString {

// Case-insensitive, numeric ("file2" before "file10") and accent-blind.
int caseInsensitiveNumericCompare(const QString &a, const QString &b);
// The leading decimal number of the text (0 without one).
uint64_t unsignedLongLongValue(const QString &text);
// Every character of set left out.
QString removingCharactersInSet(const QString &text, const QString &set);
// Every run of set characters after other text becomes one copy of
// replacement; a run at the very start is dropped.
QString replacingCharactersInSet(const QString &text, const QString &set,
                                 const QString &replacement);
QString trimmingWhitespace(const QString &text);
void trimWhitespace(QString &text);
// The bytes to hand to a C call, or a null array when the text has no file
// name form (a NUL or an unpaired surrogate inside).
QByteArray safeFileSystemRepresentation(const QString &text);

// format 0: "m:ss" or "h:mm:ss"; 1: words ("About 2 minutes"); else "".
QString stringWithTimeInterval(double seconds, int format);

// Numbers with the current locale's grouping.
QString formatNumber(int64_t value);
QString formatNumber(uint64_t value);
QString formatNumber(double value);
inline QString localizedStringWithInt(int v) { return formatNumber(int64_t(v)); }
inline QString localizedStringWithUnsignedInt(unsigned v) { return formatNumber(uint64_t(v)); }
inline QString localizedStringWithLongLong(long long v) { return formatNumber(int64_t(v)); }
inline QString localizedStringWithUnsignedLong(unsigned long v) { return formatNumber(uint64_t(v)); }
inline QString localizedStringWithUnsignedInteger(uint64_t v) { return formatNumber(v); }

}  // namespace VXString
