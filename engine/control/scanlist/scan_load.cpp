// Scans entering slots: from their slot folders in the workspace, and from
// a scan file (extracted into free slots with the slot digits of each member
// rewritten); the observers that save and reload when the workspace moves or
// the engine quits.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/scan_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The slot folder exists as a real folder (no link) in the workspace.
bool slot_folder_exists(TempFiles *workspace, int slot) {
    if (!workspace || !workspace->path) return false;
    // The folder is then looked up relative to this descriptor, so the check applies to the
    // directory that was opened even if the path is renamed meanwhile.
    int dfd = open(workspace->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return false;
    char name[16];
    // Two digits with a leading zero, as in "Scan.03"; scx_renumber_member accepts and writes the
    // same form.
    snprintf(name, sizeof name, "Scan.%02d", slot);
    struct stat sb;
    bool ok = fstatat(dfd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode);
    close(dfd);
    return ok;
}

// A regular file, not a link (a link could lead the reading anywhere).
bool is_plain_file(const char *dir, const char *name) {
    int dfd = ws_open_dir(dir);
    if (dfd < 0) return false;
    struct stat sb;
    bool ok = fstatat(dfd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode);
    close(dfd);
    return ok;
}

// Passed through filearch_extract to scx_renumber_member as its user pointer. It starts zeroed, so
// a file slot that was not chosen maps to 0 and its members are skipped.
struct Renumber {
    const char *dest;  // the extraction's destination as it resolves
    size_t dest_len;
    int map[kScanSlots + 1];  // file slot -> target slot, 0 when not loaded
};

// Both flags together leave out the member's data as well as its directory.
constexpr int32_t kSkipMember = FILEARCH_SKIP_DATA | FILEARCH_SKIP_DIR;

// Only the first component below the destination names the slot:
// "Scan.NN" exactly, NN the file's slot.
int32_t scx_renumber_member(void *user, char *path, int32_t, int32_t, int64_t) {
    auto *r = static_cast<Renumber *>(user);
    // The slash test keeps out siblings that share the prefix: with the destination "/a/ws", the
    // path "/a/ws2/Scan.01" has '2' at that place and is skipped. The destination itself is
    // skipped too.
    if (strncmp(path, r->dest, r->dest_len) != 0 || path[r->dest_len] != '/') return kSkipMember;
    char *comp = path + r->dest_len + 1;
    if (strncmp(comp, "Scan.", 5) != 0) return kSkipMember;
    char *digits = comp + 5;
    // The tests run left to right and stop at a terminator, so a short name is not read past its
    // end. "Scan.3/x" fails at its second character and "Scan.012" at its third.
    if (!is_digit(digits[0]) || !is_digit(digits[1]) || (digits[2] != '/' && digits[2] != 0)) {
        log_printf("Bad Scan.%%d in far path %s", path);
        return kSkipMember;
    }
    int slot = (digits[0] - '0') * 10 + (digits[1] - '0');
    // Two digits can give 0 to 99, so the range must be checked before the number indexes map.
    if (slot < 1 || slot > kScanSlots) {
        log_printf("Bad Scan.%%d in far path %s", path);
        return kSkipMember;
    }
    int target = r->map[slot];
    if (target == 0) return kSkipMember;
    // Rewritten in place, which works because both forms have two digits and the path keeps its
    // length: with map[3] = 12, "Scan.03/context" becomes "Scan.12/context". Slot numbers must
    // therefore stay below 100.
    digits[0] = char('0' + target / 10);
    digits[1] = char('0' + target % 10);
    return 0;
}

void on_workspace_changed(const char *, void *object, void *) {
    // Must come before loading: scx_load_all passes over slots in use, so scans of the former
    // workspace would keep their places.
    scx_save_and_free_all();
    TempFiles *ws = object ? static_cast<TempFiles *>(object) : tf_workspace();
    scx_load_all(ws);
}

void on_engine_quitting(const char *, void *, void *) {
    scx_save_and_free_all();
}

}  // namespace

void scx_register_workspace_observers() {
    notify_observe("WorkspaceChanged", on_workspace_changed, nullptr);
    notify_observe("EngineQuitting", on_engine_quitting, nullptr);
}

void scx_save_and_free_all() {
    for (int s = 1; s <= kScanSlots; ++s) {
        ScanContext *c = scx_get_slot(s);
        if (!c) continue;
        // A scan that is SCX_BAD had no context to load, so nothing is saved for it. A failed save
        // is logged and the slot is freed all the same.
        if (c->readiness != SCX_BAD && scx_save_keys(c) != 0)
            log_printf("Couldn't save the keys of %s", scx_slot_name(c));
        scx_free(&c);
    }
}

