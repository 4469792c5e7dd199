// Commands that list, delete, save, load and place scans, and move the
// workspace.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/be_status.h"
#include "engine/include/resume_info.h"
#include "engine/media/media/media.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A scan's keyref has a nonzero top byte and kScanKeyrefLow in its low 40 bits; the 16 bits
// between are not tested. So 0x030000FFFFFFFFFD passes the test in get_resume_info_for_scan, while
// 0x000000FFFFFFFFFD and 5 do not.
constexpr int64_t kKeyrefLowMask = 0xFFFFFFFFFF;
constexpr int64_t kScanKeyrefLow = 0xFFFFFFFFFD;

// Copies the buffer's bytes out as 64-bit keyrefs, whatever element size the sender used: 3
// elements of 8 bytes and 24 elements of 1 byte both give 3 keyrefs. An element size of 0 or less
// counts as 1, leftover bytes that fill no keyref are dropped, and a null or empty buffer gives an
// empty list. The buffer stays the caller's.
std::vector<int64_t> keyrefs_of(const MemBuf *mb) {
    std::vector<int64_t> v;
    if (!mb || !mb->data) return v;
    size_t n = size_t(mb->count) * size_t(mb->element_size > 0 ? mb->element_size : 1) / 8;
    v.resize(n);
    if (n) memcpy(v.data(), mb->data, n * 8);
    return v;
}

}  // namespace

void ScanEngine::load_existing_scans() {
    int n = scx_load_all(tfroot_);
    log_printf("Loaded %d existing scans from %s", n, tfroot_ ? tfroot_->path : "");
}

// Slots are numbered from 1 to kScanSlots inclusive. A slot is passed over unless its scan has
// both a folder and a note.
void ScanEngine::tell_scan_notes() {
    for (int s = 1; s <= kScanSlots; ++s)
        if (ScanContext *c = scx_get_slot(s); c && c->folder && c->note) fe_error("%s", c->note);
}

MemBuf *ScanEngine::get_scans_info() {
    CmdFrame frame("-[ScanEngine get_scans_info]");
    MemBuf *mb = scx_get_scan_info_list();
    // An empty list is logged as -1, but the buffer is still handed back, so the caller must test
    // for null and for a count of 0 separately.
    frame.exit(mb && mb->count > 0 ? 0 : -1);
    return mb;
}

MemBuf *ScanEngine::get_scans_info_from_file(const char *path) {
    CmdFrame frame("-[ScanEngine get_scans_info_from_file:]");
    MemBuf *mb;
    {
        BeAsRealUser as_user;  // read only what the user may read
        mb = scx_get_scan_info_list_from_file(path);
    }
    return frame.exit_ptr(mb);
}

int ScanEngine::delete_scan(int64_t keyref) {
    CmdFrame frame("-[ScanEngine delete_scan:]");
    ScanContext *c = scx_from_keyref(keyref);
    // -12 is the answer of the scan commands here for a keyref that leads to no usable scan.
    if (!c) return frame.exit(-12);
    return frame.exit(scx_delete(&c));
}

int ScanEngine::delete_all_scans() {
    CmdFrame frame("-[ScanEngine delete_all_scans]");
    return frame.exit(scx_delete_all());
}

bool ScanEngine::is_scan_slot_available() {
    CmdFrame frame("-[ScanEngine is_scan_slot_available]");
    bool yes = !scx_all_slots_used();
    // The answer is a yes or no, not a status, so the frame closes without one.
    frame.exit_void();
    return yes;
}

