// Compound files (the legacy Office container): the walk that sizes them from
// their allocation table and names their kind by the directory's streams.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

enum OleKind : int32_t {
    kOleOther = 0,
    kOleWord = 1,
    kOleExcel = 2,
    kOlePowerPoint = 3,
    kOleFlash = 4
};
constexpr int32_t kOleKinds = 5;
constexpr int64_t kOleNoMaximum = 107374182400;  // the walk's bound when max_file_size is 0
constexpr uint32_t kOleMaxFatSectors = 131072;
constexpr int32_t kOleMaxDirSectors = 1001;

// The 512-byte header's fields the walk reads.
constexpr int32_t kOleSectorShiftAt = 30, kOleMiniShiftAt = 32, kOleFatCountAt = 44,
                  kOleDirStartAt = 48, kOleDifatStartAt = 68, kOleDifatCountAt = 72,
                  kOleDifatAt = 76, kOleHeaderSize = 512;
// A directory entry (128 bytes).
constexpr int32_t kOleEntrySize = 128, kOleNameLenAt = 64, kOleTypeAt = 66, kOleColorAt = 67,
                  kOleLeftAt = 68, kOleRightAt = 72, kOleChildAt = 76, kOleStartAt = 116,
                  kOleSizeAt = 120;

struct OleWalk {
    int32_t written;      // 1: the span is to be written (a sector size was known)
    int32_t kind;         // OleKind
    int32_t damaged;      // the walk failed, or the file was cut
    int32_t sector_size;  // 0 when the header gave none
    uint32_t max_block;   // highest sector number seen
    int64_t end;          // the span's end when written
    int64_t fence;        // end of the last directory entry read
    const char *step;     // where a failure was found, and why ("" when none)
    const char *reason;
};

// 0x400040 when head begins with the signature, else 0x400000.
uint32_t ole_head_score(const uint8_t *head, int64_t length);
// Offsets 0-7 take only the signature's byte.
void ole_start_bytes(int position, uint8_t *flags);
// Walks the compound file at start: 0, 2 (not well formed) or a read error.
// w tells whether and where the span ends either way.
int ole_walk(const FmReader *r, int64_t start, int64_t max_file_size, OleWalk *w);
// The score of one 128-byte directory entry (signed), as the walk takes it.
int32_t ole_entry_score(const uint8_t *entry);
