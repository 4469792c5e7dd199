// Definition files: blocks of keyword lines that describe a file type (title,
// folders, name template, start and end patterns, sizes, exclusions), loaded
// into the definition-driven module's table of 512 slots. ".gfm" files are
// hand-written or shipped; ".agfm" files are written by the learned types.
// Also the canonical text of a masked byte string, which re-reads to the
// same pattern.
#pragma once

#include "engine/control/filmodule/fil_module.h"

#include <cstddef>
#include <cstdint>

struct FmFolder;
struct FmInfoNode;
struct MemBuf;

enum : int32_t {
    kGfmMaxDefinitions = 512,
    kGfmMaxLine = 1024,
    kGfmMaxTokens = 512,
    kGfmMaxStart = 511,
    kGfmMaxEnd = 512,
    kGfmMaxIgnore = 32,
    kGfmMaxFailingLines = 11,
    kGfmErrorSize = 1024,
    kGfmIndexPositions = 32,
    kGfmIndexSpan = 2048,  // offsets the start index can use
    kGfmMaskWords = kGfmMaxDefinitions / 64,
};

enum GfmLoadKind : int32_t {
    GFM_KIND_BUILTIN = 0,
    GFM_KIND_BUNDLE = 1,
    GFM_KIND_USER = 2,
    GFM_KIND_EDIT = 3,
};

enum GfmSourceKind : int32_t {
    GFM_SRC_OTHER = 4,
    GFM_SRC_AGFM = 8,
    GFM_SRC_USER_GFM = 16,
};

enum GfmLineFlags : int32_t {
    GFM_LINE_MAX_SIZE = 1,
    GFM_LINE_MIN_CAPTURE = 2,
    GFM_LINE_MIN_SIZE = 4,
    GFM_LINE_START_REPEATS = 8,
    GFM_LINE_END_ON_ZEROS = 16,
    GFM_LINE_DISABLED = 32,
};

struct GfmToken {
    char *text;  // owned
    int32_t quoted;
};

struct GfmDefinition {
    FmInfoNode *node;
    char folder[256];
    char title[256];
    char parent_folder[256];
    char name_base[256];
    char extension[16];
    FmFolder *output_folder;
    uint32_t line_creator, line_type;
    uint32_t creator, type;
    int32_t enabled;
    int32_t installed;
    int32_t debug;
    int32_t excl_group;
    int32_t n_start;
    uint16_t strength;
    int64_t max_file_size, min_capture_size, min_file_size;
    int64_t line_max_file_size, line_min_capture_size, line_min_file_size;
    int32_t line_flags;
    int32_t line_end_on_zeros;
    int32_t line_start_repeats;
    uint8_t start_bytes[kGfmMaxStart + 1];
    uint16_t start_offsets[kGfmMaxStart + 1];
    int32_t n_ltokens;
    GfmToken *ltokens;  // kGfmMaxTokens entries once the line is seen
    int32_t n_etokens;
    GfmToken *etokens;
    uint8_t end_bytes[kGfmMaxEnd];
    uint8_t end_mask[kGfmMaxEnd];
    int32_t end_count;
    int32_t source_index;
    int32_t source_kind;
    MemBuf *ignore_types;  // FmTypeEntry pointers
    MemBuf *sample_files;  // char pointers (owned), edit mode only
    uint32_t *found_counter;
    int32_t found_var;  // the counter's display-variable index, -1 for none
    int32_t start_repeats, end_on_zeros;
    uint8_t priority;
    uint16_t max_start_offset;  // largest start offset
};

// The module's table and loading state; the FilModule head comes first so
// the registry's record is this one.
struct GfmIndexPosition {
    uint16_t offset;
    uint64_t masks[256][kGfmMaskWords];
};

