#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_dates.h"
#include "VXCommon/foundation/vx_geometry.h"
#include "VXCommon/foundation/vx_strings.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

TEST(VXStrings, ReplacingAndRemovingCharacterRuns) {
    struct Case {
        const char *text, *replaced, *removed;
    } cases[] = {
        {"1.2b3", "1.2.3", "1.23"},
        {"10a", "10.", "10"},  // a run at the end still leaves one replacement
        {"b1", "1", "1"},      // a run at the very start is dropped
        {"1.2abd3", "1.2.3", "1.23"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VXString::replacingCharactersInSet(c.text, "abd", "."), c.replaced) << c.text;
        EXPECT_EQ(VXString::removingCharactersInSet(c.text, "abd"), c.removed) << c.text;
    }
    EXPECT_EQ(VXString::trimmingWhitespace(" \t a b \n"), "a b");
    EXPECT_EQ(VXString::unsignedLongLongValue("42abc"), 42u);
    EXPECT_EQ(VXString::unsignedLongLongValue("abc"), 0u);
    EXPECT_LT(VXString::caseInsensitiveNumericCompare("File2", "file10"), 0);
    EXPECT_EQ(VXString::caseInsensitiveNumericCompare("Résumé", "resume"), 0);
}

TEST(VXStrings, FileSystemRepresentation) {
    EXPECT_EQ(VXString::safeFileSystemRepresentation(QString::fromUtf8("Été/a")),
              QByteArray("\xC3\x89t\xC3\xA9/a"));
    EXPECT_TRUE(VXString::safeFileSystemRepresentation(QString("a") + QChar(0) + "b").isNull());
    EXPECT_TRUE(VXString::safeFileSystemRepresentation(QString(QChar(0xD800))).isNull());
    EXPECT_FALSE(VXString::safeFileSystemRepresentation("").isNull());
}

TEST(VXStrings, DurationTexts) {
    struct Case {
        double seconds;
        int format;
        const char *text;
    } cases[] = {
        {65, 0, "1:05"},
        {3600, 0, "1:00:00"},
        {59.6, 0, "1:00"},  // rounded before the minute test: never "0:60"
        {59.4, 0, "0:59"},
        {3725, 0, "1:02:05"},
        {29, 1, "A few seconds"},
        {30, 1, "About a minute"},
        {90, 1, "About 2 minutes"},
        {270, 1, "About 5 minutes"},
        {250, 1, "4 minutes"},
        {930, 1, "15 minutes"},
        {3610, 1, "1 hour"},
        {5400, 1, "1 hour, 30 minutes"},
        {9000, 1, "2 hours, 30 minutes"},
        {176400, 1, "2 days"},
        {86400 + 7200, 1, "1 day, 2 hours"},
        {100, 2, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VXString::stringWithTimeInterval(c.seconds, c.format), c.text) << c.seconds;
}

TEST(VXStrings, LocaleNumbers) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(VXString::localizedStringWithInt(-1234567), "-1,234,567");
    EXPECT_EQ(VXString::localizedStringWithUnsignedInteger(1000), "1,000");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(VXString::localizedStringWithLongLong(1234567), "1.234.567");
    QLocale::setDefault(QLocale::c());
}

TEST(VXGeometry, FitAndCentre) {
    EXPECT_EQ(VXSizeScaledToFit(QSizeF(200, 100), QSizeF(100, 100)), QSizeF(100, 50));
    EXPECT_EQ(VXSizeScaledToFit(QSizeF(50, 50), QSizeF(100, 200)), QSizeF(100, 100));
    EXPECT_EQ(VXSizeScaledToFit(QSizeF(30, 20), QSizeF(30, 20)), QSizeF(30, 20));
    EXPECT_EQ(VXSizeScaledToFit(QSizeF(30, 20), QSizeF(0, 0)), QSizeF(0, 0));
    EXPECT_EQ(VXRectCenteredInRect(true, QSizeF(200, 100), QRectF(10, 10, 100, 100)),
              QRectF(10, 35, 100, 50));
    EXPECT_EQ(VXRectCenteredInRect(false, QSizeF(200, 100), QRectF(10, 10, 100, 100)),
              QRectF(-40, 10, 200, 100));
    EXPECT_EQ(VXRectCenteredInRect(true, QSizeF(11, 11), QRectF(0, 0, 100, 100)),
              QRectF(44, 44, 11, 11));  // half the difference, rounded down
}

TEST(VXDates, FeedDatesAndMidnights) {
    const QDateTime d = VXAppcastUtils::dateFromString("Tue, 10 Jun 2014 14:00:00 +0000");
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(d.toSecsSinceEpoch(), 1402408800);
    EXPECT_EQ(VXAppcastUtils::dateFromString("Tue, 10 Jun 2014 16:00:00 +0200").toSecsSinceEpoch(),
              1402408800);
    EXPECT_FALSE(VXAppcastUtils::dateFromString("2014-06-10T14:00:00Z").isValid());
    EXPECT_FALSE(VXAppcastUtils::dateFromString("Tue, 31 Feb 2014 14:00:00 +0000").isValid());
    EXPECT_FALSE(VXAppcastUtils::dateFromString("").isValid());

    const QDateTime m = VXCalendar::midnight();
    EXPECT_EQ(m.time(), QTime(0, 0));
    EXPECT_EQ(m.date(), QDate::currentDate().addDays(1));
    const QDateTime noon(QDate(2020, 3, 4), QTime(12, 30), Qt::LocalTime);
    EXPECT_EQ(VXCalendar::midnightOfDay(noon), QDateTime(QDate(2020, 3, 4), QTime(0, 0), Qt::LocalTime));
}

}  // namespace
