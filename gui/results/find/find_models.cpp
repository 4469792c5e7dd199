/*
 * Converts the Find panel's rows between model objects and variant maps, and whole panels to and
 * from the criteria dictionary. The base class handles the kind and leaves the remaining keys to
 * each subclass through readProperties() and writeProperties(). Restoring runs the other way:
 * make() picks the class from the stored kind, then setupModelProperties() fills it. Dates are
 * kept as plain indexes and become real days only through localMidnight(), which clamps them.
 */
#include "gui/results/find/find_models.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QTimeZone>
#include <QVariantList>

#include <algorithm>
#include <cstdio>

namespace find {

QString kindKey(int32_t kind) {
    char buf[16];
    // The stored format, blank-padded: the zero flag yields to the precision.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    snprintf(buf, sizeof buf, "%02.0d", int(kind));
#pragma GCC diagnostic pop
    return QString::fromLatin1(buf);
}

const std::array<int, 12> kDaysInMonths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(int year) {
    // Century years count only when divisible by 400: 2000 and 2024 are leap years, 1900 and 2023
    // are not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int monthIndex, int year) {
    if (monthIndex < 0 || monthIndex >= 12) return 31;
    // Index 1 is February, so (1, 2024) gives 28 + 1 = 29 and (1, 2023) gives 28.
    return kDaysInMonths[size_t(monthIndex)] + (monthIndex == 1 && isLeapYear(year) ? 1 : 0);
}

QDateTime localMidnight(int year, int month, int day) {
    year = std::clamp(year, 1, 9999);
    month = std::clamp(month, 1, 12);
    // The day comes last because its limit depends on the clamped year and month: 2023, 2, 31
    // becomes 28 February 2023.
    day = std::clamp(day, 1, daysInMonth(month - 1, year));
    // startOfDay() gives the first moment that exists on that day, which is later than 00:00 where
    // a clock change skips midnight.
    return QDate(year, month, day).startOfDay(QTimeZone::systemTimeZone());
}

std::array<char, 3> dateOrder(const QLocale &locale) {
    // Lower case lets one search find either spelling of a letter. For "M/d/yy" the positions are
    // m 0, d 2 and y 4, giving the order m, d, y.
    const QString f = locale.dateFormat(QLocale::ShortFormat).toLower();
    qsizetype d = f.indexOf('d');
    // Without a 'd' the first 'e' is taken as the place of the day.
    if (d < 0) d = f.indexOf('e');
    std::array<std::pair<qsizetype, char>, 3> pos = {
        std::pair{f.indexOf('y'), 'y'}, {f.indexOf('m'), 'm'}, {d, 'd'}};
    // A missing element goes last, in the order year, month, day.
    for (auto &p : pos)
        if (p.first < 0) p.first = f.size() + 1;
    // The sort must be stable: missing elements share one position and keep their order from the
    // array above.
    std::stable_sort(pos.begin(), pos.end(), [](auto a, auto b) { return a.first < b.first; });
    return {pos[0].second, pos[1].second, pos[2].second};
}

}  // namespace find

namespace {

// A missing key or a value that is not a number reads as 0, so an incomplete row still loads.
int32_t intValue(const QVariantMap &row, const char *key) {
    bool ok = false;
    const qlonglong v = row.value(QString::fromLatin1(key)).toLongLong(&ok);
    return ok ? int32_t(v) : 0;
}

}  // namespace

void SKFindModel::setupModelProperties(const QVariantMap &row) {
    // The row's kind replaces the one set by the constructor. A row without "SKKind" leaves kind
    // 0, and criteriaDictionary() then omits that model.
    kind_ = intValue(row, "SKKind");
    readProperties(row);
}

QVariantMap SKFindModel::dictionary() const {
    QVariantMap row;
    row.insert("SKKind", kind_);
    writeProperties(&row);
    return row;
}

std::unique_ptr<SKFindModel> SKFindModel::make(int32_t kind) {
    switch (kind) {
        case find::kName: return std::make_unique<SKFindNameModel>();
        case find::kSize: return std::make_unique<SKFindSizeModel>();
        case find::kDate: return std::make_unique<SKFindDateModel>();
        // Callers have to check for null, as restoredModels() does for kinds read from the
        // settings.
        default: return nullptr;
    }
}

void SKFindNameModel::readProperties(const QVariantMap &row) {
    find_name_ = row.value("SKMatchString").toString();
    contains_ = intValue(row, "SKMatchIndex");
}

void SKFindNameModel::writeProperties(QVariantMap *row) const {
    row->insert("SKMatchString", find_name_);
    row->insert("SKMatchIndex", contains_);
}

