// The TIFF family walk: the header and start checks of a block, and the walk
// of a file's IFD chain, SubIFDs, EXIF IFD, strips, tiles and embedded or
// appended JPEGs that measures it and tells the raw formats built on TIFF
// apart. Reads only through an FmReader; every count, offset and end is
// checked in 64 bits against its limit before it is used.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kTiffRefused = 0x1F0000;
constexpr uint32_t kTiffHeaderOnly = 0x1F001F;
constexpr uint32_t kTiffOneEntry = 0x2B002B;
constexpr uint32_t kTiffSecondBad = 0x2B0000;
constexpr uint32_t kTiffTwoEntries = 0x370037;

constexpr int kTiffNotThis = 2;    // not this type, or a value out of its range
constexpr int kTiffBadStrip = -1;  // a strip beyond the limit
constexpr uint32_t kTiffMaxStrips = 65536;
constexpr int32_t kTiffMaxSubIfds = 15;
constexpr int32_t kTiffMaxIfds = 1024;  // the main chain is cut there
constexpr int32_t kTiffTextSize = 32;

enum TiffSubtype : uint16_t {
    TIFF_PLAIN = 0,
    TIFF_NEF = 1,
    TIFF_DCR = 2,
    TIFF_CR2 = 3,
    TIFF_DNG = 4,
    TIFF_MOS = 5,
    TIFF_SRF = 6,
    TIFF_ARW = 7,
    TIFF_ORF = 8,
    TIFF_FFF = 9,
    TIFF_RW2 = 10,
    TIFF_SUBTYPES = 13,  // 11 and 12 registered, never produced
};

// The file extension of a subtype ("tif" above RW2).
const char *tiff_extension(uint32_t subtype);

// What a walk learns of the found starts: the next one after pos and before
// limit, skipping JPEG starts when other_only; -1 when none.
typedef int64_t (*tiff_next_fn)(void *ctx, int64_t pos, int64_t limit, int other_only);

struct TiffEntry {
    uint16_t tag, type;
    uint32_t count;
    uint32_t value_offset;  // the entry's 32-bit value field
    uint32_t value;         // the first value kept from the entry, 0 when none
    int32_t out_of_line;
    uint8_t ascii[4];
    int64_t pos;  // medium position of the entry
};

struct TiffValues {
    uint32_t count;
    uint16_t type;
    uint32_t offset;  // relative to the TIFF start; the entry's field when inline
    int32_t out_of_line;
};

struct TiffSubIfd {
    int64_t pos;
    int32_t count;  // 0: an IFD there; n: n 32-bit IFD offsets there
};

// Settings and results of one walk, then its state. The strip tables are
// kept here so no IFD allocates; the record is large (512 KiB).
struct TiffWalk {
    // settings
    int32_t lenient_ascii = 1;
    int32_t rej_unk_tags = 0;
    int32_t debug = 0;
    int64_t max_file_size = 0;
    int64_t jpeg_max_file_size = 0;  // the JPEG walk's own limit (0: none)
    tiff_next_fn next_start = nullptr;
    void *next_ctx = nullptr;

    // results
    int64_t extent;  // length so far, from the TIFF start
    int64_t fence;   // farthest medium position read as structure
    uint32_t entries;
    uint32_t max_width, max_length;
    uint32_t date;  // Unix seconds of DateTime, 0 when none
    uint16_t subtype;
    uint32_t flags;  // TIFF_END_FOUND

    // state
    int32_t big_endian;
    int64_t start;
    int32_t samples_per_pixel, bits_per_sample;
    uint32_t rows_per_strip, compression, photometric, planar, min_sample, new_subfile;
    uint32_t width, length;
    uint32_t jpeg_offset;
    uint32_t exif_ifd;
    char make[kTiffTextSize], model[kTiffTextSize];
    uint8_t text[kTiffTextSize];  // the first bytes of the last ASCII value
    TiffValues strip_offsets, strip_counts;
    TiffValues tile_offsets, tile_counts;
    uint32_t tile_width, tile_length;
    int32_t n_subifds;
    TiffSubIfd subifds[kTiffMaxSubIfds];
    int32_t rw2_note, next_note;
    TiffEntry entry;
    uint32_t strip_off[kTiffMaxStrips];
    uint32_t strip_len[kTiffMaxStrips];
    uint32_t tile_off[4096], tile_len[4096];
};

enum : uint32_t { TIFF_END_FOUND = 2 };

// Header check of at least 8 bytes: kTiffHeaderOnly (with the header's
// subtype and byte order in w) or kTiffRefused. *first_ifd gets the offset.
uint32_t tiff_check_header(TiffWalk *w, const uint8_t *b, int64_t length, uint32_t *first_ifd);
// The start check of a block: one of the scores above.
uint32_t tiff_check_start(TiffWalk *w, const uint8_t *block, int64_t length);
void tiff_start_bytes(int position, uint8_t *flags);

// The walk from start with the settings in w (the rest is cleared): 0,
// kTiffNotThis, kTiffBadStrip or a read error; w holds extent, fence,
// dimensions, date, subtype and flags whatever the result.
int tiff_walk(const FmReader *r, int64_t start, TiffWalk *w);
// The finish test: whether a walk's file is written.
bool tiff_keep(const TiffWalk *w, int64_t min_image_dim);
