// The settings registry: every tunable of the engine is a typed property
// with a fixed definition, and its value lives on a node of a tree of groups
// ("General", "Scanning", "Recovery", a subgroup per file-system type, a
// group per file module under "File Modules"). Code declares a property on a
// group and gets its current value: the user's value from the settings file,
// else (when asked) the nearest enclosing group's, else the declared
// default, which is then stored. Each node records which file-module sources
// contributed it. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Definitions ----

enum FmPropType : uint8_t {
    FM_TYPE_BOOL = 0,
    FM_TYPE_INT32 = 1,
    FM_TYPE_INT64 = 2,
    FM_TYPE_STRING = 3,
    FM_TYPE_FLOAT = 4,
};

// ui_type, bits, min and max go to the application, which builds its
// controls from them; the engine does not enforce min and max.
struct FmPropertyDesc {
    const char *name;
    uint8_t type;
    uint8_t ui_type;
    uint8_t bits;
    int64_t min;
    int64_t max;
    const char *label;
    const char *description;
    const char *choices;  // menu items separated by ":", or NULL
};

// The definitions, in table order (the index is what the application sees).
// clang-format off
#define FM_PROPERTY_NAMES(X)                                                                       \
    X(enabled) X(folder_per_type) X(max_dir_entries) X(leading_zeros) X(rej_unk_tags)              \
    X(min_file_size) X(min_capture_size) X(max_file_size) X(min_image_dim) X(max_image_dim)        \
    X(min_duration) X(max_duration) X(type_code) X(creator_code) X(max_bad_chars)                  \
    X(lenient_ascii) X(extension) X(gfm_debug) X(fm_debug) X(hfs_qs_blocks) X(hfs_ns_blocks)       \
    X(disable_ifms) X(disable_gfms) X(debug) X(cat_debug) X(ncc) X(prescan_search)                 \
    X(trace_media_loc) X(max_correlate) X(max_acorr_starts) X(max_bcorr_starts) X(corr_n_final)    \
    X(corr_c1_retain) X(deleted_cat_items) X(make_items_visible) X(clear_lock) X(sim_rsrc_fork)    \
    X(copy_size) X(read_size) X(sort_size) X(n_quick_analyze) X(n_medium_analyze)                  \
    X(n_deep_analyze) X(trx) X(trace_name) X(trx_id) X(trx_pid) X(trx_date) X(trx_cat_loc)         \
    X(repartition_threshold) X(slash_replace_char) X(tmp_on_scan_dev) X(keep_bad_files)           \
    X(old_copy_fork) X(dev_list_all) X(dev_list_debug) X(sim_rd_err_start) X(sim_rd_err_end)       \
    X(sim_rd_err_cnt) X(omit_empty_files) X(recurse_limit) X(mark_trans_str) X(fill_byte)          \
    X(clone_segments) X(scan_loop_usleep) X(force_be_crash) X(force_fe_crash) X(relax_rejection)   \
    X(anti_starve_msec) X(use_part_table) X(debug_media) X(hide_fs_names) X(log_recovered)         \
    X(zspans) X(start_repeats) X(end_on_zeros) X(frontend_experimental_wait) X(advance_fence)      \
    X(width_first) X(reduce_cruft) X(typelore_new_patterns) X(max_valence_sanity)                  \
    X(max_journal_size) X(scan_journal) X(slow_detection_enabled) X(slow_duration_ms)             \
    X(slow_read_suppress_count) X(ebare_max_size) X(enable_hfsp_attrs) X(date_time_in_name)       \
    X(perm_promote) X(chown) X(bad_color) X(trc_op) X(clone_strategy) X(synth_name_number)         \
    X(hfss_encoding) X(gfm_cipher_key)

enum class FmProp : int32_t {
#define FM_PROP_ENUM(n) n,
    FM_PROPERTY_NAMES(FM_PROP_ENUM)
#undef FM_PROP_ENUM
    count
};
// clang-format on

