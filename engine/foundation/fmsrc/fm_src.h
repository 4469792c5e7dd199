// The table of file-module sources: the built-in code (the source with the
// empty name), definition files and learned types. The settings registry
// marks on every node the sources that contributed it, by slot number, so a
// released slot is reused by the next new source.
#pragma once

#include <cstdint>

struct MemBuf;

enum : int32_t {
    FM_SRC_ENABLED = 1,
    FM_SRC_PERMANENT = 2,
    kFmSrcMax = 512,  // one bit each in a node's source mask
};

struct FmSrc {
    int32_t index;  // slot number; -1 once released
    int32_t flags;  // FM_SRC_ENABLED | FM_SRC_PERMANENT
    char name[64];
    char group[64];     // "Built-in", "Generic", "Typelore" (localized)
    char location[64];  // "Application code" for the built-in source
    char file[1024];    // the definition file, empty for code
};

// Creates the table once.
void fm_src_table_init();
// The live source of that name (exact comparison); with create a new one in
// the first released slot, else the next one, enabled unless the setting
// "FM_Src" / name is stored as 0. NULL without create, for a NULL name, or
// when all slots are taken. Names are cut to 63 bytes.
FmSrc *fm_src_find_or_add(const char *name, int create);
// The live source in that slot, or NULL.
FmSrc *fm_src_by_index(int32_t index);
// The first live source whose location, group and name equal the arguments;
// a NULL argument matches anything.
FmSrc *fm_src_lookup(const char *location, const char *group, const char *name);
// The slot becomes free (index -1); the caller removes the source's settings.
void fm_src_release(FmSrc *src);
// A new MemBuf of pointers to the live sources of that location.
MemBuf *fm_src_list_by_location(const char *location);
// Appends the SrcComm of every live source of that group, in table order.
void fm_src_append_by_name(const char *group, MemBuf *out);
// Appends one SrcComm (nothing for a released source or a NULL buffer).
void fm_src_export(const FmSrc *src, MemBuf *out);
// Number of slots ever used (live and released).
int32_t fm_src_count();

// Every file module rereading its settings; installed by the file-module
// framework (NULL: none).
typedef void (*fm_reread_prefs_fn)();
void fm_set_reread_prefs_hook(fm_reread_prefs_fn hook);
// Defers settings-file writes, has every module reread its settings, then
// resumes writes: the file is written once at the end.
void fm_reread_prefs_all();
