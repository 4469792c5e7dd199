#include "engine/foundation/misc/timeconv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr uint16_t dos_date(int y, int m, int d) {
    return uint16_t((y - 1980) << 9 | m << 5 | d);
}
constexpr uint16_t dos_time(int h, int mi, int s) {
    return uint16_t(h << 11 | mi << 5 | s / 2);
}

TEST(HfsTime, BothWaysWithoutZone) {
    struct Case {
        uint32_t hfs;
        int64_t unix_time;
    };
    const Case cases[] = {
        {0, -2082844800LL},
        {2082844800u, 0},
        {3061152000u, 978307200},     // 2001-01-01
        {0xFFFFFFFFu, 2212122495LL},  // 2040-02-06 06:28:15
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hfs_time_to_unix(c.hfs), c.unix_time);
        EXPECT_EQ(unix_to_hfs(c.unix_time), c.hfs);
        EXPECT_EQ(hfs_to_unix64(c.hfs), c.unix_time);
    }
    EXPECT_EQ(hfs_to_unix64(0x100000000LL), 2212122496LL);
    const int64_t now = now_sec();
    EXPECT_GT(now, 1600000000);
    EXPECT_LE(int64_t(hfs_now()) - HFS_UNIX_EPOCH_DELTA - now, 1);
    EXPECT_NEAR(double(now_usec()) / 1e6, double(now), 2.0);
    struct timeval tv = time_pair(12345);
    EXPECT_EQ(tv.tv_sec, 12345);
    EXPECT_EQ(tv.tv_usec, 0);
}

// Runs fn in a child process with the time zone tz and gives back its
// values: the local offset is cached once per process.
std::vector<int64_t> in_zone(const char *tz, const std::function<std::vector<int64_t>()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("TZ", tz, 1);
        tzset();
        std::vector<int64_t> v = fn();
        ssize_t n = write(fds[1], v.data(), v.size() * sizeof(int64_t));
        _exit(n == ssize_t(v.size() * sizeof(int64_t)) ? 0 : 1);
    }
    close(fds[1]);
    std::vector<int64_t> out;
    int64_t x;
    while (read(fds[0], &x, sizeof x) == ssize_t(sizeof x)) out.push_back(x);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(DosTime, InUtc) {
    auto v = in_zone("UTC0", [] {
        return std::vector<int64_t>{
            dos_datetime_to_unix(dos_date(2020, 6, 15), dos_time(12, 30, 44)),
            dos_datetime_to_hfs(dos_date(2020, 6, 15), dos_time(12, 30, 44)),
            dos_datetime_to_unix(dos_date(1980, 1, 1), 0),
            dos_datetime_to_unix(dos_date(2107, 12, 31), dos_time(23, 59, 58)),
            hfs_local_time_to_unix(3061152000u)};
    });
    EXPECT_EQ(v, (std::vector<int64_t>{1592224244, 1592224244 + HFS_UNIX_EPOCH_DELTA, 315532800,
                                       4354819198LL, 978307200}));
}

TEST(DosTime, DaylightSavingDecidedByTheZone) {
    // Summer: two hours east; the cached offset comes from that first date.
    auto v = in_zone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
        return std::vector<int64_t>{
            dos_datetime_to_unix(dos_date(2020, 6, 15), dos_time(12, 30, 44)),
            dos_datetime_to_unix(dos_date(2020, 1, 15), dos_time(12, 0, 0)),
            hfs_local_time_to_unix(3061152000u),
            unix_to_hfs_local_time(978307200),
            local_to_hfs_utc(978307200),
            hfs_utc_to_local(3061152000u)};
    });
    EXPECT_EQ(v,
              (std::vector<int64_t>{1592224244 - 7200, 1579089600 - 3600, 978307200 - 7200,
                                    3061152000LL + 7200, 3061152000LL - 7200, 978307200 + 7200}));
}

TEST(LocalTime, OffsetCachedFromTheCurrentZone) {
    auto v = in_zone("XST-5", [] {
        std::vector<int64_t> r{local_utc_offset(), hfs_local_time_to_unix(3061152000u)};
        setenv("TZ", "UTC0", 1);
        tzset();
        r.push_back(local_utc_offset());
        r.push_back(unix_to_hfs_local_time(978307200));  // still the first offset
        return r;
    });
    EXPECT_EQ(v,
              (std::vector<int64_t>{5 * 3600, 978307200 - 5 * 3600, 0, 3061152000LL + 5 * 3600}));
}

}  // namespace
