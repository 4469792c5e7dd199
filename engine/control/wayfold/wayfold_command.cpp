// start_wayfold: the command that builds a recovery drive. On this system a
// drive is made only from a prepared image; copying the running system
// (version 1) and the outside helper of version 2 are refused before any
// disk is touched.
#include "engine/control/wayfold/wayfold.h"
#include "engine/control/wayfold/wf3.h"

#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/foundation/command/cmd.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/volumes.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/diskutil/diskutil.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Answered when diskutil_check_erasable refuses the target. wf3_command.cpp answers its own
// refusal with the same value, so the control object sees one status for both checks.
constexpr int32_t kStNotDisk = -12;

std::mutex g_wf_mutex;
std::string g_helpers_dir;
// While this is nullptr, the waits between unmount tries use the system's sleep().
void (*g_sleep)(unsigned) = nullptr;

void sleep_seconds(unsigned s) {
    if (g_sleep)
        g_sleep(s);
    else
        sleep(s);
}

// Stops at the first NUL inside the counted bytes, so "sdb" sent with its terminator (count 4)
// still gives a name of three characters. A missing or empty buffer gives an empty string.
std::string text_of(const MemBuf *mb) {
    if (!mb || !mb->data || mb->count <= 0) return {};
    return std::string(mb->data, strnlen(mb->data, size_t(mb->count)));
}

// A kernel name of a disk or a partition, nothing else ("sdb/../sda" is not
// a name).
bool valid_target(const std::string &name) {
    if (name.empty() || name.find('/') != std::string::npos || name.size() > 64) return false;
    const std::string dev = "/dev/" + name;
    // Only an answer of exactly 1 accepts the name; any other result refuses it.
    return dev_is_disk_path(dev.c_str()) == 1;
}

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Must run before anything that reads abort_flag: a request left from an earlier command would
// otherwise end this one at its first check. Zeroing the record also sets max_steps to 0, which
// wf_block_progress takes as "not known".
void reset_status_block(WF3Progress *p) {
    BeStatus *st = bestatus();
    st->abort_flag = 0;
    st->progress = 0;
    st->max_progress = 0;
    st->hideTimeRemaining = 1;
    bestatus_set_progress_fmt("");
    bestatus_set_summary_fmt("");
    bestatus_set_minor_phase("");
    bestatus_set_msg("");
    memset(p, 0, sizeof *p);
}

}  // namespace

void wf_set_sleep_hook(void (*fn)(unsigned)) {
    std::lock_guard<std::mutex> lock(g_wf_mutex);
    g_sleep = fn;
}

void wf_set_helpers_dir(const char *dir) {
    std::lock_guard<std::mutex> lock(g_wf_mutex);
    g_helpers_dir = dir ? dir : "";
}

std::string wf_helper_path(const char *name) {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_wf_mutex);
        // Copied under the lock, so the path is built from one whole value even if a setter runs
        // meanwhile.
        dir = g_helpers_dir;
    }
    if (dir.empty()) {
        // SKBackend itself lies in the helpers folder of the install tree.
        char real[PATH_MAX];
        // readlink writes no terminator; the byte held back here leaves room for the one added
        // below.
        const ssize_t n = readlink("/proc/self/exe", real, sizeof real - 1);
        if (n <= 0) return {};
        real[n] = 0;
        dir = real;
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return {};
        // Cuts the program's own name: "/a/Helpers/tool" leaves "/a/Helpers". When the path cannot
        // be read the answer is an empty string, which callers must test for.
        dir.resize(slash);
    }
    return dir + "/" + name;
}

int32_t wf_unmount_disk(const char *name, int32_t tries) {
    if (!name || tries <= 0) return -1;
    log_printf("WF3: Unmounting");
    std::string disk = std::string("/dev/") + name;
    char whole[kDevPathSize];
    snprintf(whole, sizeof whole, "%s", disk.c_str());
    // Rewrites the buffer in place, so the unmount below works on the whole disk's path while the
    // log keeps the name as given.
    dev_whole_disk_path(whole, sizeof whole);
    int32_t result = -1;
    for (int32_t attempt = 1; attempt <= tries; attempt++) {
        log_printf("WF3: running /usr/sbin/diskutil unmountDisk %s", name);
        // Cleared first so that a failure which sets no errno can be told apart: 0 afterwards is
        // logged as a volume that stayed mounted.
        errno = 0;
        result = dev_unmount_disk(whole);
        if (result == 0) return 0;
        const int err = errno;
        log_printf("WF3: diskutil unmountDisk exit status = %d", err ? err : result);
        log_printf("WF3: diskutil output: %s", err ? strerror(err) : "a volume stayed mounted");
        // No wait follows the last try, so three failed tries sleep 6 seconds in all, on the
        // caller's thread.
        if (attempt < tries) sleep_seconds(3);
    }
    log_printf("WF3: diskutil unmountDisk failed after %d tries (%d)", tries, result);
    return -1;
}

