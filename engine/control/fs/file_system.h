// The file-system object layer: every file system a scan finds (and the
// pseudo file system of rebuilt files) is one FileSystem record. It begins
// with the common fields and a table of 48 operations that the scanner and
// reconstruction modules fill; the rest of the engine calls the operations
// only through the dispatchers below, which answer a fixed "empty" value for
// a slot the module left null. A module allocates (calloc) a larger
// zero-filled record that begins with FileSystem; fs_destroy frees it.
#pragma once

#include "engine/control/catalog/cat_records.h"
#include "engine/include/node_info.h"

#include <cstdint>
#include <string>
#include <vector>

struct AblTable;
struct Archive;
struct DataSet;
struct File;
struct FileArchWriter;
struct FileCache;
struct FilModule;
struct Media;
struct MemBuf;
struct ScanContext;
struct TempFiles;
struct FileSystem;

constexpr uint32_t kFsMagic = 0xcafe1111;
constexpr int32_t kFsArchiveEnd = int32_t(0xaeb0a0b0);

struct FileSystemOps {
    void (*destroy)(FileSystem *fs);                                                       // 0
    int (*post_process)(FileSystem *fs);                                                   // 1
    int (*extract_fork)(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, int32_t fork,
                        const char *name, int32_t *problems);                              // 2
    int (*slot3)(FileSystem *fs);                                                          // 3
    int (*recognise)(FileSystem *fs);                                                      // 4
    int (*recognise_loose)(FileSystem *fs);                                                // 5
    int (*deleted_scan)(FileSystem *fs);                                                   // 6
    int (*quick_scan)(FileSystem *fs);                                                     // 7
    int (*recover_scan)(FileSystem *fs, const char *dest);                                 // 8
    int (*recover_list)(FileSystem *fs, const int64_t *keynums, int32_t count, const char *dest);  // 9
    int (*recover_for_preview)(FileSystem *fs, int64_t keynum, const char *dest);          // 10
    int (*select_node)(FileSystem *fs, int64_t keynum, int32_t value);                     // 11
    int (*select_list)(FileSystem *fs, const int64_t *keynums, int32_t count, int32_t value);  // 12
    int (*select_siblings)(FileSystem *fs, MemBuf *keyrefs, int32_t value, int32_t count);  // 13
    int (*select_list_direct)(FileSystem *fs, MemBuf *groups, int32_t value, int64_t w1, int64_t w2,
                              int64_t w3);                                                 // 14
    int (*update_root_selection)(FileSystem *fs);                                          // 15
    int (*get_root_children)(FileSystem *fs, int64_t keynum, int64_t **out);               // 16
    int (*node_parent)(FileSystem *fs, int64_t keynum, int64_t *parent);                   // 17
    int (*unselect_all)(FileSystem *fs);                                                   // 18
    int (*root_count)(FileSystem *fs);                                                     // 19
    int (*node_info)(FileSystem *fs, int64_t keynum, NodeInfo *out);                       // 20
    int (*children_info)(FileSystem *fs, int64_t keynum, MemBuf *out);                     // 21
    int (*tree_info)(FileSystem *fs, int64_t keynum, TreeInfo *info, int32_t flags);       // 22
    int (*slot23)(FileSystem *fs);                                                         // 23
    int (*tree_info_selected)(FileSystem *fs, TreeInfo *info);                             // 24
    int (*tree_info_list)(FileSystem *fs, const int64_t *keynums, int32_t count, TreeInfo *info);  // 25
    int64_t (*fork_start)(FileSystem *fs, int64_t keynum, int32_t fork);                   // 26
    MemBuf *(*file_extents)(FileSystem *fs, int64_t keynum, int32_t fork);                 // 27
    int64_t (*root_keyrefs)(FileSystem *fs);                                               // 28
    int (*set_abl_set)(FileSystem *fs, int32_t index);                                     // 29
    int (*set_abl_block_size)(FileSystem *fs, int32_t size);                               // 30
    int (*set_abl_offset)(FileSystem *fs, int64_t offset);                                 // 31
    int (*get_current_abl)(FileSystem *fs, int32_t *size, int64_t *offset);                // 32
    MemBuf *(*abl_info)(FileSystem *fs);                                                   // 33
    int (*volume_name)(FileSystem *fs, char *buf, int32_t size);                           // 34
    int (*matching_name_list)(FileSystem *fs);                                             // 35
    int (*save_to_scan_file)(FileSystem *fs, FileArchWriter *writer);                      // 36
    int (*archive_save)(FileSystem *fs, Archive *a);                                       // 37
    int (*archive_load)(FileSystem *fs, Archive *a);                                       // 38
    int (*get_children_keynums)(FileSystem *fs, int64_t keynum, int64_t **out, int32_t flags);  // 39
    void (*settings_changed)(FileSystem *fs);                                              // 40
    int (*compare_nodes)(FileSystem *fs, int64_t a, int64_t b, int32_t mode);              // 41
    int (*compare_exact)(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index,
                         MemBuf *report, File *out);                                       // 42
    int (*compare_equiv)(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index,
                         MemBuf *report, File *out);                                       // 43
    int (*check_catalog)(FileSystem *fs, int32_t mode, MemBuf *report);                    // 44
    MemBuf *(*xattr_list)(FileSystem *fs, int64_t keynum);                                 // 45
    int (*xattr_restore)(FileSystem *fs, CatKey *key, CatExtra *extra, const char *path);  // 46
    int (*compressed_info)(FileSystem *fs, int64_t keynum, int64_t *out, int64_t word);    // 47
};
static_assert(sizeof(FileSystemOps) == 48 * sizeof(void *));

