// The "cbr " module and its file system: registration, settings, the
// operation table and the operations on the root of the rebuilt files.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/recover/cat_recover.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/checks/span_checks.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Creates, configures and tears down the file system that presents rebuilt files as a catalog.
// cbr_register ties the module to the allocation, init and post-scan functions; cbr_fs_alloc makes
// the object, and cbr_fs_init attaches it, reads the settings, fills the operation table and opens
// the key cache, in that order. Folders and files then arrive through the two folder-tree
// callbacks, which find the file system through tree->fs and write catalog nodes. The root is not
// a catalog node: its count, info and selection state are worked out here from its visible
// children, while other nodes go to the catalog functions. cbr_fs_destroy undoes it all and clears
// outside pointers to the object.
int64_t g_trace_media_loc = 0;

// With a sub name the node is "group/sub" and of the file system kind, otherwise just "group" and
// of the group kind. Null is a valid answer, since define then falls back to its default.
FmInfoNode *settings_node(const char *group, const char *sub) {
    char path[512];
    const int n = sub ? std::snprintf(path, sizeof path, "%s/%s", loc_str(group), sub)
                      : std::snprintf(path, sizeof path, "%s", loc_str(group));
    // snprintf returns the length it wanted to write, so a result of 512 or more means the path
    // was cut and would name a different node.
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    return fm_node_get(path, sub ? FM_KIND_FILESYSTEM : FM_KIND_GROUP);
}

int64_t define(FmInfoNode *node, FmProp prop, int64_t dflt, uint32_t flags) {
    return node ? fm_property_define_int(node, fm_desc(prop), dflt, flags) : dflt;
}

// The output folders' callbacks: a folder or a rebuilt file becomes a node
// of the catalog of the tree's file system.
int folder_node(FmFolder *folder) {
    CatSynthFolder sf{};
    sf.fs = folder->tree ? folder->tree->fs : nullptr;
    const FmFolder *parent = folder->parent;
    // A folder directly under the root and one deeper down are told apart here: at most one of
    // under_root and has_parent is set, and neither for a folder without a parent.
    sf.under_root = parent && parent->is_root;
    sf.has_parent = parent && !parent->is_root;
    sf.name = folder->name;
    sf.display_name = fm_folder_display_name(folder);
    sf.cbr_name = cbr_get_name();
    // The parent's id is read from the parent folder itself, so a parent needs its catalog node
    // before its children get theirs.
    sf.parent_id = parent ? parent->catalog_id : 0;
    const int rc = cat_synth_dir(&sf);
    // The ids are stored only on success. Folders under the root record parent id 0, the id
    // cbr_fs_init gives the root.
    if (rc == 0) {
        folder->catalog_id = sf.id;
        folder->catalog_parent_id = sf.under_root || !parent ? 0 : parent->catalog_id;
    }
    return rc;
}

int file_node(FmFolder *folder, const char *name, const SpanRecord *span,
              const FmEntryAttrs *attrs) {
    FileSystem *fs = folder->tree ? folder->tree->fs : nullptr;
    FileSystemCbr *c = cbr_fs(fs);
    if (!c || !span) return -1;
    CatCbrFile f{};
    f.start = span->start;
    f.end = span->end;
    // A damaged file is never shown as good, even with its end marker found.
    f.bad = (span->flags & SPAN_DAMAGED) != 0;
    f.good = !f.bad && (span->flags & SPAN_END_FOUND) != 0;
    f.type_code = span->type_code;
    f.creator_code = span->creator_code;
    // The attributes are optional: without them mode and time are stored as 0.
    f.mode = attrs ? attrs->mode : 0;
    f.time = attrs ? attrs->date : 0;
    f.fence = c->fence;
    return cat_write_cbr_node(fs, folder->catalog_id, name, &f);
}

// Counts by fetching the list of visible children and throwing it away. Scans that are neither
// deleted nor deep, a missing scan and a catalog error all give 0.
int cbr_root_count(FileSystem *fs) {
    if (!fs->scan || (fs->scan->scan_type != SCAN_DELETED && fs->scan->scan_type != SCAN_DEEP))
        return 0;
    int64_t *list = nullptr;
    const int n = cat_get_children_keynums(fs, fs->id_root, &list, CAT_CHILDREN_VISIBLE);
    std::free(list);
    return n < 0 ? 0 : n;
}

