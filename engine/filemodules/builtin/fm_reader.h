// Positional reads for the content modules' format walks: one small record
// over the scan's medium reader, or over bytes in memory (tests, fuzzing,
// embedded data). Every walk reads through it, so every length it asks for is
// bounded here by the medium's end and the largest request.
#pragma once

#include <cstddef>
#include <cstdint>

struct Media;

constexpr int32_t kFmrMaxRequest = 65536;  // below the medium reader's look-ahead
constexpr int kFmrBeyondEnd = -18;         // the medium ended first
constexpr int kFmrTooLarge = -15;          // a request above kFmrMaxRequest

// Up to length bytes at pos: *out is valid until the next read through the
// same record; *got counts them (fewer only where the medium ends). 0, or a
// negative read error.
typedef int (*fmr_read_fn)(void *ctx, int64_t pos, int32_t length, const uint8_t **out,
                           int32_t *got);

struct FmReader {
    fmr_read_fn read;
    void *ctx;
    int64_t size;        // end of the medium: no byte at or past it is read
    int32_t block_size;  // long searches read pieces that end on its multiples
};

// Exactly length bytes (0 < length <= kFmrMaxRequest) at pos: 0, kFmrBeyondEnd
// when the medium ends first, kFmrTooLarge, or the read's error.
int fmr_get(const FmReader *r, int64_t pos, int32_t length, const uint8_t **out);
// Up to length bytes at pos: the count (0 at the end) or a negative error.
int32_t fmr_get_some(const FmReader *r, int64_t pos, int32_t length, const uint8_t **out);
// Bytes from pos to the next multiple of the block size (a whole block when
// pos is on one), at most kFmrMaxRequest.
int32_t fmr_piece(const FmReader *r, int64_t pos);
// The longest read from pos that ends on a multiple of the block size, at
// most kFmrMaxRequest.
int32_t fmr_long_piece(const FmReader *r, int64_t pos);

// The limit of a walk from start: start + max_file_size (0: none), never past
// the medium's end.
int64_t fmr_limit(const FmReader *r, int64_t start, int64_t max_file_size);

// A reader over size bytes at data (not copied), with that block size.
FmReader fmr_memory(const uint8_t *data, size_t size, int32_t block_size);
// A reader over the medium's streaming reader; the record must outlive it.
FmReader fmr_media(Media *m);
