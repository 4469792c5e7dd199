/*
 * Scans live in a fixed array of slots, and a slot is taken by giving its context a folder and
 * freed by releasing that folder. A scan is built by the constructors, made current while it runs,
 * postprocessed file system by file system, and then ended, which settles its state and hands it
 * to the installed context writer. File systems enter a scan through the index functions, which
 * own the numbering and the list that the totals, selection and node records walk. The device
 * mutex guards the running scan's device path and the lists of removed devices, because another
 * thread reads and appends to them; everything else relies on a single thread.
 */
#include "engine/control/scan/scan_context.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/timeconv.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/watchdog/sre.h"
#include "engine/media/media/media.h"
#include "engine/media/readahead/readahead.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Slot n is element n - 1. The array is static, so a context pointer stays valid after its scan is
// freed, but may by then describe a different scan.
ScanContext g_slots[kScanSlots];
ScanContext *g_current = nullptr;
// Last serial handed out. It is advanced before use, so the first scan gets 1.
int32_t g_serial = 0;
bool g_observers = false;
std::atomic<int> g_hide_fs_names{1};
scx_write_context_fn g_write_context = nullptr;

// The running scan's device as the main thread may read it.
std::mutex g_device_mutex;
// Copy of the medium's path, so that the other thread need not follow a Media pointer that could
// be released meanwhile. Empty means there is no device to match.
char g_current_device[1024];
bool g_current_set = false;

ScxTime now_time() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return ScxTime{int64_t(tv.tv_sec), int32_t(tv.tv_usec)};
}

void on_prefs_changed(const char *, void *, void *) { scx_read_settings(); }

// The flag is set before anything is registered, so repeated calls from the constructors add no
// second observer.
void register_observers() {
    if (g_observers) return;
    g_observers = true;
    notify_observe("PrefsChanged", on_prefs_changed, nullptr);
    scx_register_workspace_observers();
    scx_read_settings();
}

// Null becomes an empty heap string, so the result can go to free() whatever the input was.
char *dup_text(const char *s) { return strdup(s ? s : ""); }

// The element size must be in place before the first append, since the list holds pointers. A
// slot's list outlives its scans and is reused here.
MemBuf *ensure_fs_list(ScanContext *c) {
    if (!c->file_systems) {
        c->file_systems = membuf_alloc(0, 0);
        c->file_systems->element_size = sizeof(FileSystem *);
    }
    return c->file_systems;
}

// Frees the strings but not the buffer, whose pointers dangle afterwards; the caller has to free
// or drop it next.
void release_strings(MemBuf *mb) {
    char **items = reinterpret_cast<char **>(mb->data);
    for (int32_t i = 0; i < mb->count; ++i) free(items[i]);
}

// Takes the device mutex itself, so it must not be called with that mutex held: std::mutex is not
// recursive.
void free_removed_devices(ScanContext *c) {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    if (c->removed_devices) {
        release_strings(c->removed_devices);
        membuf_free(c->removed_devices);
        c->removed_devices = nullptr;
    }
}

int remove_folder_of(ScanContext *c) {
    if (!c->folder || !c->folder->path) return -1;
    return remove_scan_folder(c->folder->path);
}

const char *state_name(int32_t s) {
    static const char *names[] = {"none", "scanning", "completed", "aborted", "suspended", "suspending"};
    return s >= 0 && s < 6 ? names[s] : "unknown";
}

const char *readiness_name(int32_t r) {
    static const char *names[] = {"bad", "ready", "no media", "ambiguous media", "incompatible"};
    return r >= 0 && r < 5 ? names[r] : "unknown";
}

}  // namespace

void scx_register_observers() { register_observers(); }

// ---- Settings ----

int scx_hide_fs_names() { return g_hide_fs_names.load(); }

// Without a "General" group the names count as hidden (1).
void scx_read_settings() {
    FmInfoNode *general = fm_node_get("General", 1);
    g_hide_fs_names.store(general ? int(fm_property_define_int(general, fm_desc(FmProp::hide_fs_names), 1, 2)) : 1);
}

// ---- Construction and release ----

