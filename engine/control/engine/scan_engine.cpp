// Start-up and quit of the engine, and the settings it keeps in fields.
#include "engine/control/engine/scan_engine.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/clone/clone.h"
#include "engine/media/media/media.h"
#include "engine/media/readahead/readahead.h"
#include "engine/media/slowread/slow_read.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace {

// Stored with release and loaded with acquire, so a thread that gets the pointer from fe_engine
// also sees the fields written before the store, such as control_ and tfroot_.
std::atomic<ScanEngine *> g_engine{nullptr};

void on_devices_removed(const char *, void *, void *user) {
    // Posted on any thread: the refresh runs as a command of its own.
    auto *e = static_cast<ScanEngine *>(user);
    if (e) e->queue_self([](ScanEngine &engine) { engine.devices_removed(); });
}

// The folder made or checked as the real user.
bool workspace_usable(const std::string &path) {
    // Held until the function returns, so making the folders and removing the stale files both
    // happen as the real user.
    BeAsRealUser as_user;
    if (fe_make_work_dirs(path.c_str()) != 0) return false;
    // Saves killed before their rename leave their temporary files.
    ws_remove_stale_temps(path.c_str());
    return true;
}

}  // namespace

ScanEngine *fe_engine() {
    return g_engine.load(std::memory_order_acquire);
}

// Writes folder only on success. With location "/data" and name "work" it tries "/data/work", then
// "/var/tmp/work".
int engine_accept_workspace(std::string *folder) {
    std::string path = std::string(be_workspace_location()) + "/" + be_workspace_name();
    if (workspace_usable(path)) {
        *folder = path;
        return 0;
    }
    fprintf(stderr, "The workspace \"%s\" is refused: user %u can't make it or write in it\n",
            path.c_str(), unsigned(be_real_uid()));
    syslog(LOG_ERR, "tf_new failed for %s, trying with /var/tmp", path.c_str());
    log_printf("tf_new failed for %s, trying with /var/tmp", path.c_str());
    path = std::string("/var/tmp/") + be_workspace_name();
    if (!workspace_usable(path)) {
        syslog(LOG_ERR, "tf_new still failed, bailing.");
        log_printf("tf_new still failed, bailing.");
        return -1;
    }
    // The guards of the workspace's disk follow the folder in use.
    be_set_workspace_location("/var/tmp");
    *folder = path;
    return 0;
}

int ScanEngine::make_workspace() {
    std::string path;
    if (engine_accept_workspace(&path) != 0) return -1;
    tfroot_ = tf_new(nullptr, path.c_str());
    if (!tfroot_) {
        log_printf("tf_new failed for %s", path.c_str());
        return -1;
    }
    // The same root is registered in two places; the destructor withdraws both before it frees the
    // root.
    tf_set_workspace(tfroot_);
    fe_set_temp_root(tfroot_);
    log_printf("Temp dir is \"%s\"", tfroot_->path);
    return 0;
}

ScanEngine *ScanEngine::init_with_parent(
    ScProtocolForEngine *control,
    std::function<void(std::function<void(ScanEngine &)>)> post_self) {
    loc_set_table_name("Localizable.strings");
    auto *e = new ScanEngine;
    e->m_state = 0;
    e->control_ = control;
    e->thread = pthread_self();
    e->post_self_ = std::move(post_self);
    // Comes before the observers and g_engine are set up, so a failure here leaves neither to
    // undo.
    if (e->make_workspace() != 0) {
        delete e;
        return nullptr;
    }
    prefs_load();
    if (be_user_home()[0]) prefs_set_home(be_user_home());
    {
        char table[1200];
        snprintf(table, sizeof table, "%s/Localizable.strings", be_localized_dir());
        loc_load_table(table);
    }
    // Looked up in the table loaded just above, so this must stay behind loc_load_table.
    fmh_set_cbr_name(loc_str("Reconstructed Files"));
    fm_init_builtin_source();
    media_register_prefs();
    clone_register_prefs();
    fmh_agfm_init();
    e->reread_prefs();
    fs_settings_init(0);
    cat_init_settings();
    rd_register_prefs();
    fmh_init(0);
    // Brackets both registration steps; a return added before prefs_resume_writes would leave
    // writes deferred.
    prefs_defer_writes();
    fmh_register_all(0);
    fmh_define_folder_props();
    prefs_resume_writes();
    slow_read_detection_init();
    // Published before the scans are loaded, so code called from here on can reach the engine
    // through fe_engine.
    g_engine.store(e, std::memory_order_release);
    // reread_prefs has already run this once; the second pass takes the values as they stand after
    // the registrations.
    e->get_prefs();
    scx_register_observers();
    e->load_existing_scans();
    // A notice arriving at once only queues a command, which the engine thread's loop runs after
    // this function has returned.
    notify_observe("devices_removed", on_devices_removed, e);
    return e;
}