// Both passes into a new temporary file beside the target, made as the
// real user without following a link; renamed over the target only after a
// good writing pass.
int ScanEngine::write_scan_file(const std::string &path, MemBuf *keyrefs) {
    std::vector<int64_t> refs = keyrefs_of(keyrefs);
    BeStatus *st = bestatus();
    // Splits the target into folder and leaf: "/a/b" gives "/a" and "b", "/b" gives "/" and "b",
    // and a bare "b" stays in ".".
    std::string dir = ".", leaf = path;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        leaf = path.substr(slash + 1);
    }
    // Such a leaf names a folder or nothing, so it is refused before any file is touched; "/a/"
    // ends here because its leaf is empty.
    if (leaf.empty() || leaf == "." || leaf == "..") return -15;

    // Holds until the function returns, so removing old temporary files, both passes, the rename
    // and the cleanup all run with the user's rights.
    BeAsRealUser as_user;
    // O_NOFOLLOW refuses a link as the last part of dir only; links earlier in the path are still
    // followed. The temporary file is created, renamed and unlinked relative to this descriptor.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        log_printf_errno("Can't open folder %s", dir.c_str());
        return -4;
    }
    // Saves of this file killed before their rename left their temporary files.
    ws_remove_stale_temps_of(dfd, leaf.c_str());
    char tmp[1100];
    int tfd = ws_create_temp(dfd, leaf.c_str(), tmp, sizeof tmp);
    if (tfd < 0) {
        close(dfd);
        return -4;
    }
    // tmp is a bare name relative to dfd, but the archive writer takes a path, so the folder is
    // put back in front.
    std::string tmp_path = dir + "/" + tmp;
    int status = 0;
    // Pass 0 only counts, and its total becomes max_progress, so the progress shown during pass 1
    // has an end to run towards. Both passes must issue the same writes, or that total would not
    // match. The status comes from pass 1 alone, or is -1 when a writer can't be made.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) st->progress = 0;
        FileArchWriter *w = filearch_new(tmp_path.c_str(), tfroot_ ? tfroot_->path : nullptr);
        if (!w) {
            status = -1;
            break;
        }
        w->progress = reinterpret_cast<uint64_t *>(&st->progress);
        w->count_only = pass == 0;
        // Each step runs only if the one before it gave 0, so rc keeps the first failure.
        int rc = filearch_write_header(w, FILE_TYPE_GZIP, "SK3scan");
        if (rc == 0) rc = scx_write_scan_file(w, refs.data(), int32_t(refs.size()));
        if (rc == 0) rc = filearch_finish(w);
        if (rc == 0)
            log_printf("Scan file save of %s succeeded", path.c_str());
        else
            log_printf("Scan file save of %s failed: %s", path.c_str(), engine_errors_string());
        // The total must be read before filearch_free, which takes the writer away.
        if (pass == 0) st->max_progress = int64_t(w->total);
        filearch_free(&w);
        if (pass == 1) status = rc;
    }
    if (status == 0) {
        status = ws_commit_temp(dfd, tfd, tmp, leaf.c_str());
        if (status != 0) log_printf("Scan file save of %s failed: can't replace it", path.c_str());
    } else {
        // After a failed save the target still has its old content; only the temporary file goes.
        unlinkat(dfd, tmp, 0);
    }
    close(tfd);
    close(dfd);
    return status;
}

// Takes over keyrefs and frees it once the file is written, so the caller must not use it
// afterwards. The completion is sent on failure too, carrying the status of write_scan_file. The
// list copied here serves only the log line's count.
void ScanEngine::save_scan_file(const std::string &path, MemBuf *keyrefs) {
    CmdFrame frame("-[ScanEngine save_scan_file:keyrefs:]");
    std::vector<int64_t> refs = keyrefs_of(keyrefs);
    log_printf("Saving scan file for %d scans", int(refs.size()));
    fe_status(0, loc_str_format("Saving scan file %s"), path.c_str());
    bestatus_set_progress_fmt(loc_str("Saved %z of %Z"));
    int status = write_scan_file(path, keyrefs);
    bestatus_set_minor_phase("");
    membuf_free(keyrefs);
    control_->save_scan_file_complete(status);
    frame.exit(status);
}

// The keyrefs arrive as raw bytes in a string, 8 to each in the machine's byte order: 16 bytes are
// 2 keyrefs, and a remainder is ignored. The number loaded is only logged; the completion carries
// the status.
void ScanEngine::load_scans_from_file(const std::string &path, const std::string &keyrefs) {
    CmdFrame frame("-[ScanEngine load_scans_from_file:keyrefs:]");
    std::vector<int64_t> refs(keyrefs.size() / 8);
    if (!refs.empty()) memcpy(refs.data(), keyrefs.data(), refs.size() * 8);
    log_printf("Loading %d scans from %s", int(refs.size()), path.c_str());
    int32_t loaded = 0;
    int status;
    {
        BeAsRealUser as_user;
        status = scx_load_scans_from_file(path.c_str(), refs.data(), int32_t(refs.size()), tfroot_,
                                          &loaded);
    }
    log_printf("Loaded %d scans, status = %d", loaded, status);
    control_->load_scans_from_file_complete(status);
    frame.exit(status);
}