ScanContext *scx_alloc_slot(TempFiles *workspace, int n) {
    // n from 1 to 15 asks for that slot and fails if it is taken; 0 takes the lowest free one.
    // With slots 1 and 2 in use, the search sets n to 3 and its own condition ends the loop.
    register_observers();
    if (n < 0 || n > kScanSlots) return nullptr;
    if (n == 0) {
        for (int i = 1; i <= kScanSlots && n == 0; ++i)
            if (!g_slots[i - 1].folder) n = i;
        if (n == 0) return nullptr;
    }
    ScanContext *c = &g_slots[n - 1];
    if (c->folder) return nullptr;
    char name[16];
    snprintf(name, sizeof name, "Scan.%02d", n);
    // The folder comes first because it is what marks the slot as used: if it cannot be made, the
    // slot is left as it was.
    TempFiles *folder = tf_new(workspace, name);
    if (!folder) return nullptr;
    c->slot = n;
    c->folder = folder;
    free(c->note);
    c->note = nullptr;
    ensure_fs_list(c);
    return c;
}

int32_t scx_take_serial(ScanContext *c) {
    int32_t serial = ++g_serial;
    char text[64];
    // The display name goes through the localised format, while the suspend record below gets the
    // fixed English form.
    snprintf(text, sizeof text, loc_str_format("Scan %d"), serial);
    free(c->name);
    c->name = dup_text(text);
    // The whole record is cleared before the name is written, so nothing from the slot's previous
    // scan survives in it.
    memset(&c->suspend, 0, sizeof c->suspend);
    snprintf(c->suspend.scan_name, sizeof c->suspend.scan_name, "Scan %d", serial);
    c->serial = serial;
    return serial;
}

ScanContext *scx_new_scan(int32_t scan_type, Media *media, TempFiles *workspace) {
    ScanContext *c = scx_alloc_slot(workspace, 0);
    if (!c) return nullptr;
    scx_take_serial(c);
    c->media = media;
    c->scan_type = scan_type;
    // Slot memory is reused rather than reallocated, so values left by an earlier scan have to be
    // reset by hand here. A new field in ScanContext needs the same care.
    c->allocated = 0;
    c->light = 0;
    c->cbr = nullptr;
    c->need_init = 0;
    c->in_postprocess = 0;
    c->postprocess_step = 0;
    c->status0 = 0;
    // Index marks left from before would make scx_new_fs_index skip those numbers, so they go
    // before the first file system is created.
    scx_clear_fs_indexes(c);
    memset(&c->key, 0, sizeof c->key);
    // Bits 0 and 4 are the ones scan_flags later turns into NI_FOLDER and NI_SYNTHETIC.
    c->key.flags |= 0x80011;
    c->key.modified_date = uint32_t(time(nullptr));
    c->start_time = now_time();
    c->stop_time = c->start_time;
    if (scan_type == SCAN_DELETED || scan_type == SCAN_DEEP) {
        c->cbr = fs_create_by_type(c, 2);
        if (!c->cbr) {
            // scx_free nulls the pointer it is given, hence the copy.
            ScanContext *p = c;
            scx_free(&p);
            return nullptr;
        }
    }
    c->state = SCX_SCANNING;
    return c;
}

ScanContext *scx_new_prescan(Media *media, TempFiles *workspace) {
    register_observers();
    ScanContext *c = static_cast<ScanContext *>(calloc(1, sizeof(ScanContext)));
    if (!c) return nullptr;
    // Marks the context as heap memory with a temporary folder: scx_free will remove the folder
    // from disk and free the struct.
    c->allocated = 1;
    c->media = media;
    char name[1024];
    snprintf(name, sizeof name, "Prescan.%s", path_basename(media_get_path(media) ? media_get_path(media) : ""));
    // A last component is a single name: anything else would leave the workspace.
    for (char *p = name; *p; ++p)
        if (*p == '/') *p = '_';
    // A medium without a usable path would leave the bare prefix, so it becomes "Prescan.medium".
    if (strcmp(name, "Prescan.") == 0) strcat(name, "medium");
    c->folder = tf_new(workspace, name);
    if (!c->folder) {
        free(c);
        return nullptr;
    }
    ensure_fs_list(c);
    c->removed_devices = nullptr;
    return c;
}

ScanContext *scx_new_for_media(Media *media) {
    register_observers();
    ScanContext *c = static_cast<ScanContext *>(calloc(1, sizeof(ScanContext)));
    if (!c) return nullptr;
    // A light context has no folder and no file-system list, and scx_free skips their release on
    // this flag.
    c->light = 1;
    c->media = media;
    return c;
}

