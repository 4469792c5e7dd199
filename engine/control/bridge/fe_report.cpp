/*
 * Formats engine messages into fixed buffers on the stack and hands them to one of two receivers,
 * chosen by the calling thread. The reporting calls share the pointers set by fe_set_control and
 * quietly drop the receiver call while their pointer is null; some also write to the log or trace
 * first, so that record is kept either way. A second group remembers which disk a recovery reads
 * from and turns that disk's removal into an abort request. The rest creates and clears the
 * working folders, using a temp root that has to be set before cleanup does anything.
 */
#include "engine/control/bridge/fe_report.h"

#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/media/media.h"
#include "engine/media/readahead/readahead.h"

#include <cxxabi.h>
#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace {

std::atomic<ScProtocolForEngine *> g_direct{nullptr};
std::atomic<ScProtocolForEngine *> g_queued{nullptr};
// A plain value, so it may be read only after g_main_set has been seen true.
pthread_t g_main_thread;
std::atomic<bool> g_main_set{false};

std::mutex g_recovery_mutex;
char g_recovery_device[128];
std::atomic<uint8_t> g_device_removed{0};

TempFiles *g_temp_root = nullptr;

// Wrapping the array in a struct lets it pass by reference with its size intact, so sizeof in
// vformat gives the full buffer and not a pointer's size.
struct Text {
    char buf[kFeTextSize];
};

void vformat(Text &t, const char *fmt, va_list ap) {
    // Terminated first, so a null format yields an empty text.
    t.buf[0] = 0;
    if (fmt) vsnprintf(t.buf, sizeof t.buf, fmt, ap);
}

}  // namespace

void fe_set_control(ScProtocolForEngine *direct, ScProtocolForEngine *queued, pthread_t main_thread) {
    g_main_thread = main_thread;
    // The release store comes after the thread id is written; a reader that sees true with an
    // acquire load also sees the complete id.
    g_main_set.store(true, std::memory_order_release);
    g_direct.store(direct, std::memory_order_release);
    g_queued.store(queued, std::memory_order_release);
}

ScProtocolForEngine *fe_target() {
    if (g_main_set.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_main_thread))
        return g_direct.load(std::memory_order_acquire);
    return g_queued.load(std::memory_order_acquire);
}

// A macro because va_start must run in the variadic function itself. It declares t in the caller's
// scope, so it can be used once per scope.
#define FE_FORMAT(t, fmt)    \
    Text t;                  \
    do {                     \
        va_list ap;          \
        va_start(ap, fmt);   \
        vformat(t, fmt, ap); \
        va_end(ap);          \
    } while (0)

void fe_status(int, const char *fmt, ...) {
    FE_FORMAT(t, fmt);
    trace_record(155, "s", t.buf);
    if (ScProtocolForEngine *r = fe_target()) r->status(t.buf);
}

// Same delivery as fe_status, but leaves no trace record.
void fe_status_quiet(const char *fmt, ...) {
    FE_FORMAT(t, fmt);
    if (ScProtocolForEngine *r = fe_target()) r->status(t.buf);
}

// The text goes through "%s", so a percent sign in it is printed and not taken as a conversion.
void fe_status_text(const char *text) { fe_status(0, "%s", text ? text : ""); }

void fe_creport(int level, const char *fmt, ...) {
    FE_FORMAT(t, fmt);
    trace_record(163, "s", t.buf);
    if (ScProtocolForEngine *r = fe_target()) r->creport(t.buf, level);
}

void fe_recovered_file(int64_t keyref, const char *path) {
    if (ScProtocolForEngine *r = fe_target()) r->recovered_file(keyref, path ? path : "");
}

void fe_error(const char *fmt, ...) {
    FE_FORMAT(t, fmt);
    log_printf("%s", t.buf);
    if (ScProtocolForEngine *r = fe_target()) r->error(t.buf);
}

void fe_anomalous_conditions(const char *fmt, ...) {
    FE_FORMAT(t, fmt);
    log_printf("%s", t.buf);
    if (ScProtocolForEngine *r = fe_target()) r->anomalous_conditions(t.buf);
}

void fe_notify(const char *name) {
    if (ScProtocolForEngine *r = fe_target()) r->notify_control(name ? name : "");
}

int fe_alert(const char *title, const char *msg, const char *defbutn, const char *altbutn,
             const char *otherbutn) {
    ScProtocolForEngine *r = fe_target();
    if (!r) return 0;
    return r->alert_title(title ? title : "", msg, defbutn, altbutn, otherbutn);
}

void ui_alertf(const char *fmt, ...) {
    // Has its own buffer, so an alert may run to 1023 bytes where the other reports stop at 511.
    char buf[1024];
    buf[0] = 0;
    va_list ap;
    va_start(ap, fmt);
    if (fmt) vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (ScProtocolForEngine *r = fe_target()) r->alert(buf);
}

int ui_alert_title(const char *title, const char *msg, const char *defbutn, const char *otherbutn,
                   const char *altbutn) {
    ScProtocolForEngine *r = fe_target();
    if (!r) return 0;
    auto s = [](const char *p) { return p ? p : ""; };
    // The last two parameters change places here, because the receiver takes the alternate button
    // before the other one.
    return r->alert_title(s(title), s(msg), s(defbutn), s(altbutn), s(otherbutn));
}

