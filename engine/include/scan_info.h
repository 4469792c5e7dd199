// Records that describe scans to the application: ScanInfo (672 bytes; the
// older 660-byte form of earlier scan files is read and converted),
// ScanReadinessInfo (12), MediaChoice (3,576: one medium offered for a scan)
// and ScanInfoMedia (3,216: a ScanInfo and the scan's archived medium).
// Fixed layout, little-endian; texts NUL-terminated, zero-filled.
#pragma once

#include "engine/include/media_info.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are sent as laid out");

struct ScanInfo {
    int32_t slot;
    int32_t serial;
    int32_t media_id;  // 0 when the scan has no medium
    int32_t pad;
    char name[32];
    char media_name[512];
    int64_t keyref;
    int64_t start_time;  // Unix seconds
    int64_t stop_time;
    int64_t space;  // bytes the scan folder occupies on disk
    int32_t type;
    int32_t state;
    int32_t readiness;
    int32_t flags;  // kScanInfo* in records the engine makes; carried over from older files
    int32_t spare[16];
};
static_assert(sizeof(ScanInfo) == 672);
// A scan killed while it ran: nothing of it was saved (state "aborted",
// readiness "bad"); the engine tells its message when the application attaches.
constexpr int32_t kScanInfoInterrupted = 0x10000;
static_assert(offsetof(ScanInfo, serial) == 4);
static_assert(offsetof(ScanInfo, media_id) == 8);
static_assert(offsetof(ScanInfo, name) == 16);
static_assert(offsetof(ScanInfo, media_name) == 48);
static_assert(offsetof(ScanInfo, keyref) == 560);
static_assert(offsetof(ScanInfo, start_time) == 568);
static_assert(offsetof(ScanInfo, stop_time) == 576);
static_assert(offsetof(ScanInfo, space) == 584);
static_assert(offsetof(ScanInfo, type) == 592);
static_assert(offsetof(ScanInfo, state) == 596);
static_assert(offsetof(ScanInfo, readiness) == 600);
static_assert(offsetof(ScanInfo, flags) == 604);
static_assert(offsetof(ScanInfo, spare) == 608);

// The form older scan files hold (32-bit times, no padding).
struct __attribute__((packed)) ScanInfo660 {
    int32_t slot;
    int32_t serial;
    int32_t media_id;
    char name[32];
    char media_name[512];
    int64_t keyref;
    int32_t start_time;
    int32_t stop_time;
    int32_t type;
    int32_t state;
    int32_t readiness;
    int64_t space;
    int32_t flags;
    uint8_t spare[64];
};
static_assert(sizeof(ScanInfo660) == 660);
static_assert(offsetof(ScanInfo660, name) == 12);
static_assert(offsetof(ScanInfo660, media_name) == 44);
static_assert(offsetof(ScanInfo660, keyref) == 556);
static_assert(offsetof(ScanInfo660, start_time) == 564);
static_assert(offsetof(ScanInfo660, stop_time) == 568);
static_assert(offsetof(ScanInfo660, type) == 572);
static_assert(offsetof(ScanInfo660, state) == 576);
static_assert(offsetof(ScanInfo660, readiness) == 580);
static_assert(offsetof(ScanInfo660, space) == 584);
static_assert(offsetof(ScanInfo660, flags) == 592);
static_assert(offsetof(ScanInfo660, spare) == 596);

struct ScanReadinessInfo {
    int32_t scan_slot;
    int32_t state;
    int32_t readiness;
};
static_assert(sizeof(ScanReadinessInfo) == 12);
static_assert(offsetof(ScanReadinessInfo, state) == 4);
static_assert(offsetof(ScanReadinessInfo, readiness) == 8);

struct MediaChoice {
    MediaInfo info;
    uint8_t reserved[8];
    int16_t matched;   // the match score's matched count
    int16_t possible;  // its possible count
    int32_t current;   // 1 when this medium is the scan's current one
    char report[1024];
};
static_assert(sizeof(MediaChoice) == 3576);
static_assert(offsetof(MediaChoice, reserved) == 2536);
static_assert(offsetof(MediaChoice, matched) == 2544);
static_assert(offsetof(MediaChoice, possible) == 2546);
static_assert(offsetof(MediaChoice, current) == 2548);
static_assert(offsetof(MediaChoice, report) == 2552);

struct ScanInfoMedia {
    ScanInfo scan;
    MediaInfo media;  // the archived medium, zeroed when there is none
    int32_t media_score;
    int32_t pad;
};
static_assert(sizeof(ScanInfoMedia) == 3216);
static_assert(offsetof(ScanInfoMedia, media) == 672);
static_assert(offsetof(ScanInfoMedia, media_score) == 3208);
