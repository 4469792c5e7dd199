// RaidSetInfo: the 172-byte description of a RAID set that the backend and
// the application exchange (one set's name, kind, chunk size and member
// media in set order). Little-endian, fixed layout, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    kRaidSetInfoMaxMembers = 8,
    kRaidSetInfoNameSize = 128,
};

struct RaidSetInfo {
    char name[kRaidSetInfoNameSize];           // NUL-terminated
    int32_t type;                              // 11 stripe, 12 mirror, 13 concatenation
    int32_t block_size;                        // chunk size in bytes
    int32_t n;                                 // member count
    int32_t media_id[kRaidSetInfoMaxMembers];  // medium of the i-th member in set order
};
static_assert(sizeof(RaidSetInfo) == 172);
static_assert(offsetof(RaidSetInfo, type) == 128);
static_assert(offsetof(RaidSetInfo, block_size) == 132);
static_assert(offsetof(RaidSetInfo, n) == 136);
static_assert(offsetof(RaidSetInfo, media_id) == 140);