void scx_free(ScanContext **cp) {
    if (!cp || !*cp) return;
    ScanContext *c = *cp;
    *cp = nullptr;
    // Done before anything is released, so that a device-removal request from the other thread no
    // longer finds this context.
    if (c == g_current) scx_set_current(nullptr);
    // Needs the folder's path, so it must precede tf_free below. For contexts in slots this step
    // is skipped.
    if (c->allocated && c->folder) remove_folder_of(c);
    if (!c->light) {
        c->cbr = nullptr;
        scx_free_file_systems(c);
        memset(c->fs_type_count, 0, sizeof c->fs_type_count);
        if (c->archived_media) media_free(&c->archived_media);
        tf_free(&c->folder);
        free(c->name);
        c->name = nullptr;
        free(c->note);
        c->note = nullptr;
    }
    free_removed_devices(c);
    // Slot contexts keep their list buffer for the next scan; heap contexts lose it together with
    // the struct.
    if (c->allocated || c->light) {
        membuf_free(c->file_systems);
        c->file_systems = nullptr;
        free(c);
    }
}

int scx_delete(ScanContext **cp) {
    if (!cp || !*cp) return -1;
    ScanContext *c = *cp;
    int result = 0;
    // The path belongs to the folder object, so it may be used only until the context is freed.
    // When deletion is refused, the context and the caller's pointer stay as they were.
    const char *path = c->folder ? c->folder->path : nullptr;
    if (!path || !ws_path_is_inside(path)) {
        log_printf("scx_delete: refusing to remove %s", path ? path : "(none)");
        add_error(545);
        result = -12;
    } else {
        // Release the file systems first: they hold files inside the folder.
        scx_free_file_systems(c);
        // A failed removal is reported but does not stop the release: the slot's context is freed
        // either way.
        if (remove_folder_of(c) != 0) result = -4;
        scx_free(cp);
    }
    fe_notify("scans_changed");
    return result;
}

// Goes on after a failure and returns the last one, whereas scx_select_all returns the first.
int scx_delete_all() {
    int result = 0;
    for (int i = 0; i < kScanSlots; ++i) {
        if (!g_slots[i].folder) continue;
        ScanContext *c = &g_slots[i];
        int rc = scx_delete(&c);
        if (rc != 0) result = rc;
    }
    return result;
}

// ---- Queries ----

const char *scx_slot_name(const ScanContext *c) {
    static char buffers[2][64];
    static int turn = 0;
    if (!c) return "(null)";
    char *b = buffers[turn];
    turn ^= 1;
    snprintf(b, 64, "Scan.%02d", c->slot);
    return b;
}

ScanContext *scx_get_slot(int n) {
    if (n < 1 || n > kScanSlots) return nullptr;
    return g_slots[n - 1].folder ? &g_slots[n - 1] : nullptr;
}

// The shift keeps the top four bits: -1 gives 15 and is rejected, while a keyref below 2^60 goes
// on to the slot lookup.
ScanContext *scx_from_keyref(int64_t keyref) {
    // -1, -2 and anything with the reserved top bits name no scan.
    if (uint64_t(keyref) >> 60) return nullptr;
    return scx_get_slot(keyref_slot(keyref));
}

ScanContext *scx_find_by_serial(int32_t serial) {
    for (int i = 0; i < kScanSlots; ++i)
        if (g_slots[i].folder && g_slots[i].serial == serial) return &g_slots[i];
    return nullptr;
}

ScanContext *scx_get_current() { return g_current; }

uint32_t scx_current_hfs_date() {
    return g_current ? unix_to_hfs_local_time(int64_t(g_current->key.modified_date)) : 0;
}

Media *scx_get_media(const ScanContext *c) { return c ? c->media : nullptr; }

// A null scan or a missing list counts as 0, which is why the loops over file systems need no null
// check of their own.
int32_t scx_fs_count(const ScanContext *c) { return c && c->file_systems ? c->file_systems->count : 0; }

FileSystem *scx_fs_at(const ScanContext *c, int32_t i) {
    if (i < 0 || i >= scx_fs_count(c)) return nullptr;
    return reinterpret_cast<FileSystem **>(c->file_systems->data)[i];
}

FileSystem *scx_find_fs(const ScanContext *c, int32_t type_key) {
    for (int32_t i = 0; i < scx_fs_count(c); ++i)
        if (scx_fs_at(c, i)->fs_type == type_key) return scx_fs_at(c, i);
    return nullptr;
}

