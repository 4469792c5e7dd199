// The Find panel's rows without their views: one model per row (name, size
// or date) that turns its values into a row dictionary and back, the
// criteria dictionary the panel stores under "SKFindCriteria" and posts, and
// the calendar helpers of the date row.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace find {

enum Kind : int32_t { kNoKind = 0, kName = 1, kSize = 2, kDate = 3 };

// "%02.0d" of a kind: a blank and the digit (" 1", " 2", " 3").
QString kindKey(int32_t kind);

}  // namespace find

class SKFindModel {
  public:
    virtual ~SKFindModel() = default;
    int32_t searchKind() const { return kind_; }
    void setKind(int32_t kind) { kind_ = kind; }
    // Reads "SKKind", then the kind's own keys (a missing key reads as 0).
    void setupModelProperties(const QVariantMap &row);
    QVariantMap dictionary() const;

    // A new model of that kind; null for any other.
    static std::unique_ptr<SKFindModel> make(int32_t kind);

  protected:
    explicit SKFindModel(int32_t kind) : kind_(kind) {}
    virtual void readProperties(const QVariantMap &row) = 0;
    virtual void writeProperties(QVariantMap *row) const = 0;

  private:
    int32_t kind_;
};

class SKFindNameModel : public SKFindModel {
  public:
    SKFindNameModel() : SKFindModel(find::kName) {}
    QString findName() const { return find_name_; }
    void setFindName(const QString &s) { find_name_ = s; }
    int32_t nameContainsIndex() const { return contains_; }
    void setNameContainsIndex(int32_t i) { contains_ = i; }

  private:
    void readProperties(const QVariantMap &row) override;
    void writeProperties(QVariantMap *row) const override;
    QString find_name_;
    int32_t contains_ = 0;
};

class SKFindSizeModel : public SKFindModel {
  public:
    SKFindSizeModel() : SKFindModel(find::kSize) {}
    // The field holds a 32-bit integer as typed.
    int32_t findSize() const { return size_; }
    void setFindSize(int32_t v) { size_ = v; }
    int32_t sizeMatchesIndex() const { return matches_; }
    void setSizeMatchesIndex(int32_t i) { matches_ = i; }
    int32_t sizeUnitsIndex() const { return units_; }
    void setSizeUnitsIndex(int32_t i) { units_ = i; }

  private:
    void readProperties(const QVariantMap &row) override;
    void writeProperties(QVariantMap *row) const override;
    int32_t size_ = 0, matches_ = 0, units_ = 0;
};

class SKFindDateModel : public SKFindModel {
  public:
    SKFindDateModel();
    int32_t fromToIndex() const { return v_[0]; }
    void setFromToIndex(int32_t i) { v_[0] = i; }
    int32_t yearValue() const { return v_[1]; }
    void setYearValue(int32_t i) { v_[1] = i; }
    int32_t monthIndex() const { return v_[2]; }
    void setMonthIndex(int32_t i) { v_[2] = i; }
    int32_t dayIndex() const { return v_[3]; }
    void setDayIndex(int32_t i) { v_[3] = i; }
    int32_t relativeIndex() const { return v_[4]; }
    void setRelativeIndex(int32_t i) { v_[4] = i; }
    int32_t todayOrDateIndex() const { return v_[5]; }
    void setTodayOrDateIndex(int32_t i) { v_[5] = i; }
    int32_t year2Value() const { return v_[6]; }
    void setYear2Value(int32_t i) { v_[6] = i; }
    int32_t month2Index() const { return v_[7]; }
    void setMonth2Index(int32_t i) { v_[7] = i; }
    int32_t day2Index() const { return v_[8]; }
    void setDay2Index(int32_t i) { v_[8] = i; }
    // Local midnight of the first (second) year, month index + 1 and day
    // index + 1.
    QDateTime date() const;
    QDateTime date2() const;

  private:
    void readProperties(const QVariantMap &row) override;
    void writeProperties(QVariantMap *row) const override;
    std::array<int32_t, 9> v_{};
};

namespace find {

// The Gregorian month lengths by month index (0 January), February 28.
extern const std::array<int, 12> kDaysInMonths;
bool isLeapYear(int year);
// The days the day pop-up lists: the table's, plus one for February of a
// leap year; 31 for an index out of range.
int daysInMonth(int monthIndex, int year);
// Local midnight in the system time zone of that calendar day; the
// components are clamped into a valid date.
QDateTime localMidnight(int year, int month, int day);

// The order of year, month and day of the locale's short date format:
// 'y', 'm' and 'd' from left to right.
std::array<char, 3> dateOrder(const QLocale &locale);

// The stored or posted criteria: "SKFindModels" with a list for each of the
// kinds 1 to 3 in row order, "SKFindVersion" "1.0", "SKMatchAny" YES,
// "SearchSet" and "SKSearchSelection".
QVariantMap criteriaDictionary(const std::vector<const SKFindModel *> &rows, int32_t set,
                               bool selectionOnly);

// The rows a stored dictionary restores, in the order of "SKFindModels"'
// keys and of each list. Empty when the dictionary is none, of another
// version, or the caller says Shift is held. A row of an unknown kind is
// skipped with a log line; the rest are restored.
std::vector<std::unique_ptr<SKFindModel>> restoredModels(const QVariant &stored, bool shiftHeld,
                                                         bool *usable = nullptr);

}  // namespace find
