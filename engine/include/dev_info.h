// DevInfo and VolInfo: one device of the device list and its volumes as they
// cross to the application. Fixed layout, little-endian; texts are
// NUL-terminated UTF-8, cut at one byte less than their field.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr int kDevInfoMaxVolumes = 32;

struct VolInfo {
    char name[64];  // the volume's device name
    char dev[64];   // raw path of the slice
    int64_t start;
    int64_t stop;
    int64_t size;
    int32_t os;  // 1: the volume came from the system
    int32_t media_id;
    int32_t fs_type;
    uint8_t hfs_name[514];
    uint8_t pad[2];
};
static_assert(sizeof(VolInfo) == 680);
static_assert(offsetof(VolInfo, start) == 128);
static_assert(offsetof(VolInfo, os) == 152);
static_assert(offsetof(VolInfo, media_id) == 156);
static_assert(offsetof(VolInfo, fs_type) == 160);
static_assert(offsetof(VolInfo, hfs_name) == 164);

struct DevInfo {
    char name[64];  // device name, "/" written as ":"
    char dev[64];   // raw device path
    char bus[32];
    char location[32];
    int64_t start;
    int64_t stop;
    int64_t size;
    int32_t n_volumes;  // 0 to 32
    int32_t pad;
    VolInfo vol_info[kDevInfoMaxVolumes];
    int32_t media_id;
    int32_t pad2;
    char file[1024];          // path of a plain-file source
    char virtual_path[1024];  // image file of a disk image
    int64_t guid;
    int32_t fs_type;
    int32_t content_type;
    char serial[100];
    uint8_t pad3[4];
};
static_assert(sizeof(DevInfo) == 24160);
static_assert(offsetof(DevInfo, dev) == 64);
static_assert(offsetof(DevInfo, bus) == 128);
static_assert(offsetof(DevInfo, location) == 160);
static_assert(offsetof(DevInfo, start) == 192);
static_assert(offsetof(DevInfo, stop) == 200);
static_assert(offsetof(DevInfo, size) == 208);
static_assert(offsetof(DevInfo, n_volumes) == 216);
static_assert(offsetof(DevInfo, vol_info) == 224);
static_assert(offsetof(DevInfo, media_id) == 21984);
static_assert(offsetof(DevInfo, file) == 21992);
static_assert(offsetof(DevInfo, virtual_path) == 23016);
static_assert(offsetof(DevInfo, guid) == 24040);
static_assert(offsetof(DevInfo, fs_type) == 24048);
static_assert(offsetof(DevInfo, content_type) == 24052);
static_assert(offsetof(DevInfo, serial) == 24056);
static_assert(std::endian::native == std::endian::little, "the records are used in place");
