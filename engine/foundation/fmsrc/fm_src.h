// The table of file-module sources: the built-in code (the source with the
// empty name), definition files and learned types. The settings registry
// marks on every node the sources that contributed it. This is the part the
// registry needs; the file-module framework adds its own fields and hooks.
#pragma once

#include <cstdint>

enum : int32_t {
    FM_SRC_ENABLED = 1,
    FM_SRC_PERMANENT = 2,
    kFmSrcMax = 512,  // one bit each in a node's source mask
};

struct FmSrc {
    int32_t index;  // slot number
    int32_t flags;  // FM_SRC_ENABLED | FM_SRC_PERMANENT
    char name[64];
    char group[64];     // shown as the source's name ("Built-in" for the built-in source)
    char location[64];  // "Application code" for the built-in source
    char file[1024];    // the definition file, empty for code
};

// Creates the table once.
void fm_src_table_init();
// The source of that name (exact comparison); with create a new one in the
// next slot when there is none, enabled unless the setting "FM_Src" / name is
// stored as 0. NULL without create, for a NULL name, or when all slots are
// taken. Names are cut to 63 bytes.
FmSrc *fm_src_find_or_add(const char *name, int create);
// The source in that slot, or NULL.
FmSrc *fm_src_by_index(int32_t index);
// Number of slots in use.
int32_t fm_src_count();

// Every file module rereading its settings; installed by the file-module
// framework (NULL: none).
typedef void (*fm_reread_prefs_fn)();
void fm_set_reread_prefs_hook(fm_reread_prefs_fn hook);
// Defers settings-file writes, has every module reread its settings, then
// resumes writes: the file is written once at the end.
void fm_reread_prefs_all();