// The key number is ignored because the answer is for the root alone. The list is handed to the
// caller, and cbr_root_count and cbr_update_root_selection release the same kind of list with
// free.
int cbr_root_children(FileSystem *fs, int64_t, int64_t **out) {
    const int n = cat_get_children_keynums(fs, fs->id_root, out, CAT_CHILDREN_VISIBLE);
    return n < 0 ? 0 : n;
}

int cbr_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out) {
    if (!out) return -1;
    // Only the root is made up here, because it has no catalog record to read; every other key
    // number goes to the catalog.
    if ((keynum & kCatKnNone) != kKnFsRoot) return cat_node_info(fs, keynum, out);
    std::memset(out, 0, sizeof *out);
    out->keyref = kKnFsRoot;
    out->parent_keyref = kKnScan;
    std::snprintf(out->name, sizeof out->name, "%s", fs_display_name(fs));
    // The selection bits come from fskey.flags, where cbr_update_root_selection keeps the root's
    // state.
    out->flags = (fs->fskey.flags & CK_SELECT_MASK) | 0x30;
    // The root has no dates of its own, so the scan's start time stands for all three, or 0
    // without a scan.
    const uint32_t t = fs->scan ? uint32_t(fs->scan->start_time.sec) : 0;
    out->modified_date = out->created_date = out->access_date = t;
    out->n_children = cbr_root_count(fs);
    return 0;
}

// The root takes the state its visible children share, or 3 when they differ. Children with states
// 1, 1, 0 give 3, and once 3 is reached no later child can change it. No children, or a failed
// listing, gives 0.
int cbr_update_root_selection(FileSystem *fs) {
    int64_t *list = nullptr;
    const int n = cat_get_children_keynums(fs, fs->id_root, &list, CAT_CHILDREN_VISIBLE);
    uint32_t state = 0;
    for (int i = 0; i < n; ++i) {
        // A child whose key cannot be read counts as state 0, so it turns an otherwise selected
        // root into a mixed one.
        const CatKey *k = cat_get_key_by_num(fs, list[i], 0);
        const uint32_t s = k ? ck_select_state(k->flags) : 0;
        if (i == 0)
            state = s;
        else if (s != state)
            state = 3;
    }
    std::free(list);
    fs->fskey.flags = (fs->fskey.flags & ~CK_SELECT_MASK) | (state << CK_SELECT_SHIFT);
    // The scan's state is refreshed after the root's flags are written, so that it can take the
    // new value into account.
    if (fs->scan) scx_update_select_state(fs->scan);
    return 0;
}

// Nothing selected is success, not an error. Otherwise files go below dest/scan name/file system
// name: dest "/out" and a scan named "Disk" give "/out/Disk/" followed by the display name.
int cbr_recover_scan(FileSystem *fs, const char *dest) {
    if (ck_select_state(fs->fskey.flags) == 0) return 0;
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s/%s", dest ? dest : "",
                  fs->scan && fs->scan->name ? fs->scan->name : "", fs_display_name(fs));
    return cat_recover_selected_below(fs, dest ? dest : "", path);
}

// Rebuilt files are addressed in 512-byte sectors from the start of the medium, so the block size
// and offset are constants.
int cbr_current_abl(FileSystem *, int32_t *size, int64_t *offset) {
    if (size) *size = 512;
    if (offset) *offset = 0;
    return 0;
}

int cbr_save_to_scan_file(FileSystem *fs, FileArchWriter *w) {
    // The names file and the catalog are closed before the folder is added, so that nothing is
    // still being written while it is archived.
    FileSystemCbr *c = cbr_fs(fs);
    if (c) file_free(&c->names_fp);
    cat_close(fs);
    return fs->folder ? filearch_add_dir(w, fs->folder->path, 1) : -1;
}