struct UserAbl {
    int32_t block_size;
    int32_t spare;
    int64_t offset;
};
static_assert(sizeof(UserAbl) == 16);

struct FsIndexElement {
    uint8_t bytes[16];
};

typedef int (*fs_recover_file_fn)(FileSystem *fs, void *arg);
typedef int (*fs_file_callback_fn)(FileSystem *fs, void *arg);

struct FileSystem {
    uint32_t magic;
    FileSystem *next;
    char name[64];
    char long_name[64];
    char display_name[64];
    FilModule *module;
    FileSystemOps ops;
    ScanContext *scan;
    int32_t fs_type;
    FileCache *key_cache;
    Media *media;
    FsIndexElement *key_index;
    AblTable *abl_table;
    TempFiles *folder;
    File *extra_file, *names_file, *extents_file, *keys_file;
    File *work_file1, *work_file2;
    FsIndexElement *ext_index;
    void *calibration;
    DataSet *cat_loc_trace;
    MemBuf *work_list1, *work_list2;
    fs_recover_file_fn recover_file;
    fs_file_callback_fn file_callback;
    File *work_file3;
    uint32_t cat_flags;
    SelInfo sel_info;
    int32_t cat_value1, cat_value2;
    int32_t index;
    int32_t per_type_instance;
    int32_t subtype;
    int64_t n_orphans;
    int64_t id_root, id_catalog, id_orphans, id_cbr;
    int64_t kn_catalog, kn_orphans, kn_cbr;
    int64_t n_keys_total, n_files_total, n_dirs_total;
    int32_t sort;
    uint32_t n_key_index, n_ext_index, n_cal;
    UserAbl user_abl;
    int32_t current_abl_set;
    int32_t ab_size;
    int64_t catpos;
    CatKey fskey;
    CatExtra fsextra;
    int32_t verbose, debug, clone_strategy, clone_segments;
    int64_t max_dir_entries;
    char trx;
    int64_t trx_id, trx_pid;
    uint32_t trx_date;
    int32_t mode, scan_file_version, cat_mode;
    TreeInfo selected;
    TreeInfo recovered;
    int32_t tree_info_fetched;
    int32_t spare1;
    int64_t biggest_id, mean_id_conflict_block;
    int32_t n_id_conflicts, recurse_depth, recurse_limit, n_read_errors, n_write_errors, n_slow_reads,
        filter, options;
    TreeInfo tree_info;
    int64_t tree_size, total_size;
    int32_t pid_keynums;
    char target_dir[1024];
    int32_t path_length;
    char path[1025];
    char orphans_name[256];
    int32_t postprocess_step, in_postprocess;
    uint32_t cat_grp;
    int32_t spare2;
    int64_t cat_loc;
    int32_t log_recovered;
    int32_t max_valence_sanity;
    int64_t prev_cat_loc;
    int64_t trx_cat_loc;
    int64_t module_values[10];
    int32_t _archive_end;
    // Catalog state beyond the archived common part: the module sets the name
    // encoding when it makes or loads the file system; the rest comes from
    // the settings or lives only while the catalog is written and read.
    int32_t name_encoding;  // 1 and 2: names stored in Mac OS Roman
    int32_t keep_bad_files;
    int64_t n_bad_omitted;  // damaged files left out of the catalog (keep_bad_files off)
    char trace_name[256];
    int64_t node_id_counter;  // the last id given to a node the engine made
    int64_t name_reads;
    int64_t repartition_units;  // 512-byte units, kept by the scanner
    // The subtree walk: walk mode bit 0 enters only subtrees that carry a
    // selection, bit 1 includes hidden nodes. recover_file is its per-node
    // callback and file_callback its after-children callback (both get the
    // CatKey). omit_empty_files is the module's recovery setting.
    int32_t walk_mode;
    int32_t omit_empty_files;
};

