// The JPEG format walk: the head test of a block, and the marker walk that
// validates every segment of an image (T.81 frame, scan, Huffman and
// quantisation tables; the Exif date; the MPF image list), finds its EOI and
// measures it. Reads only through an FmReader; every length and offset is
// checked against its segment and the parse limit before use.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kJpegScoreJfif = 0x400040;
constexpr uint32_t kJpegScoreExif = 0x280028;
constexpr uint32_t kJpegScoreNone = 0x280000;  // achieved 0: no start
enum : int32_t { kJpegKindJfif = 1, kJpegKindExif = 2 };
// The result of a walk that met a bad segment (read errors come back as they are).
enum : int { kJpegBad = 2 };
enum : int32_t { kJpegMpfMax = 8 };

// The flags of a parse, as the span carries them.
enum : uint32_t {
    JPEG_KEEP = 1,
    JPEG_END_FOUND = 2,
    JPEG_RECOGNISED = 8,
    JPEG_DAMAGED = 0x10,
};

struct JpegComponent {
    uint8_t id, h, v, tq;
};

struct JpegMpfImage {
    uint32_t attribute;
    uint32_t spare;
    int64_t start;  // absolute
    int64_t end;
};
static_assert(sizeof(JpegMpfImage) == 24);

// Parse state of one image, cleared before every image.
struct JpegImage {
    int32_t soi, sof, eoi;
    int32_t precision;
    uint32_t width, height;
    int32_t ncomp;
    JpegComponent comp[256];
    int32_t restart_interval;
    int64_t date;  // Unix seconds from IFD0 DateTime, 0 when none
    int32_t mpf_count;
    JpegMpfImage mpf[kJpegMpfMax];
    uint32_t flags;
    int64_t end;    // after EOI, or where the walk stopped
    int64_t fence;  // end of the data known to be the image's
};

struct JpegParse {
    JpegImage img;
    int32_t nested;     // the TIFF module's embedded data: no span
    int32_t sub_image;  // an MPF image after the first
    int32_t debug;      // handler and error log lines
    int64_t limit;      // no segment reaches past it
    int64_t pos;        // where the walk stands
    int64_t max_file_size;
    const char *error;  // the last failure's text, NULL when none
    char error_text[64];
    JpegImage first;  // the first image while the MPF images are walked
};

// Head test of the 10 bytes of a block: the start score, and the kind (1
// JFIF, 2 Exif) when achieved. length below 10 scores none.
uint32_t jpeg_head_score(const uint8_t *head, int64_t length, int32_t *kind);
// start_bytes slot.
void jpeg_start_bytes(int position, uint8_t *flags);

// Clears the image state (not the settings of the walk).
void jpeg_clear_image(JpegParse *p);
// Walks one image from the reader position p->pos: 0 (EOI found), kJpegBad,
// or a read error. mpf_end (0: none) is the end the MPF list gives.
int jpeg_parse_image(JpegParse *p, const FmReader *r, int64_t mpf_end);
// The whole file at start, MPF images included: result as jpeg_parse_image;
// p->img holds the first image's dimensions and date, the file's end, fence
// and flags. max_file_size bounds the scan-data search and the limit (0 none).
int jpeg_parse_file(JpegParse *p, const FmReader *r, int64_t start, int64_t max_file_size);
