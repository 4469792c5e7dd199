// Byte-string helpers shared by the scanners, modules and catalog.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the bytes of text equal prefix up to the prefix's NUL (text need not
// be NUL-terminated beyond that); an empty prefix matches.
int str_begins_with(const char *text, const char *prefix);
// The text after the prefix, or NULL.
const char *str_skip_prefix(const char *text, const char *prefix);
// The text after folder + "/", or NULL (also for null arguments).
const char *path_skip_folder(const char *path, const char *folder);
// Case-insensitive; 0 for null arguments.
int str_ends_with_nocase(const char *text, const char *suffix);
int mem_ends_with(const void *bytes, size_t length, const char *suffix);
// First occurrence of needle in the first length bytes; an empty needle
// gives bytes.
const char *mem_find_str(const void *bytes, size_t length, const char *needle);
const char *mem_find_str_nocase(const void *bytes, size_t length, const char *needle);
int mem_is_ascii(const void *bytes, size_t length);

// At most size-1 characters and a NUL; bytes copied with the NUL, 0 (and
// nothing copied) for size <= 0.
int str_ncopy(char *dst, const char *src, int size);
// min(length, size-1) bytes and a NUL.
void copy_bytes_cstr(char *dst, size_t size, const void *src, size_t length);

// h = h * 131 + byte (as a signed character).
uint32_t str_hash131(const char *text);

void str_upper_ascii(char *text);
void str_lower_ascii(char *text);
// Cuts trailing spaces, tabs, CR and LF.
void str_rtrim(char *text);
// The same; returns the new terminating NUL.
char *str_rtrim_end(char *text);
// Moves the text after leading blanks to the start; a text made only of
// blanks stays as it is.
void str_ltrim(char *text);
void str_trim(char *text);
// \e, \n, \r, \t expanded, any other escaped character stands for itself;
// at most 1023 bytes, in a per-thread buffer overwritten by the next call.
const char *str_unescape(const char *text);

// Writes text with pattern replaced (at most count times; 0: all) into
// buffer. Returns the replacements, or -1 when buffer was too small (its
// content is cut there). An empty pattern replaces nothing.
int str_replace(const char *pattern, const char *replacement, const char *text, char *buffer,
                int size, int count);
// The same on the text in buffer, through a temporary buffer of size bytes
// that is copied back only when the result fit (the text is unchanged on -1).
// 0 for size <= 0.
int str_replace_in_place(const char *pattern, const char *replacement, char *buffer, int size,
                         int count);
// Only the first occurrence: 1, 0 (none) or -1 (did not fit).
int str_replace_first_in_place(const char *pattern, const char *replacement, char *buffer,
                               int size);

// Every "/" in name becomes the slash replacement character, when one is set.
void name_replace_slashes(char *name);
void set_slash_replacement(char c);

// vasprintf; the caller frees. NULL on failure.
char *str_printf_alloc(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The pointer in a per-thread one-element list.
void **single_item_list(void *pointer);