// FileSystem.options bits.
enum : int32_t { FS_OPT_TRACE_CAT_READS = 8, FS_OPT_NO_CAT_POS = 0x10 };

// ---- Type registry ----
struct FsTypeEntry {
    FsTypeEntry *next;
    FilModule *module;
    int32_t type_key;
};

// What the layer needs of a module record, installed at start-up (the
// module record itself belongs to the module layer).
struct FsModuleHooks {
    // A new zero-filled record (calloc) that begins with FileSystem, or null.
    FileSystem *(*create_fs)(FilModule *m, ScanContext *scan, FsTypeEntry *entry, int32_t index);
    // Null when the module has none. 0, else the object is destroyed.
    int (*init_fs)(FilModule *m, FileSystem *fs);
    FileSystem *(*current_fs)(FilModule *m);
    void (*set_current_fs)(FilModule *m, FileSystem *fs);
    // The recovery and scanning settings kept in the module (fs_read_settings).
    void (*store_settings)(FilModule *m, const struct FsModuleSettings *s);
    int32_t (*log_recovered)(FilModule *m);
    int32_t (*copy_size)(FilModule *m);
    // What store_settings kept for the module last, or null.
    const struct FsModuleSettings *(*settings)(FilModule *m);
};
// Copies the table (null clears it).
void fs_set_module_hooks(const FsModuleHooks *hooks);
const FsModuleHooks *fs_module_hooks();

int fs_register_type(FilModule *module, int32_t type_key);
FsTypeEntry *fs_type_entry(int32_t type_key);
FsTypeEntry *fs_type_list();
// Forgets every registered type (tests and a restarted registry).
void fs_clear_types();

// ---- Creation and destruction ----
FileSystem *fs_create(ScanContext *scan, FsTypeEntry *entry, int32_t index);
FileSystem *fs_create_by_type(ScanContext *scan, int32_t type_key);
FileSystem *fs_create_with_index(ScanContext *scan, int32_t type_key, int32_t index);
int fs_attach(FileSystem *fs);
int fs_open_key_cache(FileSystem *fs);
void fs_destroy(FileSystem **fsp);
void fs_detach(FileSystem *fs);
void fs_set_cat_loc(FileSystem *fs, int32_t length);
// Gives the display name; rename shows the type when several were found.
void fs_set_display_name(FileSystem *fs, int rename);

// ---- Names and small queries ----
const char *fs_display_name(const FileSystem *fs);
const char *fs_full_name(const FileSystem *fs);
const char *fs_folder_name(const FileSystem *fs);
int32_t fs_packed_type(const FileSystem *fs);
int fs_is_ready(const FileSystem *fs);
int fs_is_completed(const FileSystem *fs);
int32_t fs_get_abl_set(const FileSystem *fs);
FileSystem *fs_list_head();
// Runs fn on each listed file system under the list mutex (fn must not
// create, destroy or look up file systems).
void fs_list_locked(void (*fn)(FileSystem *fs, void *arg), void *arg);
int fs_call_slot3_all();

