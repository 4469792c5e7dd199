// Text on MemBufs: strings in byte buffers (element size 1) and string
// lists in pointer buffers (element size 8).
//
// Two conventions of the count: a *counted* NUL lies inside the count
// (membuf_append_str, membuf_strcat_counted, membuf_append_component,
// membuf_append_range); an *open* NUL lies just past it so the next append
// overwrites it (membuf_strcat, the printf family, membuf_vinsert_printf).
// Operations that continue a text first drop one trailing counted NUL.
#pragma once

#include "engine/foundation/membuf/membuf.h"

#include <regex.h>
#include <cstdarg>
#include <cstdint>

// One entry of membuf_split_fields: a field of the caller's text.
struct MembufField {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(MembufField) == 8);

// The head of a membuf_split_path record; the path copy follows it.
struct MembufSplitPath {
    uint32_t directory;  // always 12: the copy of the path
    uint32_t base;       // offset of the base name, 0 when the path has no "/"
    uint32_t extension;  // offset of the extension, 0 when none or not asked
};
static_assert(sizeof(MembufSplitPath) == 12);

// One entry of a membuf_tokenize table. kind 0: a word; '"' or '\'': a quoted
// string (without its quotes); else a single-character token without text.
struct MembufToken {
    uint8_t kind;
    uint8_t unused[7];
    union {
        char *text;       // pointer form
        uint64_t offset;  // offset form: from the start of the buffer's data
    };
};
static_assert(sizeof(MembufToken) == 16);

enum {
    MEMBUF_TOKENIZE_KEEP_ESCAPES = 1,  // keep the backslash before an escaped character
    MEMBUF_TOKENIZE_OFFSETS = 2,       // leave the token texts in offset form
};

// ---- Appending strings (element size 0 or 1; a NULL text gives NULL) ----

char *membuf_append_str(MemBuf *mb, const char *str);
char *membuf_append_range(MemBuf *mb, const char *begin, const char *end);
char *membuf_strcat_counted(MemBuf *mb, const char *str);
char *membuf_strcat(MemBuf *mb, const char *str);
// Appends separator (when the text is not empty) and str; answers data.
char *membuf_append_component(MemBuf *mb, const char *str, const char *separator);
// Joins with exactly one "/"; answers data.
char *membuf_path_append(MemBuf *mb, const char *component);
// element_size > 1: one element holding str cut to element_size - 1 and a NUL.
void *membuf_add_fixed_string(MemBuf *mb, const char *str);
// "a/b.txt" with 3: "a/b-3.txt"; n == 0 appends the name itself.
void membuf_numbered_name(MemBuf *mb, const char *name, int n);

// ---- Formatting (the result is the new text; its NUL stays open) ----

