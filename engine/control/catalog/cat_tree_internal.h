// Shared by the node records, the subtree walk and selection.
#pragma once

#include "engine/control/catalog/cat_records.h"

#include <cstdint>
#include <vector>

struct FileSystem;

// Children of parent id pid as cat_get_children_keynums lists them, into a
// buffer the caller reuses (so a walk allocates per depth, not per node):
// count, or -1.
int cat_list_children(FileSystem *fs, int64_t pid, int32_t mode, std::vector<int64_t> &out);
// The children of a folder key: the file system's root children for the
// root key, a hard-linked folder's target's (followed once), else the key's
// own. -1 on failure (675 for a link loop or chain), else the count.
int cat_list_folder_children(FileSystem *fs, int64_t keynum, const CatKey *key, int32_t mode,
                             std::vector<int64_t> &out);
// A hard-linked folder's target: the target, or null after code 675 when
// it is the folder itself, again a hard-linked folder, or missing.
CatKey *cat_folder_link_target(FileSystem *fs, const CatKey *link, int hint);
// Marks the key's block dirty unless the key lives in the cache only.
void cat_key_dirty(FileSystem *fs, CatKey *key);
void cat_set_select_state(CatKey *key, uint32_t state);
int32_t cat_recurse_limit(const FileSystem *fs);
bool cat_abort_requested();