// A context comes back even when the folder holds no usable archive; it is then SCX_BAD. Callers
// that need a working scan must look at readiness and not just at the pointer.
ScanContext *scx_load_slot(TempFiles *workspace, int slot) {
    if (slot < 1 || slot > kScanSlots) return nullptr;
    ScanContext *c = scx_alloc_slot(workspace, slot);
    if (!c) return nullptr;
    // From here the fields that belong to a session and not to the saved scan are reset, before
    // the archive is read into the context.
    scx_take_serial(c);
    scx_clear_fs_indexes(c);
    c->media_score = 0;
    c->media = nullptr;
    c->media_locked = 0;
    c->was_live = 0;
    c->need_init = 0;
    c->cbr = nullptr;
    c->allocated = 0;
    c->light = 0;
    Archive *a = nullptr;
    // The order matters: the folder must exist before its path is looked at, and the path must lie
    // inside the workspace before "context" is checked and opened.
    if (c->folder && ws_path_is_inside(c->folder->path) &&
        is_plain_file(c->folder->path, "context"))
        a = archive_new_in_dir(c->folder, "context", 1);
    if (a) {
        scx_load_archive(c, a);
        archive_free(&a);
    } else {
        c->readiness = SCX_BAD;
        // A scan killed while it ran left its folder and no archive: it is
        // shown as interrupted, with nothing to resume, until the user
        // deletes it.
        c->state = SCX_ABORTED;
        const char *name = c->name ? c->name : "";
        log_printf("%s was interrupted before it was saved", name);
        char text[512];
        snprintf(text, sizeof text,
                 loc_str_format("%s was interrupted before any of it was saved, so it cannot be "
                                "resumed. Delete it when you no longer need it."),
                 name);
        // The context owns its note, so the old one is released and the new text is duplicated
        // from the stack buffer. A note also makes scx_fill_scan_info flag the scan as
        // interrupted.
        free(c->note);
        c->note = strdup(text);
        fe_error("%s", text);
    }
    // Runs after the archive is loaded, since matching needs the archived medium. Scans with
    // another readiness, including SCX_BAD, are not matched here.
    if (c->readiness == SCX_NO_MEDIA) scx_match_media(c);
    return c;
}

int scx_load_all(TempFiles *workspace) {
    scx_register_observers();
    int n = 0;
    for (int s = 1; s <= kScanSlots; ++s) {
        // Without the folder test, each unused slot would reach the branch of scx_load_slot that
        // reports an interrupted scan.
        if (scx_get_slot(s) || !slot_folder_exists(workspace, s)) continue;
        if (scx_load_slot(workspace, s)) ++n;
    }
    return n;
}

// Works in three stages: choose a free slot for each wanted scan, extract with the folder names
// rewritten to those slots, then load the new folders. A result of 0 means the extraction went
// through; *loaded tells how many scans are usable.
int scx_load_scans_from_file(const char *path, const int64_t *keyrefs, int32_t count,
                             TempFiles *workspace, int32_t *loaded) {
    if (loaded) *loaded = 0;
    MemBuf *list = path ? scx_get_scan_info_list_from_file(path) : nullptr;
    const int32_t bytes = list ? list->count : 0;
    if (bytes < int32_t(sizeof(ScanInfo)) || bytes % int32_t(sizeof(ScanInfo)) != 0) {
        if (list) membuf_free(list);
        add_error(583);
        return -1;
    }
    const int32_t records = bytes / int32_t(sizeof(ScanInfo));
    int32_t free_slots[kScanSlots];
    const int n_free = scx_free_slot_numbers(free_slots, kScanSlots);
    // Compared with the whole list, not with the scans asked for: a file of five scans is refused
    // with four free slots even if keyrefs names one.
    if (n_free < records) {
        log_printf("Request to load %d scans, but only %d slots available", records, n_free);
        membuf_free(list);
        return -11;
    }
    Renumber r{};
    int next = 0;
    int targets[kScanSlots];
    int n_targets = 0;
    for (int32_t i = 0; i < records; ++i) {
        ScanInfo si;
        memcpy(&si, list->data + int64_t(i) * int64_t(sizeof si), sizeof si);
        // The slot comes from the file and indexes map, so it is checked first. A second record
        // for the same slot is ignored, which keeps one target per file slot.
        if (si.slot < 1 || si.slot > kScanSlots || r.map[si.slot] != 0) continue;
        // Null keyrefs or a count of 0 or less means every scan in the file.
        bool wanted = !keyrefs || count <= 0;
        for (int32_t k = 0; !wanted && k < count; ++k) wanted = keyrefs[k] == si.keyref;
        if (!wanted || next >= n_free) continue;
        // With slots 2, 5 and 6 free and file slots 1 and 3 wanted, map[1] becomes 2 and map[3]
        // becomes 5. The targets array keeps the same slots for cleaning up and loading.
        r.map[si.slot] = free_slots[next];
        targets[n_targets++] = free_slots[next++];
    }
    membuf_free(list);

    char real[PATH_MAX];
    int result = 0;
    // The member callback compares paths by prefix, so the destination has to be in its resolved
    // form; a link in the workspace path would otherwise make every member look foreign.
    if (!workspace || !workspace->path || !realpath(workspace->path, real)) {
        result = -1;
    } else {
        r.dest = real;
        r.dest_len = strlen(real);
        if (filearch_extract(path, real, scx_renumber_member, &r) != 0) {
            log_printf("Errors extracting scans from %s", path);
            // A failed extraction may have left some folders half written. The targets were all
            // free slots, so removing them touches no loaded scan.
            for (int i = 0; i < n_targets; ++i) {
                char folder[PATH_MAX];
                snprintf(folder, sizeof folder, "%s/Scan.%02d", real, targets[i]);
                if (slot_folder_exists(workspace, targets[i])) remove_scan_folder(folder);
            }
            result = -1;
        }
    }
    if (result == 0) {
        for (int i = 0; i < n_targets; ++i) {
            // The folder is checked again because the list may name a scan for which the file held
            // no members.
            ScanContext *c = slot_folder_exists(workspace, targets[i])
                                 ? scx_load_slot(workspace, targets[i])
                                 : nullptr;
            bool ok = c && c->readiness != SCX_BAD && c->readiness != SCX_INCOMPATIBLE;
            log_printf(ok ? "Loading scan slot %d from %s succeeded."
                          : "Loading scan slot %d from %s failed.",
                       targets[i], path);
            if (ok && loaded) ++*loaded;
        }
    }
    fe_notify("scans_changed");
    return result;
}
