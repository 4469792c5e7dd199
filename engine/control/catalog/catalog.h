// The catalog of one file system: the files "keys", "extra", "names" and
// "extents" in the file system's folder, their writers during a scan and
// their readers afterwards. Keys are reached through the key cache (32 keys a
// block) and never copied per node into memory. Engine thread only: the
// extra and extent readers answer static slots, and key pointers point into
// the shared cache.
#pragma once

#include "engine/control/catalog/cat_records.h"
#include "engine/control/keyref/keyref.h"

#include <cstdint>

struct FileSystem;
struct SortSample;

// The special key numbers under the catalog's names.
constexpr int64_t kCatKnNone = kKnInvalid;
constexpr int64_t kCatKnScan = kKnScan;
constexpr int64_t kCatKnFsRoot = kKnFsRoot;
constexpr int64_t kCatKnCatalog = kKnCatalog;
constexpr int64_t kCatKnOrphans = kKnOrphans;
constexpr int64_t kCatKnCbr = kKnCbr;

constexpr int kCatNameMax = 255;

// Open modes.
enum : int32_t {
    CAT_CLOSED = 0,
    CAT_CREATE = 1,
    CAT_APPEND = 2,
    CAT_READ_CACHED = 3,
    CAT_READ_NO_KEYS = 4,
    CAT_UPDATE_KEYS = 5,
};

// FileSystem.cat_flags bits: while either is set the scanner only collects
// catalog areas (quick scan inside a deep scan, journal replay) and no node
// is written.
enum : uint32_t { CAT_FLAG_QUICK_PASS = 8, CAT_FLAG_JOURNAL_REPLAY = 0x10 };

// ---- Opening and closing ----
int cat_open(FileSystem *fs, int32_t mode);
int cat_close(FileSystem *fs);
int cat_open_key_cache(FileSystem *fs);
int cat_close_key_cache(FileSystem *fs);
// Replaces "keys" by the numbered scratch file and reopens the cache when it
// was open.
int cat_install_sorted_keys(FileSystem *fs, int32_t scratch);
void cat_free_indexes(FileSystem *fs);

// ---- Writing (modes 1 and 2) ----
// 0 (written or skipped), the name writer's failure, or -3.
int cat_write_node(FileSystem *fs, const char *name, CatKey *key, CatExtra *extra);
int cat_write_name(FileSystem *fs, const char *name, CatKey *key);
int cat_write_ext(FileSystem *fs, const CatExtentRec *rec);
// A folder the engine makes: CK_FOLDER | CK_ENGINE_MADE | key_flags, dated
// now, owned by the engine's user, with file_mode as its BSD mode.
int cat_write_made_folder(FileSystem *fs, const char *name, int64_t id, int64_t pid,
                          uint32_t key_flags, uint16_t file_mode);
// Flags bit 0 adds the mark bit.
int cat_write_dir(FileSystem *fs, const char *name, int64_t id, int64_t pid, int32_t flags);

// One output folder of the rebuilt files, as the folder tree's callback
// fills it; the catalog writes its id back for the folder's children.
struct CatSynthFolder {
    FileSystem *fs;      // of the folder's tree; null is an internal error
    int32_t under_root;  // directly below the root of the output tree
    int32_t has_parent;
    const char *name;          // at most 31 bytes
    const char *display_name;  // name and sequence number for numbered folders
    const char *cbr_name;      // the rebuilt-files pseudo file system's name
    int64_t parent_id;         // the parent folder's catalog id
    int64_t id;                // out: the id given
};
int cat_synth_dir(CatSynthFolder *folder);

// One rebuilt file.
struct CatCbrFile {
    int64_t start;  // byte positions on the medium
    int64_t end;
    int32_t good;
    int32_t bad;
    uint32_t type_code;
    uint32_t creator_code;
    uint32_t mode;
    int64_t time;   // Unix seconds
    int64_t fence;  // end of the last accepted file
};
int cat_write_cbr_node(FileSystem *fs, int64_t folder_id, const char *name, const CatCbrFile *file);
// The other service names of the same writers.
inline int cat_synth_file(FileSystem *fs, int64_t folder_id, const char *name,
                          const CatCbrFile *file) {
    return cat_write_cbr_node(fs, folder_id, name, file);
}

// ---- Reading ----
// hint 0 to 3 (the key cache's pin hints).
CatKey *cat_get_key_by_num(FileSystem *fs, int64_t keynum, int hint);
int64_t cat_keynum(FileSystem *fs, const CatKey *key);
// slot 0 or 1: both stay valid together until the same slot is read again.
CatExtra *cat_get_extra(FileSystem *fs, const CatKey *key, int slot);
// Length copied (at most size - 1 and a NUL), or -1.
int cat_get_name(FileSystem *fs, const CatKey *key, char *dst, int size);
CatExtentRec *cat_get_ext(FileSystem *fs, uint32_t file_id, uint8_t fork, uint32_t first_block,
                          int slot);
int64_t cat_index_search(const SortSample *samples, int64_t n, int64_t value);
int cat_node_parent(FileSystem *fs, int64_t keynum, int64_t *parent);
int cat_get_current_abl(FileSystem *fs, int32_t *block_size, int64_t *offset);
int cat_load_settings(FileSystem *fs);
void cat_report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cat_report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int64_t cat_key_count(const FileSystem *fs);
int64_t cat_file_count(const FileSystem *fs);
void cat_set_verbose(FileSystem *fs, int32_t verbose);
int32_t cat_verbose(const FileSystem *fs);
int64_t cat_repartition_position(const FileSystem *fs);

// ---- Engine-wide settings ----
int cat_init_settings();
int cat_reload_global_settings();
int32_t cat_width_first();
