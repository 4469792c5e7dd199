// MemBufs in and out of files: whole files, pieces, records, lines,
// standard input, writing, shared file mappings that grow with the buffer,
// and string values of a simple XML property list.
//
// A line ends at CR or LF; CR LF and LF CR are one line end, two equal
// characters in a row are two (an empty line between them). Only bytes
// within the count take part.
#pragma once

#include "engine/foundation/membuf/membuf.h"

#include <sys/types.h>
#include <cstdarg>
#include <cstdint>

// ---- Files ----

// Grows to count + n bytes and reads up to n bytes behind the count with
// file_read: the bytes read (added to the count), -10 when the buffer cannot
// grow, or the read's negative result.
int32_t membuf_append_from_file(MemBuf *mb, File *f, int32_t n);
// Pooled buffer holding up to n bytes read from f; NULL when growth or the
// read fails.
MemBuf *membuf_new_from_file(File *f, int32_t n);
// Reads exactly one element behind the last one: the new element, or NULL on
// a short or failed read (the count is unchanged then).
void *membuf_read_element(MemBuf *mb, File *f);

// Replaces the contents by the whole file (at most limit bytes when a limit
// is set), with a NUL behind the bytes read; position 0. 0, or -1 when the
// file cannot be opened or read or the buffer cannot hold it. A short read
// records 387 and still delivers what came.
int membuf_read_file(MemBuf *mb, const char *path);
int membuf_read_file_in_dir(MemBuf *mb, const char *dir, const char *name);
// Pooled / unpooled buffers holding a whole file; NULL on failure.
MemBuf *membuf_new_read_file(const char *path);
MemBuf *membuf_alloc_read_file(const char *path);
MemBuf *membuf_new_read_file_in_dir(const char *dir, const char *name);
MemBuf *membuf_alloc_read_file_in_dir(const char *dir, const char *name);

// Reads the file and turns it into a pointer list (element size 8) of its
// NUL-terminated lines, which follow the table in the same buffer. 0 or -1.
int membuf_read_lines(MemBuf *mb, const char *path);
// Copies the line at the position into buffer (at most size - 1 bytes and a
// NUL) and moves the position past its line end; the buffer's bytes stay as
// they are. NULL when size <= 0 or no line is left.
char *membuf_read_line(MemBuf *mb, char *buffer, int32_t size);
// The line at the position, in place: its line end becomes NUL and the
// position moves past it. A last line without a line end gets a NUL behind
// the count. NULL when no line is left (or the NUL cannot be added).
char *membuf_next_line(MemBuf *mb);

// Reads one line of standard input (held locked for the line) without its
// LF and appends a counted NUL: 0. At the end of input -1, keeping the
// characters read without a NUL.
int membuf_read_stdin_line(MemBuf *mb);
MemBuf *membuf_new_stdin_line();

// Creates or truncates path with the permission mode and writes count x
// element size bytes: 0 when every byte reached the file, else -1.
int membuf_write_file(const MemBuf *mb, const char *path, mode_t mode);

// ---- File mappings ----

// Releases the current data and maps f's whole length shared (writable when
// f is open for writing): capacity = length, count = length / element size,
// quantum rounded up to whole pages. Growing the buffer lengthens the file;
// releasing it unmaps and, for a writable file, cuts the file to
// count x element size bytes. 0, or -1 when the mapping fails.
int membuf_map_file(MemBuf *mb, File *f);
// Opens path as a descriptor File with the file-layer mode ("r", "r+", "w+",
// ...) and maps it; the buffer owns and frees the File. 0 or -1.
int membuf_map_path(MemBuf *mb, const char *path, const char *mode);
// Unpooled buffer mapping path; NULL on failure.
MemBuf *membuf_new_map_path(const char *path, const char *mode);
// Releases a mapping (membuf_free_data); nothing for other buffers.
void membuf_unmap(MemBuf *mb);

// ---- Property-list string values ----

// After the call mb is a pointer list with one element per wanted key, in
// the order of the keys: the key's <string> (or <integer>) value text inside
// the same buffer, or NULL when the file has none. Values are taken as they
// stand (no entities decoded, no blanks trimmed). 0, or -1 when the file
// cannot be read.
int membuf_read_plist_strings(MemBuf *mb, const char *path, const char *const *keys, int32_t n);
// The keys as an argument list ending in NULL.
int membuf_read_plist_strings_v(MemBuf *mb, const char *path, va_list keys);
int membuf_read_plist(MemBuf *mb, const char *path, ...) __attribute__((sentinel));
// Pooled buffer; NULL when the file cannot be read.
MemBuf *membuf_new_plist_strings(const char *path, ...) __attribute__((sentinel));