int32_t wf_run_tool(const std::string &path, const std::vector<std::string> &args,
                    WFToolState *state, const char *summary, int *start_result) {
    // Stays -1 if the command object cannot even be made, so a caller that looks only at
    // *start_result still sees a failed start.
    if (start_result) *start_result = -1;
    Cmd *cmd = cmd_new(path.c_str());
    if (!cmd) {
        log_printf("Failed to start Wayfold.");
        return -1;
    }
    cmd_add_arg(cmd, path.c_str());
    for (const std::string &a : args) cmd_add_arg(cmd, a.c_str());
    cmd_add_arg(cmd, nullptr);
    state->read_pos = state->last_progress = state->errors = state->finished = 0;
    // The state and the callback are set before the start, since output may arrive on the monitor
    // thread as soon as the tool runs. The state must outlive the wait below.
    cmd->user = state;
    cmd->output_fn = wf_tool_output;
    const int started = cmd_start0(cmd);
    if (started != 0) {
        log_printf("Failed to start Wayfold.");
        cmd_free(&cmd);
        if (start_result) *start_result = started;
        return started;
    }
    if (start_result) *start_result = 0;
    bestatus_set_summary_fmt(loc_str(summary));
    cmd_wait_for_exit(cmd);
    // The last words may have come after the last piece was parsed.
    wf_tool_output(cmd);
    // Read before cmd_free, which takes the command away.
    const int32_t exit_status = cmd->exit_status;
    cmd_free(&cmd);
    // Tested before the exit status: a tool stopped by the user may well end with a non-zero
    // status, and that must count as -5, not as a failure.
    if (bestatus()->abort_flag) {
        log_printf("Wayfold aborted by user");
        return -5;
    }
    if (exit_status != 0) {
        log_printf("Wayfold exit status: %d", exit_status);
        return -1;
    }
    // A tool can report an ERROR line and still exit with 0; that is a failure too.
    if (state->errors > 0) {
        log_printf("Wayfold reported %u error(s)", unsigned(state->errors));
        return -1;
    }
    return 0;
}

int32_t wf_finish(ScProtocolForEngine *control, CmdFrame &frame, int32_t status,
                  const char *message, int line) {
    const char *text = message ? loc_str(message) : nullptr;
    log_printf("WF: Finished with status %d and message %s", status, text ? text : "(null)");
    MemBuf *msg = nullptr;
    if (text) {
        msg = membuf_new();
        membuf_append_str(msg, text);
    }
    // The completion is sent before the frame is closed, and msg is not touched after it is handed
    // over. Without a text msg stays nullptr.
    if (control) control->wayfold_complete(status, msg);
    return frame.exit(status, line);
}

int ScanEngine::start_wayfold(MemBuf *name_mb, MemBuf *app_mb, int32_t format_partition,
                              int32_t version, MemBuf *url_mb) {
    CmdFrame frame("-[ScanEngine start_wayfold:appPath:formatPartition:version:wf3URL:]");
    // The three texts are copied out first because the buffers, which this method frees itself,
    // are gone before the arguments are checked.
    const std::string name = text_of(name_mb), app = text_of(app_mb), url = text_of(url_mb);
    membuf_free(name_mb);
    membuf_free(app_mb);
    membuf_free(url_mb);
    (void)format_partition;
    reset_status_block(&wf3_progress_);

    const bool known_version = version >= 1 && version <= 3;
    // Only version 3 does without an application path; versions 1 and 2 need one ending in ".app".
    if (!known_version || !valid_target(name) || (version != 3 && !ends_with(app, ".app"))) {
        log_printf("Invalid args.");
        return wf_finish(control(), frame, -1, nullptr);
    }
    // A whole disk is always erased: never the one that holds "/", the
    // workspace or a scanned source, whatever else follows.
    MemBuf *why = membuf_new();
    const std::string dev = "/dev/" + name;
    const int erasable = diskutil_check_erasable(dev.c_str(), why);
    if (erasable != 0) {
        log_printf("Wayfold target %s refused: %s", name.c_str(), text_of(why).c_str());
        membuf_free(why);
        return wf_finish(control(), frame, kStNotDisk, "Failed to format drive.");
    }
    membuf_free(why);
    // From here the frame belongs to the version 3 job; this method must not finish or use it
    // again.
    if (version == 3) return wf3_start(*this, frame, name, url);
    // Versions 1 and 2 get here only with valid arguments and an erasable target, so bad arguments
    // are still reported as such.
    log_printf("Wayfold version %d is not available on this system", version);
    return wf_finish(control(), frame, -1,
                     "On Linux a recovery drive can only be made from a prepared image.");
}
