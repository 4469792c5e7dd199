// Mac disk images found on a medium: raw images with a partition map,
// compressed chunks of one, sparse images, UDIF images ("koly" trailer),
// encrypted images and bare HFS+ volumes inside another volume. The
// recognition of a 512-byte block and the walk that measures the image,
// over an FmReader so that tests and fuzzing run them on bytes in memory.
// The HFS+ scores and extent mapping come through the HFS hook table.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

struct Bmatch8;
struct PartitionTable;

enum : int32_t {
    DMG_MAP_CHECKED = 0,
    DMG_MAP = 1,
    DMG_ADC_CHUNK = 2,
    DMG_ZLIB_CHUNK = 3,
    DMG_UNKNOWN = 8,
    DMG_SPARSE = 9,
    DMG_ENCRYPTED1 = 10,
    DMG_BARE_HFS = 11,
    DMG_ENCRYPTED2 = 12,
    kDmgSubtypes = 13,
};

constexpr uint32_t kDmgRefused = 0x300000;
constexpr int64_t kDmgBareMaxSize = 524288000;
constexpr int32_t kDmgFirstBands = 1008, kDmgMoreBands = 1010;

struct DmgContext {
    int64_t scan_end = 0;     // end of the scanned range
    int64_t medium_size = 0;  // 0: unknown
    const PartitionTable *parts = nullptr;
    int64_t max_file_size = 10485760;
    int64_t bare_max_size = kDmgBareMaxSize;
    int64_t fence = 0;        // the reconstruction fence when the parse began
    Bmatch8 *koly = nullptr;  // the trailer matcher (dmg_koly_matcher)
    // The next found start after `after` and before limit that is not an HFS
    // start, or -1.
    int64_t (*next_start)(void *ctx, int64_t after, int64_t limit) = nullptr;
    void *next_ctx = nullptr;
};

struct DmgRecognised {
    int32_t subtype = 0;
    int64_t size = 0;         // map size, or the encrypted image's size
    int64_t image_start = 0;  // the encrypted trailer's image start
    int32_t block_size = 0;   // of the HFS+ volume header
};

// Score of an HFS+ volume header's block size (offset 40).
int32_t dmg_block_size_score(const uint8_t *header);
// The block at pos (fewer than 512 bytes read as zeros past their end).
uint32_t dmg_recognise(const DmgContext *c, const uint8_t *block, int64_t length, int64_t pos,
                       DmgRecognised *out);
void dmg_start_bytes(int position, uint8_t *flags);
// A new matcher of the UDIF trailer's first 8 bytes; NULL when memory is short.
Bmatch8 *dmg_koly_matcher();

struct DmgWalk {
    int32_t subtype = 0;  // may change (a confirmed map becomes 0)
    int64_t start = 0;    // a bare volume begins 1024 bytes before its header
    int64_t end = 0;
    int64_t fence = 0;
    int32_t volume_block_size = 0;
    int32_t damaged = 0;  // the image runs past the scanned range: cut there
};

// Measures the image whose span starts at start (subtype and, for the
// trailer-found encrypted image, size from the start test). 0, 2 (not an
// image), -5 aborted, or a read error.
int dmg_walk(const FmReader *r, const DmgContext *c, int64_t start, int32_t subtype, int64_t size,
             DmgWalk *w);
