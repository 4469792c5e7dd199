// DataSet: a table of fixed-size records in one workspace file, with no
// header: record n starts at byte n * record size, and the count of an
// existing file is its size / record size, rounded down. Buffered appends,
// sequential and indexed reads (optionally through a FileCache), binary
// searches with the owner's compare callback, in-place folding of
// neighbouring records, a merge-join walk of two tables and an external sort.
// The owner sets the record size and the callbacks after creating it. One
// thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

struct File;
struct FileCache;
struct MemBuf;
struct TempFiles;
struct Archive;

enum : int32_t {
    DS_CLOSED = 0,
    DS_READ = 1,    // sequential read from the first record
    DS_WRITE = 2,   // write from empty
    DS_RW = 3,      // read and write in place
    DS_APPEND = 4,  // append after the existing records
    DS_CACHED = 5,  // random access through a FileCache
};

enum : uint32_t {
    DS_REMOVE_EXISTING = 0x100,  // creation removes a file of that name
    DS_SORT_SHARED_BUFFER = 0x200,
    DS_SORT_DROP_DUPLICATES = 0x400,
    DS_SORT_KEEP_INPUT = 0x800,
};

// Result bits of the join callback (ds_merge_compare).
enum : int32_t { DS_JOIN_ADVANCE_A = 1, DS_JOIN_ADVANCE_B = 2, DS_JOIN_STOP = 0x10 };
// Result bits of the fold callback (ds_merge_adjacent).
enum : int32_t { DS_FOLD = 2, DS_MARK = 4 };

constexpr int32_t kDsBufferSize = 0x8000;

typedef int32_t (*ds_compare_fn)(void *user_data, const void *a, const void *b);
// a or b is null once its table has ended.
typedef int32_t (*ds_join_fn)(void *user_data, const void *a, const void *b);
typedef int32_t (*ds_fold_fn)(void *user_data, void *held, const void *next);
typedef int32_t (*ds_each_fn)(void *record, int32_t one, void *extra, void *user_data);

struct DataSet {
    char name[32];
    char path[1024];
    char title[128];
    int32_t buffer_size;
    int32_t mode;
    uint32_t flags;
    char own_path;
    TempFiles *dir;
    int64_t count;      // records, those still in the append buffer included
    File *file;         // modes 1 to 4
    FileCache *cache;   // mode 5
    MemBuf *buffer;     // element size = record size
    ds_compare_fn compare;
    ds_join_fn join;
    ds_fold_fn fold;
    void *user_data;
};

// ---- Creation and end ----

// name under 32 characters; with a path the file is that path, otherwise the
// name in dir. The record size starts at 1. Null on failure.
DataSet *ds_new(const char *name, const char *path, TempFiles *dir, uint32_t flags);
DataSet *ds_new_in_dir(TempFiles *dir, const char *name, uint32_t flags);
DataSet *ds_new_numbered(TempFiles *dir, int number, uint32_t flags);
DataSet *ds_new_at_path(const char *name, const char *path, uint32_t flags);
int ds_set_record_size(DataSet *ds, int32_t size);
int32_t ds_record_size(const DataSet *ds);
// The user data is replaced only when one is given.
void ds_set_compare(DataSet *ds, ds_compare_fn compare, void *user_data);
void ds_set_title(DataSet *ds, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes pending appends, closes and frees; clears *dsp.
void ds_free(DataSet **dsp);
// Removes the file, then frees.
void ds_delete(DataSet **dsp);
// Closes and removes the file; the table stays, empty.
void ds_remove_file(DataSet *ds);
int ds_archive(DataSet *ds);
int ds_unarchive(TempFiles *dir, Archive *archive, const char *name, DataSet **out);

// ---- Opening and closing ----
// Each first does the close step: pending appends are written, the file
// closed, the cache freed, mode 0. A close step that could not write the
// pending records answers -1 (code 684) and leaves the count at the records
// the file really holds.

int ds_close(DataSet *ds);
int ds_rewind(DataSet *ds);
int ds_seek_read(DataSet *ds, int64_t byte_position);
int ds_open_write(DataSet *ds);
int ds_open_append(DataSet *ds);
int ds_open_rw(DataSet *ds);
int ds_open_cached(DataSet *ds);
// 2 rewind, 4 open_write, 6 open_rw; other codes change nothing.
int ds_reopen(DataSet *ds, int code);
// Count 0, the buffer emptied and the file cut to 0 bytes.
int ds_clear(DataSet *ds);
// The close step, then count = n and the file cut (or extended) to n records.
int ds_set_count(DataSet *ds, int64_t n);

// ---- Writing ----

// Adds a copy of record (zeroes when null) and answers it; the buffer is
// written first when it holds buffer_size bytes or more. A closed table is
// opened for appending; a table open for reading refuses (683). Null when
// the record could not be taken.
void *ds_append(DataSet *ds, const void *record);
// Just past the last buffered record, or null when none; their number.
void *ds_buffer_end(DataSet *ds, int32_t *n);

// ---- Reading ----
// Reads of a closed table open it for sequential reading first. A table
// open for writing answers -1 / null for records already written out.

int ds_read_record(DataSet *ds, int64_t n, void *dst);
void *ds_read_to_slot(DataSet *ds, int64_t n, int slot);
int ds_read_next(DataSet *ds, void *dst);
void *ds_next_record(DataSet *ds);
// Reopens by code and calls fn(record, 1, extra, user_data) for every
// record until it answers non-zero; then the close step. The last answer.
int32_t ds_for_each(DataSet *ds, int code, ds_each_fn fn, void *user_data, void *extra);

// ---- Searching (records in the compare order) ----

int64_t ds_find(DataSet *ds, const void *key, void *dst);
int64_t ds_lower_bound(DataSet *ds, const void *key, void *dst);
int64_t ds_find_floor(DataSet *ds, const void *key, void *dst);

// ---- Folding and merge-join ----

int ds_merge_adjacent(DataSet *ds);
int ds_merge_compare(DataSet *a, int code_a, DataSet *b, int code_b);

// ---- Sorting ----

// In place with the table's compare; "Sorting <title or name>". Options
// (or-ed with the creation flags): DS_SORT_*. 0 or negative.
int ds_sort(DataSet *ds, uint32_t options);
int ds_sort_titled(DataSet *ds, const char *title, uint32_t options);