void fill_ops(FileSystemOps *ops) {
    // This must come first: the assignments below then win over any entry the installer also sets.
    cat_recover_install(ops);
    ops->destroy = cbr_fs_destroy;
    ops->post_process = cbr_postprocess;
    ops->extract_fork = cbr_extract_file;
    ops->recover_scan = cbr_recover_scan;
    ops->select_node = cat_select_keynum;
    ops->select_list = cat_select_list;
    ops->update_root_selection = cbr_update_root_selection;
    ops->get_root_children = cbr_root_children;
    ops->node_parent = cat_node_parent;
    ops->unselect_all = cat_unselect_all;
    ops->root_count = cbr_root_count;
    ops->node_info = cbr_node_info;
    ops->children_info = cat_node_children_info;
    ops->tree_info = cat_tree_info;
    ops->tree_info_selected = cat_tree_info_selected;
    ops->tree_info_list = cat_tree_info_list;
    ops->fork_start = cat_fork_start;
    ops->file_extents = cbr_file_extents;
    ops->get_current_abl = cbr_current_abl;
    ops->save_to_scan_file = cbr_save_to_scan_file;
    ops->archive_save = cbr_archive_write;
    ops->archive_load = cbr_archive_read;
    ops->compare_equiv = cbr_compare_report;
}

}  // namespace

int64_t cbr_trace_media_loc() {
    // One value serves the whole process; the last cbr_read_settings call decides it, whichever
    // file system it was for.
    return g_trace_media_loc;
}

// The checked cast used throughout the module. It works because common is the first member, and
// both magic numbers must match, so a null pointer or another kind of file system gives null.
FileSystemCbr *cbr_fs(FileSystem *fs) {
    auto *c = reinterpret_cast<FileSystemCbr *>(fs);
    return c && c->common.magic == kFsMagic && c->fs_magic2 == kCbrFmId ? c : nullptr;
}

// Points into the object, not to a copy: a module changes the span in place while parsing, and
// cbr_parse_spans reads the result back. The next start that is parsed overwrites it.
SpanRecord *cbr_current_span(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    return c ? &c->span : nullptr;
}

FilModule *cbr_register() {
    FilModule *m = fm_register(kCbrFmId, sizeof(FilModule));
    if (!m) return nullptr;
    m->create_fs = cbr_fs_alloc;
    m->init_fs = cbr_fs_init;
    m->post_scan = cbr_analyze_start_gaps;
    m->enabled = 1;
    m->copy_size = 32768;
    // Registering again does not add the type a second time.
    if (!fs_type_entry(kCbrFsType)) fs_register_type(m, kCbrFsType);
    if (FmFolderTree *tree = fm_current_tree()) fm_tree_set_callbacks(tree, folder_node, file_node);
    return m;
}

// The memory is zeroed, so only members whose empty value is not zero are set. bn0 is -1 because
// sector 0 is a valid start, and the gap code treats a negative value as "no start yet".
FileSystem *cbr_fs_alloc(ScanContext *, FsTypeEntry *, int32_t) {
    auto *c = static_cast<FileSystemCbr *>(std::calloc(1, sizeof(FileSystemCbr)));
    if (!c) return nullptr;
    c->fs_magic2 = kCbrFmId;
    c->_cbr_archive_end = kCbrArchiveEnd;
    c->bn0 = -1;
    c->zspan_start = -1;
    return &c->common;
}

int cbr_fs_init(FileSystem *fs) {
    FileSystemCbr *c = reinterpret_cast<FileSystemCbr *>(fs);
    // Only the second magic is tested, since cbr_fs_alloc does not set common.magic and cbr_fs
    // might still refuse the object.
    if (!c || c->fs_magic2 != kCbrFmId) return -1;
    fs->module = fm_find(kCbrFmId);
    c->_cbr_archive_end = kCbrArchiveEnd;
    std::snprintf(fs->name, sizeof fs->name, "%s", "CBR");
    std::snprintf(fs->long_name, sizeof fs->long_name, "%s", cbr_get_name());
    if (fs_attach(fs) != 0) return -1;
    FmFolderTree *tree = fm_current_tree();
    // The folder callbacks reach the catalog through this pointer; without it file_node fails with
    // -1.
    if (tree) tree->fs = fs;
    cbr_read_settings(fs);
    // Runs after the settings are read, as it uses their limit. The tree holds 32 bits, so
    // 5000000000 becomes 2147483647; a limit of 0 or less leaves the tree's own value.
    if (tree && fs->max_dir_entries > 0)
        tree->max_entries = int32_t(fs->max_dir_entries > 0x7fffffff ? 0x7fffffff : fs->max_dir_entries);
    fill_ops(&fs->ops);
    if (fs->module) fs->module->post_scan = cbr_analyze_start_gaps;
    if (fs_open_key_cache(fs) != 0) return -1;
    fs->id_root = 0;
    fs->fskey.flags |= 0x80011;
    fs->fskey.id = 0;
    fs->fskey.pid = kKnFsRoot;
    // Id 0 belongs to the root, so numbering of new nodes begins at 1.
    fs->node_id_counter = 1;
    return 0;
}

