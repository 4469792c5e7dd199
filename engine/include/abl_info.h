// One allocation-block candidate as the application shows it: the block
// size and offset of a candidate with the names of their sources. The last
// record of a list holds the user's own choice. Little-endian, fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAblInfoSources = 128;

struct AblInfo {
    uint32_t zero;
    int32_t cls;
    int32_t block_size;
    int32_t confidence;  // percent, at most 100
    char size_sources[kAblInfoSources];
    int64_t offset;
    char offset_sources[kAblInfoSources];
};
static_assert(sizeof(AblInfo) == 280);
static_assert(offsetof(AblInfo, cls) == 4);
static_assert(offsetof(AblInfo, block_size) == 8);
static_assert(offsetof(AblInfo, confidence) == 12);
static_assert(offsetof(AblInfo, size_sources) == 16);
static_assert(offsetof(AblInfo, offset) == 144);
static_assert(offsetof(AblInfo, offset_sources) == 152);
