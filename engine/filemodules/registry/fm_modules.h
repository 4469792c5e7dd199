// The module list: every FilModule in registration order (bit j of the
// start-byte masks is the j-th module), the fixed registration order of the
// engine's modules, the settings every module reads, and the walks over all
// modules. Registration runs on the engine thread before any scan; the list
// does not change afterwards.
#pragma once

#include "engine/control/filmodule/fil_module.h"

#include <cstddef>
#include <cstdint>

struct FmInfoNode;
struct MemBuf;

// The module of that code, else a new zeroed record of size bytes (at least
// the head) appended to the list. NULL when memory is short.
FilModule *fm_register(uint32_t fm_id, size_t size);
FilModule *fm_find(uint32_t fm_id);
FilModule *fm_list_head();
int32_t fm_module_count();
// Position in the list (the mask bit), or -1.
int32_t fm_module_index(const FilModule *m);

// A module's registration: acts with phase 0, returns at once with phase 1.
typedef void (*fm_register_fn)(int phase, uint32_t fm_id);

enum FmRegisterGroup : int32_t {
    FM_REG_ALWAYS = 0,   // gfm, etc, nfs, and the file-system modules
    FM_REG_BUILTIN = 1,  // only while the built-in source exists and is enabled
};

struct FmRegisterEntry {
    uint32_t fm_id;
    int32_t group;
    fm_register_fn fn;  // NULL until the module exists
};

enum : int32_t { kFmRegisterCount = 46 };

// The table in registration order (after "cbr ").
const FmRegisterEntry *fm_register_table();
// Sets the registration function of a code in the table: 0, or -1 for a
// code the table does not hold.
int fm_set_register_fn(uint32_t fm_id, fm_register_fn fn);
// Calls every set entry's function with phase, the built-in ones only while
// source 0 exists and is enabled.
void fm_register_all(int phase);

// Start-up (nothing when flag != 0): the output folder tree with the nine
// category folders, the shared settings, the "PrefsChanged" observer.
void fm_init(int flag);

// While set, every module counts as enabled.
void fm_set_force_all_types(int flag);
int fm_force_all_types();

// Every module's reread_prefs in list order, the settings file written once.
void fm_reread_prefs_all_modules();
void fm_prefs_changed(const char *name, void *object, void *user_data);

// Empties list, makes it a list of FmCountElem and calls every count slot.
void fm_collect_counts(void *ignored, MemBuf *list, void *arg);
// The count slot of most modules: one element when the module found starts.
void fm_count_starts(FilModule *m, MemBuf *list, void *arg);
// Empties patterns (16-byte strings) and calls name_globs of each counted module.
void fm_collect_patterns(void *ignored, const MemBuf *counts, MemBuf *patterns);

void fm_trap();
// 8 per byte, minus 1 per byte equal to the one before, minus 1 per 0x00 or 0xFF.
int fm_pattern_strength(const uint8_t *bytes, size_t length);

// What the settings function of a content module reads; the JPEG module is
// the model, the others differ in the values.
struct FmModuleSettings {
    const char *type_path;      // localized: "Images/JPEG/J.jpg"
    const char *display_text;   // "Built-in JPEG module"
    const char *starts_name;    // "JPEG starts"
    const char *starts_format;  // "%u"
    int64_t max_file_size;
    int32_t min_image_dim;    // 0: the module has none
    int32_t category;         // FmCategory of the output folder
    const char *type_folder;  // name of the type's folder inside the category
};
// Reads the common settings into the head, registers the found-starts
// counter and picks the output folder. The module's node, or NULL.
FmInfoNode *fm_module_read_settings(FilModule *m, const FmModuleSettings *s);

// Forgets every module (records are freed): for harnesses that start over.
void fm_registry_clear();

// The start counter of a module's type: the reconstruction's display
// variable of that name ("%lu"), made when missing; null when it cannot be.
uint32_t *fm_start_counter(const char *name);
// Counts one accepted start in counter (may be NULL) and, when it is a
// display variable, makes its type the status's file type.
void fm_count_start(uint32_t *counter);
