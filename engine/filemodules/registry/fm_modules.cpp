/*
 * Keeps the linked list of registered modules, the fixed table that sets the order of their
 * registration, and the walks that call one slot of each module. fm_set_register_fn fills table
 * entries, fm_register_all calls them, and fm_register finds or appends a record. Scan results
 * pass through two calls: fm_collect_counts lets modules append elements, and fm_collect_patterns
 * hands these to name_globs. fm_module_read_settings fills the common part of a record from the
 * settings tree, whose shared defaults fm_init declares. The list, the table and the force flag
 * are globals shared by all of this.
 */
#include "engine/filemodules/registry/fm_modules.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int32_t kModuleKind = 1;
constexpr int64_t kGiB = 1073741824;
constexpr int32_t kPatternSize = 16;

// The tail pointer lets an append go without a walk. A module's position serves as its mask bit,
// so records are added at the end and not removed singly.
struct ModuleList {
    FilModule *head = nullptr;
    FilModule *tail = nullptr;
    int32_t count = 0;
};

ModuleList g_list;
int g_force_all_types = 0;

// clang-format off
FmRegisterEntry g_table[kFmRegisterCount] = {
    {fm_code("gfm "), FM_REG_ALWAYS, nullptr}, {fm_code("etc "), FM_REG_ALWAYS, nullptr},
    {fm_code("nfs "), FM_REG_ALWAYS, nullptr},
    {fm_code("jpeg"), FM_REG_BUILTIN, nullptr}, {fm_code("mp3 "), FM_REG_BUILTIN, nullptr},
    {fm_code("qtim"), FM_REG_BUILTIN, nullptr}, {fm_code("avi "), FM_REG_BUILTIN, nullptr},
    {fm_code("acad"), FM_REG_BUILTIN, nullptr}, {fm_code("emlx"), FM_REG_BUILTIN, nullptr},
    {fm_code("misc"), FM_REG_BUILTIN, nullptr}, {fm_code("text"), FM_REG_BUILTIN, nullptr},
    {fm_code("png "), FM_REG_BUILTIN, nullptr}, {fm_code("gif "), FM_REG_BUILTIN, nullptr},
    {fm_code("tiff"), FM_REG_BUILTIN, nullptr}, {fm_code("mpeg"), FM_REG_BUILTIN, nullptr},
    {fm_code("crw "), FM_REG_BUILTIN, nullptr}, {fm_code("ole "), FM_REG_BUILTIN, nullptr},
    {fm_code("endb"), FM_REG_BUILTIN, nullptr}, {fm_code("sit "), FM_REG_BUILTIN, nullptr},
    {fm_code("dmg "), FM_REG_BUILTIN, nullptr}, {fm_code("zip "), FM_REG_BUILTIN, nullptr},
    {fm_code("pkzp"), FM_REG_BUILTIN, nullptr}, {fm_code("wav "), FM_REG_BUILTIN, nullptr},
    {fm_code("r3d "), FM_REG_BUILTIN, nullptr}, {fm_code("riff"), FM_REG_BUILTIN, nullptr},
    {fm_code("dv  "), FM_REG_BUILTIN, nullptr}, {fm_code("indd"), FM_REG_BUILTIN, nullptr},
    {fm_code("bpl "), FM_REG_BUILTIN, nullptr}, {fm_code("pano"), FM_REG_BUILTIN, nullptr},
    {fm_code("qcph"), FM_REG_BUILTIN, nullptr}, {fm_code("qbw "), FM_REG_BUILTIN, nullptr},
    {fm_code("sqlt"), FM_REG_BUILTIN, nullptr}, {fm_code("mxf "), FM_REG_BUILTIN, nullptr},
    {fm_code("OggS"), FM_REG_BUILTIN, nullptr}, {fm_code("m2ts"), FM_REG_BUILTIN, nullptr},
    {fm_code("x3f "), FM_REG_BUILTIN, nullptr}, {fm_code("mrw "), FM_REG_BUILTIN, nullptr},
    {fm_code("ico "), FM_REG_BUILTIN, nullptr}, {fm_code("eml "), FM_REG_BUILTIN, nullptr},
    {fm_code("psd "), FM_REG_BUILTIN, nullptr}, {fm_code("pict"), FM_REG_BUILTIN, nullptr},
    {fm_code("pef "), FM_REG_ALWAYS, nullptr}, {fm_code("fat "), FM_REG_ALWAYS, nullptr},
    {fm_code("ntfs"), FM_REG_ALWAYS, nullptr}, {fm_code("rsrc"), FM_REG_ALWAYS, nullptr},
    {fm_code("hfs "), FM_REG_ALWAYS, nullptr},
};
// clang-format on

