/*
 * Computes local midnights and parses the single date form used in update feeds into UTC. Month
 * and day names are matched against fixed English lists, so the user's locale plays no part.
 */
#include "VXCommon/foundation/vx_dates.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace VXCalendar {

QDateTime midnight() {
    // Steps the calendar date instead of adding 24 hours, so days of 23 or 25 hours still lead to
    // the next date.
    return QDateTime(QDate::currentDate().addDays(1), QTime(0, 0), Qt::LocalTime);
}

QDateTime midnightOfDay(const QDateTime &date) {
    return QDateTime(date.toLocalTime().date(), QTime(0, 0), Qt::LocalTime);
}

}  // namespace VXCalendar

namespace VXAppcastUtils {

QDateTime dateFromString(const QString &text) {
    static const QRegularExpression form(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{1,2}) "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
        "(\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})$");
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return QDateTime();
    const QDate day(m.captured(4).toInt(), int(months.indexOf(m.captured(3))) + 1,
                    m.captured(2).toInt());
    const QTime time(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    const int zh = m.captured(9).toInt(), zm = m.captured(10).toInt();
    // The pattern checks only the digits, so 31 Feb or 25:00:00 is refused here. The weekday is
    // not compared with the date.
    if (!day.isValid() || !time.isValid() || zh > 23 || zm > 59) return QDateTime();
    // "-0730" gives -(7 * 3600 + 30 * 60) = -27000 seconds, so 10:00:00 -0730 becomes 17:30:00
    // UTC.
    const int offset = (m.captured(8) == "-" ? -1 : 1) * (zh * 3600 + zm * 60);
    return QDateTime(day, time, QTimeZone(offset)).toUTC();
}

}  // namespace VXAppcastUtils
