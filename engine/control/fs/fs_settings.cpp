/*
 * Reads the tunables from the settings registry and passes them on to the file systems and their
 * modules. A global pass defines the general defaults and sets the sort and copy sizes; then each
 * listed file system reads its own groups, partly into its FileSystem record and partly into a
 * FsModuleSettings handed to the module through a hook. The "PrefsChanged" notification runs the
 * same two passes again. The buffer functions at the end turn the size settings into tagged
 * buffers.
 */
#include "engine/control/fs/fs_settings.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/trace/trace.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Without a registry node the default itself is the answer, so the readers below need no null
// checks of their own.
int64_t def_int(FmInfoNode *node, FmProp p, int64_t dflt, uint32_t flags) {
    return node ? fm_property_define_int(node, fm_desc(p), dflt, flags) : dflt;
}

// Only the top name goes through loc_str, as in the global pass; long_name is used as it stands.
// File systems with the same long_name therefore share one group.
FmInfoNode *group_of(const char *top, const FileSystem *fs) {
    char path[256];
    snprintf(path, sizeof path, "%s/%s", loc_str(top), fs->long_name);
    return fm_node_get(path, 32);
}

void on_prefs(const char *, void *, void *) { fs_on_prefs_changed(); }

}  // namespace

// Most results are dropped: those calls are made to define the property with its default. Only the
// sort and copy sizes are used here.
void fs_read_global_settings() {
    FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), 1);
    def_int(scanning, FmProp::max_dir_entries, 10000, 3);
    def_int(scanning, FmProp::keep_bad_files, 0, 3);
    def_int(scanning, FmProp::fill_byte, 0, 3);
    def_int(scanning, FmProp::recurse_limit, 50, 3);
    def_int(scanning, FmProp::max_valence_sanity, 300000, 3);
    FmInfoNode *general = fm_node_get("General", 1);
    int64_t sort_size = def_int(general, FmProp::sort_size, 0x200000, 3);
    FmInfoNode *recovery = fm_node_get(loc_str("Recovery"), 1);
    def_int(recovery, FmProp::make_items_visible, 1, 3);
    def_int(recovery, FmProp::clear_lock, 1, 3);
    def_int(recovery, FmProp::perm_promote, 2, 3);
    def_int(recovery, FmProp::chown, 1, 3);
    def_int(recovery, FmProp::bad_color, 6, 3);
    def_int(recovery, FmProp::omit_empty_files, 0, 3);
    int64_t copy_size = def_int(recovery, FmProp::copy_size, 0x20000, 3);
    // A size the buffers cannot have keeps the defaults.
    set_sort_size(sort_size > 0 && sort_size <= 0x40000000 ? int32_t(sort_size) : 0x200000);
    // The range is tested on the 64-bit value, before the cast. A setting of 0x100000000 would
    // become 0 as an int32_t; here it is above 0x40000000 and gives 0x20000.
    set_copy_size(copy_size > 0 && copy_size <= 0x40000000 ? int32_t(copy_size) : 0x20000);
}

