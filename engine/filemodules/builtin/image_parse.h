// The format walks of the GIF, PNG, ICO, PICT and PSD modules: head tests of
// a block's first bytes and walks that measure a file from its start. Reads
// only through an FmReader; every length, count and product read from the
// file is checked in 64 bits against the walk's limit before it is used.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kGifScore = 0x2F002F;
constexpr uint32_t kPngScore = 0x400040;
constexpr uint32_t kIcoScore = 0x400040;
constexpr uint32_t kPictScore = 0x2A002A;
constexpr uint32_t kPsdScore = 0x2A002A;

enum : uint32_t {
    IMG_END_FOUND = 2,  // as the span flags
    IMG_DAMAGED = 0x10,
};

// What a walk measured. end is where the walk stopped: just past the file
// when it succeeded.
struct ImgWalk {
    int64_t end;
    int64_t fence;  // end of the data known to be the file's; 0 when none
    uint32_t width, height;
    uint32_t flags;             // IMG_END_FOUND, IMG_DAMAGED
    int32_t end_at_next_start;  // PSD: ends at the next found start before end
};

// ---- GIF (little-endian) ----
uint32_t gif_head_score(const uint8_t *head, int64_t length);
void gif_start_bytes(int position, uint8_t *flags);
// 0 after the trailer; 1 for a failed walk (w->flags has IMG_DAMAGED); no
// read reaches past start + max_file_size.
int gif_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w);

// ---- PNG (big-endian, CRC-32 per chunk) ----
uint32_t png_head_score(const uint8_t *head, int64_t length);
void png_start_bytes(int position, uint8_t *flags);
// 0 after IEND's CRC; 1 for a failed walk (damaged); w->fence stays after
// the last chunk whose CRC matched.
int png_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w);

// ---- ICO (little-endian) ----
// The directory test over the entries that length bytes hold (at most 31).
uint32_t ico_head_score(const uint8_t *head, int64_t length);
void ico_start_bytes(int position, uint8_t *flags);
// 0 with w->end = start + largest offset + its size; 1 when the icon is refused.
int ico_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w);

// ---- PICT ----
enum : int32_t {
    kPictNone = 0,
    kPictHeaderBefore = 1,  // the 512-byte header is the previous block's start
    kPictHeaderInside = 2,  // the block begins with the header
};
// 1 when the block begins with 512 zero bytes.
int pict_zero_head(const uint8_t *block, int64_t length);
// Which start the block is, given whether the previous block began with 512
// zero bytes.
int32_t pict_start_kind(const uint8_t *block, int64_t length, int previous_zero);
// The end: the next found start when it lies after start and before start +
// max_file_size (next_start < 0: none), else that limit; never past the medium.
int64_t pict_end(const FmReader *r, int64_t start, int64_t max_file_size, int64_t next_start);

// ---- PSD and PSB (big-endian) ----
// The header test: the version (1 or 2), or 0.
int32_t psd_head_version(const uint8_t *head, int64_t length);
uint32_t psd_head_score(const uint8_t *head, int64_t length);
void psd_start_bytes(int position, uint8_t *flags);
// 0 with w->end (for ZIP image data, w->end_at_next_start and w->end the
// limit); 1 when the document is refused.
int psd_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w);