// ---- Trials over the registered types ----
int fs_quick_scan_all(ScanContext *scan);
FileSystem *fs_find_for_deleted_scan(ScanContext *scan);
FileSystem *fs_find_any(ScanContext *scan);
FileSystem *fs_create_recognised(ScanContext *scan, int32_t type_key);
FileSystem *fs_create_recognised_loose(ScanContext *scan, int32_t type_key);
FileSystem *fs_find_loose(ScanContext *scan);
// For a scan that found nothing: the names of the registered types whose
// file systems have that scan (the Deleted Files Scan when deleted, else the
// Quick Scan), joined by ", "; and the volumes the types recognise on the
// medium, each "<kind> volume "<name>"" (or "<kind> volume"), those of the
// types with that scan in readable, the others in others. The trials run
// in a context of their own and are discarded.
struct FsScanFindings {
    std::string looked_for;
    std::vector<std::string> readable, others;
};
FsScanFindings fs_scan_findings(Media *m, bool deleted);
// Names the medium from the file system found on it (prescan context).
int fs_probe_media(Media *m);

// ---- Dispatchers ----
int fs_post_process(FileSystem *fs);
int fs_extract_fork(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, int32_t fork, const char *name,
                    int32_t *problems);
int fs_recognise(FileSystem *fs);
int fs_recognise_loose(FileSystem *fs);
int fs_deleted_scan(FileSystem *fs);
int fs_quick_scan(FileSystem *fs);
int fs_select_node(FileSystem *fs, int64_t keynum, int32_t value);
int fs_select_list(FileSystem *fs, const int64_t *keynums, int32_t count, int32_t value);
int fs_update_root_selection(FileSystem *fs);
int fs_get_root_children(FileSystem *fs, int64_t keynum, int64_t **out);
int fs_node_parent(FileSystem *fs, int64_t keynum, int64_t *parent);
int fs_unselect_all(FileSystem *fs);
int fs_root_count(FileSystem *fs);
int fs_children_info(FileSystem *fs, int64_t keynum, MemBuf *out);
int fs_tree_info_selected(FileSystem *fs, TreeInfo *info);
int fs_tree_info_list(FileSystem *fs, const int64_t *keynums, int32_t count, TreeInfo *info);
int64_t fs_fork_start(FileSystem *fs, int64_t keynum, int32_t fork);
MemBuf *fs_file_extents(FileSystem *fs, int64_t keynum, int32_t fork);
int64_t fs_root_keynum(FileSystem *fs);
int fs_get_current_abl(FileSystem *fs, int32_t *size, int64_t *offset);
MemBuf *fs_abl_info(FileSystem *fs);
int fs_volume_name(FileSystem *fs, char *buf, int32_t size);
int fs_save_to_scan_file(FileSystem *fs, FileArchWriter *writer);
// Slots 37 and 38: the module's own items inside the block "fs".
int fs_module_archive_save(FileSystem *fs, Archive *a);
int fs_module_archive_load(FileSystem *fs, Archive *a);
int fs_get_children_keynums(FileSystem *fs, int64_t keynum, int64_t **out, int32_t flags);
void fs_settings_changed(FileSystem *fs);
int fs_compare_nodes(FileSystem *fs, int64_t a, int64_t b, int32_t mode);
int fs_compare_exact(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index,
                     MemBuf *report, File *out);
int fs_compare_equiv(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index,
                     MemBuf *report, File *out);
int fs_check_catalog(FileSystem *fs, int32_t mode, MemBuf *report);
MemBuf *fs_xattr_list(FileSystem *fs, int64_t keynum);
int fs_xattr_restore(FileSystem *fs, CatKey *key, CatExtra *extra, const char *path);
int fs_compressed_info(FileSystem *fs, int64_t keynum, int64_t *out, int64_t word);
// Flags exactly 1: adds the file system's selected totals without asking
// the module; else slot 22.
int fs_tree_info(FileSystem *fs, int64_t keynum, TreeInfo *info, int32_t flags);
// Slot 29-31 with the stored fallback.
int fs_set_abl_set(FileSystem *fs, int32_t index);
int fs_set_abl_block_size(FileSystem *fs, int32_t size);
int fs_set_abl_offset(FileSystem *fs, int64_t offset);
