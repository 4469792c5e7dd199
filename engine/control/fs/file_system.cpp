/*
 * Creates, names, lists and destroys file-system objects, and tries the registered types on a
 * medium. fs_create has the type's module allocate the object through the hooks table, enters it
 * in the scan, then initialises and names it; fs_destroy undoes this and frees it. The finders
 * create and test one type after another, drop what is rejected and hand the first match to the
 * caller. g_list takes in objects through fs_attach and its changes are guarded by g_list_mutex;
 * the type list and hooks table have no lock and must be filled before a file system is created.
 */
#include "engine/control/fs/file_system.h"

#include "engine/control/fs/fs_settings.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {

FsTypeEntry *g_types = nullptr;
FsModuleHooks g_hooks{};

std::mutex g_list_mutex;
FileSystem *g_list = nullptr;

// The caller holds g_list_mutex. An object that is not in the list is left alone, so fs_destroy
// can call this for one that was never attached.
void unlink_locked(FileSystem *fs) {
    for (FileSystem **p = &g_list; *p; p = &(*p)->next) {
        if (*p == fs) {
            *p = fs->next;
            fs->next = nullptr;
            return;
        }
    }
}

}  // namespace

void fs_set_module_hooks(const FsModuleHooks *hooks) { g_hooks = hooks ? *hooks : FsModuleHooks{}; }

const FsModuleHooks *fs_module_hooks() { return &g_hooks; }

// ---- Type registry ----

int fs_register_type(FilModule *module, int32_t type_key) {
    // Registering a known key again swaps the module in place: the entry keeps its address and its
    // turn in the trials.
    for (FsTypeEntry *e = g_types; e; e = e->next) {
        if (e->type_key == type_key) {
            e->module = module;
            return 0;
        }
    }
    FsTypeEntry *e = static_cast<FsTypeEntry *>(calloc(1, sizeof(FsTypeEntry)));
    if (!e) return -10;
    e->module = module;
    e->type_key = type_key;
    // New entries go to the head, so types are tried in reverse order of registration: A then B
    // registered means B is tried first.
    e->next = g_types;
    g_types = e;
    return 0;
}

FsTypeEntry *fs_type_entry(int32_t type_key) {
    for (FsTypeEntry *e = g_types; e; e = e->next)
        if (e->type_key == type_key) return e;
    return nullptr;
}

FsTypeEntry *fs_type_list() { return g_types; }

void fs_clear_types() {
    while (g_types) {
        FsTypeEntry *e = g_types;
        g_types = e->next;
        free(e);
    }
}

// ---- Creation and destruction ----

FileSystem *fs_create(ScanContext *scan, FsTypeEntry *entry, int32_t index) {
    if (!entry || !g_hooks.create_fs) return nullptr;
    // The object is released with free() below and in fs_destroy, so the hook must return memory
    // from the malloc family.
    FileSystem *fs = g_hooks.create_fs(entry->module, scan, entry, index);
    if (!fs) return nullptr;
    fs->magic = kFsMagic;
    fs->_archive_end = kFsArchiveEnd;
    fs->id_root = fs->id_catalog = fs->id_orphans = fs->id_cbr = -1;
    fs->kn_catalog = fs->kn_orphans = fs->kn_cbr = -1;
    // -1 marks that no catalog record was read yet; fs_set_cat_loc tests for it.
    fs->prev_cat_loc = -1;
    fs->media = scan ? scan->media : nullptr;
    fs->index = index;
    fs->fs_type = entry->type_key;
    if (scx_new_fs_index(scan, fs) != 0) {
        // Not in the scan yet: nothing else to undo.
        if (fs->ops.destroy) fs->ops.destroy(fs);
        free(fs);
        return nullptr;
    }
    // From here on fs_destroy can undo everything, including the module's pointer to its current
    // file system, so a failed init goes through it.
    fs->module = entry->module;
    if (g_hooks.set_current_fs) g_hooks.set_current_fs(entry->module, fs);
    if (g_hooks.init_fs && g_hooks.init_fs(entry->module, fs) != 0) {
        fs_destroy(&fs);
        return nullptr;
    }
    fs_set_display_name(fs, 0);
    fs_read_settings(fs);
    return fs;
}

FileSystem *fs_create_by_type(ScanContext *scan, int32_t type_key) {
    FsTypeEntry *e = fs_type_entry(type_key);
    return e ? fs_create(scan, e, 0) : nullptr;
}