MemBuf *ScanEngine::get_scans_readiness() {
    CmdFrame frame("-[ScanEngine get_scans_readiness]");
    return frame.exit_ptr(scx_get_readiness_list());
}

void ScanEngine::devices_refreshed() {
    CmdFrame frame("-[ScanEngine devices_refreshed]");
    MemBuf *changed = scx_devices_refreshed();
    // A null list means there is no change to report, and nothing is sent.
    if (changed) control_->set_scans_readiness(changed);
    frame.exit_void();
}

void ScanEngine::devices_removed() {
    CmdFrame frame("-[ScanEngine devices_removed]");
    devices_refreshed();
    frame.exit_void();
}

MemBuf *ScanEngine::get_media_choices_for_scan(int64_t keyref, int32_t options) {
    CmdFrame frame("-[ScanEngine get_media_choices_for_scan:options:]");
    return frame.exit_ptr(scx_media_choices_for_keyref(keyref, options));
}

int ScanEngine::get_media_info(MediaInfo *out, int32_t media_id) {
    CmdFrame frame("-[ScanEngine get_media_info:for_id:]");
    Media *m = media_find_by_id(media_id, MEDIA_WHICH_ANY);
    if (!m) return frame.exit(-7);
    return frame.exit(media_get_info(m, out));
}

// Describes the medium as saved with the scan, which need not be attached now; get_media_info
// looks among the present media instead.
int ScanEngine::get_archived_media_info(MediaInfo *out, int64_t keyref) {
    CmdFrame frame("-[ScanEngine get_archived_media_info:for_scan:]");
    ScanContext *c = scx_from_keyref(keyref);
    if (!c || !c->archived_media) return frame.exit(-12);
    return frame.exit(media_get_info(c->archived_media, out));
}

int ScanEngine::set_media(int32_t media_id, int64_t keyref) {
    CmdFrame frame("-[ScanEngine set_media:for_scan:]");
    ScanContext *c = scx_from_keyref(keyref);
    // Only an attached medium can be given to a scan, so an id that is known but detached is
    // refused with -12.
    Media *m = media_find_attached(media_id);
    if (!c || !m || !c->archived_media) return frame.exit(-12);
    return frame.exit(scx_set_media(c, m));
}

// Answers through one ResumeInfo in out, whose earlier content is discarded. Failures are told in
// its status and message: -15 when the scan or its medium can't be found, -7 when the medium is
// known but not attached. Only a failed append leaves out empty.
void ScanEngine::get_resume_info_for_scan(int64_t keyref, MemBuf *out) {
    static const char tag[] = "-[ScanEngine get_resume_info_for_scan:mb:]";
    CmdFrame frame(tag);
    out->count = 0;
    out->element_size = int32_t(sizeof(ResumeInfo));
    auto *ri = static_cast<ResumeInfo *>(membuf_append(out, nullptr, 1));
    if (!ri) {
        frame.exit(-11);
        return;
    }
    memset(ri, 0, sizeof *ri);
    // The keyref's form is checked before the lookup, so a keyref of another kind is answered as
    // "Can't find scan".
    ScanContext *c = (keyref >> 56) != 0 && (keyref & kKeyrefLowMask) == kScanKeyrefLow
                         ? scx_from_keyref(keyref)
                         : nullptr;
    if (!c) {
        log_printf("Can't find scan for %llx", (unsigned long long)keyref);
        ri->status = -15;
        snprintf(ri->message, sizeof ri->message, "%s", loc_str("Can't find scan"));
        frame.exit(ri->status);
        return;
    }
    Media *m = scx_get_media(c);
    if (!m) {
        log_printf("%s: Scan media null", tag);
        ri->status = -15;
        // An image file that is gone, or no longer a scan target: the user
        // is told which file to add.
        const Media *saved = c->archived_media;
        const char *file =
            saved && saved->type == MEDIA_TYPE_FILE ? media_get_path(saved) : nullptr;
        if (file && *file)
            snprintf(ri->message, sizeof ri->message,
                     loc_str_format("The disk image file %s needed for this scan is not available. "
                                    "Add it with File > Add File as Scan Target and try again."),
                     file);
        else
            snprintf(ri->message, sizeof ri->message, "%s",
                     loc_str("The drive/volume needed for this scan is not available."));
        frame.exit(ri->status);
        return;
    }
    // Filled in before the attachment test, so a -7 answer still names the medium and the scan
    // type.
    ri->media_id = media_get_id(m);
    ri->scan_type = c->scan_type;
    ri->force_all_types = fmh_force_all_types();
    if (media_is_attached(m)) {
        ri->status = 0;
    } else {
        ri->status = -7;
        snprintf(ri->message, sizeof ri->message,
                 loc_str_format("The drive/volume %s needed for this scan cannot be found. "
                                "Please attach it and try again"),
                 media_get_name(m) ? media_get_name(m) : "");
    }
    frame.exit(ri->status);
}

