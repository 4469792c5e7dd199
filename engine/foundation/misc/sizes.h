// Byte-count texts and the parsing of sizes and number words.
// Texts returned in rotating buffers stay valid for the next three calls of
// the same function on the same thread (four per log line).
#pragma once

#include <cstddef>
#include <cstdint>

// Non-zero: sizes use decimal multiples (1 KB = 1000 bytes), else binary (1024).
void set_decimal_units(int flag);
int decimal_units();

// The count as "1.5KB" (one decimal, units looked up in the localisation),
// or "%d bytes" (bytes_form set) / "%d" at or below one kilobyte.
// Returns the length of the text written into buffer.
int size_string(int64_t bytes, int bytes_form, char *buffer, size_t size);
void size_string_buf(int64_t bytes, char *buffer, size_t size);
const char *size_text(int64_t bytes);
const char *size_text_flag(int64_t bytes, int bytes_form);

// "4Ki", "2m", "1.5G": a number and an optional unit letter K, M, G or T;
// binary with "i" after the letter or without decimal units. -1 when no
// number can be read or the result does not fit in 64 bits.
int64_t size_parse(const char *text);

// A text made only of decimal digits; -1 when empty, for anything else or
// when the value does not fit in 64 bits.
int64_t str_parse_uint(const char *text);

// "three hundred twelve" -> 312; -1 for an impossible sequence ("five five").
int64_t words_to_number(const char *text);

// The value of the leading roman digits (IIX is 8). With count non-NULL and
// *count non-zero at most *count digits are read; *count receives the number
// of digits taken. No digit gives 0.
int roman_to_number(const char *text, int *count);
