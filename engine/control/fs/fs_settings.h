// File-system settings: each file system reads its tunables from its own
// groups "Scanning/<long name>" and "Recovery/<long name>" when it is made
// and whenever the settings change.
#pragma once

#include <cstdint>

struct FileSystem;
struct MemBuf;

// What the settings give the module record (shared by all file systems of a type).
struct FsModuleSettings {
    int32_t keep_bad_files;
    char trace_name[256];
    uint8_t fill_byte;
    int32_t trc_op;
    int32_t make_items_visible;
    int32_t clear_lock;
    int32_t sim_rsrc_fork;
    int32_t perm_promote;
    int32_t chown;
    int32_t bad_color;
    int32_t omit_empty_files;
    int32_t log_recovered;
    int32_t copy_size;
};

void fs_read_global_settings();
int fs_read_settings(FileSystem *fs);
void fs_reread_settings();
// Unless flag is set, follows "PrefsChanged"; then rereads everything.
void fs_settings_init(int flag);
void fs_on_prefs_changed();

// The tagged "copy" buffer sized by the module's copy_size setting.
MemBuf *fs_new_copy_buffer(FileSystem *fs);
MemBuf *fs_new_sort_buffer();
