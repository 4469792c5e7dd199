// External merge sort of files of fixed-size records: runs of one memory
// buffer are sorted in memory and written to scratch files of the sort_spec's
// folder, then merged pass after pass until one run remains, which replaces
// the output by a final rename. Where the runs' first and last records show
// that the passes would keep equal records in run order, all runs are merged
// in one pass instead, which writes the same file. Two engines share SortSpec: a k-way engine
// (up to 8 ways, scratch files "sort.0" onward) and a two-way engine
// (scratch files "0" to "3"). Equal records of different ways come out in
// way order (the sort as a whole is not stable). Progress
// and the abort request go through the status block; the pass texts through
// the report hook (sort_report.h). Runs on the engine thread.
#pragma once

#include <cstdint>

struct File;
struct TempFiles;

enum : uint32_t {
    SORT_KEEP_INPUT = 1,       // the input survives when the output is another file
    SORT_DROP_DUPLICATES = 2,  // k-way: a record equal to the one written before is dropped
    // The visitor changes nothing compare reads and only its last pass
    // counts (it starts over at the null call), so the sort may merge every
    // run in one pass where that writes what the passes would.
    SORT_VISITOR_LAST_PASS = 4,
};

constexpr int kSortMaxWays = 8;

enum {
    kSortNeedsRecord = 0,
    kSortHasRecord = 1,  // a record of the current run
    kSortNewRun = 2,     // a record that starts the file's next run
    kSortEnded = 3,
};

typedef int32_t (*sort_compare_fn)(void *user_data, const void *a, const void *b);
// Called with null at the start of every merge pass and with every record
// just before a merge pass writes it; it may change the record.
typedef void (*sort_visitor_fn)(void *visitor_data, void *record);
typedef int64_t (*sort_key_fn)(const void *record);
// The leading part of an order as two unsigned words: records whose words
// differ compare as the words do (first word, then second); records with
// equal words are left to the comparison.
typedef void (*sort_prefix_fn)(const void *record, uint64_t prefix[2]);

struct SortSample {
    int64_t key;      // key_of of the sampled record, all 64 bits
    int64_t ordinal;  // its position in the output, from 0
};

struct SortWay {
    void *current;
    void *previous;
    int32_t state;  // kSortNeedsRecord .. kSortEnded
    int32_t has_previous;
    File *input;
};

// Callers clear it to zero and fill what they need.
struct SortSpec {
    void *items;             // the run buffer
    int32_t buffer_records;  // records it holds
    int64_t count;           // records of the input
    int32_t record_size;
    sort_compare_fn compare;
    void *user_data;
    sort_visitor_fn visitor;
    void *visitor_data;
    TempFiles *dir;  // input, output and scratch files
    SortSample *samples;
    int32_t sample_capacity;
    int32_t sample_interval;  // one sample every so many written records
    sort_key_fn key_of;
    char title[80];
    uint32_t flags;  // SORT_KEEP_INPUT | SORT_DROP_DUPLICATES
    int32_t ways;    // k-way: 0 means 8
    SortWay way[kSortMaxWays];
    int32_t sample_count;  // out: entries of samples filled by the last pass
    // Optional: written runs are sorted as (prefix, position) entries with
    // the records left in place, then gathered as they are written; the
    // order is the one without.
    sort_prefix_fn prefix_of;
};

// k-way engine over files of sort_spec->dir: records written, or -1.
int64_t ds_sort_file(SortSpec *sort_spec, const char *input_name, const char *output_name);
// Two-way engine: records read, or -1. Never drops duplicates.
int64_t merge_sort_file(SortSpec *sort_spec, const char *input_name, const char *output_name);
// Both engines over full paths, scratch files in scratch_folder.
int64_t sort_paths(SortSpec *sort_spec, int two_way, const char *scratch_folder,
                   const char *input_path, const char *output_path);

// ---- Walking sorted files in step ----

struct MergeInput {
    const char *name;     // file in the set's folder
    int32_t record_size;
    void *record;         // current record, null once the input ended
};

struct MergeSet;
// Bit j of the result advances input j; 0 or below ends the walk.
typedef int32_t (*merge_set_fn)(MergeSet *set);

struct MergeSet {
    MergeInput inputs[kSortMaxWays];
    int32_t count;  // 1 to 8
    merge_set_fn callback;
    void *owner;
    TempFiles *dir;
    char title[80];  // for the callback's use
    File *output;    // for the callback's use
};

// The last callback result, or -1.
int32_t merge_sorted_files(MergeSet *set);