FileSystem *fs_create_with_index(ScanContext *scan, int32_t type_key, int32_t index) {
    FsTypeEntry *e = fs_type_entry(type_key);
    return e ? fs_create(scan, e, index) : nullptr;
}

int fs_attach(FileSystem *fs) {
    if (!fs || !fs->scan || !fs->scan->folder) return -1;
    char name[96];
    // An object named "a/b" with index 2 gets the folder "a_b.2"; one without a name and with
    // index 0 gets "fs.0". A slash left in would make the name a path of two parts.
    snprintf(name, sizeof name, "%s.%d", fs->name[0] ? fs->name : "fs", fs->index);
    for (char *p = name; *p; ++p)
        if (*p == '/') *p = '_';
    if (!fs->folder) {
        fs->folder = tf_new(fs->scan->folder, name);
        if (!fs->folder) return -1;
    }
    std::lock_guard<std::mutex> lock(g_list_mutex);
    // A second attach must not link the object twice, which would turn the list into a loop. It
    // keeps its folder and moves to the head.
    unlink_locked(fs);
    fs->next = g_list;
    g_list = fs;
    return 0;
}

int fs_open_key_cache(FileSystem *fs) {
    if (!fs) return -1;
    if (fs->key_cache) fc_free(&fs->key_cache);
    char path[1024];
    // The path is built from the folder that fs_attach makes, so attaching comes first.
    if (tf_path_into(fs->folder, "keys", path, sizeof path) != 0) return -1;
    fs->key_cache = fc_new(path, int32_t(sizeof(CatKey)));
    if (!fs->key_cache) return -1;
    if (fc_open(fs->key_cache) != 0) {
        fc_free(&fs->key_cache);
        return -1;
    }
    return 0;
}

void fs_destroy(FileSystem **fsp) {
    if (!fsp || !*fsp) return;
    FileSystem *fs = *fsp;
    *fsp = nullptr;
    // The object leaves the scan and the list before its parts are released, so a later walk of
    // the list cannot meet it half torn down.
    if (fs->scan) scx_drop_fs(fs->scan, fs);
    {
        std::lock_guard<std::mutex> lock(g_list_mutex);
        unlink_locked(fs);
    }
    if (fs->ops.destroy) fs->ops.destroy(fs);
    tf_free(&fs->folder);
    // The module may by now point to a newer object of the same type; its pointer is cleared only
    // if it still names this one.
    if (fs->module && g_hooks.current_fs && g_hooks.set_current_fs && g_hooks.current_fs(fs->module) == fs)
        g_hooks.set_current_fs(fs->module, nullptr);
    if (fs->key_cache) fc_free(&fs->key_cache);
    // The common part's own buffers and files (an archive load makes them).
    free(fs->key_index);
    free(fs->ext_index);
    fs->key_index = fs->ext_index = nullptr;
    if (fs->abl_table) abl_free(&fs->abl_table);
    free(fs->calibration);
    File **files[4] = {&fs->extra_file, &fs->names_file, &fs->extents_file, &fs->keys_file};
    for (File **f : files) file_free(f);
    fs->magic = 0;
    free(fs);
}

// Takes the object off the list only; it stays in its scan and is not freed.
void fs_detach(FileSystem *fs) {
    if (!fs) return;
    std::lock_guard<std::mutex> lock(g_list_mutex);
    unlink_locked(fs);
}

void fs_set_cat_loc(FileSystem *fs, int32_t length) {
    if (!fs || (fs->options & FS_OPT_NO_CAT_POS)) return;
    fs->cat_loc = fs->media ? fs->media->byte_pos : 0;
    // A record that does not start length bytes after the previous start opens a new group. With
    // length 4096 and a previous start of 8192, 12288 stays in the group and 20480 raises cat_grp.
    if (fs->prev_cat_loc != -1 && fs->cat_loc != fs->prev_cat_loc + length) ++fs->cat_grp;
    fs->prev_cat_loc = fs->cat_loc;
    if ((fs->options & FS_OPT_TRACE_CAT_READS) && fs->cat_loc_trace) {
        // A whole record: the table's records are CatQsArea.
        const CatQsArea rec{fs->cat_loc, length, 0};
        ds_append(fs->cat_loc_trace, &rec);
    }
}

