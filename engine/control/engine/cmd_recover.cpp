// The recovery commands: found files copied into the user's recovery folder
// (a whole scan's selection or a list of nodes) and single files copied into
// the workspace's previews folder for the previewer.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/engine/source_guard.h"
#include "engine/control/engine/status_text.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/node_info.h"
#include "engine/include/preview_result.h"
#include "engine/media/media/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kStNoDestination = -15;
constexpr int kStDeviceRemoved = -30;
constexpr int kStAborted = -5;
constexpr int kStNoNode = -7;

// Gives one zeroed TreeInfo in a buffer, which the recovery fills in place and the completion then
// carries. A recovery refused at the start thus still reports a full record of zeros.
MemBuf *new_totals() {
    MemBuf *mb = membuf_new();
    mb->element_size = int32_t(sizeof(TreeInfo));
    const TreeInfo zero{};
    membuf_append(mb, &zero, 1);
    return mb;
}

// Points into the buffer, so it holds only while nothing is appended or freed.
TreeInfo *totals_of(MemBuf *mb) {
    return reinterpret_cast<TreeInfo *>(mb->data);
}

// The folder itself when it exists, else the nearest folder above it that
// does (the recovery makes the rest): it must be a folder the real user may
// write and enter.
bool user_may_write(const std::string &dest) {
    // A relative path is refused, since climbing it would never reach the root.
    if (dest.empty() || dest[0] != '/' || dest.size() >= 1024) return false;
    BeAsRealUser as_user;
    std::string path = dest;
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            // AT_EACCESS makes the check go by the effective ids; without it faccessat uses the
            // real ones. A folder needs both write and search permission for files to be made in
            // it.
            return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        }
        // Only a missing path lets the climb go on. Any other error, such as a folder that may not
        // be searched, is a refusal.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // For /home/u/a/b with only /home/u existing, the loop tries /home/u/a/b, then /home/u/a,
        // then /home/u, and judges that last one. At "/" there is nothing left to climb to.
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/") return false;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// The anomalous-condition code of a destination on a medium being recovered.
constexpr int kErrDestOnSource = 702;

// A destination on the medium being recovered would write over what is
// still to be found. 0, or kStNoDestination with an alert naming both.
int refuse_dest_on_source(const std::string &dest, Media *m) {
    const char *hit = media_source_holding(m, dest.c_str());
    if (!hit) return 0;
    log_printf("Recovery directory \"%s\" is on the source %s", dest.c_str(), hit);
    ui_alertf(loc_str_format("The recovery destination \"%s\" is on %s, the source being "
                             "recovered. Choose a destination on another disk."),
              dest.c_str(), hit);
    add_error_textf(kErrDestOnSource,
                    "The recovery destination \"%s\" is on %s, the source being recovered",
                    dest.c_str(), hit);
    return kStNoDestination;
}

void set_recovery_device_of(Media *m) {
    const char *path = m ? media_get_path(m) : nullptr;
    char device[128];
    // A null medium or path gives an empty string, and a path over 127 characters is cut.
    snprintf(device, sizeof device, "%s", path ? path : "");
    fe_set_recovery_device(device);
}

}  // namespace

// The folder is stored unchecked. recovery_dest_ok tests it when a recovery starts, as it may
// appear, vanish or change its permissions in between.
void ScanEngine::set_recovery_dir(const std::string &text) {
    log_printf("Recovery directory set to \"%s\"", text.c_str());
    recovery_dir.clear();
    if (!text.empty())
        recovery_dir = text;
    else
        log_printf(" Empty recovery directory.");
}

int ScanEngine::recovery_dest_ok() const {
    if (recovery_dir.empty()) {
        log_printf("No recovery directory set");
        add_error_text(0, "No recovery folder was chosen");
        return kStNoDestination;
    }
    // The folder comes from the application: only where its user may write.
    if (!user_may_write(recovery_dir)) {
        log_printf("Recovery directory \"%s\" is not a folder the user may write",
                   recovery_dir.c_str());
        add_error_textf(610, "The recovery folder \"%s\" is not a folder you may write",
                        recovery_dir.c_str());
        return kStNoDestination;
    }
    return 0;
}

void ScanEngine::finish_recovery(CmdFrame &frame, int result, MemBuf *totals) {
    // An abort counts as a removed device when that flag is set: -5 becomes -30 and gets a status
    // text, while a plain -5 stays and gets none. The flag has to be read here, before it is
    // cleared below.
    const int status = result == kStAborted && fe_device_removed() ? kStDeviceRemoved : result;
    if (status != kStAborted) engine_status_text_if_none(status);
    fe_clear_device_removed();
    fe_set_recovery_device(nullptr);
    // Sent after the device state is cleared and before the frame closes.
    control_->recover_complete(status, totals);
    frame.exit(status);
}

