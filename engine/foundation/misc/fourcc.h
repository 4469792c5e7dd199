// Four-character codes: four 7-bit characters, the first in the highest byte.
#pragma once

#include <cstdint>

// Writes the four characters and a NUL into dst (5 bytes); returns dst.
char *fourcc_to_text(uint32_t code, char *dst);
// The same with trailing spaces removed.
char *fourcc_to_text_trim(uint32_t code, char *dst);
// The text in the next of four rotating buffers.
const char *fourcc_text(uint32_t code);
const char *fourcc_text_trim(uint32_t code);
// The code of four characters, each masked to 7 bits.
uint32_t fourcc_from_text(const char *text);
// Difference of the first unequal bytes of two 4-byte codes in memory, or 0.
int fourcc_compare(const void *a, const void *b);