// The workspace is a folder of its own inside the chosen location: "/a" and "/a/" both lead to
// "/a/" plus the workspace name. The steps run from those that can fail to those that announce the
// move, so a failure returns -4 before the guards, the log or any listener hear of a new place.
int ScanEngine::set_workspace_location(const std::string &location) {
    CmdFrame frame("-[ScanEngine set_workspace_location:]");
    std::string path = location;
    if (path.empty() || path.back() != '/') path += '/';
    path += be_workspace_name();
    log_printf("Changing workspace directory from \"%s\" to \"%s\"", tfroot_ ? tfroot_->path : "",
               path.c_str());
    int made;
    {
        BeAsRealUser as_user;  // the user's folder, or nothing
        made = fe_make_work_dirs(path.c_str());
    }
    if (made != 0) {
        log_printf("set_workspace_location: Can't create writable directory in \"%s\"",
                   location.c_str());
        return frame.exit(-4);
    }
    // Compared only now, since the folder has to exist first. Choosing the current workspace again
    // succeeds without moving or announcing anything.
    if (path_same_entry(path.c_str(), tfroot_->path) == 1) return frame.exit(0);
    if (ws_set_location(tfroot_, path.c_str()) != 0) {
        log_printf("set_workspace_location: Can't create writable directory in \"%s\"",
                   location.c_str());
        return frame.exit(-4);
    }
    // The guards that keep the workspace's disk from being erased, cloned
    // onto or recovered into follow the folder in use, not the first one.
    std::string folder = location;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The guards get the chosen location, not the workspace folder in it. Trailing slashes are
    // cut, so "/a//" becomes "/a", while "/" stays as it is.
    be_set_workspace_location(folder.c_str());
    // From here tfroot_->path is the new workspace, so this must come after ws_set_location. Any
    // rotation is done before the log moves there.
    std::string log_path = std::string(tfroot_->path) + "/ScanEngineLog.txt";
    if (path_set_add(tfroot_->path) == 1) log_rotate(log_path.c_str(), 1);
    log_move(log_path.c_str());
    // Sent last, so that listeners find the workspace, the guards and the log already switched.
    notify_post("WorkspaceChanged", tfroot_);
    fe_notify("scans_changed");
    return frame.exit(0);
}

MemBuf *ScanEngine::get_workspace_location() {
    static const char tag[] = "-[ScanEngine get_workspace_location]";
    CmdFrame frame(tag);
    MemBuf *mb = tf_own_path(tfroot_);
    if (mb && mb->data) {
        std::string cut = std::string("/") + be_workspace_name();
        char *at = strstr(mb->data, cut.c_str());
        if (at) {
            *at = 0;
            // The count leaves out the terminator: with a workspace named "W", "/a/W" becomes "/a"
            // with a count of 2. A path without that name is returned whole.
            mb->count = int32_t(at - mb->data);
        }
    }
    log_printf("%s: \"%s\"", tag, mb && mb->data ? mb->data : "(null)");
    return frame.exit_ptr(mb);
}

int ScanEngine::ready_to_respond() {
    CmdFrame frame("-[ScanEngine ready_to_respond]");
    // A constant that depends on no scan or workspace state.
    return frame.exit(1);
}
