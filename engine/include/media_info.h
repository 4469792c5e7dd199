// Descriptions of a medium for the application: MediaInfo (2,536 bytes; also
// inside MediaChoice) and MediaParamsInfo (2,096 bytes: the range to scan as
// found and as set). Fixed layout, little-endian; texts NUL-terminated UTF-8,
// zero-filled.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are sent as laid out");

enum : uint32_t {
    MEDIA_INFO_DETACHED = 0x1,
    MEDIA_INFO_RAID_SET = 0x4,
    MEDIA_INFO_RAID_MEMBER = 0x8,  // a RAID member partition
};

struct MediaInfo {
    char name[128];  // display name, else the media path
    char dev[64];    // media path
    char bus[32];
    char location[32];
    int64_t start;
    int64_t size;
    int32_t media_id;
    int32_t parent_media_id;
    uint32_t flags;  // MEDIA_INFO_*
    int32_t n_children;
    int32_t child_media_id[32];
    char file[1024];  // media path of a plain file, else empty
    char virtual_path[1024];
    uint32_t csum[16];
    uint8_t cs_cached;
    uint8_t pad[7];
};
static_assert(sizeof(MediaInfo) == 2536);
static_assert(offsetof(MediaInfo, dev) == 128);
static_assert(offsetof(MediaInfo, bus) == 192);
static_assert(offsetof(MediaInfo, location) == 224);
static_assert(offsetof(MediaInfo, start) == 256);
static_assert(offsetof(MediaInfo, size) == 264);
static_assert(offsetof(MediaInfo, media_id) == 272);
static_assert(offsetof(MediaInfo, parent_media_id) == 276);
static_assert(offsetof(MediaInfo, flags) == 280);
static_assert(offsetof(MediaInfo, n_children) == 284);
static_assert(offsetof(MediaInfo, child_media_id) == 288);
static_assert(offsetof(MediaInfo, file) == 416);
static_assert(offsetof(MediaInfo, virtual_path) == 1440);
static_assert(offsetof(MediaInfo, csum) == 2464);
static_assert(offsetof(MediaInfo, cs_cached) == 2528);

struct MediaParamsInfo {
    char name[1024];
    char dev[1024];
    int32_t spare;  // never written
    int32_t block_size;
    int32_t id;
    int32_t orig_fs_ttype;  // determined file-system type << 4 | subtype
    int64_t orig_start;
    int64_t orig_end;
    int64_t effective_start;
    int64_t effective_end;
};
static_assert(sizeof(MediaParamsInfo) == 2096);
static_assert(offsetof(MediaParamsInfo, dev) == 1024);
static_assert(offsetof(MediaParamsInfo, spare) == 2048);
static_assert(offsetof(MediaParamsInfo, block_size) == 2052);
static_assert(offsetof(MediaParamsInfo, id) == 2056);
static_assert(offsetof(MediaParamsInfo, orig_fs_ttype) == 2060);
static_assert(offsetof(MediaParamsInfo, orig_start) == 2064);
static_assert(offsetof(MediaParamsInfo, orig_end) == 2072);
static_assert(offsetof(MediaParamsInfo, effective_start) == 2080);
static_assert(offsetof(MediaParamsInfo, effective_end) == 2088);