// Type 2 is the one scx_new_scan creates itself for deleted and deep scans, so it is passed over
// here.
FileSystem *scx_first_real_fs(const ScanContext *c) {
    for (int32_t i = 0; i < scx_fs_count(c); ++i)
        if (scx_fs_at(c, i)->fs_type != 2) return scx_fs_at(c, i);
    return nullptr;
}

FileSystem *scx_find_fs_by_index(const ScanContext *c, int32_t index) {
    for (int32_t i = 0; i < scx_fs_count(c); ++i)
        if (scx_fs_at(c, i)->index == index) return scx_fs_at(c, i);
    return nullptr;
}

int64_t scx_total_keys(const ScanContext *c) {
    int64_t t = 0;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) t += scx_fs_at(c, i)->n_keys_total;
    return t;
}

int64_t scx_total_files(const ScanContext *c) {
    int64_t t = 0;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) t += scx_fs_at(c, i)->n_files_total;
    return t;
}

int64_t scx_total_dirs(const ScanContext *c) {
    int64_t t = 0;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) t += scx_fs_at(c, i)->n_dirs_total;
    return t;
}

int scx_is_completed(const ScanContext *c) { return c && c->state == SCX_COMPLETED; }

int scx_is_ready(const ScanContext *c) { return c && c->state == SCX_COMPLETED && c->readiness == SCX_READY; }

// The lock is needed because scx_device_removed may create the list on another thread.
int scx_has_removed_devices(const ScanContext *c) {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    return c && c->removed_devices ? 1 : 0;
}

int scx_slots_in_use() {
    int n = 0;
    for (auto &s : g_slots) n += s.folder ? 1 : 0;
    return n;
}

// Answers -1, not 1, when every slot is taken, and 0 otherwise.
int scx_all_slots_used() { return scx_slots_in_use() == kScanSlots ? -1 : 0; }

int scx_free_slot_numbers(int32_t *out, int n) {
    int k = 0;
    for (int i = 1; i <= kScanSlots && k < n; ++i)
        if (!g_slots[i - 1].folder) out[k++] = i;
    return k;
}

// Replaces the buffer's contents. The entries point into the static slots and are not copies.
void scx_list_contexts(MemBuf *out) {
    if (!out) return;
    out->count = 0;
    out->element_size = sizeof(ScanContext *);
    for (auto &s : g_slots)
        if (s.folder) {
            ScanContext *p = &s;
            membuf_append(out, &p, 1);
        }
}

void scx_dump(const ScanContext *c) {
    if (!c) return;
    log_printf("slot=%d, serial=%d, name=%s, %s", c->slot, c->serial, c->name ? c->name : "",
               c->folder && c->folder->path ? c->folder->path : "(empty)");
    log_printf("  state=%s, readiness=%s, was_live=%d, need_init=%d", state_name(c->state),
               readiness_name(c->readiness), c->was_live, c->need_init);
    auto md = [](const Media *m) {
        static char b[2][1200];
        static int t = 0;
        char *s = b[t];
        t ^= 1;
        snprintf(s, 1200, "%p: %s matched=%d", static_cast<const void *>(m),
                 m && media_get_path(m) ? media_get_path(m) : "nopath", m ? int(m->attached) : 0);
        return s;
    };
    log_printf("  mdu: %s", md(c->archived_media));
    log_printf("  md: %s", md(c->media));
}

void scx_dump_slot(int n) {
    if (n >= 1 && n <= kScanSlots) scx_dump(&g_slots[n - 1]);
}

void scx_dump_all() {
    for (int i = 1; i <= kScanSlots; ++i) scx_dump_slot(i);
}

// ---- File-system indexes ----

int scx_new_fs_index(ScanContext *c, FileSystem *fs) {
    if (!c || !fs) return -1;
    // A file system that arrives with an index keeps it, provided it is in range and free in this
    // scan.
    if (fs->index != 0) {
        if (fs->index < 1 || fs->index > kMaxFsIndex || c->fs_index_used[fs->index]) {
            log_printf("Bad existing fs index value %d", fs->index);
            add_error(582);
            return -1;
        }
    } else {
        for (int i = 1; i <= kMaxFsIndex && fs->index == 0; ++i)
            if (!c->fs_index_used[i]) fs->index = i;
        if (fs->index == 0) {
            log_printf("scx_new_fs_index couldn't assign new index");
            add_error(571);
            return -1;
        }
    }
    c->fs_index_used[fs->index] = 1;
    // Types are counted by their low four bits, to fit the 16 counters. The first of a type
    // becomes instance 1, the second 2; scx_drop_fs does not lower the count, so a dropped
    // instance's number is not given to the next one.
    int t = fs->fs_type & 0xf;
    c->fs_type_count[t] = uint8_t(c->fs_type_count[t] + 1);
    fs->per_type_instance = c->fs_type_count[t];
    fs->scan = c;
    membuf_append(ensure_fs_list(c), &fs, 1);
    return 0;
}

