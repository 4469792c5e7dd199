// Version texts and their packed numbers: one table for every caller that
// packs versions, so they cannot drift apart.
#pragma once

#include <cstdint>

namespace sktest {

struct VersionCase {
    const char *text;
    uint64_t bundle;     // 64-bit bundle number
    uint32_t marketing;  // 32-bit marketing number
};

inline constexpr VersionCase kVersionCases[] = {
    {"1.2.3", 0x010203FFull, 0x010203FF},
    {"1.2.3.4", 0x010203FFull, 0x01020304},
    {"10.9", 0x0A0900FFull, 0x0A0900FF},
    {"2.0b4", 0x020004FFull, 0x020004FF},
    {"3.1a", 0x030100FFull, 0x030100FF},
    {"1.2ab3", 0x010203FFull, 0x010203FF},  // a run of marks is one separator
    {"b1", 0x010000FFull, 0x010000FF},      // a leading mark is dropped
    {"10.8.5", 0x0A0805FFull, 0x0A0805FF},
    {"10b3", 0x0A0300FFull, 0x0A0300FF},
    {"x10.9y", 0x0A0900FFull, 0x0A0900FF},
    {"300.1", 0x12C0100FFull, 0x2C0100FF},  // the marketing form keeps 8 bits
    {"0", 0, 0},
    {"0.0.0.5", 0xFFull, 0x00000005},  // only the bundle fill is set
    {"", 0, 0},
};

}  // namespace sktest
