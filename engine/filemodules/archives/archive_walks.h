// The format walks of the archive modules: the ZIP record walk of "pkzp",
// the signature tests and end searches of "zip " (BZIP2, GZIP, old GZIP,
// RAR) and "sit " (StuffIt). They read only through an FmReader and bound
// every length and offset read from the medium by the walk's limit and the
// medium's end, in 64 bits.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstddef>
#include <cstdint>

constexpr int kArcRefused = 2;  // not this type

// ---- ZIP-based files ("pkzp") ----

enum : int32_t { kPkzpKinds = 26 };
constexpr uint32_t kPkzpStartScore = 0x240024;
// The text of "[Content_Types].xml" is read and inflated only this far.
constexpr int64_t kPkzpTypesMaxPacked = 1 << 20;
constexpr int64_t kPkzpTypesMaxText = 4 << 20;

// 1 when the bytes begin a local file header the start test takes.
int pkzp_signature(const uint8_t *head, int64_t length);
// The first bytes pkzp_signature can take, for the block pass's table.
void pkzp_start_bytes(int position, uint8_t *flags);

// The next found start after pos and not beyond limit that the walk must
// respect (its skip list applied): its start and its span's end, or 0 when
// there is none.
typedef int (*pkzp_next_fn)(void *ctx, int64_t pos, int64_t limit, int64_t *start, int64_t *end);

struct PkzpWalkIn {
    int64_t start;
    int64_t max_file_size;           // the largest of the kinds' maxima
    const int64_t *kind_max;         // kPkzpKinds entries
    pkzp_next_fn next;               // NULL: no found starts
    void *ctx;
};

struct PkzpWalkOut {
    int64_t end;    // just past the end record's comment
    int64_t fence;  // the last record's position + 4
    int32_t kind;
    char name[256];  // a name taken from member names, "" when none
};

// 0 with out filled, 2 when the records do not make one archive within the
// limits, or a negative read error.
int pkzp_walk(const FmReader *r, const PkzpWalkIn *in, PkzpWalkOut *out);
// The kind the Override elements of a "[Content_Types].xml" text give,
// starting from kind; 0 when the text does not parse.
int32_t pkzp_content_types_kind(const uint8_t *text, size_t length, int32_t kind);
// Raw deflate of packed into at most max_out bytes (vector-like buffer
// owned by the caller): 0 when the stream ended cleanly within the cap.
int pkzp_inflate_raw(const uint8_t *packed, size_t length, size_t max_out, uint8_t **out,
                     size_t *out_length);

// ---- Compressed streams ("zip ") ----

enum : int32_t {
    kZipBzip2 = 0,
    kZipGzip = 1,
    kZipOldGzip = 2,
    kZipRar = 6,
    kZipPages = 7,
    kZipNumbers = 8,
    kZipKeynote = 9,
    kZipKinds = 10
};
constexpr uint32_t kZipRefusedScore = 0x300000;

// The score of the bytes (at least 10) as a start, with *kind; a score with
// a zero low half refuses.
uint32_t zip_signature(const uint8_t *head, int64_t length, int32_t *kind);
// The first bytes zip_signature can take, for the block pass's table.
void zip_start_bytes(int position, uint8_t *flags);

struct Bmatch64;
// The sixteen BZIP2 patterns (block magic, then end-of-stream magic, each
// shifted by 0..7 bits) added to a new matcher, or NULL.
Bmatch64 *bzip2_matcher();
// From start + 4 to limit: 0 with *end just past the end-of-stream marker
// and its checksum, *fence moved past each block magic; 2 when no end is
// found; a read error.
int bzip2_end(const FmReader *r, Bmatch64 *matcher, int64_t start, int64_t limit, int64_t *end,
              int64_t *fence);

struct GzipWalk {
    int64_t end;          // past the last block taken
    int64_t member_end;   // past the last member header's block
    int32_t members;
    int32_t kind;         // kZipGzip or an iWork kind
    char name[80];        // "<stored name>.gz", "" when none was plausible
};
// The block walk of a gzip run from start to limit; now bounds the member
// times (90 days ahead). 0, 2 without a member header, or a read error.
int gzip_walk(const FmReader *r, int64_t start, int64_t limit, uint32_t now, GzipWalk *w);
// The iWork kind of the first 512 bytes of the decompressed text, else kZipGzip.
int32_t gzip_text_kind(const uint8_t *text, int64_t length);

// From the RAR marker at start: 0 with *end and the first file's name
// ("<name>.rar", "" when it has none), 2 for a refused header, or a read
// error.
int rar_end(const FmReader *r, int64_t start, int64_t *end, char *name, size_t name_size);

// ---- StuffIt ("sit ") ----

enum : int32_t { kSitClassic = 1, kSit5 = 2, kSitX = 3 };
// The score of the bytes (at least 91) with *kind and, for kinds 1 and 2,
// the archive length of the header.
uint32_t sit_signature(const uint8_t *head, int64_t length, int32_t *kind, uint32_t *archive_length);
