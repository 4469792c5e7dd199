// A compact list of strings: all characters in one buffer and an index of
// {offset, length} beside it, so thousands of names cost two allocations and
// survive the buffer's growth.
#pragma once

#include <cstdint>

struct MemBuf;

struct StrListEntry {
    uint32_t offset;  // first byte in the character buffer
    uint32_t length;  // bytes stored, with the NUL when added as a string
};
static_assert(sizeof(StrListEntry) == 8);

struct StrList {
    MemBuf *index;  // StrListEntry elements
    MemBuf *chars;  // bytes
};

// NULL (codes 456 for the list, 457 for a buffer) when memory runs out.
StrList *strlist_new();
void strlist_free(StrList **list);
// Adds the string and its NUL: 0, or -1 when a buffer cannot grow.
int strlist_add(StrList *list, const char *string);
// Adds n bytes as given: the stored copy, or NULL when a buffer cannot grow.
const void *strlist_add_bytes(StrList *list, const void *bytes, int32_t n);
int strlist_count(const StrList *list);
// Entry i (valid until the next add) and its stored length; NULL unless
// 0 <= i < count.
const char *strlist_get(const StrList *list, int i, int32_t *length);
