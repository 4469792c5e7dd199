// Shared by the archive sources only.
#pragma once

#include "engine/foundation/archive/archive.h"

// One element of the shared-object map.
struct SharedPair {
    const void *key;
    void *object;
};
static_assert(sizeof(SharedPair) == 16);

// "%s: error on line %d" with the function's name and the place number.
void archive_log_place(const char *function, int place);
// Loads the items (and, with a valid trailer, the block table) of the file
// open in a->file. 0, or negative when an item cannot be read.
int archive_load(Archive *a);
// Release callback of an item list: frees the names and the text and byte
// values.
void archive_release_items(MemBuf *items);
// The block entry on top of the block stack, or NULL.
ArchiveBlockEntry *archive_current_block(Archive *a);
