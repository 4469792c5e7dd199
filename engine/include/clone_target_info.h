// CloneTargetInfo: one medium that may receive a clone, as the backend lists
// it for the application (consecutive records, little-endian, no padding).
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    kCloneTargetRefused = 0,
    kCloneTargetWarn = 1,  // allowed after a warning
    kCloneTargetFine = 2,
    kCloneTargetMessageSize = 1024,
};

struct CloneTargetInfo {
    int32_t media_id;
    int32_t usability;                      // kCloneTarget*
    char message[kCloneTargetMessageSize];  // why refused or warned; else empty
};
static_assert(sizeof(CloneTargetInfo) == 1032);
static_assert(offsetof(CloneTargetInfo, media_id) == 0);
static_assert(offsetof(CloneTargetInfo, usability) == 4);
static_assert(offsetof(CloneTargetInfo, message) == 8);
