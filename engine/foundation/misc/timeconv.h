// Unix time and the HFS (seconds since 1904-01-01, unsigned 32-bit) and DOS
// date formats. "offset" below is the cached local offset east of UTC, taken
// from the local zone by the first conversion that needs it.
#pragma once

#include <sys/time.h>
#include <cstdint>

enum : int64_t { HFS_UNIX_EPOCH_DELTA = 2082844800 };

int64_t hfs_time_to_unix(uint32_t hfs);
int64_t hfs_to_unix64(int64_t hfs);
uint32_t unix_to_hfs(int64_t unix_time);
// HFS local time - offset.
int64_t hfs_local_time_to_unix(uint32_t hfs_local);
// Unix time + offset.
uint32_t unix_to_hfs_local_time(int64_t unix_time);
// Unix time - offset.
uint32_t local_to_hfs_utc(int64_t unix_time);
// HFS time + offset.
int64_t hfs_utc_to_local(uint32_t hfs);
// A DOS date and time in the local zone (daylight saving by the zone rules).
int64_t dos_datetime_to_unix(uint16_t date, uint16_t time);
uint32_t dos_datetime_to_hfs(uint16_t date, uint16_t time);
uint32_t hfs_now();
// The offset east of UTC of the current local time (not cached).
int64_t local_utc_offset();
// Microseconds / seconds since the Unix epoch; 0 when the clock fails.
int64_t now_usec();
int64_t now_sec();
struct timeval time_pair(int64_t seconds);