// Releases what the object holds, not the object itself. Files and catalog are closed first, then
// the buffers are freed and the outside pointers cleared.
void cbr_fs_destroy(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return;
    file_free(&c->names_fp);
    file_free(&c->span_fp);
    file_free(&c->zspan_fp);
    file_free(&c->gaps_fp);
    file_free(&c->span_in);
    file_free(&c->zspan_in);
    cat_close(fs);
    cbr_forget_early_checks(c);
    if (c->translation) membuf_free(c->translation);
    if (c->gap_estimates) membuf_free(c->gap_estimates);
    c->translation = c->gap_estimates = nullptr;
    FmFolderTree *tree = fm_current_tree();
    // The tree and the modules may point to another file system by now, so only pointers to this
    // one are cleared.
    if (tree && tree->fs == fs) tree->fs = nullptr;
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->fs == fs) m->fs = nullptr;
}

void cbr_quit() {
    prefs_save();
}

void cbr_reread_prefs() {}

// Values come from three nodes: "Scanning/name", "Scanning" and "Recovery/name". Each property is
// defined with its default as it is read.
void cbr_read_settings(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return;
    FmInfoNode *scan_cbr = settings_node("Scanning", cbr_get_name());
    fs->max_dir_entries = define(scan_cbr, FmProp::max_dir_entries, 10000, FM_DEF_INHERIT);
    c->disable_ifms = int32_t(define(scan_cbr, FmProp::disable_ifms, 0, FM_DEF_CARRY));
    c->disable_gfms = int32_t(define(scan_cbr, FmProp::disable_gfms, 0, FM_DEF_CARRY));
    c->zspans = int32_t(define(scan_cbr, FmProp::zspans, 0, FM_DEF_CARRY));
    c->max_check_size = kSpanCheckDefaultLimit;
    c->builtins_disabled = c->disable_ifms != 0;
    c->generic_disabled = c->disable_gfms != 0;
    const FmSrc *builtin = fm_src_lookup(loc_str("Application code"), loc_str("Built-in"), nullptr);
    // Either the setting or a disabled "Built-in" source is enough to turn the built-ins off. A
    // source that is not found leaves the setting's answer.
    if (builtin && !(builtin->flags & FM_SRC_ENABLED)) c->builtins_disabled = 1;
    FmInfoNode *scanning = settings_node("Scanning", nullptr);
    g_trace_media_loc = define(scanning, FmProp::trace_media_loc, 0, FM_DEF_CARRY);
    c->deleted_cat_items = int32_t(define(scanning, FmProp::deleted_cat_items, 0, FM_DEF_CARRY));
    const int64_t copy = define(settings_node("Recovery", cbr_get_name()), FmProp::copy_size, 32768,
                                FM_DEF_INHERIT);
    // Sizes from 1 to 1073741824 are taken; 0, negative or larger values fall back to 32768, which
    // keeps the cast to 32 bits in range.
    if (FilModule *m = fm_find(kCbrFmId))
        m->copy_size = copy > 0 && copy <= (1 << 30) ? int32_t(copy) : 32768;
}

// Answers one byte range for the data fork, and null for other forks or when the record does not
// hold exactly one extent. The buffer passes to the caller.
MemBuf *cbr_file_extents(FileSystem *fs, int64_t keynum, int32_t fork) {
    if (fork != 0) return nullptr;
    const CatKey *key = cat_get_key_by_num(fs, keynum, 0);
    if (!key) {
        add_error(591);
        return nullptr;
    }
    const CatExtra *extra = cat_get_extra(fs, key, 0);
    if (!extra) {
        add_error(592);
        return nullptr;
    }
    int64_t start = 0, count = 0;
    if (!cbr_extra_extent(extra, &start, &count)) return nullptr;
    MemBuf *mb = membuf_new();
    if (!mb) return nullptr;
    // Sectors become bytes: start 100 and count 8 give offset 51200 and length 4096. The pair is
    // one 16-byte element, which is why element_size is set before the append and the append count
    // is 1.
    const int64_t ext[2] = {start * 512, count * 512};
    mb->element_size = 16;
    if (!membuf_append(mb, ext, 1)) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}