void fs_set_display_name(FileSystem *fs, int rename) {
    if (!fs) return;
    int n = fs->per_type_instance;
    char text[256];
    // With names hidden, type 2 still shows its long name. For the others instance 2 gives "Found
    // Files 2", and rename adds the long name in brackets; instances 0 and 1 show no number.
    if (scx_hide_fs_names()) {
        if (fs->fs_type == 2)
            snprintf(text, sizeof text, "%s", fs->long_name);
        else if (!rename && n <= 1)
            snprintf(text, sizeof text, "%s", loc_str("Found Files"));
        else if (!rename)
            snprintf(text, sizeof text, loc_str_format("Found Files %d"), n);
        else if (n <= 1)
            snprintf(text, sizeof text, loc_str_format("Found Files (%s)"), fs->long_name);
        else
            snprintf(text, sizeof text, loc_str_format("Found Files %d (%s)"), n, fs->long_name);
    } else if (n > 1) {
        snprintf(text, sizeof text, "%s %d", fs->name, n);
    } else {
        snprintf(text, sizeof text, "%s", fs->name);
    }
    // Cut to 63 bytes, never inside a UTF-8 character.
    size_t len = strlen(text);
    if (len >= sizeof fs->display_name) {
        // If the first byte cut off is a continuation byte, the cut moves back to the start of
        // that character: an "é" in bytes 62 and 63 is dropped whole and 62 bytes remain.
        len = sizeof fs->display_name - 1;
        while (len > 0 && (uint8_t(text[len]) & 0xC0) == 0x80) --len;
    }
    memcpy(fs->display_name, text, len);
    fs->display_name[len] = 0;
}

// ---- Names and small queries ----

const char *fs_display_name(const FileSystem *fs) { return fs ? fs->display_name : nullptr; }

const char *fs_full_name(const FileSystem *fs) {
    // Two buffers take turns, so two names can be used in one expression; a third call overwrites
    // the first result.
    static char buffers[2][128];
    static int turn = 0;
    char *b = buffers[turn];
    turn ^= 1;
    snprintf(b, 128, "%s %s", scx_slot_name(fs ? fs->scan : nullptr), fs ? fs->display_name : "");
    return b;
}

const char *fs_folder_name(const FileSystem *fs) {
    if (!fs || !fs->folder || !fs->folder->path) return "";
    return path_basename(fs->folder->path);
}

// The subtype takes the low four bits and must stay within 0 to 15: type 2 with subtype 1 packs to
// 33.
int32_t fs_packed_type(const FileSystem *fs) { return fs ? (fs->fs_type << 4) | fs->subtype : 0; }

int fs_is_ready(const FileSystem *fs) { return fs && scx_is_ready(fs->scan); }

int fs_is_completed(const FileSystem *fs) { return fs && scx_is_completed(fs->scan); }

int32_t fs_get_abl_set(const FileSystem *fs) { return fs ? fs->current_abl_set : 0; }

FileSystem *fs_list_head() { return g_list; }

// fn runs with the list locked and the mutex is not recursive, so it must not call fs_attach,
// fs_detach or fs_destroy.
void fs_list_locked(void (*fn)(FileSystem *fs, void *arg), void *arg) {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    for (FileSystem *fs = g_list; fs; fs = fs->next) fn(fs, arg);
}

int fs_call_slot3_all() {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    for (FileSystem *fs = g_list; fs; fs = fs->next) {
        if (!fs->ops.slot3) continue;
        // The first non-zero answer ends the walk, and the file systems after it are not called.
        int rc = fs->ops.slot3(fs);
        if (rc != 0) return rc;
    }
    return 0;
}

// ---- Trials ----

namespace {

// A rejected trial takes its folder with it when nothing was written there.
void discard_trial(FileSystem **fsp) {
    // The path is copied because fs_destroy releases the folder record that holds it. rmdir fails
    // on a folder with entries, which leaves written files in place.
    char path[1024] = {0};
    if (*fsp && (*fsp)->folder && (*fsp)->folder->path) snprintf(path, sizeof path, "%s", (*fsp)->folder->path);
    fs_destroy(fsp);
    if (path[0]) rmdir(path);
}

}  // namespace

int fs_quick_scan_all(ScanContext *scan) {
    int result = -1;
    for (FsTypeEntry *e = g_types; e; e = e->next) {
        FileSystem *fs = fs_create(scan, e, 0);
        if (!fs) return -10;
        if (!fs->ops.quick_scan) {
            discard_trial(&fs);
            continue;
        }
        result = fs->ops.quick_scan(fs);
        // Success and a user abort (-5) end the trials and keep the object, which stays in the
        // scan. After other results the next type is tried, and the last result is returned if
        // none succeeds.
        if (result == 0 || result == -5) return result;
        discard_trial(&fs);
    }
    return result;
}