void SKFindSizeModel::readProperties(const QVariantMap &row) {
    size_ = intValue(row, "SKMatchSize");
    matches_ = intValue(row, "SKMatchIndex");
    units_ = intValue(row, "SKSizeUnitsIndex");
}

void SKFindSizeModel::writeProperties(QVariantMap *row) const {
    row->insert("SKMatchSize", size_);
    row->insert("SKMatchIndex", matches_);
    row->insert("SKSizeUnitsIndex", units_);
}

namespace {
// The position of each key is its index in v_, and the accessors use the same fixed indexes (1 is
// the first year, 6 the second). Reordering one without the other would mix up stored values.
const char *const kDateKeys[9] = {"SKMatchIndex",       "SKYearValue",   "SKMonthIndex",
                                  "SKDayIndex",         "SKRelativeIndex",
                                  "SKTodayOrDateIndex", "SKYear2Value",  "SKMonth2Index",
                                  "SKDay2Index"};
}

SKFindDateModel::SKFindDateModel() : SKFindModel(find::kDate) {
    const int year = QDate::currentDate().year();
    // Only the two years need a start value; with the other indexes at 0 a new row stands for 1
    // January of the current year in both dates.
    v_[1] = year;
    v_[6] = year;
}

QDateTime SKFindDateModel::date() const {
    // The indexes count from 0, so month index 1 with day index 30 asks for 31 February and is
    // clamped to that month's last day.
    return find::localMidnight(yearValue(), monthIndex() + 1, dayIndex() + 1);
}

QDateTime SKFindDateModel::date2() const {
    return find::localMidnight(year2Value(), month2Index() + 1, day2Index() + 1);
}

void SKFindDateModel::readProperties(const QVariantMap &row) {
    for (size_t i = 0; i < v_.size(); i++) v_[i] = intValue(row, kDateKeys[i]);
}

void SKFindDateModel::writeProperties(QVariantMap *row) const {
    for (size_t i = 0; i < v_.size(); i++) row->insert(kDateKeys[i], v_[i]);
    // The two dates are derived values for readers of the dictionary; readProperties() ignores
    // them and date() computes them afresh.
    row->insert("date", date());
    row->insert("date2", date2());
}

namespace find {

QVariantMap criteriaDictionary(const std::vector<const SKFindModel *> &rows, int32_t set,
                               bool selectionOnly) {
    QVariantMap models;
    // One pass per kind groups the rows and keeps their order within a kind. Rows date, name, date
    // give one entry under " 1", an empty list under " 2" and two entries under " 3". Null rows
    // are skipped.
    for (int32_t kind = kName; kind <= kDate; kind++) {
        QVariantList list;
        for (const SKFindModel *m : rows)
            if (m && m->searchKind() == kind) list.append(m->dictionary());
        models.insert(kindKey(kind), list);
    }
    QVariantMap criteria;
    criteria.insert("SKFindModels", models);
    criteria.insert("SKFindVersion", QStringLiteral("1.0"));
    criteria.insert("SKMatchAny", true);
    criteria.insert("SearchSet", set);
    criteria.insert("SKSearchSelection", selectionOnly);
    return criteria;
}

std::vector<std::unique_ptr<SKFindModel>> restoredModels(const QVariant &stored, bool shiftHeld,
                                                         bool *usable) {
    std::vector<std::unique_ptr<SKFindModel>> out;
    const QVariantMap dict = stored.toMap();
    const bool ok = !shiftHeld && stored.isValid() &&
                    dict.value("SKFindVersion").toString() == QLatin1String("1.0");
    // Lets the caller tell an unusable dictionary from a valid one without rows, since both return
    // an empty vector.
    if (usable) *usable = ok;
    if (!ok) return out;
    const QVariantMap models = dict.value("SKFindModels").toMap();
    // A QVariantMap iterates in key order, so names come back before sizes and sizes before dates,
    // even if the panel showed them mixed.
    for (auto it = models.cbegin(); it != models.cend(); ++it) {
        for (const QVariant &r : it->toList()) {
            const QVariantMap row = r.toMap();
            bool isInt = false;
            const int kind = row.value("SKKind").toInt(&isInt);
            // The kind has to convert to a number before it may select a class; otherwise the row
            // counts as invalid.
            std::unique_ptr<SKFindModel> m = isInt ? SKFindModel::make(kind) : nullptr;
            if (!m) {
                // A damaged settings file loses that row, not the panel.
                VXLog("Invalid view type: %d", kind);
                continue;
            }
            m->setupModelProperties(row);
            out.push_back(std::move(m));
        }
    }
    return out;
}

}  // namespace find