int fs_read_settings(FileSystem *fs) {
    if (!fs) return -1;
    FmInfoNode *scan = group_of("Scanning", fs);
    FsModuleSettings s{};
    fs->max_dir_entries = def_int(scan, FmProp::max_dir_entries, 10000, 1);
    s.keep_bad_files = int32_t(def_int(scan, FmProp::keep_bad_files, 0, 1));
    fs->trx = char(def_int(scan, FmProp::trx, 0, 1));
    fs->trx_id = def_int(scan, FmProp::trx_id, 0, 1);
    fs->trx_pid = def_int(scan, FmProp::trx_pid, 0, 1);
    const char *trace = scan ? fm_property_define_string(scan, fm_desc(FmProp::trace_name), "", 0) : "";
    // Both a missing group and a null string end up as an empty name; a longer one is cut to 255
    // characters and stays terminated.
    snprintf(s.trace_name, sizeof s.trace_name, "%s", trace ? trace : "");
    fs->trx_date = uint32_t(def_int(scan, FmProp::trx_date, 0, 1));
    s.fill_byte = uint8_t(def_int(scan, FmProp::fill_byte, 0, 1));
    s.trc_op = int32_t(def_int(scan, FmProp::trc_op, 0, 9));
    // Values other than 1 and 2 open no checkpoint. As this runs with each read of the settings,
    // the call is repeated on a reread.
    if (s.trc_op == 1 || s.trc_op == 2) checkpoint_open("trc", s.trc_op == 2 ? 2 : 1);
    fs->recurse_limit = int32_t(def_int(scan, FmProp::recurse_limit, 50, 1));
    fs->max_valence_sanity = int32_t(def_int(scan, FmProp::max_valence_sanity, 300000, 1));
    FmInfoNode *rec = group_of("Recovery", fs);
    s.make_items_visible = int32_t(def_int(rec, FmProp::make_items_visible, 1, 1));
    s.clear_lock = int32_t(def_int(rec, FmProp::clear_lock, 1, 1));
    s.sim_rsrc_fork = int32_t(def_int(rec, FmProp::sim_rsrc_fork, 1, 2));
    s.perm_promote = int32_t(def_int(rec, FmProp::perm_promote, 2, 1));
    s.chown = int32_t(def_int(rec, FmProp::chown, 1, 1));
    s.bad_color = int32_t(def_int(rec, FmProp::bad_color, 6, 1));
    s.omit_empty_files = int32_t(def_int(rec, FmProp::omit_empty_files, 0, 1));
    // Kept in two places: the file system's own copy here, and the one in s that goes to the
    // module.
    fs->omit_empty_files = s.omit_empty_files;
    s.log_recovered = int32_t(def_int(rec, FmProp::log_recovered, 16, 1));
    s.copy_size = int32_t(def_int(rec, FmProp::copy_size, 0x20000, 3));
    const FsModuleHooks *h = fs_module_hooks();
    // The module must have the new values before the next call, because the settings_changed slot
    // may look them up in the module record.
    if (fs->module && h->store_settings) h->store_settings(fs->module, &s);
    fs_settings_changed(fs);
    return 0;
}

// The global pass comes first, so the sort and copy sizes are already set when the
// settings_changed slots run.
void fs_reread_settings() {
    fs_read_global_settings();
    // Settings handlers may take time; collect under the list mutex first.
    std::vector<FileSystem *> all;
    // The callback does no more than collect pointers, since code run under the list mutex must
    // not look up file systems. The lambda captures nothing, which lets it convert to the plain
    // function pointer; the vector travels in arg.
    fs_list_locked([](FileSystem *fs, void *arg) { static_cast<std::vector<FileSystem *> *>(arg)->push_back(fs); },
                   &all);
    for (FileSystem *fs : all) fs_read_settings(fs);
}

void fs_settings_init(int flag) {
    if (!flag) notify_observe("PrefsChanged", on_prefs, nullptr);
    fs_reread_settings();
}

void fs_on_prefs_changed() { fs_reread_settings(); }

MemBuf *fs_new_copy_buffer(FileSystem *fs) {
    const FsModuleHooks *h = fs_module_hooks();
    // A null file system, no module or no copy_size hook gives 0, which the next line turns into
    // the default of 0x20000, or 131072 bytes. The global copy size is not consulted here, unlike
    // in new_copy_buffer.
    int32_t size = fs && fs->module && h->copy_size ? h->copy_size(fs->module) : 0;
    if (size <= 0) size = 0x20000;
    MemBuf *mb = membuf_get_tagged("copy", 1);
    if (!mb) return nullptr;
    if (membuf_reserve(mb, size) != 0) {
        membuf_free(mb);
        return nullptr;
    }
    // With elements of one byte, count is the buffer's length in bytes.
    mb->element_size = 1;
    mb->count = size;
    return mb;
}

MemBuf *fs_new_sort_buffer() { return new_sort_buffer(); }