// Unlinks without destroying: the file system still belongs to the caller. Its index becomes free
// for reuse.
void scx_drop_fs(ScanContext *c, FileSystem *fs) {
    if (!c || !fs || !c->file_systems) return;
    FileSystem **items = reinterpret_cast<FileSystem **>(c->file_systems->data);
    for (int32_t i = 0; i < c->file_systems->count; ++i) {
        if (items[i] != fs) continue;
        membuf_remove(c->file_systems, nullptr, i, 1);
        if (fs->index >= 1 && fs->index <= kMaxFsIndex) c->fs_index_used[fs->index] = 0;
        break;
    }
    if (c->cbr == fs) c->cbr = nullptr;
}

// Resets the numbering but not the list, so the list should be empty when this is called;
// otherwise listed file systems could share an index with new ones.
void scx_clear_fs_indexes(ScanContext *c) {
    if (!c) return;
    memset(c->fs_index_used, 0, sizeof c->fs_index_used);
    memset(c->fs_type_count, 0, sizeof c->fs_type_count);
}

void scx_free_file_systems(ScanContext *c) {
    if (!c) return;
    c->cbr = nullptr;
    // The loop ends only because fs_destroy takes the entry off this list; if it stayed, the same
    // pointer would be destroyed again. Working from the end avoids shifting the rest.
    while (scx_fs_count(c) > 0) {
        FileSystem *fs = scx_fs_at(c, scx_fs_count(c) - 1);
        fs_destroy(&fs);
    }
    if (c->file_systems) c->file_systems->count = 0;
}

// ---- Running a scan ----

void scx_set_current(ScanContext *c) {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    g_current = c;
    g_current_device[0] = 0;
    g_current_set = c != nullptr;
    if (!c) return;
    c->was_live = 1;
    // Overwrites the start time set by the constructor, so time spent between creation and running
    // is not counted.
    c->start_time = now_time();
    if (c->media) {
        // The scan takes the medium's range here; scx_sync_media_positions copies positions the
        // other way.
        c->start_pos = c->media->start_pos;
        c->stop_pos = c->media->stop_pos;
        if (const char *p = media_get_path(c->media)) snprintf(g_current_device, sizeof g_current_device, "%s", p);
    }
}

void scx_sync_media_positions(ScanContext *c) {
    if (!c || !c->media) return;
    c->media->start_pos = c->start_pos;
    c->media->stop_pos = c->stop_pos;
    c->media->byte_pos = c->byte_pos;
    c->media->data_pos = c->data_pos;
}

// Runs each file system's hook and keeps the first failure without stopping for it. -21 means
// suspended: the step and the result so far are stored so that a later call can carry on.
int scx_postprocess(ScanContext *c) {
    if (!c) return -1;
    int32_t start = 0;
    int result = 0;
    if (sr_resume_point("scx post")) {
        start = c->postprocess_step;
        result = c->status0;
    }
    int32_t n = scx_fs_count(c);
    for (int32_t i = start; i < n; ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        if (fs && fs->ops.post_process) {
            int rc = fs->ops.post_process(fs);
            if (rc == -21) {
                // This file system is not finished, so its own number is stored and its hook runs
                // again on resume. With -21 from number 1 of 3, the next call starts at 1.
                c->postprocess_step = i;
                c->in_postprocess = 1;
                c->status0 = result;
                return -21;
            }
            if (rc != 0 && result == 0) result = rc;
        }
        if (sr_suspend_point("scx post") == 1) {
            // Here the file system is finished, so the next number is stored: suspended after
            // number 1, the work resumes at 2.
            c->postprocess_step = i + 1;
            c->in_postprocess = 1;
            c->status0 = result;
            return -21;
        }
    }
    c->in_postprocess = 0;
    return result;
}

void scx_set_context_writer(scx_write_context_fn fn) { g_write_context = fn; }

