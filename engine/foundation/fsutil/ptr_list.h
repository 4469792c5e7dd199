// Pointer lists of owned strings: a MemBuf of 8-byte elements, each a
// malloc'ed copy, with a release callback that frees the copies when the
// MemBuf is freed.
#pragma once

#include <cstdint>

struct MemBuf;

// A new pooled, empty list.
MemBuf *strptr_list_new();
// Makes list free its strings on release (when it has no release callback
// of its own). Element size must be 8.
void strptr_list_own(MemBuf *list);
// Appends a copy of text; 0, or -1 when memory is short.
int strptr_list_add(MemBuf *list, const char *text);
// Entry i, or NULL outside 0..count-1.
const char *strptr_list_get(const MemBuf *list, int32_t i);
