// The format walks of the QuickTime-family, RIFF, AVI, R3D and MXF modules:
// head tests of a block's first bytes and walks that find a file's real end
// from its start. Reads only through an FmReader; every size read from the
// medium is checked in 64 bits against the walk's limit before it is used,
// every step moves forward and recursion into containers is bounded.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

// A walk's result besides 0 (found the end) and read errors (negative).
constexpr int kVideoNotFound = 2;
constexpr int kVideoRejected = -1;  // the QuickTime walk's refusal
constexpr int kQtimMaxDepth = 32;

// ---- QuickTime atoms / ISO boxes ----

enum : uint16_t {
    QTIM_MOV = 0,
    QTIM_M4A = 1,
    QTIM_M4P = 2,
    QTIM_M4B = 3,
    QTIM_MP4 = 4,
    QTIM_M4V = 5,
    QTIM_JP2 = 6,
};

constexpr uint32_t kQtimScore = 0x180018;
constexpr uint32_t kQtimJp2Score = 0x200020;
constexpr int32_t kQtimTitleSize = 256;

struct QtimKnownAtom {
    uint32_t type;
    uint8_t container;
};
// The table of known atom types (ascending) and its lookup.
const QtimKnownAtom *qtim_known_atoms(int32_t *count);
const QtimKnownAtom *qtim_known(uint32_t type);

// The score of a block's first bytes (the u32 at offset 4), 0 when refused.
uint32_t qtim_head_score(const uint8_t *head, int64_t length);
// Bytes 4..7: those of the atom types the head score takes.
void qtim_start_bytes(int position, uint8_t *flags);
// The subtype a major brand gives, or -1 for a brand not listed.
int qtim_brand_subtype(uint32_t brand);

struct QtimWalk {
    int64_t end;        // the span's end on success
    int64_t pos;        // where the walk stopped (the damaged end on failure)
    int64_t last_atom;  // the reconstruction fence
    uint32_t known;     // known atoms met
    uint32_t moovs;
    uint32_t last_type;
    uint16_t subtype;
    int32_t end_found;  // ended on a zero-size atom
    int32_t drm;        // a "drms" atom was found
    int32_t has_title;
    char title[kQtimTitleSize];
};

// The atom walk from start; no atom is read at or past limit, which is the
// caller's (start + the larger maximum, the medium's end, the next found
// start). 0, kVideoRejected, or a read error; w->pos is meaningful in
// every case.
int qtim_walk(const FmReader *r, int64_t start, int64_t limit, int64_t qt_max, QtimWalk *w);
// The "©nam" title of a "meta" body [from, to); 1 when one was found.
int qtim_meta_title(const FmReader *r, int64_t from, int64_t to, char *title, int32_t size);
// Sets *drm when a "drms" atom lies in [from, to), through known containers.
void qtim_drm_scan(const FmReader *r, int64_t from, int64_t to, int32_t *drm);

// ---- RIFF / RIFX ----

enum : uint16_t { RIFF_PLAIN = 0, RIFF_AVI = 1, RIFF_AEP = 2, RIFF_WAV = 3 };

struct RiffHead {
    uint32_t score;
    uint16_t subtype;
    int32_t big_endian;
    int64_t total;
};
// max_of(subtype) is the subtype's max_file_size (0: none).
RiffHead riff_head(const uint8_t *head, int64_t length, const int64_t max_of[4]);
void riff_start_bytes(int position, uint8_t *flags);

struct ChunkWalk {
    int64_t end;
    int64_t fence;
    uint16_t subtype;
};
int riff_walk(const FmReader *r, int64_t start, const int64_t max_of[4], ChunkWalk *w);

// ---- AVI with OpenDML extensions ----

uint32_t avi_head_score(const uint8_t *head, int64_t length, int64_t max_file_size);
void avi_start_bytes(int position, uint8_t *flags);
// Bad LIST contents are reported through log (may be NULL).
int avi_walk(const FmReader *r, int64_t start, int64_t max_file_size, ChunkWalk *w,
             void (*log)(int64_t reached, int64_t list) = nullptr);

// ---- R3D ----

constexpr int32_t kR3dNameSize = 257;
uint32_t r3d_head_score(const uint8_t *head, int64_t length);
void r3d_start_bytes(int position, uint8_t *flags);
struct R3dWalk {
    int64_t end;
    char name[kR3dNameSize];  // raw; the module replaces slashes
};
int r3d_walk(const FmReader *r, int64_t start, int64_t max_file_size, R3dWalk *w);

// ---- MXF ----

uint32_t mxf_head_score(const uint8_t *head, int64_t length);
void mxf_start_bytes(int position, uint8_t *flags);
// Whether the first 10 bytes of a key are one of the known prefixes (the
// version byte of a SMPTE label aside).
bool mxf_known_key(const uint8_t *key);
struct MxfWalk {
    int64_t end;
    int64_t fence;
    uint32_t triplets;
    int32_t end_found;
    int32_t damaged;
};
int mxf_walk(const FmReader *r, int64_t start, int64_t limit, MxfWalk *w);
