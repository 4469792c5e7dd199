// The answer to a preview recovery, as the application receives it
// (little-endian, one record).
#pragma once

#include <cstddef>
#include <cstdint>

struct PreviewResult {
    int64_t keyref;   // the node asked for
    int32_t status;   // 0 recovered; -7 no such file system or node; else the recovery's result
    uint8_t pad[4];   // zero
    char path[1024];  // the preview file, NUL-terminated; empty unless status is 0
};
static_assert(sizeof(PreviewResult) == 1040);
static_assert(offsetof(PreviewResult, keyref) == 0);
static_assert(offsetof(PreviewResult, status) == 8);
static_assert(offsetof(PreviewResult, pad) == 12);
static_assert(offsetof(PreviewResult, path) == 16);
