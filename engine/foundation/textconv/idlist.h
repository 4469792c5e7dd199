// A small process-wide list of names with sequential numbers (0, 1, 2 ...).
// Unlocked: it belongs to one thread.
#pragma once

#include <cstdint>

struct IdEntry {
    IdEntry *next;
    char name[16];  // at most 15 characters kept
    int32_t number;
};

// The entry of name (compared as kept, cut to 15 characters), appended with
// the next number when there is none; NULL when memory runs out.
IdEntry *idlist_get_or_add(const char *name);
IdEntry *idlist_find_id(int32_t number);
IdEntry *idlist_find(const char *name);
// Frees every entry and starts the numbers at 0 again.
void idlist_clear();