void fe_slow_media_read(const char *device, int64_t offset, uint32_t duration_ms) {
    ScProtocolForEngine *r = g_direct.load(std::memory_order_acquire);
    if (!r) return;
    try {
        r->slow_media_read_detected(device ? device : "", offset, duration_ms);
    } catch (const std::exception &e) {
        int status = 0;
        // The demangled name is malloc'ed, or null on failure; the raw type name then stands in,
        // and free accepts the null.
        char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        syslog(LOG_ERR, "Caught %s: %s", name ? name : typeid(e).name(), e.what());
        log_printf("Caught %s: %s", name ? name : typeid(e).name(), e.what());
        free(name);
    } catch (...) {
        syslog(LOG_ERR, "Caught %s: %s", "unknown exception", "");
        log_printf("Caught %s: %s", "unknown exception", "");
    }
}

// ---- Recovery watch ----

void fe_set_recovery_device(const char *path) {
    std::lock_guard<std::mutex> lock(g_recovery_mutex);
    // Cleared before the checks, so a refused path leaves no device watched instead of the
    // previous one. A path of 127 bytes fits; one of 128 is refused, not cut, since a cut path
    // could name another device.
    g_recovery_device[0] = 0;
    if (!path || !*path || strlen(path) >= sizeof g_recovery_device) return;
    strcpy(g_recovery_device, path);
    dev_whole_disk_path(g_recovery_device, sizeof g_recovery_device);
}

// Copies under the lock, so callers never hold a pointer into the shared buffer. The copy is cut
// to size and always terminated.
void fe_recovery_device(char *out, int size) {
    if (!out || size <= 0) return;
    std::lock_guard<std::mutex> lock(g_recovery_mutex);
    snprintf(out, size_t(size), "%s", g_recovery_device);
}

int fe_device_removed_check(const char *path) {
    if (!path || !*path) return 0;
    if (__atomic_load_n(&bestatus()->state, __ATOMIC_ACQUIRE) != 3) return 0;
    char device[128];
    fe_recovery_device(device, sizeof device);
    // Both must be device paths: dev_same_disk also pairs two plain files.
    if (!device[0] || !dev_is_disk_path(path) || !dev_is_disk_path(device)) return 0;
    if (!dev_same_disk(path, device)) return 0;
    // Stored before the abort flag: a thread that sees this abort with an acquire load also finds
    // the device marked removed. The mark stays until fe_clear_device_removed; setting a new
    // recovery device does not reset it.
    g_device_removed.store(1, std::memory_order_release);
    __atomic_store_n(&bestatus()->abort_flag, 1, __ATOMIC_RELEASE);
    return 1;
}

int recovery_device_removed(const char *path) { return fe_device_removed_check(path); }

int fe_device_removed() { return g_device_removed.load(std::memory_order_acquire); }

void fe_clear_device_removed() { g_device_removed.store(0, std::memory_order_release); }

// ---- Folders ----

void fe_set_temp_root(TempFiles *root) { g_temp_root = root; }

TempFiles *fe_get_temp_root() { return g_temp_root; }

// Works from the parent down and stops at the first failure. snprintf returns the length it
// needed, so a cut path is caught: the suffixes add 16 and 23 bytes, and a path of 1001 bytes
// passes the first test (1017) but fails the second (1024) with -1, after the two upper folders
// were checked.
int fe_make_work_dirs(const char *path) {
    if (!path || !*path) return -1;
    char sub[1024];
    int status = check_work_dir(path);
    if (status != 0) return status;
    if (snprintf(sub, sizeof sub, "%s/Recovered Files", path) >= int(sizeof sub)) return -1;
    status = check_work_dir(sub);
    if (status != 0) return status;
    if (snprintf(sub, sizeof sub, "%s/Recovered Files/RFTemp", path) >= int(sizeof sub)) return -1;
    return check_work_dir(sub);
}

void fe_set_abort(int value) { __atomic_store_n(&bestatus()->abort_flag, value, __ATOMIC_RELEASE); }

void fe_remove_recovered_files(TempFiles *node) {
    char path[1024];
    // If the path cannot be built, nothing is removed.
    if (tf_path_into(node, "Recovered Files", path, sizeof path) != 0) return;
    remove_scan_folder(path);
}

void fe_remove_temp_files() {
    TempFiles *root = g_temp_root;
    // Without a root or with an empty path it does nothing, so the removal never runs on an empty
    // path.
    if (!root || !root->path || !root->path[0]) return;
    fe_remove_recovered_files(root);
    remove_dir_files(root->path);
}

void fe_report_reader(Media *m) {
    if (!m || !m->rd) return;
    if (rd_get_slow(m->rd)) {
        // The block number is fetched before the note is cleared, and clearing keeps the next call
        // from reporting it again. The two tests are independent, so one call can send both
        // reports.
        const long long b = rd_get_slow_block(m->rd);
        rd_clear_slow(m->rd);
        fe_anomalous_conditions(loc_str_format("Slow read near block %lld."), b);
    }
    if (rd_get_error(m->rd)) {
        const long long b = rd_get_error_block(m->rd);
        rd_clear_error(m->rd);
        fe_error(loc_str_format("Error reading block %lld."), b);
    }
}
