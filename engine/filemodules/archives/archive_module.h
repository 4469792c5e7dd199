// What the archive modules ("zip ", "sit ", "pkzp") share: registration
// functions, per-kind settings, spans, names and counters.
#pragma once

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

struct FileSystem;
struct FmFolder;
struct MemBuf;

void zip_register(int phase, uint32_t fm_id);
void sit_register(int phase, uint32_t fm_id);
void pkzp_register(int phase, uint32_t fm_id);

// The settings of one kind as the head of m would hold them.
struct ArcKindSettings {
    const char *type_path;     // "Archives/ZIP/A.zip", localized here
    const char *display_text;  // "Built-in ZIP module"
    const char *starts_name;   // "ZIP starts"
    const char *starts_format;
    int64_t max_file_size;
};
struct ArcKind {
    uint8_t enabled;
    uint8_t debug;
    int64_t max_file_size;
    uint32_t *starts;
};
// Reads the kind's settings node (made a module node with its display name)
// and its counter; the head of m is left as it was.
void arc_read_kind(FilModule *m, const ArcKindSettings *s, ArcKind *out);
// A folder below parent (made when missing), or NULL.
FmFolder *arc_folder(FmFolder *parent, const char *name);

// The current span made ready for a parse (start = cand_start, end 0, code,
// subtype 0, flags keep | module bit), or NULL.
SpanRecord *arc_parse_span(FilModule *m);
// The span's name offset in "cbrnames" (payload bytes 0-7), -1 when none.
int64_t arc_span_name(const SpanRecord *span);
void arc_set_span_name(SpanRecord *span, int64_t offset);
// The count slot of a module with per-kind counters: one element with
// their sum when it is not zero.
void arc_count_kinds(FilModule *m, const ArcKind *kinds, int32_t n, MemBuf *list);
// The next found start after pos, not beyond limit (0: none), with at least
// the score 0x20 and outside filter's paths: 1 with its start and end.
int arc_next_start(FilModule *m, const MemBuf *filter, int64_t pos, int64_t limit, int64_t *start,
                   int64_t *end);
// The file name read back for the span when it carries one (at most 511
// bytes), else the generated one; the entry made in folder, mode 0644.
int arc_add_file(FilModule *m, FmFolder *folder, const SpanRecord *span, const char *generated);
// A category record {path localized, disabled bit} appended to list.
void arc_add_category(MemBuf *list, const char *path, int disabled);
// classify_sectors: the first 512-byte sector (all but the last) that test
// takes gives one record.
typedef int (*arc_head_fn)(const uint8_t *head, int64_t length);
void arc_classify_sectors(Media *reader, MemBuf *list, const char *path, int disabled,
                          arc_head_fn test);
void arc_add_glob(MemBuf *patterns, const char *glob);
