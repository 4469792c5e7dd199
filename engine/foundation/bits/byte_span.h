// Clean-up of an owned {pointer, length} byte span.
#pragma once

#include <cstdint>

struct ByteSpan {
    uint8_t *data;    // owned (malloc) when length is not 0
    uint32_t length;  // a span of length 0 owns nothing
};

// Fills the span's bytes with zeros.
void span_zero(ByteSpan *span);
// Frees the data (when length is not 0) and clears the pointer; the length stays.
void span_release(ByteSpan *span);
// Frees the data (when length is not 0), then the span record (malloc'd) itself.
void span_free(ByteSpan *span);
