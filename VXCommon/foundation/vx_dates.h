// Midnights and the dates of update feeds.
#pragma once

#include <QDateTime>
#include <QString>

namespace VXCalendar {
// The start of tomorrow, local time.
QDateTime midnight();
// The start of the date's day, local time.
QDateTime midnightOfDay(const QDateTime &date);
}  // namespace VXCalendar

namespace VXAppcastUtils {
// "Tue, 10 Jun 2014 14:00:00 +0000" (C locale, GMT); invalid for any other
// form.
QDateTime dateFromString(const QString &text);
}  // namespace VXAppcastUtils
