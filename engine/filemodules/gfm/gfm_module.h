// The definition-driven file module "gfm ": every loaded definition takes
// part in the Deep Scan with its own settings node, output folder and found
// counter. A byte-position index narrows each block to the few definitions
// whose start pattern can match; start-pattern collisions are grouped and
// reported; the engine's commands add, delete, enable and describe
// definitions.
#pragma once

#include "engine/filemodules/gfm/gfm_defs.h"

#include <cstdint>

struct MemBuf;

constexpr uint32_t kGfmFmId = fm_code("gfm ");

// The registration of the module table (phase 0 acts). Loads the bundle's
// and the user's definition files; again on every call.
void gfm_register(int phase, uint32_t fm_id);
// The registered record, or NULL.
GfmModule *gfm_module();
// For harnesses that start over, before the registry is cleared: the
// observer goes and the table is emptied.
void gfm_forget();

// Where definition files are found. The bundle folder defaults to the
// folder above the localisation folder; "" keeps the default.
void gfm_set_bundle_dir(const char *path);
const char *gfm_bundle_dir();
// "<app support>/<lang>.lproj", or "" when there is none (the recovery
// environment without a home folder).
const char *gfm_user_dir();

// ---- Passes over the table ----
void gfm_apply_settings(GfmModule *m);
void gfm_find_conflicts(GfmModule *m);
void gfm_build_start_index(GfmModule *m);
void gfm_reload_prefs(GfmModule *m);

// ---- Slots ----
int gfm_start_test(FilModule *m);
int gfm_parse(FilModule *m);
int gfm_make_name(FilModule *m, SpanRecord *span);
void gfm_classify_head(FilModule *m, const uint8_t *head, MemBuf *list);

// ---- Commands ----
// Writes an FmConflictList (agfm_info.h); nothing without groups. 0.
int gfm_get_fm_conflicts(MemBuf *out);
// Switches the definition of that full fm path; test mode only counts.
// The number of others switched off (or that would be).
int gfm_enable_fm(const char *fm_path, int64_t value, int test);
MemBuf *gfm_get_info_by_fmpath(const char *fm_path);
int32_t gfm_fms_auto_disabled(int clear);
// Copies a user's definition file into the user folder and reloads: the
// user folder's load result, -1 (no extension or no user folder), -13
// cancelled, -14 choose again, or the copy's failure.
int gfm_load_file(const char *path, int overwrite);
int gfm_delete_source(int32_t index);
int gfm_delete_sources(const int32_t *indexes, int32_t n);
// Appends CbrFmListEntry-sized records {fm path, fm_id, index} of the
// installed definitions (every slot with flags bit 2); bits 0 and 1 go to
// gfm_fm_path.
void gfm_list_definitions(GfmModule *m, MemBuf *out, int flags);
// The "fmlist" of a saved scan: sorted by path, no duplicates; NULL for none.
MemBuf *gfm_fmlist();
