// Scan contexts and the 15 scan slots. A slot is in use exactly when its
// context has a folder ("Scan.01" .. "Scan.15" in the workspace). Prescan
// contexts (own temporary folder, no slot) identify a medium's file system;
// light contexts only carry a medium. All of it runs on the engine thread,
// except the device-removal request, which reads a guarded copy of the
// running scan's device.
#pragma once

#include "engine/control/catalog/cat_records.h"
#include "engine/control/suspend/suspend.h"
#include "engine/include/node_info.h"

#include <cstdint>

struct FileSystem;
struct Media;
struct MemBuf;
struct TempFiles;

constexpr int kScanSlots = 15;
constexpr int kMaxFsIndex = 255;

enum : int32_t { SCX_NONE = 0, SCX_SCANNING = 1, SCX_COMPLETED = 2, SCX_ABORTED = 3, SCX_SUSPENDED = 4, SCX_SUSPENDING = 5 };
enum : int32_t { SCX_BAD = 0, SCX_READY = 1, SCX_NO_MEDIA = 2, SCX_AMBIGUOUS = 3, SCX_INCOMPATIBLE = 4 };
enum : int32_t { SCAN_QUICK = 1, SCAN_DELETED = 2, SCAN_DEEP = 3 };

struct ScxTime {
    int64_t sec;
    int32_t usec;
};

struct ScanContext {
    int32_t allocated;
    int32_t light;
    int32_t serial;
    int32_t slot;
    uint8_t fs_index_used[256];
    ScxTime start_time;
    ScxTime stop_time;
    char *name;
    Media *media;
    Media *archived_media;
    TempFiles *folder;
    MemBuf *file_systems;     // FileSystem *, creation order
    MemBuf *removed_devices;  // heap strings; guarded by the device mutex
    FileSystem *cbr;
    int32_t state;
    int32_t readiness;
    int32_t media_locked;
    int32_t media_score;
    uint8_t fs_type_count[16];
    int32_t scan_type;
    int64_t start_pos, stop_pos, byte_pos, data_pos;
    SuspendContext suspend;
    int32_t status0;
    int32_t in_postprocess;
    int32_t postprocess_step;
    int32_t need_init;
    int32_t was_live;
    CatKey key;
    // Why the scan cannot be used, told again to an application that
    // attaches later (a scan killed while it ran); heap text or null.
    char *note;
};

// ---- Construction and release ----
ScanContext *scx_alloc_slot(TempFiles *workspace, int n);
// Advances the serial counter: the context's serial, its name ("Scan %d",
// localised) and its suspend record's scan name. The new serial.
int32_t scx_take_serial(ScanContext *c);
ScanContext *scx_new_scan(int32_t scan_type, Media *media, TempFiles *workspace);
ScanContext *scx_new_prescan(Media *media, TempFiles *workspace);
ScanContext *scx_new_for_media(Media *media);
void scx_free(ScanContext **cp);
// -12 (545) when the folder is not strictly inside the workspace, -4 when
// it cannot be removed; "scans_changed" is sent in every case.
int scx_delete(ScanContext **cp);
int scx_delete_all();

// ---- Queries ----
const char *scx_slot_name(const ScanContext *c);
ScanContext *scx_get_slot(int n);
ScanContext *scx_from_keyref(int64_t keyref);
ScanContext *scx_find_by_serial(int32_t serial);
ScanContext *scx_get_current();
uint32_t scx_current_hfs_date();
Media *scx_get_media(const ScanContext *c);
FileSystem *scx_find_fs(const ScanContext *c, int32_t type_key);
FileSystem *scx_first_real_fs(const ScanContext *c);
FileSystem *scx_find_fs_by_index(const ScanContext *c, int32_t index);
int32_t scx_fs_count(const ScanContext *c);
FileSystem *scx_fs_at(const ScanContext *c, int32_t i);
int64_t scx_total_keys(const ScanContext *c);
int64_t scx_total_files(const ScanContext *c);
int64_t scx_total_dirs(const ScanContext *c);
int scx_is_completed(const ScanContext *c);
int scx_is_ready(const ScanContext *c);
int scx_has_removed_devices(const ScanContext *c);
int scx_all_slots_used();
int scx_free_slot_numbers(int32_t *out, int n);
void scx_list_contexts(MemBuf *out);
int scx_slots_in_use();
void scx_dump(const ScanContext *c);
void scx_dump_slot(int n);
void scx_dump_all();

// ---- File-system indexes ----
int scx_new_fs_index(ScanContext *c, FileSystem *fs);
void scx_drop_fs(ScanContext *c, FileSystem *fs);
void scx_clear_fs_indexes(ScanContext *c);
void scx_free_file_systems(ScanContext *c);

// ---- Running a scan ----
void scx_set_current(ScanContext *c);
void scx_sync_media_positions(ScanContext *c);
int scx_postprocess(ScanContext *c);
// Writing the archive "context" is the archive layer's: it installs it here.
typedef int (*scx_write_context_fn)(ScanContext *c);
void scx_set_context_writer(scx_write_context_fn fn);
void scx_end_scan(ScanContext *c, int result);
void scx_rename_file_systems(ScanContext *c);
int scx_check_catalogs(ScanContext *c, int32_t mode, MemBuf *report);
int scx_set_sim_read_errors(ScanContext *c, int64_t start, int64_t end, int32_t count);

// ---- Selection and totals over whole scans ----
// select_node on every file system's root; value 0 also zeroes the
// "selected" totals. 0, or the first failure.
int scx_select_scan(ScanContext *c, int32_t value);
// -1 for -2, slot 0 or an empty slot.
int scx_select_scan_by_keyref(int64_t keyref, int32_t value);
int scx_select_all(int32_t value);
// The scan key's selection state from the roots its file systems show.
void scx_update_select_state(ScanContext *c);
// Adds every file system's totals, then the scan as one folder (not with
// flags bit 0 while the scan shows no selection).
int scx_tree_info(ScanContext *c, TreeInfo *info, int32_t flags);

// ---- Removed devices ----
// Main thread: when a command runs and the running scan reads from within
// path (flags 0), asks for a suspend (or an abort), records the path for
// the scan and answers 1; else 0. Touches only guarded state.
int scx_device_removed(const char *path, int flags);
int scx_forget_media(const char *path, int flags);
// Engine thread: the first slot whose medium matches (flags 8 RAID set by
// name, 4 file by path, else within the device) keeps an archived copy of
// its medium in place of the live one. 1 when a slot was found.
int scx_detach_media_for_path(const char *path, int flags);
int scx_detach_media(ScanContext *c);
// 1 when the running scan's medium or the recovery device lies on the disk.
int scx_disk_in_use(const char *raw_path);

// ---- Node records of the root and the scans ----
void scx_root_node_info(NodeInfo *out);
int scx_scan_node_info(int64_t keyref, NodeInfo *out);
int scx_children_of_root(MemBuf *out);
int scx_children_of_scan(ScanContext *c, MemBuf *out);

// Registers the scan observers ("PrefsChanged", "WorkspaceChanged",
// "EngineQuitting") once; the constructors and scx_load_all call it.
void scx_register_observers();
// Reads hide_fs_names (group "General").
int scx_hide_fs_names();
void scx_read_settings();
// Empties every slot and forgets the serial counter (tests).
void scx_reset_all();
