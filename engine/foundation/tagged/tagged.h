// Writers of the tagged value stream (format and reader in
// engine/include/tagged_stream.h). Each appends one item at the end of a
// byte MemBuf, reserving it whole with one append. 0, or -1 when the buffer
// cannot take the whole item (nothing is appended then).
#pragma once

#include "engine/include/tagged_stream.h"

#include <cstdint>

struct MemBuf;

int encode_char(MemBuf *mb, int value);
int encode_int(MemBuf *mb, int32_t value);
int encode_long_long(MemBuf *mb, int64_t value);
int encode_float(MemBuf *mb, float value);
// NULL is written as the empty text.
int encode_string(MemBuf *mb, const char *text);
int encode_counted_string(MemBuf *mb, const char *text);
int encode_bytes(MemBuf *mb, const void *bytes, int32_t n);
int encode_tagged_bytes(MemBuf *mb, uint8_t code, const void *bytes, int32_t n);