namespace {

FileSystem *trial(ScanContext *scan, FsTypeEntry *e, bool loose) {
    FileSystem *fs = fs_create(scan, e, 0);
    if (!fs) return nullptr;
    // The recognisers answer non-zero for a match. The object then passes to the caller, who has
    // to destroy it or leave it in the scan.
    if ((loose ? fs_recognise_loose(fs) : fs_recognise(fs)) != 0) return fs;
    discard_trial(&fs);
    return nullptr;
}

}  // namespace

FileSystem *fs_find_for_deleted_scan(ScanContext *scan) {
    for (FsTypeEntry *e = g_types; e; e = e->next)
        if (FileSystem *fs = trial(scan, e, false)) return fs;
    return nullptr;
}

FileSystem *fs_find_loose(ScanContext *scan) {
    for (FsTypeEntry *e = g_types; e; e = e->next)
        if (FileSystem *fs = trial(scan, e, true)) return fs;
    return nullptr;
}

FsScanFindings fs_scan_findings(Media *m, bool deleted) {
    FsScanFindings out;
    // Tried apart from the scan, as the medium's probe does: the scan's own
    // file systems stay as they are.
    ScanContext *trials = m ? scx_new_prescan(m, tf_workspace()) : nullptr;
    if (!trials) return out;
    // Goes through all types without stopping at a match, and a type that cannot be created is
    // passed over.
    for (FsTypeEntry *e = g_types; e; e = e->next) {
        FileSystem *fs = fs_create(trials, e, 0);
        if (!fs) continue;
        const bool has_scan = deleted ? fs->ops.deleted_scan != nullptr : fs->ops.quick_scan != nullptr;
        if (has_scan) {
            if (!out.looked_for.empty()) out.looked_for += ", ";
            out.looked_for += fs->name;
        }
        // A match goes to readable if its type has the kind of scan asked for, otherwise to
        // others. The entry reads like X volume "Data", or just X volume when no name is found.
        if (fs_recognise_loose(fs)) {
            char name[128] = {0};
            std::string v = std::string(fs->name) + " " + loc_str("volume");
            if (fs_volume_name(fs, name, sizeof name) == 0 && name[0]) {
                name[sizeof name - 1] = 0;
                v += " \"" + std::string(name) + "\"";
            }
            (has_scan ? out.readable : out.others).push_back(v);
        }
        discard_trial(&fs);
    }
    scx_free(&trials);
    return out;
}

FileSystem *fs_find_any(ScanContext *scan) {
    // The strict test runs over all types before the loose one starts, so a strict match of a late
    // type wins over a loose match of an early one.
    if (FileSystem *fs = fs_find_for_deleted_scan(scan)) return fs;
    return fs_find_loose(scan);
}

FileSystem *fs_create_recognised(ScanContext *scan, int32_t type_key) {
    FsTypeEntry *e = fs_type_entry(type_key);
    return e ? trial(scan, e, false) : nullptr;
}

FileSystem *fs_create_recognised_loose(ScanContext *scan, int32_t type_key) {
    FsTypeEntry *e = fs_type_entry(type_key);
    return e ? trial(scan, e, true) : nullptr;
}

int fs_probe_media(Media *m) {
    if (!m) return -1;
    // A medium that already has both a name and a type is not probed again; a packed type of 0
    // counts as not determined.
    if (media_get_name(m) && media_get_name(m)[0] && media_get_determined_fs_type(m) != 0) return 0;
    ScanContext *scan = scx_new_prescan(m, tf_workspace());
    if (!scan) return -1;
    int result = -1;
    if (FileSystem *fs = fs_find_any(scan)) {
        media_set_determined_fs_type(m, fs_packed_type(fs));
        result = 0;
        // A RAID member gets the type but no name. For other media an unreadable volume name makes
        // the result -1, though the type set above stays.
        if (!(m->flags & MEDIA_RAID_MEMBER)) {
            char name[128] = {0};
            if (fs_volume_name(fs, name, sizeof name) == 0) {
                name[sizeof name - 1] = 0;
                media_set_name(m, name);
            } else {
                result = -1;
            }
        }
        fs_destroy(&fs);
    }
    scx_free(&scan);
    return result;
}