struct GfmModule {
    FilModule head;
    int32_t auto_disabled;
    int32_t n_positions;
    GfmIndexPosition positions[kGfmIndexPositions];
    int16_t position_of_offset[kGfmIndexSpan];
    uint64_t all_mask[kGfmMaskWords];
    int32_t n_words;
    // Per definition one pair the index does not test, checked before the
    // definition's record is touched (most survivors fail it).
    uint16_t quick_offset[kGfmMaxDefinitions];
    uint8_t quick_byte[kGfmMaxDefinitions];
    int32_t count;
    GfmDefinition table[kGfmMaxDefinitions];
    int32_t n_conflict_groups;

    // Loading state.
    int32_t cur_source_index;
    int32_t cur_source_kind;
    GfmDefinition *cur;  // none: NULL
    int32_t cur_touched;
    int32_t good_defs;
    uint8_t cur_priority;
    int32_t edit_mode;
    GfmDefinition *edit_def;  // the record of edit mode, outside the table
    int32_t reuse_slot;       // the slot emptied by the last validation, -1
    int32_t table_full;       // lines up to the next Title: are ignored
    char error[kGfmErrorSize];
    int32_t last_user_load_result;
    int32_t enable_nesting;
    int32_t debug_listing;
    char user_dir[1024];  // "" while there is none
};

// ---- Lines ----

// Splits line (length bytes, not NUL-terminated) into at most 512 tokens;
// tokens point into storage (at least length + 1 bytes, plus one NUL per
// token). The number of tokens.
int gfm_tokenize(const char *line, size_t length, char *storage, GfmToken *tokens);
// One tokenized line: 0, or -1 with m->error set.
int gfm_parse_line(GfmModule *m, const GfmToken *tokens, int count);
// 0 accepted or nothing to do, 1 moved into an unloaded slot of the same
// path (the current slot was emptied), -1 refused (m->error set).
int gfm_validate_definition(GfmModule *m);

// The start and end pattern parsers on their own (for tests and the learned
// types): 0 or -1 with error (kGfmErrorSize bytes) set.
int gfm_parse_start_pattern(const GfmToken *values, int count, uint8_t *bytes, uint16_t *offsets,
                            int32_t *n, char *error);
int gfm_parse_end_pattern(const GfmToken *values, int count, uint8_t *bytes, uint8_t *mask,
                          int32_t *n, const char *keyword, char *error);

// ---- Files ----

// Loads one definition file: 0 (also skipped or disabled), -4 unreadable,
// -12 not a definition file or not decipherable.
int gfm_load_file_kind(GfmModule *m, const char *path, int kind);
// The lines of a plain (deciphered) body into the current source, path
// naming it in error reports; ends with the last validation, whose result
// is answered.
int gfm_parse_body(GfmModule *m, const char *path, const char *text, int64_t n);
// Every ".gfm"/".agfm" entry of folder: the first non-zero load result, -1
// for no folder, -4 when it cannot be opened.
int gfm_load_dir(GfmModule *m, const char *folder, int kind);
// Unloads every definition of source index (slots kept, installed 0).
void gfm_unload_source_defs(GfmModule *m, int32_t source_index);
// Frees a definition's lists and zeroes it.
void gfm_definition_clear(GfmDefinition *d);
// Drops every definition and list (harnesses, the module's end).
void gfm_table_clear(GfmModule *m);

// The fm path (static buffer, at most 255 characters). flags 1: without
// "File Modules"; 2: without the name.
const char *gfm_fm_path(const GfmDefinition *d, int flags);

// Parses an ".agfm" in edit mode: 472 + 6,192 bytes of info, or NULL.
MemBuf *gfm_load_for_edit(GfmModule *m, const char *path);
void gfm_fill_info(const GfmDefinition *d, void *info, void *tech);

// Appends the canonical text of n masked bytes to out (a text MemBuf).
void gfm_render_pattern(MemBuf *out, const uint8_t *bytes, const uint8_t *mask, int32_t n,
                        int flags);
// The start pattern's image over offsets below 2,048 (bytes and mask
// 0xFF/0): its length (largest offset + 1), 0 for none.
int32_t gfm_start_image(const GfmDefinition *d, uint8_t *bytes, uint8_t *mask);
