// Searches of the found files by name, size or date into result sets in the
// workspace root, and the files of a set: "search.%d" (the gzip stream of
// SearchResult records the application reads) and "search.%d.kr" (the
// set's keyrefs, 8 bytes each, ascending as signed values, no duplicates),
// which the combination commands work on. Engine thread only.
#pragma once

#include "engine/include/search_result.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct File;
struct MemBuf;
struct TempFiles;

// Flags of a search.
enum : uint32_t {
    SEARCH_AT_START = 0x02,  // with SEARCH_AT_END: the whole name
    SEARCH_AT_END = 0x04,
    SEARCH_NOT_CONTAINS = 0x18,  // both bits: the name does not hold the pattern
    SEARCH_IN_FOLDER = 0x20,     // only within the folder of the first keyref
    SEARCH_DATA_FORK = 0x80,
    SEARCH_RSRC_FORK = 0x100,
    SEARCH_CREATED = 0x200,  // the created date instead of the modified date
};
// Name-match options.
enum : uint64_t { SEARCH_CASE_INSENSITIVE = 1, SEARCH_BACKWARDS = 4 };
enum : int32_t { SEARCH_BY_NAME = 0, SEARCH_BY_SIZE = 1, SEARCH_BY_DATE = 2 };

constexpr int32_t kSearchBatch = 5000;  // results gathered before one write

struct SearchInfo;
typedef bool (*search_match_fn)(const SearchInfo *info, const NodeInfo *node);

struct SearchInfo {
    MemBuf *keyrefs = nullptr;  // where to search; the caller's
    uint32_t flags = 0;
    int32_t set = 0;
    int32_t criterion = 0;
    search_match_fn match = nullptr;
    File *file = nullptr;
    int32_t count = 0;  // matches written
    SearchResult current{};
    std::string name;      // the pattern, UTF-8
    uint64_t options = 0;  // SEARCH_CASE_INSENSITIVE, SEARCH_BACKWARDS
    int64_t size_min = 0, size_max = 0, date_min = 0, date_max = 0;  // inclusive
    MemBuf *buffer = nullptr;  // results waiting to be written
    // Told the number of records of every write to the stream.
    void (*written)(void *arg, int32_t records) = nullptr;
    void *written_arg = nullptr;
};

// 0, -1 (the file cannot be made: 637), -5 (aborted, the file removed) or
// -15 (a criterion other than 0 to 2).
int search_execute(SearchInfo *info, TempFiles *root);
// The name-match rule alone (flags and options of info).
bool search_name_matches(const SearchInfo *info, const char *name);

// Rotating static buffers: two of each.
const char *search_file_name(int32_t set);
const char *search_keyref_file_name(int32_t set);
int search_file_exists(TempFiles *root, int32_t set);
int search_keyref_file_exists(TempFiles *root, int32_t set);
// Removes both files of a set (a missing one is no failure).
void search_remove_set(TempFiles *root, int32_t set);
// Sorts the set's keyref file as signed values ascending, duplicates
// dropped: 0 or negative (-15 when its size is not a multiple of 8).
int search_sort_set(TempFiles *root, int32_t set);
// Makes the set's keyref file from its result file when it has none: 0,
// -15 for a missing set or a damaged file, -1 on a failed sort or write.
int search_make_keyref_file(TempFiles *root, int32_t set);

// ---- Reading a result file (what the application does) ----
// Calls fn for every record in order; 0 when the stream ended on a record
// boundary, -15 when it ends inside a record or is not a gzip stream, -1
// when it cannot be opened, or fn's non-zero answer.
typedef int (*search_result_fn)(void *arg, const SearchResult *r);
int search_read_results(const char *path, search_result_fn fn, void *arg);

// Checks a keyref file's bytes: -15 unless the size is a multiple of 8 and
// the values ascend strictly as signed numbers, else their number.
int64_t search_check_keyrefs(const void *data, size_t size);

// ---- Combination (the set list is a MemBuf of int32 set numbers) ----
// Each leaves its keyrefs in "comb.out" and answers their number or a
// negative status.
int comb_union(TempFiles *root, const MemBuf *sets, int32_t options);
int comb_intersection(TempFiles *root, const MemBuf *sets, int32_t options);
// Makes set `set` from "comb.out": the rename to its keyref file (634 on a
// failure, the rename's status), then its result file from the keyrefs
// that still name a node. The records written, or negative.
int comb_write_set(TempFiles *root, int32_t set, int32_t options, const char *tag);
