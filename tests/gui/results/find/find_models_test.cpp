// The Find panel's row models, the stored criteria and the date row's
// calendar.
#include "gui/results/find/find_models.h"

#include <gtest/gtest.h>

#include <QVariantList>

namespace {

// The models are stored under these keys, so a lookup has to include the blank: " 1" finds the
// name rows where "1" would find nothing.
TEST(FindModels, KindsAreKeyedWithABlankAndTheDigit) {
    EXPECT_EQ(find::kindKey(1), " 1");
    EXPECT_EQ(find::kindKey(3), " 3");
}

// Each row writes itself to a dictionary and a fresh row is filled from it, so a key that is
// written under one name and read under another shows up here.
TEST(FindModels, RowDictionariesRoundTrip) {
    SKFindNameModel name;
    name.setFindName("tmp");
    name.setNameContainsIndex(1);
    const QVariantMap n = name.dictionary();
    EXPECT_EQ(n.value("SKKind").toInt(), 1);
    EXPECT_EQ(n.value("SKMatchString").toString(), "tmp");
    SKFindNameModel back;
    back.setupModelProperties(n);
    EXPECT_EQ(back.findName(), "tmp");
    EXPECT_EQ(back.nameContainsIndex(), 1);

    SKFindDateModel date;
    date.setFromToIndex(4), date.setRelativeIndex(3), date.setTodayOrDateIndex(1);
    // The month and day setters take indexes from zero while the year is a plain number: month 1
    // with day 28 is 29 February, a day that exists because 2012 is a leap year.
    date.setYear2Value(2012), date.setMonth2Index(1), date.setDay2Index(28);
    const QVariantMap d = date.dictionary();
    EXPECT_EQ(d.value("date2").toDateTime(), find::localMidnight(2012, 2, 29));
    SKFindDateModel dback;
    dback.setupModelProperties(d);
    EXPECT_EQ(dback.relativeIndex(), 3);
    EXPECT_EQ(dback.year2Value(), 2012);
    EXPECT_EQ(dback.day2Index(), 28);

    // Missing keys read as zeros and an empty text.
    SKFindSizeModel size;
    // Only the kind is given, which is the smallest dictionary a row can meet.
    size.setupModelProperties({{"SKKind", 2}});
    EXPECT_EQ(size.findSize(), 0);
    EXPECT_EQ(size.sizeUnitsIndex(), 0);
    SKFindNameModel empty;
    empty.setupModelProperties({{"SKKind", 1}});
    EXPECT_TRUE(empty.findName().isEmpty());
}

TEST(FindModels, ANewDateRowIsTheFirstOfJanuaryOfThisYear) {
    SKFindDateModel date;
    EXPECT_EQ(date.yearValue(), QDate::currentDate().year());
    EXPECT_EQ(date.date(), find::localMidnight(QDate::currentDate().year(), 1, 1));
    EXPECT_EQ(date.date().time(), QTime(0, 0));
}

TEST(FindModels, TwoNameRowsAndADateRowStoreKindsOneAndThree) {
    SKFindNameModel a, b;
    a.setFindName("a"), b.setFindName("b");
    SKFindDateModel d;
    // The date row stands between the two name rows on purpose. Grouping by kind has to keep "a"
    // before "b" within kind 1 although they were not neighbours.
    const QVariantMap c = find::criteriaDictionary({&a, &d, &b}, 7, true);
    const QVariantMap models = c.value("SKFindModels").toMap();
    // QVariantMap returns its keys sorted, so this order doesn't depend on the order of the rows.
    // Kind 2 has its key too, with an empty list, although no size row was passed.
    ASSERT_EQ(models.keys(), (QStringList{" 1", " 2", " 3"}));
    const QVariantList names = models.value(" 1").toList();
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].toMap().value("SKMatchString").toString(), "a");
    EXPECT_EQ(names[1].toMap().value("SKMatchString").toString(), "b");
    EXPECT_TRUE(models.value(" 2").toList().isEmpty());
    EXPECT_EQ(models.value(" 3").toList().size(), 1);
    EXPECT_EQ(c.value("SKFindVersion").toString(), "1.0");
    EXPECT_TRUE(c.value("SKMatchAny").toBool());
    EXPECT_EQ(c.value("SearchSet").toInt(), 7);
    EXPECT_TRUE(c.value("SKSearchSelection").toBool());
}

TEST(FindModels, RestoringSkipsUnknownKindsAndHonoursVersionAndShift) {
    const QVariantMap name{{"SKKind", 1}, {"SKMatchString", "x"}};
    // Kind 7 matches no row model. It is dropped from the list while its neighbour "x" is kept,
    // and the stored value as a whole still counts as usable.
    const QVariantMap bad{{"SKKind", 7}};
    const QVariantMap size{{"SKKind", 2}, {"SKMatchSize", 5}};
    const QVariantMap stored{{"SKFindVersion", "1.0"},
                             {"SKFindModels", QVariantMap{{" 1", QVariantList{name, bad}},
                                                          {" 2", QVariantList{size}},
                                                          {" 3", QVariantList{}}}}};
    // Starting from false proves that the call writes true here. The later calls start from that
    // true, so the first false is written by the call as well.
    bool usable = false;
    auto rows = find::restoredModels(stored, false, &usable);
    EXPECT_TRUE(usable);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->searchKind(), 1);
    EXPECT_EQ(rows[1]->searchKind(), 2);
    EXPECT_EQ(static_cast<SKFindSizeModel *>(rows[1].get())->findSize(), 5);

    EXPECT_TRUE(find::restoredModels(stored, true, &usable).empty());
    EXPECT_FALSE(usable);
    // The copy is changed and the accepted dictionary stays as it was, so the version is the only
    // difference that can cause the refusal.
    QVariantMap other = stored;
    other["SKFindVersion"] = "2.0";
    EXPECT_TRUE(find::restoredModels(other, false, &usable).empty());
    EXPECT_FALSE(usable);
    EXPECT_TRUE(find::restoredModels(QVariant(), false, &usable).empty());
    EXPECT_FALSE(usable);
}

TEST(FindModels, MonthLengths) {
    struct Case {
        // Months count from zero, so 1 is February and 3 is April. 2000 is divisible by 400 and
        // has 29 days, 1900 only by 100 and has 28. Month 12 lies past December and still gives
        // 31.
        int month, year, days;
    } cases[] = {{1, 2000, 29}, {1, 2012, 29}, {1, 1900, 28}, {1, 2013, 28},
                 {0, 2013, 31}, {3, 2013, 30}, {11, 2013, 31}, {12, 2013, 31}};
    for (const Case &c : cases) EXPECT_EQ(find::daysInMonth(c.month, c.year), c.days) << c.year;
}

TEST(FindModels, DateOrderFollowsTheLocale) {
    // The locales are named outright so that the result doesn't depend on the settings of the
    // machine running the test.
    EXPECT_EQ(find::dateOrder(QLocale(QLocale::English, QLocale::UnitedKingdom)),
              (std::array<char, 3>{'d', 'm', 'y'}));
    EXPECT_EQ(find::dateOrder(QLocale(QLocale::English, QLocale::UnitedStates)),
              (std::array<char, 3>{'m', 'd', 'y'}));
    EXPECT_EQ(find::dateOrder(QLocale(QLocale::Japanese, QLocale::Japan)),
              (std::array<char, 3>{'y', 'm', 'd'}));
}

}  // namespace