constexpr int32_t kFmPropertyDescCount = 98;
static_assert(int32_t(FmProp::count) == kFmPropertyDescCount);

extern const FmPropertyDesc fm_property_descs[kFmPropertyDescCount];

const FmPropertyDesc *fm_desc(FmProp which);
// The first definition of that name, or NULL.
const FmPropertyDesc *fm_property_desc_find(const char *name);
// The definition's table index, or -1.
int32_t fm_property_desc_index(const FmPropertyDesc *desc);
// A value never written to the log (debug listings and non-default reports
// name the setting only).
int fm_property_desc_is_secret(const FmPropertyDesc *desc);

// ---- Nodes ----

enum : int32_t {
    FM_KIND_GROUP = 1,        // groups made by the engine
    FM_KIND_FILESYSTEM = 32,  // file-system groups
};

enum : int32_t {
    kFmNameSize = 64,       // a path component is at most 63 bytes
    kFmPathComponents = 6,  // at most 6 components per path
    kFmPathSize = kFmPathComponents * kFmNameSize,
    kFmSourceMaskBytes = 64,
};

// A property's value: bool in the first byte, int32, int64, float, or an
// owned heap string (NULL allowed).
union FmValue {
    uint8_t b;
    int32_t i32;
    int64_t i64;
    float f;
    char *s;
};
static_assert(sizeof(FmValue) == 8);

// Declaration flags.
constexpr uint32_t FM_DEF_INHERIT = 1;      // follow the nearest enclosing group with a value
constexpr uint32_t FM_DEF_CARRY = 2;        // the application shows the value as the node's own
constexpr uint32_t FM_DEF_OWN_DEFAULT = 4;  // the default counts as the node's own value
constexpr uint32_t FM_DEF_NOT_STORED = 8;   // never written to the settings file

// FmProperty flags.
constexpr uint32_t FM_PROP_CARRY = 2;
constexpr uint32_t FM_PROP_OWN = 4;  // the entry holds its own value
constexpr uint32_t FM_PROP_NOT_STORED = 8;
constexpr uint32_t FM_PROP_DECLARED = 0x10;

struct FmInfoNode;

struct FmProperty {
    FmProperty *next;
    FmInfoNode *node;
    const FmPropertyDesc *definition;
    FmValue value;
    FmValue def;  // declared default (strings: a heap copy)
    uint32_t flags;
    uint32_t initial_flags;  // the declaration's flags, plus 4 when it gave the value
};

// Called when the application changes (test 0) or asks whether it may
// change (test 1) a node's "enabled" property.
typedef int (*fm_enable_fn)(FmInfoNode *node, void *user_data, int64_t value, int test);

struct FmInfoNode {
    FmInfoNode *parent;
    FmInfoNode *first_child;  // children in case-insensitive order of their names
    FmInfoNode *next_sibling;
    char name[kFmNameSize];
    uint8_t source_mask[kFmSourceMaskBytes];  // bit i of byte i/8: source i contributed
    char *display_name;                       // owned; set with fm_node_set_display_name
    uint8_t module_flag;
    int32_t kind;  // kind bits, OR-ed in by every lookup through the node
    int32_t excl_group;
    FmProperty *properties;  // in declaration order
    fm_enable_fn enable_callback;
    void *user_data;
};

FmInfoNode *fm_root();

// The node of path (components joined by "/"; "" is the root), made with its
// missing ancestors; the default source becomes the current one and is
// marked on every node of the path. NULL when the path is outside the
// registry's limits (an empty or 64-byte component, more than 6 components).
FmInfoNode *fm_node_get(const char *path, int32_t kind);
FmInfoNode *fm_node_get_for_source(const char *path, int32_t source, int32_t kind);
// The node or NULL; nothing is made or marked.
FmInfoNode *fm_node_find(const char *path);
FmInfoNode *fm_node_lookup(const char (*components)[kFmNameSize], int count, int create,
                           int32_t kind);
