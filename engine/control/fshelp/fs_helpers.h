// Helpers of the file-system and recovery code: removal of workspace
// folders, the process-wide set of real paths, copy and sort buffers,
// copying byte ranges between files, the backtrace logger and a small
// regular-expression holder.
#pragma once

#include <regex.h>

#include <cstddef>
#include <cstdint>

struct File;
struct MemBuf;

// ---- Removal inside the workspace ----
// The workspace root's real path (the workspace node, else the location and
// folder name), or "" when it does not resolve.
int ws_root_real_path(char *out, int size);
// 1 when path names, by its real path and through no link, something
// strictly below the real workspace root.
int ws_path_is_inside(const char *path);
// Removes the folder tree when ws_path_is_inside holds; never follows a
// link. 0, else -1.
int remove_scan_folder(const char *path);

// Files in folders inside the workspace, reached by walking down from the
// real workspace root without following any link.
// A descriptor of the folder (strictly inside the workspace), or -1.
int ws_open_dir(const char *path);
// The same below a given folder (the folder a scan lives in, which is the
// workspace's unless the workspace has just moved).
int ws_open_dir_below(const char *root, const char *path);
// A new file ".<name>.tmp.<pid>.<n>" made exclusively (no link followed)
// in the open folder dfd; its name in tmp_name. The descriptor, or -1.
int ws_create_temp(int dfd, const char *name, char *tmp_name, int size);
// Removes the files ws_create_temp left in dir and in the folders directly
// in it (a save killed before its rename) whose process is gone; a live
// process's, and anything that is not a regular file, stay. The count.
int ws_remove_stale_temps(const char *dir);
// The same in the open folder dfd alone (which stays open), for the
// temporary files of name only: beside a file saved outside the workspace
// nothing else is touched.
int ws_remove_stale_temps_of(int dfd, const char *name);
// fsync of fd, then tmp_name renamed over name and the folder synced. 0,
// -3 when the sync fails, -1 when the rename does; the temporary file is
// removed on failure. fd stays open.
int ws_commit_temp(int dfd, int fd, const char *tmp_name, const char *name);
// Replaces dir/name with the bytes as a whole (temporary file, sync,
// rename): 0, -1 when it cannot be made, -3 when a write or the sync fails.
int ws_write_file(const char *dir, const char *name, const void *data, size_t size);
int ws_write_file_at(int dfd, const char *name, const void *data, size_t size);
// Exactly size bytes of the regular file dir/name (no link followed): 0,
// -1 when it does not open, -2 when it is shorter or not a regular file.
int ws_read_file(const char *dir, const char *name, void *buf, size_t size);
int ws_read_file_at(int dfd, const char *name, void *buf, size_t size);

// ---- Path set ----
// 1 when the real path was added, 0 when it was known, -1 (621) when it
// does not resolve.
int path_set_add(const char *path);
int ws_register_location(const char *path);
int path_set_contains(const char *path);
void path_set_clear();

// ---- Buffers ----
MemBuf *new_sort_buffer();
MemBuf *new_copy_buffer();

// ---- Copying ----
// Copies exactly count bytes: 0, -5 aborted, -34 short read, -3 short
// write, -1 no buffer. With progress the status block's progress grows by
// each chunk written.
int _fp_copy_bytes(File *src, File *dst, int64_t count, int progress);
int fp_copy_bytes(File *src, File *dst, int64_t count);
int fp_copy_bytes_plain(File *src, File *dst, int64_t count);
int fp_copy_bytes_progress(File *src, File *dst, int64_t count);
int fp_copy_bytes_show(File *src, File *dst, int64_t count);

// ---- Diagnostics ----
void log_backtrace(const char *title);

struct RegexHolder {
    MemBuf *messages;
    uint32_t flags;  // bit 1 once compiled; bit 2 case-insensitive
    regex_t compiled;
};
RegexHolder *regex_new();
int regex_compile(RegexHolder *r, const char *pattern, uint32_t flags);
// 1 match, 0 none, -1 error.
int regex_match(RegexHolder *r, const char *text);
void regex_free(RegexHolder *r);