int64_t define(FmInfoNode *node, FmProp prop, int64_t dflt, uint32_t flags) {
    // A null node answers dflt, so callers may pass on a failed group_node or fm_module_node
    // without testing it.
    return node ? fm_property_define_int(node, fm_desc(prop), dflt, flags) : dflt;
}

// Joins the localized group with sub, which is used as it stands. A path that would be cut off
// gives null, not the node of a shortened name.
FmInfoNode *group_node(const char *group, const char *sub, int32_t kind) {
    char path[kFmPathSize];
    const int n = sub ? std::snprintf(path, sizeof path, "%s/%s", loc_str(group), sub)
                      : std::snprintf(path, sizeof path, "%s", loc_str(group));
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    return fm_node_get(path, kind);
}

struct CategoryDefaults {
    const char *name;
    int64_t min_image_dim;  // 0: none
    int64_t max_file_size;
    uint32_t max_flags;
};

void define_shared_properties() {
    FmInfoNode *modules = group_node("File Modules", nullptr, FM_KIND_GROUP);
    define(modules, FmProp::enabled, 1, FM_DEF_CARRY);
    define(modules, FmProp::folder_per_type, 1, FM_DEF_CARRY);
    define(modules, FmProp::max_file_size, 104857600, FM_DEF_CARRY);
    define(modules, FmProp::debug, 0, 0);
    // Called for its effect alone: the type path and its node are made without defaults being
    // declared on them here.
    fm_module_node(loc_str("Text"));
    static const CategoryDefaults categories[] = {
        {"Movies", 64, 10 * kGiB, 0},           {"Misc", 0, kGiB, FM_DEF_INHERIT},
        {"Mail", 0, kGiB, FM_DEF_INHERIT},      {"Images", 64, kGiB, FM_DEF_INHERIT},
        {"Documents", 0, kGiB, FM_DEF_INHERIT}, {"Audio", 0, kGiB, FM_DEF_INHERIT},
    };
    for (const CategoryDefaults &c : categories) {
        FmInfoNode *node = fm_module_node(loc_str(c.name));
        define(node, FmProp::enabled, 1, FM_DEF_INHERIT);
        // Movies and Images get a minimum of 64; for the other categories the property is not
        // declared here at all, rather than declared as 0.
        if (c.min_image_dim) define(node, FmProp::min_image_dim, c.min_image_dim, 0);
        define(node, FmProp::max_file_size, c.max_file_size, c.max_flags);
    }
    FmInfoNode *scanning = group_node("Scanning", nullptr, FM_KIND_GROUP);
    for (FmProp p : {FmProp::disable_ifms, FmProp::disable_gfms, FmProp::trace_media_loc,
                     FmProp::deleted_cat_items})
        define(scanning, p, 0, FM_DEF_CARRY);
    define(scanning, FmProp::max_dir_entries, 10000, FM_DEF_CARRY);
    // An earlier declaration (the file-system settings) keeps its default.
    define(group_node("Recovery", nullptr, FM_KIND_GROUP), FmProp::copy_size, 32768,
           FM_DEF_INHERIT | FM_DEF_CARRY);
    FmInfoNode *scan_cbr = group_node("Scanning", cbr_get_name(), FM_KIND_FILESYSTEM);
    define(scan_cbr, FmProp::max_dir_entries, 10000, FM_DEF_INHERIT);
    define(scan_cbr, FmProp::disable_ifms, 0, FM_DEF_CARRY);
    define(scan_cbr, FmProp::disable_gfms, 0, FM_DEF_CARRY);
    define(scan_cbr, FmProp::keep_bad_files, 0, FM_DEF_INHERIT);
    define(scan_cbr, FmProp::zspans, 0, FM_DEF_CARRY);
    define(group_node("Recovery", cbr_get_name(), FM_KIND_FILESYSTEM), FmProp::copy_size, 32768,
           FM_DEF_INHERIT);
}

bool builtin_source_enabled() {
    const FmSrc *src = fm_src_by_index(0);
    return src && (src->flags & FM_SRC_ENABLED);
}

}  // namespace