void scx_end_scan(ScanContext *c, int result) {
    if (!c) return;
    // Must come before the removed-device list is taken below: once the scan is no longer current,
    // the other thread cannot add to that list.
    if (g_current == c) scx_set_current(nullptr);
    c->stop_time = now_time();
    // -31 and -21 leave a scan that can be resumed, and -30 and -5 an aborted one. Other results,
    // including other errors, count as completed.
    if (result == -31 || result == -21) {
        c->state = SCX_SUSPENDED;
        c->need_init = 1;
    } else if (result == -30 || result == -5) {
        c->state = SCX_ABORTED;
    } else {
        c->state = SCX_COMPLETED;
        if (scx_hide_fs_names()) scx_rename_file_systems(c);
    }
    c->readiness = SCX_READY;
    // Called after state, readiness and display names are final, so the writer sees them, and
    // before removed media are detached. Its return value is ignored.
    if (g_write_context) g_write_context(c);
    // The list is taken over under the lock and handled outside it, so the other thread does not
    // wait while media are detached.
    MemBuf *removed;
    {
        std::lock_guard<std::mutex> lock(g_device_mutex);
        removed = c->removed_devices;
        c->removed_devices = nullptr;
    }
    if (removed) {
        char **items = reinterpret_cast<char **>(removed->data);
        for (int32_t i = 0; i < removed->count; ++i) media_detach_by_path(items[i]);
        release_strings(removed);
        membuf_free(removed);
    }
}

// Renames only when at least two types other than 2 are present. Two file systems of type 1 plus
// one of type 2 give types = 1, so the names stay.
void scx_rename_file_systems(ScanContext *c) {
    if (!c) return;
    int types = 0;
    for (int t = 0; t < 16; ++t)
        if (t != 2 && c->fs_type_count[t]) ++types;
    if (types < 2) return;
    for (int32_t i = 0; i < scx_fs_count(c); ++i)
        if (scx_fs_at(c, i)->fs_type != 2) fs_set_display_name(scx_fs_at(c, i), 1);
}

// Stops at the first failing file system, so the report may lack the ones after it.
int scx_check_catalogs(ScanContext *c, int32_t mode, MemBuf *report) {
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        int rc = fs_check_catalog(scx_fs_at(c, i), mode, report);
        if (rc != 0) return rc;
    }
    return 0;
}

int scx_set_sim_read_errors(ScanContext *c, int64_t start, int64_t end, int32_t count) {
    if (!c || !c->media || !c->media->rd) return -1;
    File *f = c->media->rd->primary;
    if (!f) return -1;
    SreList *list = sre_new(start, end, count);
    if (!list) return -1;
    file_set_sre(f, list);
    return 0;
}

// ---- Selection and totals ----

int scx_select_scan(ScanContext *c, int32_t value) {
    if (!c) return -1;
    int result = 0;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        int rc = fs_select_node(fs, kKnFsRoot, value);
        // A failure counts only if the file system has a select_node operation; one that cannot
        // select does not spoil the result.
        if (rc != 0 && result == 0 && fs->ops.select_node) result = rc;
        if (value == 0) fs->selected = TreeInfo{};
    }
    return result;
}

int scx_select_scan_by_keyref(int64_t keyref, int32_t value) {
    ScanContext *c = scx_from_keyref(keyref);
    if (!c) return -1;
    // The selection's own result is dropped: 0 from this function means that the scan was found.
    scx_select_scan(c, value);
    return 0;
}

int scx_select_all(int32_t value) {
    int result = 0;
    for (auto &s : g_slots) {
        if (!s.folder) continue;
        int rc = scx_select_scan(&s, value);
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}

void scx_update_select_state(ScanContext *c) {
    if (!c) return;
    // -1 stands for no file system seen yet. States 1 and 1 give 1, 1 and 0 give 3 (mixed), and
    // once mixed it stays 3. File systems with nothing at their root have no say, and if none has,
    // the result is 0.
    int state = -1;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        if (fs_root_count(fs) <= 0) continue;
        int s = int(ck_select_state(fs->fskey.flags));
        state = state < 0 ? s : (state == s ? state : 3);
    }
    if (state < 0) state = 0;
    // Replaces just the selection bits and keeps the other flags.
    c->key.flags = (c->key.flags & ~CK_SELECT_MASK) | (uint32_t(state) << CK_SELECT_SHIFT);
}

