// What the engine's control layer calls of the file-module framework, which
// sits above it. The start-up function fills the table; an empty slot means
// nothing is registered and its call does nothing.
#pragma once

#include <cstdint>

struct FileSystem;
struct MemBuf;
struct ScanContext;

// What an empty slot answers where a status is due.
constexpr int kFmhNotRegistered = -15;

struct FmHooks {
    void (*init)(int flag);  // output folders, shared settings, observers
    void (*register_all)(int phase);
    void (*define_folder_props)();
    void (*set_cbr_name)(const char *text);
    void (*set_force_all_types)(int flag);
    int (*force_all_types)();
    // Engine quit: the reconstructed-files module writes the settings file.
    void (*quit)();
    // The reconstructed-files module's part of a settings reread.
    void (*reread_prefs)();

    // The content scan around the engine's block loop, in calling order.
    void (*attach_scan)(ScanContext *scan);
    void (*scan_reset)(FileSystem *cbr);
    void (*scan_begin)(FileSystem *cbr);
    void (*detect_starts)(FileSystem *cbr);  // once per block
    void (*scan_end)(FileSystem *cbr);
    void (*post_scan_all)();

    // Definition files ("Generic" types).
    int (*gfm_from_samples)(const char *const *paths, int32_t count);
    int (*gfm_load_file)(const char *path, int overwrite);
    int (*gfm_delete_sources)(const int32_t *indexes, int32_t count);
    int (*gfm_get_fm_conflicts)(MemBuf *out);
    void (*gfm_enable_fm)(const char *fm_path, int enable, int extra);
    int32_t (*gfm_fms_auto_disabled)(int clear);
    MemBuf *(*gfm_get_info_by_fmpath)(const char *fm_path);

    // Learned types, by serial id.
    void (*agfm_init)();
    int32_t (*agfm_new)();
    int (*agfm_set_info)(int32_t id, const void *info);  // 472 bytes
    int (*agfm_get_info)(int32_t id, void *info);
    MemBuf *(*agfm_get_edit)(const char *path);
    int (*agfm_delete)(int32_t id);
    int (*agfm_save)(int32_t id);
    MemBuf *(*agfm_add_files)(int32_t id, const MemBuf *samples);
    MemBuf *(*agfm_remove_files)(int32_t id, const MemBuf *serials);
    MemBuf *(*agfm_last_error)(int32_t id);
    MemBuf *(*agfm_set_matching)(int32_t id, int32_t level);
    MemBuf *(*agfm_enable_fms)(int32_t id, const MemBuf *fm_paths);
};

constexpr int kAgfmInfoSize = 472;

// Replaces the whole table (NULL empties it).
void engine_set_fm_hooks(const FmHooks *hooks);
const FmHooks *engine_fm_hooks();

// The calls through the table.
void fmh_init(int flag);
void fmh_register_all(int phase);
void fmh_define_folder_props();
void fmh_set_cbr_name(const char *text);
void fmh_set_force_all_types(int flag);
// 0 when no module framework answers.
int fmh_force_all_types();
// Without a quit slot the settings file is written here.
void fmh_quit();
void fmh_reread_prefs();
void fmh_agfm_init();
// The content scan (nothing without the reconstruction module or its file
// system).
void fmh_attach_scan(ScanContext *scan);
void fmh_scan_reset(FileSystem *cbr);
void fmh_scan_begin(FileSystem *cbr);
void fmh_detect_starts(FileSystem *cbr);
void fmh_scan_end(FileSystem *cbr);
void fmh_post_scan_all();