char *membuf_vprintf_sep(MemBuf *mb, const char *separator, const char *fmt, va_list ap);
char *membuf_printf(MemBuf *mb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
char *membuf_vprintf(MemBuf *mb, const char *fmt, va_list ap);
char *membuf_printf_sep(MemBuf *mb, const char *separator, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
char *membuf_vprintf_word(MemBuf *mb, const char *fmt, va_list ap);
// Separator " " unless the text already ends in a blank, tab, LF or CR.
char *membuf_printf_word(MemBuf *mb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Replaces the text.
char *membuf_sprintf(MemBuf *mb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Inserts the formatted text at a byte index.
char *membuf_vinsert_printf(MemBuf *mb, int32_t index, const char *fmt, va_list ap);
char *membuf_insert_printf(MemBuf *mb, int32_t index, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Searching and replacing (from the position, which they do not move) ----

int32_t membuf_find_bytes(const MemBuf *mb, const void *bytes, int32_t n);
int32_t membuf_find_str(const MemBuf *mb, const char *str);
int32_t membuf_find_strz(const MemBuf *mb, const char *str);
// Replaces the next old from the position; the position moves past new.
int32_t membuf_replace_next(MemBuf *mb, const char *old_text, const char *new_text);
// Number of replacements; replaced text is never searched again.
int32_t membuf_replace_all(MemBuf *mb, const char *old_text, const char *new_text);
int32_t membuf_copy_replace_all(MemBuf *dst, const MemBuf *src, const char *old_text,
                                const char *new_text);

// ---- String lists ----

// Appends a pointer to a fresh copy. Set release = membuf_free_ptrs to have
// the copies freed with the list.
char *membuf_add_strdup(MemBuf *mb, const char *str);
char *membuf_add_asprintf(MemBuf *mb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void membuf_free_ptrs(MemBuf *mb);
// Turns a block of NUL-terminated strings into a table (pointers or offsets)
// in front of them: 0, or -1.
int membuf_index_strings(MemBuf *mb, int pointers);
int membuf_strings_to_ptrs(MemBuf *mb);
int membuf_strings_to_offsets(MemBuf *mb);
// 0, or -12 for a table that does not point into its own buffer.
int membuf_ptrs_to_offsets(MemBuf *mb);
int membuf_offsets_to_ptrs(MemBuf *mb);

// ---- Splitting (into a pointer table with the strings behind it) ----

// Every delimiter ends a field; empty fields are kept. length 0: strlen.
// Answers the number of strings, or a negative code when the buffer cannot grow.
int32_t membuf_split(MemBuf *mb, const char *delimiters, const char *text, int32_t length);
// Maximal runs of non-delimiters (a NUL counts as one).
int32_t membuf_split_words(MemBuf *mb, const char *delimiters, const char *text, int32_t length);
// Appends one MembufField per field of text; answers how many.
int32_t membuf_split_fields(MemBuf *mb, const char *delimiters, const char *text);
// (mb, text, start, length, ..., end mark): the end mark chooses trimming of
// blanks and tabs: -1 none, -2 trailing, -3 leading, -4 both.
int32_t membuf_strings_from_ranges(MemBuf *mb, const char *text, ...);
// The whole match and the sub-matches (8 at most): count, 0, -1 or -10.
int32_t membuf_regex_split(MemBuf *mb, const regex_t *re, const char *text);
// Builds a MembufSplitPath record; non-NULL when a "/" (and, when asked, an
// extension) was found.
void *membuf_split_path(MemBuf *mb, const char *path, int extension);

// ---- Tokenizer ----

// Words, quoted strings and single-character tokens of a NUL-terminated
// text into a MembufToken table. Answers the number of tokens, or a negative
// code when the buffer cannot grow.
int32_t membuf_tokenize(MemBuf *mb, const char *text, const char *singles, const char *separators,
                        const char *line_comment, const char *block_start, const char *block_end,
                        int flags);
int membuf_tokens_to_ptrs(MemBuf *mb);
int membuf_tokens_to_offsets(MemBuf *mb);

// ---- Constructors: pooled (membuf_new_...) and unpooled (membuf_alloc_...) ----

MemBuf *membuf_new_str(const char *str);
MemBuf *membuf_alloc_str(const char *str);
MemBuf *membuf_new_numbered_name(const char *name, int n);
MemBuf *membuf_alloc_numbered_name(const char *name, int n);
MemBuf *membuf_new_split(const char *delimiters, const char *text, int32_t length);
MemBuf *membuf_alloc_split(const char *delimiters, const char *text, int32_t length);
MemBuf *membuf_new_split_path(const char *path, int extension);
MemBuf *membuf_alloc_split_path(const char *path, int extension);
MemBuf *membuf_new_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
MemBuf *membuf_alloc_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
MemBuf *membuf_new_vprintf(const char *fmt, va_list ap);
MemBuf *membuf_new_tokenize(const char *text, const char *singles, const char *separators,
                            const char *line_comment, const char *block_start,
                            const char *block_end, int flags);
MemBuf *membuf_new_replace_all(const MemBuf *src, const char *old_text, const char *new_text);
