// Engine commands name scans and nodes by keyrefs; these requests find the
// file systems a request names and run tree totals, selection, recovery,
// file-data reads, preview names and allocation-block settings over them.
// Engine thread only; where the global list is walked under its mutex the
// comment says so.
#pragma once

#include "engine/include/node_info.h"

#include <cstdint>

struct FileSystem;
struct MemBuf;
struct ScanContext;

// ---- Finding file systems ----
// New MemBuf (element size 8) of FileSystem pointers, each once, first-seen
// order; -2 anywhere gives every file system. Searches under the mutex.
MemBuf *fs_list_for_keyrefs(MemBuf *keyrefs);
MemBuf *fs_list_selected();
int fs_root_keyref_list(MemBuf *out);

// ---- Ordering keyrefs ----
int scx_compare_keyrefs(int64_t a, int64_t b, int32_t mode);
int fs_compare_keyrefs(int64_t a, int64_t b, int32_t mode);

// ---- Tree totals ----
int fs_tree_info_selected_all(TreeInfo *info);
int fs_tree_info_keyrefs(const int64_t *keyrefs, int32_t count, TreeInfo *info);

// ---- Selection ----
int fs_select_keyrefs(FileSystem *fs, MemBuf *keyrefs, int32_t value);
int fs_select_groups(FileSystem *fs, MemBuf *keyrefs, int32_t value, int64_t w1, int64_t w2,
                     int64_t w3);
// Under the mutex: unselect_all of every file system whose scan completed.
void fs_unselect_all_completed();
// The node selection command's request: a scan keyref selects the scan,
// anything else the keyrefs in the file system of the first (-15: none).
int fs_select_request(MemBuf *keyrefs, int32_t value);
// The list form: groups separated by 0 entries; the first failure.
int fs_select_request_groups(MemBuf *keyrefs, int32_t value);

// ---- Recovery (every entry refuses a scan not completed and ready: -1) ----
int fs_recover_scan(FileSystem *fs, const char *dest);
int fs_recover_list(FileSystem *fs, const int64_t *keynums, int32_t count, const char *dest);
int fs_recover_for_preview(FileSystem *fs, int64_t keynum, const char *dest);
int scx_recover(ScanContext *c, const char *dest, TreeInfo *info);
int scx_recover_by_keyref(int64_t keyref, const char *dest, TreeInfo *info);
int fs_recover_keyrefs(const int64_t *keyrefs, int32_t count, const char *dest, TreeInfo *info);
int fs_recover_all(const char *dest, TreeInfo *info);
int fs_recover_preview_by_keyref(int64_t keyref, const char *dest, int32_t options);

// ---- File data and preview names ----
// Up to length bytes of fork 0 (data) or 1 (resource) from offset within
// the fork; null when nothing was read, else the bytes read and the
// MemBuf's error field: 0, -10, -18 or the I/O error.
MemBuf *fs_file_data(FileSystem *fs, int64_t keynum, int64_t offset, int64_t length, int32_t fork);
int64_t fs_fork_size(FileSystem *fs, int64_t keynum, int32_t fork);
int fs_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out);
int fs_preview_name(FileSystem *fs, char *buf, int32_t size, int64_t keynum);
int fs_preview_path(int64_t keyref, char *buf, int32_t size);
const char *previews_folder_path();

// ---- Allocation-block settings ----
int fs_set_user_abl(FileSystem *fs, int32_t size, int64_t offset);
int fs_get_abl_choice(FileSystem *fs, int32_t n, int32_t *size, int64_t *offset);

// ---- Totals over completed scans (under the mutex) ----
int64_t fs_total_files_completed();
int64_t fs_total_dirs_completed();
int64_t fs_total_keys_completed();
int64_t fs_total_files_of_serial(int32_t serial);
int64_t fs_total_dirs_of_serial(int32_t serial);
