// Sorting and linking a catalog: the four key orders with their sample index
// (one sample every 32 keys, so a lookup by id or parent fetches one cache
// block), the extent orders, the overflow-extent filter and the pass that
// links every key to its parent and every folder to its children.
#pragma once

#include "engine/control/catalog/cat_records.h"
#include "engine/foundation/sort/sort.h"

#include <cstdint>

struct FileSystem;

enum : int32_t {
    CAT_ORDER_ID = 1,
    CAT_ORDER_PID = 2,
    CAT_ORDER_PID_NAME = 3,
    CAT_ORDER_START = 4,
};
enum : int32_t { CAT_EXT_ORDER_FILE = 1, CAT_EXT_ORDER_START = 2 };
enum : int32_t { CAT_SORT_RENUMBER = 1 };

// Keys sorted, or -1.
int64_t cat_sort_with_options(FileSystem *fs, int32_t order, int32_t options);
int64_t cat_sort(FileSystem *fs, int32_t order);
// The comparison of a key order (user data: the file system), or null.
sort_compare_fn cat_key_comparator(int32_t order);
const char *cat_sort_order_name(int32_t order);
sort_compare_fn cat_ext_comparator(int32_t order);
const char *cat_ext_order_name(int32_t order);
// Localises the order names (engine start-up).
void cat_localise_order_names();

int cat_ext_sort(FileSystem *fs, int32_t order);
int cat_filter_overflow_extents(FileSystem *fs);
int cat_add_parent_indices(FileSystem *fs);
// Most bytes of "keys" the parent pass holds in memory (it then reads the
// file once and writes what changed in runs); larger catalogs go through the
// block cache. Negative: the default, a quarter of the memory available.
void cat_set_link_memory(int64_t bytes);

CatKey *cat_get_key_by_id(FileSystem *fs, int64_t id, int hint);
CatKey *cat_get_key_by_pid(FileSystem *fs, int64_t pid, int hint);
CatKey *cat_find_entry(FileSystem *fs, int64_t pid, int64_t id, int hint);
CatKey *load_cache_block(FileSystem *fs, int64_t value, int hint);
void cat_clear_key_mark(FileSystem *fs);
int cat_compare_keynum_names(FileSystem *fs, int64_t a, int64_t b);

// The "locs" table of the file system's files, sorted by start: 0 or -1.
int fs_make_file_locations(FileSystem *fs);
