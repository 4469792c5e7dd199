// Shared by the MemBuf sources only.
#pragma once

#include "engine/foundation/membuf/membuf.h"

#include <cstdint>

// Bytes per element; 0 and negative sizes count as 1.
inline int32_t membuf_esize(const MemBuf *mb) {
    return mb->element_size > 0 ? mb->element_size : 1;
}

// Bytes in use (count x element size).
inline int64_t membuf_used_bytes(const MemBuf *mb) {
    return int64_t(mb->count) * membuf_esize(mb);
}

// Records an anomalous-condition code for a MemBuf failure.
void membuf_record_error(int code);

// The one growth pattern: ensures capacity >= bytes. 0; -1 (538) when the
// extension was refused; -10 (224) when the allocation failed. On failure
// the data and capacity are exactly as before.
int membuf_grow(MemBuf *mb, int64_t bytes, int exact);

// Hooks of the file-mapping code: grow a mapped buffer to new_capacity
// (0 or -1), and release its mapping. Unset, a mapped buffer cannot grow.
extern int (*membuf_mapped_extend_hook)(MemBuf *mb, int32_t new_capacity);
extern void (*membuf_mapped_release_hook)(MemBuf *mb);

// Byte buffers (element size 0 or 1) only.
inline bool membuf_is_bytes(const MemBuf *mb) {
    return mb->element_size <= 1;
}

// Continuing a text: one trailing NUL inside the count goes.
inline void membuf_drop_counted_nul(MemBuf *mb) {
    if (mb->count > 0 && mb->data[mb->count - 1] == 0) mb->count--;
}

// Appends len bytes of s (which may lie in the buffer itself), then a NUL
// inside the count (nul 1), just past it (nul 0, open) or none (nul -1).
// The copy, or NULL when the buffer cannot grow.
char *membuf_append_text(MemBuf *mb, const char *s, int64_t len, int nul);