void ScanEngine::recover_scan(int64_t keyref) {
    CmdFrame frame("-[ScanEngine recover_scan:]");
    // Clears what an earlier command left, so that an abort now isn't taken for a removed device.
    fe_clear_device_removed();
    MemBuf *selected = fs_list_selected();
    if (selected && selected->count > 0) {
        // Only the first selected file system names the recovery device, though the check below
        // looks at all of them.
        FileSystem *first = reinterpret_cast<FileSystem **>(selected->data)[0];
        set_recovery_device_of(first ? first->media : nullptr);
    }
    MemBuf *totals = new_totals();
    int r = recovery_dest_ok();
    // The source check covers all selected file systems before anything is written, and the first
    // refusal ends the loop and the command. An unset or unusable folder skips the loop
    // altogether.
    for (int32_t i = 0; r == 0 && selected && i < selected->count; i++) {
        FileSystem *fs = reinterpret_cast<FileSystem **>(selected->data)[i];
        if (fs) r = refuse_dest_on_source(recovery_dir, fs->media);
    }
    membuf_free(selected);
    if (r == 0) r = scx_recover_by_keyref(keyref, recovery_dir.c_str(), totals_of(totals));
    finish_recovery(frame, r, totals);
}

void ScanEngine::recover_list(MemBuf *keyrefs) {
    MemBuf *totals = new_totals();
    CmdFrame frame("-[ScanEngine recover_list:]");
    const int64_t bytes =
        keyrefs ? int64_t(keyrefs->count) * (keyrefs->element_size > 0 ? keyrefs->element_size : 1)
                : 0;
    // Counts by bytes whatever the element size: 16 elements of size 1 are 2 keyrefs.
    const int32_t n = int32_t(bytes / 8);
    if (n <= 0) {
        membuf_free(keyrefs);
        // Leaves without finish_recovery, since no device state has been touched yet; the receiver
        // still gets its one completion, with zero totals.
        control_->recover_complete(-1, totals);
        frame.exit(-1);
        return;
    }
    const int64_t *list = reinterpret_cast<const int64_t *>(keyrefs->data);
    fe_clear_device_removed();
    fe_set_recovery_device(nullptr);
    // The device is named after the scan of the first keyref only. Without such a scan it stays
    // unset, as the line above left it.
    if (ScanContext *c = scx_from_keyref(list[0]); c && c->media) set_recovery_device_of(c->media);
    int r = recovery_dest_ok();
    for (int32_t i = 0; r == 0 && i < n; i++)
        if (ScanContext *c = scx_from_keyref(list[i]))
            r = refuse_dest_on_source(recovery_dir, c->media);
    if (r == 0) r = fs_recover_keyrefs(list, n, recovery_dir.c_str(), totals_of(totals));
    // list points into this buffer, so it can be freed only once the recovery has returned.
    membuf_free(keyrefs);
    finish_recovery(frame, r, totals);
}

void ScanEngine::recover_file_for_preview_async(int64_t keyref) {
    CmdFrame frame("-[ScanEngine recover_file_for_preview_async:]");
    MemBuf *mb = membuf_new();
    mb->element_size = int32_t(sizeof(PreviewResult));
    PreviewResult zero{};
    // res points into mb, so what is written through it below goes out with the completion. Each
    // path ends in that one completion, failures included.
    auto *res = static_cast<PreviewResult *>(membuf_append(mb, &zero, 1));
    res->keyref = keyref;
    int result = 0;
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs) {
        // The receiver and the log get different codes: -7 travels in the record, while the frame
        // closes with -1.
        res->status = kStNoNode;
        result = -1;
    } else {
        // Holds for the lookup and the recovery below and is put back to 0 at the end of this
        // branch. A return added in between would leave it set for later commands.
        fs->options = 2;
        const int64_t keynum = keyref_keynum(keyref);
        NodeInfo ni;
        if (fs_node_info(fs, keynum, &ni) != 0) {
            log_printf("%s: No info for keyref %llx: %s", frame.tag(),
                       static_cast<unsigned long long>(keyref), engine_errors_string());
            res->status = kStNoNode;
            result = -1;
        } else {
            const int r = fs_recover_for_preview(fs, keynum, previews_folder_path());
            if (r < 0) {
                log_printf("%s: Recovery of \"%s\" size %lld failed: %s", frame.tag(), ni.name,
                           static_cast<long long>(ni.dsize + ni.rsize), engine_errors_string());
                res->status = r;
                result = r;
            } else if (fs_preview_path(keyref, res->path, int32_t(sizeof res->path)) != 0) {
                res->path[0] = 0;
                res->status = kStNoNode;
                result = -1;
            }
        }
        fs->options = 0;
    }
    engine_status_text_if_none(res->status);
    control_->preview_recover_complete(mb);
    frame.exit(result);
}

void ScanEngine::done_with_preview_file(int64_t keyref) {
    CmdFrame frame("-[ScanEngine done_with_preview_file:]");
    char path[1024];
    // The path is worked out from the keyref again, just as the recovery did, so no list of open
    // previews is needed.
    if (fs_preview_path(keyref, path, int32_t(sizeof path)) != 0) {
        add_error(610);
        frame.exit(-1);
        return;
    }
    // A file that is already gone counts as success, so calling this twice does no harm.
    if (unlink(path) != 0 && errno != ENOENT) {
        log_printf("%s: can't remove %s: %s", frame.tag(), path, strerror(errno));
        frame.exit(-1);
        return;
    }
    frame.exit(0);
}