// The code is the identity: a second call with the same fm_id returns the first record and ignores
// size. calloc leaves the slots null, which the walks below take as "not provided", and a size
// smaller than the head is raised so that the common fields fit.
FilModule *fm_register(uint32_t fm_id, size_t size) {
    if (FilModule *m = fm_find(fm_id)) return m;
    auto *m = static_cast<FilModule *>(
        std::calloc(1, size < sizeof(FilModule) ? sizeof(FilModule) : size));
    if (!m) return nullptr;
    m->fm_id = fm_id;
    if (g_list.tail)
        g_list.tail->next = m;
    else
        g_list.head = m;
    g_list.tail = m;
    g_list.count += 1;
    return m;
}

FilModule *fm_find(uint32_t fm_id) {
    for (FilModule *m = g_list.head; m; m = m->next)
        if (m->fm_id == fm_id) return m;
    return nullptr;
}

FilModule *fm_list_head() {
    return g_list.head;
}

int32_t fm_module_count() {
    return g_list.count;
}

int32_t fm_module_index(const FilModule *m) {
    int32_t i = 0;
    for (const FilModule *p = g_list.head; p; p = p->next, ++i)
        if (p == m) return i;
    return -1;
}

const FmRegisterEntry *fm_register_table() {
    return g_table;
}

// Only codes already in the table can get a function, so the order stays fixed. A null fn makes
// fm_register_all pass the entry over.
int fm_set_register_fn(uint32_t fm_id, fm_register_fn fn) {
    for (FmRegisterEntry &e : g_table)
        if (e.fm_id == fm_id) {
            e.fn = fn;
            return 0;
        }
    return -1;
}

// The state of the built-in source is read once, so it holds for the whole pass even if a called
// function changes it.
void fm_register_all(int phase) {
    const bool builtin = builtin_source_enabled();
    for (const FmRegisterEntry &e : g_table) {
        if (!e.fn || (e.group == FM_REG_BUILTIN && !builtin)) continue;
        e.fn(phase, e.fm_id);
    }
}

void fm_init(int flag) {
    if (flag != 0) return;
    // If no tree can be had, the category folders are left out, but the settings and the observer
    // are still set up.
    if (FmFolderTree *tree = fm_tree_new()) fm_make_category_folders(tree);
    cbr_register();
    define_shared_properties();
    notify_observe("PrefsChanged", fm_prefs_changed, nullptr);
}

// Only stores the flag as 0 or 1. A module picks it up in fm_module_read_settings, so one that has
// already been read keeps its enabled value until it is read again.
void fm_set_force_all_types(int flag) {
    g_force_all_types = flag != 0;
}

int fm_force_all_types() {
    return g_force_all_types;
}

void fm_reread_prefs_all_modules() {
    for (FilModule *m = g_list.head; m; m = m->next)
        if (m->reread_prefs) m->reread_prefs(m);
}

void fm_prefs_changed(const char *, void *, void *) {
    fm_reread_prefs_all();
}

// The list is emptied and its element size set before the first slot runs, because slots append to
// it and fm_collect_patterns later checks that size.
void fm_collect_counts(void *, MemBuf *list, void *arg) {
    if (!list) return;
    list->count = 0;
    list->element_size = sizeof(FmCountElem);
    for (FilModule *m = g_list.head; m; m = m->next)
        if (m->count) m->count(m, list, arg);
}

// A module without a counter, or with a count of 0, adds nothing here, and so fm_collect_patterns
// does not ask it for patterns.
void fm_count_starts(FilModule *m, MemBuf *list, void *) {
    if (!m || !list || !m->starts || *m->starts == 0) return;
    const FmCountElem elem = {m, 0, *m->starts};
    membuf_append(list, &elem, 1);
}

void fm_collect_patterns(void *, const MemBuf *counts, MemBuf *patterns) {
    if (!patterns) return;
    patterns->count = 0;
    patterns->element_size = kPatternSize;
    // The size test guards the cast below, which would misread elements of another size. As
    // patterns is emptied before it, a rejected list yields no patterns rather than old ones.
    if (!counts || counts->element_size != int32_t(sizeof(FmCountElem))) return;
    const auto *elems = reinterpret_cast<const FmCountElem *>(counts->data);
    for (int32_t i = 0; i < counts->count; ++i)
        if (elems[i].module && elems[i].module->name_globs)
            elems[i].module->name_globs(&elems[i], patterns);
}

