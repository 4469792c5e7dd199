// What a search asks of the backend: the kind, the text or the range, the
// criteria flags and the result set, from a quick search's text or from the
// Find panel's criteria dictionary.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace find {

constexpr uint32_t kSelectionFlag = 0x20;
constexpr uint32_t kSizeFlags = 384;
constexpr int64_t kLargest = INT64_MAX;

struct SearchRequest {
    enum Kind { kNone, kName, kSize, kDate } kind = kNone;
    QString text;
    int64_t from = 0, to = 0;
    uint32_t flags = 0;
    int32_t set = 0;
    bool operator==(const SearchRequest &) const = default;
};

// The flags of a name search's match index, before the case bit: 0, 24,
// 6, 2, 4 for 0 to 4, else 0.
uint32_t nameMatchFlags(int32_t matchIndex);
// The size in bytes: size << 10 * units. A negative size counts 0, units
// below 0 count 0, and a shift past 63 bits gives the largest int64.
int64_t sizeInBytes(int64_t size, int64_t unitsIndex);
// The relative period of "SKRelativeIndex" in seconds; 0 beyond the table.
int64_t relativeRangeSeconds(int32_t index);
// The start of the day of now in the system time zone, in seconds.
int64_t startOfDay(const QDateTime &now);

// The request of a Find panel notification's user info: the first row of
// the first kind (name, size, date) that has rows. kNone when no kind has.
SearchRequest requestFromCriteria(const QVariantMap &userInfo, const QDateTime &now);

}  // namespace find
