// Path texts and file tests.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

// folder, one "/" (none added after a trailing "/"), name; at most 1023
// characters, in a per-thread buffer overwritten by the next call.
const char *path_join_static(const char *folder, const char *name);
// Pointer after the last "/" (the path itself when there is none).
const char *path_basename(const char *path);
// The last component (at most 255 bytes) in the next of four rotating
// buffers. The suffix is accepted and the component keeps its extension.
const char *path_base_name(const char *path, const char *suffix);
// The text after the last "." when it comes after the last "/", else NULL.
const char *path_extension(const char *path);
// The folder part: trailing "/" ignored, "/" for a path directly under the
// root, "." for a bare name or an empty path. -1 when dst (size) cannot hold
// it (always for size < 2).
int path_dirname(const char *path, char *dst, size_t size);
// The same in a per-thread 1024-byte buffer; NULL when it does not fit.
const char *path_dirname_static(const char *path);
// Copies the first component into dst (cut to size-1); returns the text
// after the first "/", or NULL when there is none.
const char *path_first_component(const char *path, char *dst, size_t size);

int path_is_dir(const char *path);
int path_is_file(const char *path);
int path_is_dir_in(const char *folder, const char *name);
int path_is_file_in(const char *folder, const char *name);
// A folder the process may write and search.
int path_is_writable_dir(const char *path);
int path_is_regular(const char *path);
// A block or character device.
int path_is_device(const char *path);
// Both stat and have the same device and inode.
int path_same_file(const char *a, const char *b);
// 1 same entry, 0 not, -1 when a path cannot be examined. Paths that do not
// exist are compared through their folders and then by name.
int path_same_entry(const char *a, const char *b);

// Owner, group and mode of the entry itself (a symbolic link is never
// followed; a link keeps its mode). 0, non-zero when either step failed.
int path_chown_chmod(const char *path, uid_t user, gid_t group, mode_t mode);
// The two HFS times (seconds since 1904) become the entry's access and
// modification times (a symbolic link itself is changed). 0 or -1.
int path_set_times_hfs(const char *path, uint32_t access_time, uint32_t modification_time);

// 512 x allocated blocks of every regular file below path, without following
// links or crossing into other volumes; -1 when the walk cannot start.
int64_t path_disk_usage(const char *path);

// 0: path is free and copied to dst; 1: dst is the first free "stem-NN.ext"
// (NN 01..99); -1 when none is free, dst is too small or stat fails.
int unique_name(const char *path, char *dst, size_t size);
// Renames an existing path to its first free numbered name. 0 when moved or
// when nothing is there, -1 when no free name exists or the rename fails.
int path_move_aside(const char *path);

// 1 when name, joined below a folder, stays inside it: not empty, not
// absolute, and no ".." component. Names read from files are checked so.
int path_is_contained_name(const char *name);
