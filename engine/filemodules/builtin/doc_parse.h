// The application documents' tests and walks: InDesign documents (two
// layouts), ArchiCAD projects (a header form and a record-stream form),
// PanoramaDB databases (a length field and a trailer), QuickCeph patient
// files (a CR-separated text header) and QuickBooks "MAUI" files (found by
// classification only). Reads go only through an FmReader; every length and
// offset read from the file is checked against its limit before it is used.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

// What a document walk measured.
struct DocWalk {
    int64_t end;     // just past the file
    int64_t fence;   // where the reconstruction fence goes
    uint32_t flags;  // SPAN_END_FOUND, SPAN_DAMAGED
    int32_t subtype;
    char name[256];  // the stored name, "" when none
};

// ---- InDesign ----
// The kind (0 or 1) with its score, or 0.
uint32_t indd_head_score(const uint8_t *head, int64_t length, int32_t *kind);
void indd_start_bytes(int position, uint8_t *flags);
// 0 with the end, 2 when refused, or a read error.
int indd_walk(const FmReader *r, int64_t start, int32_t kind, int64_t max_file_size, DocWalk *w);

// ---- ArchiCAD ----
enum : int32_t { kAcadHeaderForm = 0, kAcadStreamForm = 1 };
// The score (0x380000 refused) with the form.
uint32_t acad_head_score(const uint8_t *head, int64_t length, int32_t *form);
void acad_start_bytes(int position, uint8_t *flags);
// 0 with the end, the form as subtype and the stored name; 2 when refused
// (nothing is kept), or a read error.
int acad_walk(const FmReader *r, int64_t start, int64_t max_file_size, DocWalk *w);

// ---- PanoramaDB ----
constexpr uint32_t kPanoScore = 0x400040;
uint32_t pano_head_score(const uint8_t *head, int64_t length);
// How far into the view of length bytes the blocks 512 bytes apart after its
// first give no head score, each read as its own view would be: the offset
// of the first block not shown refused, 0 when that is the second.
int64_t pano_refused_run(const uint8_t *view, int64_t length);
// 0 with the trailer found, 2 when the length field's end holds none (the
// file is kept damaged when it fits the size limit: w->end is set), or a
// read error (w->end 0).
int pano_walk(const FmReader *r, int64_t start, DocWalk *w);

// ---- QuickCeph ----
constexpr uint32_t kQcphScore = 0x400040;
// The kind (0 or 1) with the score, or 0.
uint32_t qcph_head_score(const uint8_t *head, int64_t length, int32_t *kind);
// The head score counts carriage returns in a run of text that must be
// longer than eight bytes: each of the first eight is text or a CR.
void qcph_start_bytes(int position, uint8_t *flags);
// The file of that kind from start, ending at limit (the size limit cut at
// the next start) unless kind 1's end pattern comes first: 0 with the end
// and the name from the header fields, 2 when refused, or a read error.
int qcph_walk(const FmReader *r, int64_t start, int32_t kind, int64_t limit, DocWalk *w);

// ---- QuickBooks "MAUI" ----
constexpr uint32_t kQbwScore = 0x480048;
uint32_t qbw_head_score(const uint8_t *head, int64_t length);
void qbw_start_bytes(int position, uint8_t *flags);
