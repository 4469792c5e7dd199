/*
 * Turns the criteria dictionary of a Find panel into one SearchRequest. requestFromCriteria walks
 * the kinds in order, stops at the first that has a row and lets the small converters above it
 * turn menu indexes into flags, bytes or seconds. No state is kept between calls, and the current
 * time comes in as a parameter.
 */
#include "gui/results/find/find_request.h"

#include "gui/results/find/find_models.h"

#include <QTimeZone>
#include <QVariantList>

#include <algorithm>

namespace find {

uint32_t nameMatchFlags(int32_t matchIndex) {
    static const uint32_t table[5] = {0, 24, 6, 2, 4};
    return matchIndex >= 0 && matchIndex < 5 ? table[matchIndex] : 0;
}

int64_t sizeInBytes(int64_t size, int64_t unitsIndex) {
    if (size <= 0) return 0;
    // An index above 7 is pinned to 70 before any multiplication, so a wild index can't overflow
    // the product. Index 1 shifts by 10: size 5 gives 5120.
    const int64_t shift = unitsIndex <= 0 ? 0 : (unitsIndex > 7 ? 70 : unitsIndex * 10);
    // The shift is tested first because shifting an int64 by 64 or more is undefined. The second
    // test catches lost bits: at index 6 the shift is 60 and kLargest >> 60 is 7, so size 7 still
    // fits and 8 gives kLargest.
    if (shift >= 63 || size > (kLargest >> shift)) return kLargest;
    return size << shift;
}

int64_t relativeRangeSeconds(int32_t index) {
    static const int64_t days[10] = {1, 2, 3, 7, 14, 21, 31, 62, 93, 186};
    return index >= 0 && index < 10 ? days[index] * 86400 : 0;
}

int64_t startOfDay(const QDateTime &now) {
    return now.toTimeZone(QTimeZone::systemTimeZone())
        .date()
        .startOfDay(QTimeZone::systemTimeZone())
        .toSecsSinceEpoch();
}

namespace {

// A missing or unreadable date counts as 0, the epoch.
int64_t secs(const QVariant &v) {
    const QDateTime d = v.toDateTime();
    return d.isValid() ? d.toSecsSinceEpoch() : 0;
}

// Saturating: a stored date far out must not wrap the range around.
int64_t add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

SearchRequest requestFromCriteria(const QVariantMap &userInfo, const QDateTime &now) {
    SearchRequest r;
    r.set = userInfo.value("SearchSet").toInt();
    const uint32_t selection = userInfo.value("SKSearchSelection").toBool() ? kSelectionFlag : 0;
    const QVariantMap models = userInfo.value("SKFindModels").toMap();
    for (int32_t kind = kName; kind <= kDate; kind++) {
        const QVariantList list = models.value(kindKey(kind)).toList();
        if (list.isEmpty()) continue;
        const QVariantMap c = list.first().toMap();
        const int32_t match = c.value("SKMatchIndex").toInt();
        if (kind == kName) {
            r.kind = SearchRequest::kName;
            r.text = c.value("SKMatchString").toString();
            // Index 2 with the selection flag on gives 6 | 0x20 | 1, which is 39.
            r.flags = nameMatchFlags(match) | selection | 1;
        } else if (kind == kSize) {
            r.kind = SearchRequest::kSize;
            const int64_t s =
                sizeInBytes(c.value("SKMatchSize").toLongLong(), c.value("SKSizeUnitsIndex").toLongLong());
            if (match == 1)
                r.from = 0, r.to = s;
            else
                r.from = s, r.to = kLargest;
            r.flags = kSizeFlags | selection;
        } else {
            r.kind = SearchRequest::kDate;
            const int64_t d = secs(c.value("date")), d2 = secs(c.value("date2"));
            const int64_t today = startOfDay(now);
            switch (match) {
                case 0: r.from = d, r.to = add(d, 86400); break;
                case 1: r.from = d, r.to = kLargest; break;
                case 2: r.from = 0, r.to = d; break;
                // The two dates may come in either order.
                case 3: r.from = std::min(d, d2), r.to = std::max(d, d2); break;
                case 4: {
                    const int64_t b = c.value("SKTodayOrDateIndex").toInt() != 0 ? d2 : today;
                    const int64_t range = relativeRangeSeconds(c.value("SKRelativeIndex").toInt());
                    // Reaches equally far to both sides of the base: index 3 is 7 days, so from
                    // 604800 seconds before b to 604800 after.
                    r.from = add(b, -range), r.to = add(b, range);
                    break;
                }
                case 5: r.from = today, r.to = today + 86400; break;
                default: break;
            }
            r.flags = selection;
        }
        return r;
    }
    return r;
}

}  // namespace find