// The node's path in a static buffer (valid until the next call).
const char *fm_node_path(const FmInfoNode *node);
// The path into buffer; its length, or -1 when it does not fit.
int fm_node_path_into(const FmInfoNode *node, char *buffer, size_t size);
void fm_node_set_display_name(FmInfoNode *node, const char *text);

// An index outside 0..511 records condition 478 (set) or 479 (clear).
void fm_node_source_set(FmInfoNode *node, int32_t index);
void fm_node_source_clear(FmInfoNode *node, int32_t index);
int fm_node_source_test(const FmInfoNode *node, int32_t index);
int fm_node_source_count(const FmInfoNode *node);
// Highest non-zero mask byte + 1, 0 when none.
int fm_node_source_mask_len(const FmInfoNode *node);

// Removes the source from the tree: nodes no source contributes any more
// are freed.
void fm_remove_source(int32_t index);
void fm_remove_source_in(FmInfoNode *node, int32_t index);
// The same below the "File Modules" group.
void fm_remove_source_modules(int32_t index);

// -1 when node is not its parent's child.
int fm_node_unlink(FmInfoNode *node);
// Frees the subtree (the root's own record stays, emptied).
void fm_node_free(FmInfoNode *node);
// Unlinks and frees the node, then its parent when that has no child left.
void fm_node_remove(FmInfoNode *node);

// Switches a file-module source on (modules reread their settings) or off
// (its nodes under "File Modules" are removed). -1 for an unknown source.
int fm_source_set_enabled(void *unused, int32_t index, int enable);
// Once: the built-in source (index 0) and the first built-in settings.
void fm_init_builtin_source();
int32_t fm_default_source();

// Splits at "/" into at most count components: the number, or -1 when the
// path has more, or an empty or over-long component.
int fm_path_split(const char *text, char (*components)[kFmNameSize], int count);
// Joins with "/": the length, or -1 when buffer is too small.
int fm_path_join(const char (*components)[kFmNameSize], int count, char *buffer, size_t size);

// ---- Properties ----

// Declarations answer the current value (bool and int32 widened with sign).
int64_t fm_property_define_int(FmInfoNode *node, const FmPropertyDesc *def, int64_t dflt,
                               uint32_t flags);
float fm_property_define_float(FmInfoNode *node, const FmPropertyDesc *def, uint32_t flags,
                               float dflt);
// The text is owned by the registry.
const char *fm_property_define_string(FmInfoNode *node, const FmPropertyDesc *def, const char *dflt,
                                      int inherit);

// 0, or -1 when the node has no entry for it or the type does not fit.
int fm_property_set_int(FmInfoNode *node, const FmPropertyDesc *def, int64_t value);
int fm_property_set_float(FmInfoNode *node, const FmPropertyDesc *def, double value);
int fm_property_set_float_notify(FmInfoNode *node, const FmPropertyDesc *def, double value);
int fm_property_set_string(FmInfoNode *node, const FmPropertyDesc *def, const char *text);

FmProperty *fm_property_find(const char *path, const char *name, int create);
FmProperty *fm_property_entry(FmInfoNode *node, const FmPropertyDesc *def);
// The entry of the node or its nearest ancestor that holds its own value.
FmProperty *fm_property_entry_inherited(FmInfoNode *node, const FmPropertyDesc *def);
// The value widened to int64 (floats truncated, strings 0).
int64_t fm_property_int_value(const FmProperty *entry);

// As the application uses them: node path and property name.
int fm_property_set_int_by_path(const char *path, const char *name, int64_t value);
int fm_property_set_int_by_path_test(const char *path, const char *name, int64_t value, int test);
int fm_property_set_float_by_path(const char *path, const char *name, double value);
int fm_property_set_string_by_path(const char *path, const char *name, const char *text);
int fm_property_remove_by_path(const char *path, const char *name, int test);
int fm_property_remove_setting(const char *path, const char *name);

// mode 0: every declared property that differs from its default gets it
// back; mode 1: each such property is logged.
void fm_check_defaults(FmInfoNode *node, int mode);
void fm_reset_defaults();
void fm_report_nondefaults();
