// C functions the application adds to the engine's library: a work folder
// with numbered scratch files, same-disk tests on device paths, and small
// conversions and convenience forms of the buffer and file layers.
#pragma once

#include <cstddef>
#include <cstdint>

struct File;
struct MemBuf;

// ---- Work folder (process-wide, main thread only) ----

// Remembers the working directory the first time, sets the base folder
// (NULL: empty) and makes it: make_dirs' result.
int ws_set_base(const char *path);
// Sets the sub-folder name (NULL clears it); a non-empty name is made below
// the base. 0, or make_dirs' result.
int ws_set_subdir(const char *name);
void ws_base_path(char *buffer, size_t size);
// The working directory remembered by the first ws_set_base ("" before).
const char *ws_start_dir();
// Path of scratch file "tmp.<index>" (index 0 to 15): 0, or -1 (buffer
// emptied) for another index.
int ws_tmp_path(int index, char *buffer, size_t size);
// "<base>/<subdir>/<name>", or "<base>/<name>" without a sub-folder or when
// name holds a "/".
void ws_file_path(const char *name, char *buffer, size_t size);
// make_dirs with the last component taken as a file name.
int make_file_dirs(const char *file_path);
// 0 without doing anything for an index above 15, else unlink's 0 or -1.
int ws_unlink_tmp(int index);
int ws_unlink_file(const char *name);
// -1 for an index above 15, else rename's 0 or -1.
int ws_rename_tmp(int index, const char *name);
int ws_rename_file(const char *old_name, const char *new_name);
// Size of the named work file, 0 when it cannot be read.
int64_t ws_file_size(const char *name);
int file_rename(const char *from, const char *to);

// ---- Device paths ----

// 1 when both paths name devices on one whole disk (sysfs numbers); a path
// of no known disk matches nothing.
int same_whole_disk(const char *a, const char *b);
// 1 when same_whole_disk holds and both name the same partition.
int same_disk_slice(const char *a, const char *b);
// 1 when the volume holding path is HFS or HFS+.
int volume_is_hfs(const char *path);

// ---- Texts, numbers, buffers, files ----

// The first occurrence only: 1, 0 (none) or -1 (did not fit).
int str_replace_first(const char *pattern, const char *replacement, char *buffer, int size);
// value rounded up to a multiple of granule (granule > 0).
int64_t round_up_to(int granule, int64_t value);
// Element size 1 and the UTF-8 byte-order mark appended: 0 or -1.
int membuf_start_utf8_bom(MemBuf *mb);
int membuf_index_offsets(MemBuf *mb);
int membuf_index_ptrs(MemBuf *mb);
// The token table of text (16-byte MembufToken entries, texts as pointers):
// the number of tokens, or a negative code.
int membuf_tokenize_table(const char *text, const char *singles, const char *separators,
                          const char *line_comment, const char *block_start,
                          const char *block_end, MemBuf *mb, int keep_escapes);
// 0 when all length bytes were read at offset; file_pread's negative code;
// -20 for a short read.
int file_pread_exact(File *f, void *buffer, int32_t length, int64_t offset);
// A four-character code as text ("JPEG"), or "0x%02x%02x%02x%02x" when a
// byte (masked to 7 bits) is not printable; in the next of eight per-thread
// buffers.
const char *ostype_string(uint32_t code);
