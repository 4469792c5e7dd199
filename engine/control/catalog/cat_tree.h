// The found-file tree as the browser sees it: node records, child listings,
// parent chains and paths, fork positions, the subtree walk that tree
// totals, selection and recovery are built on, and the user's selection
// with its running totals. Keys are reached through the key cache only; a
// walk holds the child list of each folder on its path and nothing else.
// Engine thread only.
#pragma once

#include "engine/control/catalog/cat_records.h"
#include "engine/include/node_info.h"

#include <cstdint>

struct FileSystem;
struct MemBuf;

// FileSystem.cat_flags bits of the walk and of recovery.
enum : uint32_t { CAT_FLAG_MEASURE = 1, CAT_FLAG_PREVIEW_NAMES = 2, CAT_FLAG_CLEAR_SELECTION = 4 };
// FileSystem.walk_mode bits.
enum : int32_t { CAT_WALK_SELECTED = 1, CAT_WALK_HIDDEN = 2 };
// cat_get_children_keynums modes.
enum : int32_t { CAT_CHILDREN_ALL = 0, CAT_CHILDREN_VISIBLE = 1, CAT_CHILDREN_NONEMPTY = 2 };

// ---- Node records and listings ----
int cat_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out);
// Count of children in *out (malloc'd, freed by the caller), 0 when none or
// on error (*out null).
int cat_get_node_children(FileSystem *fs, int64_t keynum, int64_t **out);
int cat_node_children_info(FileSystem *fs, int64_t keynum, MemBuf *out);
// Number of keynums in *out (malloc'd), or -1 (*out null).
int cat_get_children_keynums(FileSystem *fs, int64_t pid, int64_t **out, int32_t mode);
// Ancestors from the parent upward, or -1 when out fills first.
int cat_get_parent_keynums(FileSystem *fs, const CatKey *key, int64_t *out, int32_t capacity);
// The path from the root down to the key, cut to size.
int cat_key_path(FileSystem *fs, const CatKey *key, char *out, int32_t size);
int64_t cat_root_keynum(FileSystem *fs, int64_t special);
CatKey *cat_link_target(FileSystem *fs, const CatKey *key);
int64_t cat_fork_start(FileSystem *fs, int64_t keynum, int32_t fork);

// ---- The subtree walk and tree totals ----
int cat_apply_downward(FileSystem *fs, int64_t keynum);
int cat_tree_info(FileSystem *fs, int64_t keynum, TreeInfo *out, int32_t walk_mode);
int cat_tree_info_list(FileSystem *fs, const int64_t *keynums, int32_t count, TreeInfo *out);

// ---- Selection ----
int cat_select_keynum(FileSystem *fs, int64_t keynum, int32_t value);
int cat_select_list(FileSystem *fs, const int64_t *keynums, int32_t count, int32_t value);
// path: the node's keyref, then its parent's and so on as the browser shows
// them (element size 8).
int cat_select_keynum_list(FileSystem *fs, MemBuf *path, int32_t value);
int cat_tree_info_selected(FileSystem *fs, TreeInfo *out);
int cat_unselect_all(FileSystem *fs);
int64_t cat_selected_bytes(FileSystem *fs);