// Without a post_self_ the command is dropped silently.
void ScanEngine::queue_self(std::function<void(ScanEngine &)> cmd) {
    if (post_self_) post_self_(std::move(cmd));
}

ScanEngine::~ScanEngine() {
    // Must name the same callback and pointer as the registration. It goes first, so that later
    // notices no longer bring a pointer to an engine being torn down.
    notify_unobserve("devices_removed", on_devices_removed, this);
    ScanEngine *self = this;
    // Clears g_engine only if it still holds this engine; one that failed in make_workspace never
    // stored itself and leaves the pointer alone. The local copy is needed because a failed
    // exchange overwrites its first argument.
    g_engine.compare_exchange_strong(self, nullptr);
    // After a failed start tfroot_ may be null; a match then only writes null over null.
    if (fe_get_temp_root() == tfroot_) fe_set_temp_root(nullptr);
    if (tf_workspace() == tfroot_) tf_set_workspace(nullptr);
    tf_free(&tfroot_);
}

// Runs as the last command. The inner scope ends the command frame while the log is still open,
// and the recovered files go last, while tfroot_ is still valid: the destructor frees it after the
// loop has ended.
void ScanEngine::quit() {
    {
        CmdFrame frame("-[ScanEngine quit]");
        log_printf("Quit command");
        fmh_quit();
        // Asked after fmh_quit, so that settings changed by that step are saved too.
        if (prefs_dirty()) prefs_save();
        notify_post("EngineQuitting", nullptr);
        frame.exit_void();
    }
    log_close();
    fe_remove_recovered_files(tfroot_);
}

void ScanEngine::get_prefs() {
    FmInfoNode *scanning = fm_node_get("Scanning", 0);
    // Both masks carry 2 and only not_stored adds 8, making 10. The three sre_ fields use
    // not_stored; scan_usleep and the General property use stored.
    const uint32_t not_stored = 8 | 2, stored = 2;
    sre_count = fm_property_define_int(scanning, fm_desc(FmProp::sim_rd_err_cnt), 0, not_stored);
    sre_end = fm_property_define_int(scanning, fm_desc(FmProp::sim_rd_err_end), 0, not_stored);
    sre_start = fm_property_define_int(scanning, fm_desc(FmProp::sim_rd_err_start), 0, not_stored);
    scan_usleep =
        int32_t(fm_property_define_int(scanning, fm_desc(FmProp::scan_loop_usleep), 0, stored));
    // The result is dropped: the call is made for the definition alone, and no engine field
    // mirrors this property.
    fm_property_define_int(fm_node_get("General", 0), fm_desc(FmProp::frontend_experimental_wait),
                           0, stored);
}

// The order matters: get_prefs copies values into the fields, so the settings must be loaded
// first.
void ScanEngine::load_prefs() {
    prefs_load();
    get_prefs();
}

// Refreshes the engine's own fields before the file modules and file systems reread theirs.
// Start-up uses it too, so it has to work before g_engine is set.
void ScanEngine::reread_prefs() {
    load_prefs();
    fmh_reread_prefs();
    fs_reread_settings();
}

void ScanEngine::maybe_report_nondefaults() {
    // Push and pop must stay paired; a return between them would leave the prefix on later log
    // lines.
    log_push_prefix("Def");
    fm_report_nondefaults();
    log_pop_prefix();
}
