// The catalog's settings: engine-wide ones read at start-up and on every
// settings change, and each file system's own from its "Scanning" group (the
// same group the file-system layer reads, so one change reaches both).
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/trace/trace.h"

#include <cstdio>

namespace {

int32_t g_width_first = 0;
bool g_defined = false;
bool g_observing = false;

int64_t def_int(FmInfoNode *node, FmProp p, int64_t dflt, uint32_t flags) {
    return node ? fm_property_define_int(node, fm_desc(p), dflt, flags) : dflt;
}

void on_prefs(const char *, void *, void *) {
    cat_reload_global_settings();
}

}  // namespace

int cat_reload_global_settings() {
    g_width_first = int32_t(def_int(fm_node_get("General", 1), FmProp::width_first, 0, 3));
    if (!g_defined) {
        g_defined = true;
        FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), 1);
        def_int(scanning, FmProp::cat_debug, 0, 3);
        def_int(scanning, FmProp::max_dir_entries, 10000, 3);
        def_int(scanning, FmProp::trx, 0, 3);
        def_int(scanning, FmProp::trx_id, 0, 3);
        def_int(scanning, FmProp::trx_pid, 0, 3);
        def_int(scanning, FmProp::trx_cat_loc, 0, 3);
        if (scanning) fm_property_define_string(scanning, fm_desc(FmProp::trace_name), "", 2);
        def_int(scanning, FmProp::trx_date, 0, 3);
        def_int(scanning, FmProp::trc_op, 0, 3);
    }
    return 0;
}

int cat_init_settings() {
    cat_localise_order_names();
    fm_src_table_init();
    fm_src_find_or_add("", 1);
    if (!g_observing) {
        g_observing = true;
        notify_observe("PrefsChanged", on_prefs, nullptr);
    }
    return cat_reload_global_settings();
}

int32_t cat_width_first() {
    return g_width_first;
}

int cat_load_settings(FileSystem *fs) {
    if (!fs) return -1;
    cat_reload_global_settings();
    char path[256];
    snprintf(path, sizeof path, "%s/%s", loc_str("Recovery"), fs->long_name);
    fm_node_get(path, 32);
    snprintf(path, sizeof path, "%s/%s", loc_str("Scanning"), fs->long_name);
    FmInfoNode *g = fm_node_get(path, 32);
    fs->max_dir_entries = def_int(g, FmProp::max_dir_entries, 10000, 1);
    fs->debug = int32_t(def_int(g, FmProp::cat_debug, 0, 1));
    fs->trx = char(def_int(g, FmProp::trx, 0, 1));
    fs->trx_id = def_int(g, FmProp::trx_id, 0, 1);
    fs->trx_pid = def_int(g, FmProp::trx_pid, 0, 1);
    fs->trx_date = uint32_t(def_int(g, FmProp::trx_date, 0, 1));
    fs->trx_cat_loc = def_int(g, FmProp::trx_cat_loc, 0, 1);
    const char *trace = g ? fm_property_define_string(g, fm_desc(FmProp::trace_name), "", 0) : "";
    snprintf(fs->trace_name, sizeof fs->trace_name, "%s", trace ? trace : "");
    fs->keep_bad_files = int32_t(def_int(g, FmProp::keep_bad_files, 0, 1));
    def_int(g, FmProp::fill_byte, 0, 1);
    const int64_t trc_op = def_int(g, FmProp::trc_op, 0, 9);
    if (trc_op == 1 || trc_op == 2) checkpoint_open(kCheckpointFileName, int(trc_op));
    fs->recurse_limit = int32_t(def_int(g, FmProp::recurse_limit, 50, 1));
    fs->max_valence_sanity = int32_t(def_int(g, FmProp::max_valence_sanity, 300000, 1));
    return 0;
}
