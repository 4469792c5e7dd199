#include "engine/foundation/misc/timeconv.h"

#include <atomic>
#include <ctime>

namespace {

constexpr int64_t kUnset = -1;
std::atomic<int64_t> g_local_offset{kUnset};

int64_t offset() {
    int64_t o = g_local_offset;
    if (o == kUnset) {
        o = local_utc_offset();
        int64_t expected = kUnset;
        if (!g_local_offset.compare_exchange_strong(expected, o)) o = expected;
    }
    return o;
}

}  // namespace

int64_t hfs_time_to_unix(uint32_t hfs) {
    return int64_t(hfs) - HFS_UNIX_EPOCH_DELTA;
}
int64_t hfs_to_unix64(int64_t hfs) {
    return hfs - HFS_UNIX_EPOCH_DELTA;
}
uint32_t unix_to_hfs(int64_t t) {
    return uint32_t(t + HFS_UNIX_EPOCH_DELTA);
}
int64_t hfs_local_time_to_unix(uint32_t hfs) {
    return int64_t(hfs) - offset() - HFS_UNIX_EPOCH_DELTA;
}
uint32_t unix_to_hfs_local_time(int64_t t) {
    return uint32_t(t + offset() + HFS_UNIX_EPOCH_DELTA);
}
uint32_t local_to_hfs_utc(int64_t t) {
    return uint32_t(t - offset() + HFS_UNIX_EPOCH_DELTA);
}
int64_t hfs_utc_to_local(uint32_t hfs) {
    return int64_t(hfs) + offset() - HFS_UNIX_EPOCH_DELTA;
}

int64_t dos_datetime_to_unix(uint16_t date, uint16_t time) {
    struct tm tm = {};
    tm.tm_sec = 2 * (time & 0x1F);
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_mday = date & 0x1F;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_year = 80 + ((date >> 9) & 0x7F);
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // tm_gmtoff already holds the daylight-saving hour of that date.
    int64_t expected = kUnset;
    g_local_offset.compare_exchange_strong(expected, int64_t(tm.tm_gmtoff));
    return int64_t(t);
}

uint32_t dos_datetime_to_hfs(uint16_t date, uint16_t time) {
    return uint32_t(dos_datetime_to_unix(date, time) + HFS_UNIX_EPOCH_DELTA);
}

uint32_t hfs_now() {
    return unix_to_hfs(now_sec());
}

int64_t local_utc_offset() {
    time_t now = ::time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) return 0;
    return tm.tm_gmtoff;
}

int64_t now_usec() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t now_sec() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return tv.tv_sec;
}

struct timeval time_pair(int64_t seconds) {
    struct timeval tv;
    tv.tv_sec = time_t(seconds);
    tv.tv_usec = 0;
    return tv;
}
