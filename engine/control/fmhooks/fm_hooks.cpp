/*
 * Keeps one process-wide table of function pointers and forwards each fmh_ call through it if the
 * slot is filled. The table has no lock, so it is to be set before other threads make calls.
 */
#include "engine/control/fmhooks/fm_hooks.h"

#include "engine/foundation/settings/prefs.h"

namespace {

FmHooks g_hooks = {};

}  // namespace

void engine_set_fm_hooks(const FmHooks *hooks) {
    // The table is copied, so the caller's own may go away or change afterwards without effect
    // here.
    g_hooks = hooks ? *hooks : FmHooks{};
}

const FmHooks *engine_fm_hooks() {
    return &g_hooks;
}

void fmh_init(int flag) {
    if (g_hooks.init) g_hooks.init(flag);
}

void fmh_register_all(int phase) {
    if (g_hooks.register_all) g_hooks.register_all(phase);
}

void fmh_define_folder_props() {
    if (g_hooks.define_folder_props) g_hooks.define_folder_props();
}

void fmh_set_cbr_name(const char *text) {
    if (g_hooks.set_cbr_name) g_hooks.set_cbr_name(text);
}

void fmh_set_force_all_types(int flag) {
    if (g_hooks.set_force_all_types) g_hooks.set_force_all_types(flag);
}

int fmh_force_all_types() {
    return g_hooks.force_all_types ? g_hooks.force_all_types() : 0;
}

void fmh_quit() {
    // A filled slot replaces prefs_save, so the hook has to do the saving itself.
    if (g_hooks.quit)
        g_hooks.quit();
    else
        prefs_save();
}

void fmh_reread_prefs() {
    if (g_hooks.reread_prefs) g_hooks.reread_prefs();
}

void fmh_agfm_init() {
    if (g_hooks.agfm_init) g_hooks.agfm_init();
}

void fmh_attach_scan(ScanContext *scan) {
    if (g_hooks.attach_scan) g_hooks.attach_scan(scan);
}

void fmh_scan_reset(FileSystem *cbr) {
    // The scan calls that take a file system drop a null one here, so these hooks can rely on a
    // real pointer.
    if (cbr && g_hooks.scan_reset) g_hooks.scan_reset(cbr);
}

void fmh_scan_begin(FileSystem *cbr) {
    if (cbr && g_hooks.scan_begin) g_hooks.scan_begin(cbr);
}

void fmh_detect_starts(FileSystem *cbr) {
    if (cbr && g_hooks.detect_starts) g_hooks.detect_starts(cbr);
}

void fmh_scan_end(FileSystem *cbr) {
    if (cbr && g_hooks.scan_end) g_hooks.scan_end(cbr);
}

void fmh_post_scan_all() {
    if (g_hooks.post_scan_all) g_hooks.post_scan_all();
}
