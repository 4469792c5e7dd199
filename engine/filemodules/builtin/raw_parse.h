// The walks of the raw formats not built on TIFF: X3F (sections to the
// directory), MRW (the tagged blocks of its first block) and CRW (the end of
// the CIFF root heap, found by searching forward). Reads only through an
// FmReader; every value read is checked against its limit before use.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kX3fScore = 0x400040;
constexpr uint32_t kMrwScore = 0x400040;
constexpr uint32_t kCrwScore = 0xD000D;
constexpr uint32_t kCrwRefused = 0xD0000;
constexpr int kRawNotThis = 2;

constexpr int64_t kX3fImageSearch = 9999996;  // farthest SECi search distance
constexpr int64_t kX3fCameraFrom = 25000, kX3fCameraTo = 1048572;
constexpr int64_t kCrwUntested = 655360;     // bytes after the byte-order mark
constexpr int64_t kCrwSecondWithin = 12288;  // a second heap end ends the file
constexpr int64_t kCrwMaxSearch = 50331648;  // 25,165,824 words
constexpr int32_t kCrwMaxDepth = 16;

// ---- X3F ----

uint32_t x3f_head_score(const uint8_t *head, int64_t length);
void x3f_start_bytes(int position, uint8_t *flags);
// The header length by the version bytes (0 when the rule gives none).
int32_t x3f_header_length(uint8_t major, uint8_t minor);
// Sections from start to the directory: 0 with *end when the directory ends
// at or below next (the next found start, -1 none) and within limit; else
// kRawNotThis or a read error.
int x3f_walk(const FmReader *r, int64_t start, int64_t limit, int64_t next, int64_t *end);

// ---- MRW ----

uint32_t mrw_head_score(const uint8_t *head, int64_t length);
void mrw_start_bytes(int position, uint8_t *flags);
// The sub-blocks of the first block: 0 with *end (next when it lies after
// start and below limit, else limit, never past the medium), kRawNotThis or
// a read error. *unknown gets an unknown tag (0 none).
int mrw_walk(const FmReader *r, int64_t start, int64_t limit, int64_t next, int64_t *end,
             uint32_t *unknown);

// ---- CRW ----

struct CrwWalk {
    int64_t end;
    int64_t first_heap_end;  // 0 when none found
    int32_t found;
    uint32_t width, height;  // of the sensor information record
    int32_t big_endian;
    int64_t start;
    int64_t budget;  // heap entries left to look at for one candidate
};

uint32_t crw_head_score(const uint8_t *head, int64_t length);
void crw_start_bytes(int position, uint8_t *flags);
// The end search from start: 0 with w->end, kRawNotThis or a read error;
// w->first_heap_end tells whether a heap end was met.
int crw_find_end(const FmReader *r, int64_t start, CrwWalk *w);
// The heap at offset (from the CRW start) of length inside [0, bound) of the
// candidate end p: 0, kRawNotThis, or a read error.
int crw_check_heap(const FmReader *r, CrwWalk *w, int64_t offset, int64_t length, int64_t p,
                   int32_t depth);