int scx_tree_info(ScanContext *c, TreeInfo *info, int32_t flags) {
    if (!c || !info) return -1;
    int result = 0;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        int rc = fs_tree_info(scx_fs_at(c, i), kKnFsRoot, info, flags);
        if (rc != 0 && result == 0) result = rc;
    }
    // The totals are added to what info already holds, so the caller must initialise it. With flag
    // bit 0 set and selection state 0, the scan's own folder is not counted.
    if (!((flags & 1) && ck_select_state(c->key.flags) == 0)) ++info->folders;
    return result;
}

// ---- Removed devices ----

int scx_device_removed(const char *path, int flags) {
    if (!path || flags != 0) return 0;
    // Read atomically since the engine thread changes it; 0 means no command is running and there
    // is nothing to interrupt.
    if (__atomic_load_n(&bestatus()->state, __ATOMIC_ACQUIRE) == 0) return 0;
    std::lock_guard<std::mutex> lock(g_device_mutex);
    if (!g_current_set || !g_current_device[0]) return 0;
    if (!dev_is_within(path, g_current_device)) return 0;
    // A suspend keeps the scan resumable, so abort is the fallback for when the request is not
    // accepted.
    if (bestatus_request_suspend() != 0) bestatus_set_abort_flag();
    // Valid while the lock is held: scx_set_current changes the pointer and g_current_set together
    // under the same mutex.
    ScanContext *c = g_current;
    if (!c->removed_devices) {
        c->removed_devices = membuf_alloc(0, 0);
        c->removed_devices->element_size = sizeof(char *);
    }
    // The scan owns its copy, which scx_end_scan or scx_free releases. If the copy fails, the
    // suspend request still stands and the answer is still 1.
    char *copy = strdup(path);
    if (copy) membuf_append(c->removed_devices, &copy, 1);
    return 1;
}

int scx_forget_media(const char *path, int flags) { return scx_device_removed(path, flags); }

// Copies the medium by writing it to a temporary archive and reading it back. The live pointer is
// dropped in either case, without being freed here; if the copy fails, the scan becomes SCX_BAD.
int scx_detach_media(ScanContext *c) {
    if (!c || !c->media || !c->folder) return -1;
    char name[64];
    // The context's address keeps the names of different contexts apart.
    snprintf(name, sizeof name, "scx_tmp_ar_%p", static_cast<void *>(c));
    Archive *w = archive_new_in_dir(c->folder, name, 0);
    int rc = -1;
    if (w) {
        rc = media_archive(c->media, w, 0);
        // The writer must be closed before the same file is opened for reading.
        archive_free(&w);
    }
    Media *copy = nullptr;
    if (rc == 0) {
        Archive *r = archive_new_in_dir(c->folder, name, 1);
        if (r) {
            rc = media_unarchive(r, &copy);
            archive_free(&r);
        } else {
            rc = -1;
        }
    }
    tf_unlink(c->folder, name);
    // An older archived copy is released even if the new one failed, so a failed detach leaves no
    // medium at all.
    if (c->archived_media) media_free(&c->archived_media);
    if (rc == 0 && copy) {
        c->archived_media = copy;
        c->readiness = SCX_NO_MEDIA;
    } else {
        c->readiness = SCX_BAD;
    }
    c->media = nullptr;
    return rc == 0 ? 0 : -1;
}

// Handles one slot per call. The detached slot has no live medium any more, so calling again finds
// the next match. Flag 8 takes precedence over 4.
int scx_detach_media_for_path(const char *path, int flags) {
    if (!path) return 0;
    for (auto &s : g_slots) {
        if (!s.folder || !s.media) continue;
        bool match;
        if (flags & 8)
            match = (s.media->attach & MEDIA_ATTACH_RAID) && media_get_name(s.media) &&
                    strcmp(media_get_name(s.media), path) == 0;
        else if (flags & 4)
            match = (s.media->attach & MEDIA_ATTACH_FILE) && media_get_path(s.media) &&
                    strcmp(media_get_path(s.media), path) == 0;
        else
            match = media_get_path(s.media) && dev_is_within(path, media_get_path(s.media));
        if (!match) continue;
        if (&s == g_current) {
            std::lock_guard<std::mutex> lock(g_device_mutex);
            // With the path emptied, later removal requests no longer match the running scan,
            // although it remains current.
            g_current_device[0] = 0;
        }
        // The result is ignored: 1 says that a slot matched, not that its medium could be copied.
        scx_detach_media(&s);
        return 1;
    }
    return 0;
}

