// Analyses over a whole catalog: hiding duplicate names and empty folders,
// the list of files whose names match patterns, the calibration items of
// block-size autocalibration, the allocation-block candidates for the
// application, the catalog check and the start-order table. Each walks the
// keys once in key order; nothing is held per key in memory. Engine thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileSystem;
struct MemBuf;

// A file (or resource fork) whose name matched, as written to the caller's
// file.
struct CatNameMatch {
    int64_t keynum;
    int64_t fork;   // 0 data, 1 resource
    int64_t start;  // first block, -1 when there is none
    int64_t size;   // bytes
};
static_assert(sizeof(CatNameMatch) == 32);
static_assert(offsetof(CatNameMatch, fork) == 8);
static_assert(offsetof(CatNameMatch, start) == 16);
static_assert(offsetof(CatNameMatch, size) == 24);

// A fork of a unique size with its start ("calibration", "calibration1" and
// FileSystem.calibration).
struct CatCalItem {
    int64_t keynum;
    int64_t size;   // bytes
    int64_t start;  // first block, -1 when there is none
};
static_assert(sizeof(CatCalItem) == 24);
static_assert(offsetof(CatCalItem, size) == 8);
static_assert(offsetof(CatCalItem, start) == 16);

constexpr int64_t kCatCalMaxFork = 16777216;
constexpr int32_t kCatCalMaxItems = 5000;

// Count hidden, or -1.
int64_t cat_hide_duplicate_names(FileSystem *fs);
int64_t cat_hide_empty_directories(FileSystem *fs);
// patterns: fixed-size zero-terminated strings (element_size each). Records
// written to output_name in the catalog folder, -1 when it cannot be made,
// -3 after a failed write.
int64_t cat_make_matching_name_list(FileSystem *fs, const MemBuf *patterns, const char *output_name,
                                    int64_t min_size, int32_t include_rsrc);
// The pattern rule on its own: an extension after the last ".", patterns
// "*.ext" or the whole name, compared exactly.
bool cat_name_matches(const char *name, const char *pattern);

// Fills fs->calibration and fs->n_cal: 0, or -1 / -3.
int cat_autocal_prep(FileSystem *fs);
// 1 with *start of the item of that size, else 0.
int cat_calibration_lookup(const CatCalItem *items, uint32_t count, int64_t size, int64_t *start);
void cat_free_calibration(FileSystem *fs);

// AblInfo records (element size 280), the caller's to free; null without
// memory.
MemBuf *cat_abl_info(FileSystem *fs);

// 0, or -1 with "<name>: no keys file" appended to report.
int cat_check_tree(FileSystem *fs, MemBuf *report);
// The catalog keeps no file listing: always -1.
int cat_make_file_listing(FileSystem *fs, const char *output_name);
// flags bit 1 (2) makes the table anew even when it has content.
enum : int32_t { CAT_KNSTARTS_REMAKE = 2 };
int cat_make_knstarts(FileSystem *fs, int32_t flags);