void fm_trap() {
    std::fputs("Trap!\n", stdout);
    std::fflush(stdout);
}

// FF D8 FF scores 24 - 2 = 22, losing 1 for each FF. 00 00 scores 16 - 2 - 1 = 13, as its second
// byte also repeats the first. Null bytes or a length of 0 give 0.
int fm_pattern_strength(const uint8_t *bytes, size_t length) {
    if (!bytes) return 0;
    int strength = 0;
    for (size_t i = 0; i < length; ++i) {
        strength += 8;
        if (i > 0 && bytes[i] == bytes[i - 1]) strength -= 1;
        if (bytes[i] == 0x00 || bytes[i] == 0xFF) strength -= 1;
    }
    return strength;
}

FmInfoNode *fm_module_read_settings(FilModule *m, const FmModuleSettings *s) {
    if (!m || !s || !s->type_path) return nullptr;
    FmInfoNode *node = fm_module_node(s->type_path);
    if (!node) return nullptr;
    node->kind = kModuleKind;
    if (!node->display_name && s->display_text)
        fm_node_set_display_name(node, loc_str(s->display_text));
    // The left side of || is worked out first, so the property is declared even while all types
    // are forced. The result is 0 or 1, whatever number the setting holds.
    m->enabled = int32_t(define(node, FmProp::enabled, 1, FM_DEF_INHERIT)) || fm_force_all_types();
    m->debug = int32_t(define(node, FmProp::debug, 0, FM_DEF_INHERIT));
    m->max_file_size = define(node, FmProp::max_file_size, s->max_file_size, FM_DEF_INHERIT);
    // With 0 the property is not declared and the field keeps its value, which is 0 in a fresh
    // record.
    if (s->min_image_dim)
        m->min_image_dim =
            int32_t(define(node, FmProp::min_image_dim, s->min_image_dim, FM_DEF_INHERIT));
    m->folder_per_type = int32_t(define(node, FmProp::folder_per_type, 1, FM_DEF_INHERIT));
    if (s->starts_name) {
        // starts points straight at the display variable's number, so whatever is counted there is
        // what fm_count_starts reads. If the variable cannot be had, the pointer stays as it was.
        void *value = nullptr;
        if (find_add_display_var(loc_str(s->starts_name), kDvU4, cbr_get_name(),
                                 s->starts_format ? s->starts_format : "%u", &value) == 0)
            m->starts = static_cast<uint32_t *>(value);
    }
    // The category folder is the fallback. The type's own folder replaces it only when
    // folder_per_type is set, a name is given and the child folder can be had, so folder_per_type
    // has to be read before this step.
    FmFolder *category = fm_folder_category(s->category);
    m->folder = category;
    if (category && m->folder_per_type && s->type_folder) {
        if (FmFolder *f = fm_folder_child(category, loc_str(s->type_folder), 1)) m->folder = f;
    }
    return node;
}

// Frees the records and their type_paths lists, but not the entries in those lists, which belong
// to the type index. FilModule pointers handed out earlier are invalid afterwards, while g_table
// keeps its functions.
void fm_registry_clear() {
    FilModule *m = g_list.head;
    while (m) {
        FilModule *next = m->next;
        if (m->type_paths) membuf_free(m->type_paths);
        std::free(m);
        m = next;
    }
    g_list = ModuleList{};
}

uint32_t *fm_start_counter(const char *name) {
    void *value = nullptr;
    if (find_add_display_var(name, kDvU4, cbr_get_name(), "%lu", &value) != 0) return nullptr;
    return static_cast<uint32_t *>(value);
}

void fm_count_start(uint32_t *counter) {
    if (!counter) return;
    *counter += 1;
    // The counter's address is turned into an index. If elements were 64 bytes long, a counter 8
    // bytes into the fourth would lie at offset 200, and 200 / 64 gives 3. A counter outside the
    // array is raised but leaves n_file_type alone.
    BeStatus *b = bestatus();
    const auto *first = reinterpret_cast<const uint8_t *>(b->display_var);
    const auto *value = reinterpret_cast<const uint8_t *>(counter);
    if (value >= first && value < first + sizeof b->display_var)
        b->n_file_type = int32_t((value - first) / sizeof(DisplayVar));
}
