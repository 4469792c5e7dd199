// One file-module source as the application's source list reads it
// (little-endian, 1,224 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SRC_COMM_ENABLED = 1,
    SRC_COMM_PERMANENT = 2,
};

struct SrcComm {
    int32_t index;
    uint32_t flags;  // SRC_COMM_ENABLED | SRC_COMM_PERMANENT
    char name[64];   // NUL-terminated, at most 63 bytes
    char group[64];
    char location[64];
    char file[1024];  // all zero when the source has no file
};
static_assert(sizeof(SrcComm) == 1224);
static_assert(offsetof(SrcComm, flags) == 4);
static_assert(offsetof(SrcComm, name) == 8);
static_assert(offsetof(SrcComm, group) == 72);
static_assert(offsetof(SrcComm, location) == 136);
static_assert(offsetof(SrcComm, file) == 200);
