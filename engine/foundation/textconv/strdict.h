// A string-keyed dictionary of pointers over the engine's hash table, with
// an optional callback that releases the values when it is freed. No lock of
// its own: its users guard it.
#pragma once

#include <cstdint>

struct HashTable;
struct HashEntry;

typedef void (*strdict_free_fn)(void *value, HashEntry *entry);

struct StrDict {
    HashTable *table;  // owned keys, 24-byte entries: link, key, value
    strdict_free_fn free_value;
};

// Buckets for the expected count; NULL when memory runs out.
StrDict *strdict_new(int64_t expected_count, strdict_free_fn free_value);
// Stores value under key (an older value is replaced without the callback):
// 1, or 0 for a null argument or when the entry cannot be made.
int strdict_set(StrDict *dict, const char *key, void *value);
void *strdict_get(StrDict *dict, const char *key);
// Calls the callback for every entry, then frees the table, its keys and
// the dictionary.
void strdict_free(StrDict *dict);
