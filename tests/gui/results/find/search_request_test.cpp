// The searches the Find panel's criteria ask for: flags, ranges and the
// kind chosen when several kinds have rows.
#include "gui/results/find/find_models.h"
#include "gui/results/find/find_request.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QVariantList>

namespace {

using find::SearchRequest;

// Builds a criteria map in the shape the Find panel stores, for the tests to hand to
// requestFromCriteria together with a fixed time. The rows lie in three lists by kind, and the
// keys " 1", " 2" and " 3" begin with a space that is part of the key. A list may be empty, but
// its key is there all the same.
QVariantMap criteria(const QVariantList &names, const QVariantList &sizes, const QVariantList &dates,
                     bool selection = false, int set = 0) {
    return {{"SKFindModels", QVariantMap{{" 1", names}, {" 2", sizes}, {" 3", dates}}},
            {"SKFindVersion", "1.0"},
            {"SKMatchAny", true},
            {"SearchSet", set},
            {"SKSearchSelection", selection}};
}

// SKKind has to agree with the list the row is put in: name rows carry 1 and go under " 1".
QVariantMap nameRow(int match, const QString &text) {
    return {{"SKKind", 1}, {"SKMatchIndex", match}, {"SKMatchString", text}};
}
// The units value is an index that counts powers of 1024: size 5 with index 2 is 5 * 1024 * 1024 =
// 5242880.
QVariantMap sizeRow(int match, qlonglong size, int units) {
    return {{"SKKind", 2}, {"SKMatchIndex", match}, {"SKMatchSize", size}, {"SKSizeUnitsIndex", units}};
}

// A time in the afternoon, so that a range starting at this moment instead of at midnight would
// fail the date cases.
const QDateTime kNow = QDateTime(QDate(2024, 3, 10), QTime(15, 30), QTimeZone::systemTimeZone());

// The selection adds 32 to the flags of the match index: 1 becomes 33, 25 becomes 57 and 5 becomes
// 37. Indexes outside 0 to 4, here 5 and -1, give the flags of index 0.
TEST(SearchRequest, NameFlagsFollowTheMatchIndexAndTheSelection) {
    struct Case {
        int match;
        bool selection;
        uint32_t flags;
    } cases[] = {{0, false, 1},  {1, false, 25}, {2, false, 7},  {3, false, 3},
                 {4, false, 5},  {5, false, 1},  {-1, false, 1}, {0, true, 33},
                 {1, true, 57},  {4, true, 37}};
    for (const Case &c : cases) {
        const SearchRequest r =
            find::requestFromCriteria(criteria({nameRow(c.match, "tmp")}, {}, {}, c.selection, 3), kNow);
        EXPECT_EQ(r.kind, SearchRequest::kName) << c.match;
        EXPECT_EQ(r.flags, c.flags) << c.match << " " << c.selection;
        EXPECT_EQ(r.text, "tmp");
        EXPECT_EQ(r.set, 3);
    }
}

// Match index 1 gives a range from 0 up to the size, while 0 and 3 give one from the size to the
// largest int64. Each unit step shifts the size by 10 bits, so 7 at index 6 is 7 << 60 and still
// fits, while 8 would need bit 63 and is held at INT64_MAX. A negative unit index counts as 0: 5
// at -3 stays 5.
TEST(SearchRequest, SizeRangesSaturate) {
    struct Case {
        int match;
        qlonglong size;
        int units;
        int64_t from, to;
    } cases[] = {
        {1, 5, 2, 0, 5242880},
        {0, 5, 2, 5242880, INT64_MAX},
        {3, 5, 2, 5242880, INT64_MAX},
        {1, 10, 2, 0, 10485760},
        {1, 5, 9, 0, INT64_MAX},        // 90 bits: the largest int64
        {1, 8, 6, 0, INT64_MAX},        // 8 << 60 leaves 63 bits
        {1, 7, 6, 0, int64_t(7) << 60},
        {1, -4, 1, 0, 0},               // a negative size counts 0
        {0, 5, -3, 5, INT64_MAX},
    };
    for (const Case &c : cases) {
        const SearchRequest r =
            find::requestFromCriteria(criteria({}, {sizeRow(c.match, c.size, c.units)}, {}), kNow);
        EXPECT_EQ(r.kind, SearchRequest::kSize);
        // The size flags do not depend on the match index, for the direction of the comparison
        // lies in from and to.
        EXPECT_EQ(r.flags, 384u);
        EXPECT_EQ(r.from, c.from) << c.size << " " << c.units;
        EXPECT_EQ(r.to, c.to) << c.size << " " << c.units;
    }
    // The selection adds the same 32 as for names: 384 + 32 = 416.
    EXPECT_EQ(find::requestFromCriteria(criteria({}, {sizeRow(1, 5, 2)}, {}, true), kNow).flags, 416u);
}

// Index 4 is a span around a centre, which is today for SKTodayOrDateIndex 0 and date2 for 1. The
// relative index sets its half width: 0 is one day, 3 is 604800 seconds or 7 days, 9 is 186 days,
// and 10 leaves a span of no width.
TEST(SearchRequest, DateRangesByMatchIndex) {
    const QDateTime d = find::localMidnight(2020, 6, 15);
    // The second date is the earlier one, so the case with match index 3 expects the range to
    // begin at date2 and end at date.
    const QDateTime d2 = find::localMidnight(2020, 6, 1);
    const int64_t s = d.toSecsSinceEpoch(), s2 = d2.toSecsSinceEpoch();
    // Ranges end a number of seconds after this midnight, not at a later midnight. Where the
    // clocks go forward on this day, as in most US zones, today + 86400 is one o'clock on 11
    // March.
    const int64_t today = QDate(2024, 3, 10).startOfDay(QTimeZone::systemTimeZone()).toSecsSinceEpoch();
    struct Case {
        int match, todayOrDate, relative;
        int64_t from, to;
    } cases[] = {
        {0, 0, 0, s, s + 86400},
        {1, 0, 0, s, INT64_MAX},
        {2, 0, 0, 0, s},
        {3, 0, 0, s2, s},
        {4, 1, 3, s2 - 604800, s2 + 604800},
        {4, 0, 0, today - 86400, today + 86400},
        {4, 0, 9, today - 186 * 86400, today + 186 * 86400},
        {4, 1, 10, s2, s2},
        {5, 0, 0, today, today + 86400},
        {6, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const QVariantMap row{{"SKKind", 3},         {"SKMatchIndex", c.match},
                              {"SKTodayOrDateIndex", c.todayOrDate},
                              {"SKRelativeIndex", c.relative},
                              {"date", d},           {"date2", d2}};
        const SearchRequest r = find::requestFromCriteria(criteria({}, {}, {row}, true), kNow);
        EXPECT_EQ(r.kind, SearchRequest::kDate);
        // A date search has no flags of its own; the 32 comes from the selection passed above.
        EXPECT_EQ(r.flags, 32u);
        EXPECT_EQ(r.from, c.from) << c.match;
        EXPECT_EQ(r.to, c.to) << c.match;
    }
}

// Names go before sizes, and the second name row has no effect on the request.
TEST(SearchRequest, TheFirstKindWithRowsAndItsFirstRowIsUsed) {
    const SearchRequest r = find::requestFromCriteria(
        criteria({nameRow(0, "first"), nameRow(1, "second")}, {sizeRow(1, 5, 2)}, {}), kNow);
    EXPECT_EQ(r.kind, SearchRequest::kName);
    EXPECT_EQ(r.text, "first");
    EXPECT_EQ(find::requestFromCriteria(criteria({}, {}, {}), kNow).kind, SearchRequest::kNone);
    // A map without any of the keys is treated like one whose three lists are empty.
    EXPECT_EQ(find::requestFromCriteria({}, kNow).kind, SearchRequest::kNone);
}

TEST(SearchRequest, ModelsGiveTheRowsThePanelStores) {
    SKFindSizeModel size;
    size.setFindSize(5);
    size.setSizeUnitsIndex(2);
    size.setSizeMatchesIndex(1);
    const SearchRequest r = find::requestFromCriteria(criteria({}, {size.dictionary()}, {}), kNow);
    EXPECT_EQ(r.to, 5242880);
    SKFindDateModel date;
    // Month and day are indexes from 0, whereas localMidnight counts from 1: month 1 and day 28
    // are 29 February.
    date.setYearValue(2012), date.setMonthIndex(1), date.setDayIndex(28);
    date.setFromToIndex(0);
    const SearchRequest rd = find::requestFromCriteria(criteria({}, {}, {date.dictionary()}), kNow);
    EXPECT_EQ(rd.from, find::localMidnight(2012, 2, 29).toSecsSinceEpoch());
    EXPECT_EQ(rd.to - rd.from, 86400);
}

}  // namespace