int scx_disk_in_use(const char *raw_path) {
    if (!raw_path || !dev_is_disk_path(raw_path)) return 0;
    {
        // The inner block releases the lock before the recovery device is asked for.
        std::lock_guard<std::mutex> lock(g_device_mutex);
        if (g_current_set && g_current_device[0] && dev_is_disk_path(g_current_device) &&
            dev_same_disk(raw_path, g_current_device))
            return 1;
    }
    char device[128];
    fe_recovery_device(device, sizeof device);
    return device[0] && dev_is_disk_path(device) && dev_same_disk(raw_path, device) ? 1 : 0;
}

// ---- Node records ----

void scx_root_node_info(NodeInfo *out) {
    memset(out, 0, sizeof *out);
    out->keyref = kKeyrefAllScans;
    uint32_t now = uint32_t(time(nullptr));
    out->modified_date = now;
    out->created_date = now;
    out->n_children = scx_slots_in_use();
}

namespace {

uint32_t scan_flags(const ScanContext *c) {
    uint32_t f = ck_select_state(c->key.flags);
    if (c->key.flags & 1) f |= NI_FOLDER;
    if (c->key.flags & 0x10) f |= NI_SYNTHETIC;
    return f;
}

void fill_scan_record(const ScanContext *c, NodeInfo *ni) {
    memset(ni, 0, sizeof *ni);
    ni->keyref = scx_keyref(c);
    ni->parent_keyref = kKeyrefAllScans;
    ni->flags = scan_flags(c);
    snprintf(ni->name, sizeof ni->name, "%s", c->name ? c->name : "");
    ni->modified_date = c->key.modified_date;
    ni->created_date = c->key.modified_date;
}

}  // namespace

// -1 means the keyref does not name a scan node, -12 that its slot is empty. The output is zeroed
// in both cases.
int scx_scan_node_info(int64_t keyref, NodeInfo *out) {
    memset(out, 0, sizeof *out);
    if (keyref_slot(keyref) == 0 || keyref_keynum(keyref) != kKnScan) return -1;
    ScanContext *c = scx_get_slot(keyref_slot(keyref));
    if (!c) return -12;
    fill_scan_record(c, out);
    // Counts every file system, whereas scx_children_of_root leaves out those without keys or root
    // entries, so the two can report different numbers for one scan.
    out->n_children = scx_fs_count(c);
    out->media_id = c->media ? media_get_id(c->media) : 0;
    return 0;
}

int scx_children_of_root(MemBuf *out) {
    for (auto &s : g_slots) {
        if (!s.folder) continue;
        // Points into the buffer and may be invalid after the next append, so the record is filled
        // before the loop goes on.
        NodeInfo *ni = static_cast<NodeInfo *>(membuf_append(out, nullptr, 1));
        if (!ni) return -10;
        fill_scan_record(&s, ni);
        int32_t n = 0;
        for (int32_t i = 0; i < scx_fs_count(&s); ++i) {
            FileSystem *fs = scx_fs_at(&s, i);
            if (fs->n_keys_total > 0 && fs_root_count(fs) != 0) ++n;
        }
        ni->n_children = n;
    }
    return 0;
}

int scx_children_of_scan(ScanContext *c, MemBuf *out) {
    if (!c || !c->folder) return -1;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        int count = fs_root_count(fs);
        // File systems with nothing at their root get no node.
        if (count == 0) continue;
        NodeInfo *ni = static_cast<NodeInfo *>(membuf_append(out, nullptr, 1));
        if (!ni) return -10;
        ni->keyref = fs_keyref_prefix(fs) | kKnFsRoot;
        ni->parent_keyref = scx_keyref(c);
        snprintf(ni->name, sizeof ni->name, "%s", fs->display_name);
        ni->flags = ck_select_state(fs->fskey.flags) | 0x30;
        ni->modified_date = c->key.modified_date;
        ni->created_date = c->key.modified_date;
        ni->n_children = count;
    }
    return 0;
}

void scx_reset_all() {
    for (int i = 0; i < kScanSlots; ++i) {
        ScanContext *c = &g_slots[i];
        if (c->folder) scx_free(&c);
        // scx_free has nulled the pointer, so it is set again for the rest of the cleanup.
        c = &g_slots[i];
        // Slots keep this buffer through scx_free, so it has to be released before the memset
        // wipes the pointer.
        membuf_free(c->file_systems);
        free_removed_devices(c);
        memset(c, 0, sizeof *c);
    }
    g_current = nullptr;
    // Also clears the guarded copy of the device path.
    scx_set_current(nullptr);
    g_serial = 0;
}
