// Shared by the files of the reconstruction; not for modules.
#pragma once

#include "engine/filemodules/cbr/cbr.h"

#include <cstdint>
#include <string>

struct CatExtra;

// The trace location of the settings (0: none).
int64_t cbr_trace_media_loc();
// The single extent of a rebuilt file's extra record (start sector and
// sector count): false when it has none or more than one.
bool cbr_extra_extent(const CatExtra *extra, int64_t *start, int64_t *count);
// What the equivalence order of two scans' rebuilt files looks at.
struct CbrEquivKey {
    bool named = false;      // catalog flag 0x4000: compared by name alone
    bool has_extra = false;  // false: its extra record could not be read
    bool extent = false;     // the extra record is a single run
    std::string name;
    uint64_t size = 0;
    int64_t start = 0;
    int64_t count = 0;
};
// A strict weak order (negative, 0, positive) used both to sort and to merge:
// named keys first, by name; then keys whose extra record is missing, all
// equivalent to each other and to nothing else; then extras of another kind,
// by size; then single runs by size, start and sector count.
int cbr_compare_equiv(const CbrEquivKey &a, const CbrEquivKey &b);

// Replaces a span's code and subtype by the translation of a loaded scan.
void cbr_translate(const FileSystemCbr *c, SpanRecord *span);
// The file write that failed during span parsing: remembered for the end.
void cbr_note_write_failure(FileSystemCbr *c);

struct File;
// Whole transfers: true when every byte moved.
bool cbr_put(File *f, const void *data, int32_t length);
bool cbr_get(File *f, void *buf, int32_t length);
bool cbr_get_at(File *f, void *buf, int32_t length, int64_t offset);
// As cbr_get_at, and the File's position stays where it was.
bool cbr_peek_at(File *f, void *buf, int32_t length, int64_t offset);

// A content check run while parsing, kept for the checking step.
struct CbrEarlyCheck {
    int64_t start, end;
    uint32_t fm_id;
    int32_t verdict;
    int64_t at;
    const char *why;
};
// The content check of an accepted file that holds the start at pos: true
// with *at when the file is found damaged at or before pos (where its
// content breaks). The result is kept for cbr_check_spans.
bool cbr_breaks_before(FileSystem *fs, const SpanRecord &file, int64_t pos, int64_t *at);
// Forgets the checks run while parsing.
void cbr_forget_early_checks(FileSystemCbr *c);
