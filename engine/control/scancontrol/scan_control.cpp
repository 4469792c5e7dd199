/*
 * Serves the front end's calls on the main thread and hands engine work to the ScanEngine behind
 * link_, either waiting for the answer or just posting it. Reports go the other way, through the
 * UI proxy, and are dropped while none is set. The proxy is held twice: in ui_proxy_ for the
 * object itself and in a mutex-guarded global for the free report functions. State, abort and
 * early-end flags live in the shared bestatus() record and are written without going through the
 * engine's queue. init_engine() must start the link before engine calls can be answered, and
 * quit() ends the process.
 */
#include "engine/control/scancontrol/scan_control.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scancontrol/engine_side.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/misc/sysinfo.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/sc_protocol_table.h"
#include "engine/media/devlist/device_list.h"
#include "platform/link/connection.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Guards g_ui_proxy only; the member ui_proxy_ is read and written without it.
std::mutex g_ui_mutex;
std::shared_ptr<sklink::Proxy> g_ui_proxy;

// Merges several method tables into one protocol. A selector found in more than one table is kept
// once, with the arguments and kind of its first appearance, so the order of the tables matters.
sklink::Protocol protocol_of(const char *name,
                             std::initializer_list<std::span<const ScMethod>> tables) {
    std::vector<sklink::Method> methods;
    for (auto table : tables)
        for (const ScMethod &m : table) {
            bool seen = false;
            for (const auto &have : methods) seen = seen || have.selector == m.selector;
            if (!seen)
                methods.push_back(
                    {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        }
    return sklink::Protocol(name, std::move(methods));
}

// Null becomes the empty string, because building a std::string from a null pointer is undefined.
std::string str(const char *s) {
    return s ? s : "";
}

// Gives the settings file to the real user by descriptor: a link planted in
// its place is not followed.
void give_back_settings() {
    const char *path = prefs_path_cstring();
    if (!path || !path[0]) return;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // A refused change of owner is reported only when running as root; an ordinary process cannot
    // expect to be allowed it.
    if (fchown(fd, be_real_uid(), be_real_gid()) != 0 && geteuid() == 0)
        log_printf_errno("Can't give %s to the user", path);
    close(fd);
}

}  // namespace

sklink::Protocol sc_protocol_for_ui() {
    return protocol_of("ScProtocolForUi", {kScProtocolForUi, kBackendProtocolForPreviewer});
}
sklink::Protocol sc_ui_protocol() {
    return protocol_of("UiProtocol", {kUiProtocol});
}

// Hands out a shared copy, so the caller's proxy stays alive even if set_ui_proxy() replaces the
// global one meanwhile.
std::shared_ptr<sklink::Proxy> sc_ui_proxy() {
    std::lock_guard<std::mutex> lock(g_ui_mutex);
    return g_ui_proxy;
}

void ui_report_text(int32_t level, const char *text) {
    // Only the main thread may use the link: from any other thread the
    // report travels through the engine's inbox, in order with the rest.
    if (ScProtocolForEngine *target = fe_target()) {
        target->creport(text ? text : "", level);
        return;
    }
    // Reached only when fe_target() gives no target, that is, when the report can go straight out
    // over the link.
    auto p = sc_ui_proxy();
    if (p) p->send("report:level:", {sklink::Value(str(text)), sklink::Value(level)});
}

// Formats into one static buffer, cutting the text to 511 bytes. The lock is held until
// ui_report_text() returns, so another thread cannot overwrite the text while it is being passed
// on. The mutex is not recursive: nothing called from ui_report_text() may call ui_report() again
// on the same thread.
void ui_report(int32_t level, const char *fmt, ...) {
    static char buffer[512];
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    ui_report_text(level, buffer);
}

// The constructing thread is recorded as the main thread, so the object must be created there.
// Both ways of exiting are replaceable functions: exit() runs the exit handlers, _exit() skips
// them.
ScanControl::ScanControl() : link_(this), main_thread_(pthread_self()) {
    exit_process = [](int status) { exit(status); };
    exit_stuck = [](int status) { _exit(status); };
}

ScanControl::~ScanControl() {
    stop_device_notifications();
    std::lock_guard<std::mutex> lock(g_ui_mutex);
    // The global is cleared only if it still holds this object's proxy; one set since by another
    // ScanControl is left in place.
    if (g_ui_proxy == ui_proxy_) g_ui_proxy.reset();
}

bool ScanControl::init_engine() {
    if (!link_.start()) return false;
    log_printf("%s version %s (%s)", be_app_name(), be_version_string(),
               be_bundle_version_string());
    log_printf("HW Info: %s", hw_info_text());
    log_printf("Linux %s", os_release_text());
    return true;
}

std::shared_ptr<sklink::Proxy> ScanControl::ui() {
    return ui_proxy_;
}

void ScanControl::send_ui(const char *selector, sklink::Args args) {
    auto p = ui();
    if (p) p->send(selector, std::move(args));
}

// Attaches the front end, or detaches it when proxy is null. The protocol is set before the proxy
// is published, so that other threads never pick up one without it.
void ScanControl::set_ui_proxy(std::shared_ptr<sklink::Proxy> proxy) {
    if (proxy) proxy->set_protocol(std::make_shared<sklink::Protocol>(sc_ui_protocol()));
    ui_proxy_ = proxy;
    // Noted now because the move below leaves proxy empty.
    const bool attached = bool(proxy);
    {
        std::lock_guard<std::mutex> lock(g_ui_mutex);
        g_ui_proxy = std::move(proxy);
    }
    // What was raised before anyone listened (scans loaded at start).
    if (attached && link_.running()) link_.post([](ScanEngine &e) { e.tell_scan_notes(); });
}

sklink::Connection *ScanControl::ui_connection() const {
    return ui_proxy_ ? &ui_proxy_->connection() : nullptr;
}

// Accepts only the pid that the connection itself reports for the caller, and starts the monitor
// thread at the first success. Later valid calls return 0 and change nothing.
int ScanControl::set_ui_pid(int32_t pid, pid_t peer_pid) {
    if (pid <= 0 || pid != peer_pid) {
        log_printf("set_ui_pid: %d refused (the caller is process %d)", pid, (int)peer_pid);
        return -1;
    }
    if (monitor_started_.exchange(true)) return 0;
    ui_pid_ = pid;
    // The detached thread runs until the process ends, so it captures the pid by value and never
    // touches this object, which may be destroyed earlier.
    std::thread([ui_pid = pid] {
        MonitorSample last;
        bool first = true;
        pid_t self = getpid();
        for (;;) {
            MonitorSample now;
            now.ui_vm = process_vm_size(ui_pid);
            now.be_vm = process_vm_size(self);
            char dir[1024];
            now.free_bytes = fs_free_bytes(log_get_dir(dir, sizeof dir));
            if (monitor_should_log(first, last, now)) {
                log_printf("%s", monitor_line(now).c_str());
                // Only a logged sample becomes the new reference, so slow growth adds up. With
                // steps of 600000, the first differs by 600000 and is skipped, the second by
                // 1200000, above 1048576, and is logged.
                last = now;
            }
            first = false;
            sleep(10);
        }
    }).detach();
    return 0;
}

// The first sample is always logged. After that a change in either direction must exceed the
// limit: 1048576 for the two process sizes, 10485760 for free space. A change of exactly the limit
// is not logged.
bool monitor_should_log(bool first, const MonitorSample &last, const MonitorSample &now) {
    auto moved = [](int64_t a, int64_t b, int64_t limit) {
        return (a > b ? a - b : b - a) > limit;
    };
    return first || moved(now.ui_vm, last.ui_vm, 0x100000) ||
           moved(now.be_vm, last.be_vm, 0x100000) ||
           moved(now.free_bytes, last.free_bytes, 0xa00000);
}

std::string monitor_line(const MonitorSample &s) {
    // The fixed text takes 31 characters and the three sizes at most 31 each, 124 in all, so the
    // line fits its 160 bytes.
    char ui[32], be[32], fr[32], line[160];
    size_string_buf(s.ui_vm, ui, sizeof ui);
    size_string_buf(s.be_vm, be, sizeof be);
    size_string_buf(s.free_bytes, fr, sizeof fr);
    snprintf(line, sizeof line, "VM Size UI=%s BE=%s Workspace free=%s", ui, be, fr);
    return line;
}

int32_t ScanControl::be_state() const {
    return bestatus()->state;
}
void ScanControl::set_busy(int32_t code) {
    bestatus()->state = code;
}

int32_t ScanControl::ready_to_respond() {
    return link_.call([](ScanEngine &e) { return e.ready_to_respond(); });
}

// Backend codes come first, then the engine's, fetched by a call that waits for the engine. If one
// list is empty the other is returned as it is.
std::string ScanControl::error_list() {
    std::string engine = link_.call([](ScanEngine &e) { return str(e.error_list_str()); });
    std::string backend = str(backend_errors_string_or_null());
    if (backend.empty()) return engine;
    if (engine.empty()) return backend;
    std::string joined = backend + engine, both;
    both.reserve(joined.size());
    for (size_t i = 0; i < joined.size(); i++) {
        // Where the two lists meet, the pair "][" becomes one space, giving a single bracketed
        // list: "[644]" and "[12]" join as "[644][12]" and come out as "[644 12]".
        if (joined[i] == ']' && i + 1 < joined.size() && joined[i + 1] == '[') {
            both += ' ';
            i++;
        } else {
            both += joined[i];
        }
    }
    return both;
}

// Sets a flag directly instead of queueing a command, which would have to wait its turn behind the
// work it is meant to stop.
void ScanControl::abort_scan() {
    bestatus()->abort_flag = 1;
}
void ScanControl::early_end() {
    bestatus()->early_end_flag = 1;
}

// Busy is tested first, so a busy backend gives -6 and records error 644 even when no engine is
// running.
int32_t ScanControl::node_select_all(int32_t value) {
    if (busy()) {
        add_backend_error(644);
        return -6;
    }
    // Without an engine there is nothing to select.
    if (!link_.running()) return 0;
    return link_.call([value](ScanEngine &e) { return e.node_select_all(value); });
}

// Never returns. The shutdown steps run once; a further call, such as connection_died() arriving
// during a quit, goes straight to the exit.
void ScanControl::quit(int32_t deselect) {
    if (!quitting_) {
        quitting_ = true;
        stop_device_notifications();
        // Queued ahead of the quit, never waited for: a stuck engine must
        // not hold the quit past its time-out.
        if (deselect && busy())
            add_backend_error(644);
        else if (deselect && link_.running())
            link_.post([](ScanEngine &e) { e.node_select_all(0); });
        bool ended = link_.quit(std::chrono::seconds(5));
        if (!ended) log_printf("Engine thread did not end within 5 seconds");
        // The engine may have saved the settings already; saving again after a
        // time-out keeps what a stuck engine could not write.
        if (!ended) prefs_save();
        // Must follow the last possible save, so that the file as finally written is the one given
        // to the user.
        give_back_settings();
        log_flush();
        // The engine thread is still running here, and exit() would run static destructors under
        // it. _exit() flushes nothing, hence the log flush just before.
        if (!ended) exit_stuck(0);
    }
    exit_process(0);
    // Reached only if a replacement for exit_process returns; it keeps the promise that quit()
    // does not.
    _exit(0);
}

void ScanControl::connection_died() {
    log_printf("Front end connection died");
    syslog(LOG_NOTICE, "Front end connection died");
    // Passes 0, so the scan selection is left as it was.
    quit(0);
}

// ---- Reports ----

void ScanControl::status(const char *text) {
    bestatus_set_minor_phase(text ? text : "");
    send_ui("report:level:", {sklink::Value(str(text)), sklink::Value(int32_t(1))});
}
// Updates the shared status record only; unlike status(), it sends nothing to the front end.
void ScanControl::status2(const char *text) {
    bestatus_set_msg(text ? text : "");
}
void ScanControl::creport(const char *text, int32_t level) {
    send_ui("report:level:", {sklink::Value(str(text)), sklink::Value(level)});
}
void ScanControl::error(const char *text) {
    send_ui("error:", {sklink::Value(str(text))});
}
void ScanControl::anomalous_conditions(const char *text) {
    send_ui("anomalous_conditions:", {sklink::Value(str(text))});
}
void ScanControl::notify_control(const char *name) {
    send_ui("notify:", {sklink::Value(str(name))});
}
void ScanControl::alert(const char *text) {
    send_ui("alert:", {sklink::Value(str(text))});
}

// Blocks until the front end answers. With no front end, or when the call fails, the result is 0,
// so callers cannot tell these from an answer of 0.
int32_t ScanControl::alert_title(const char *title, const char *msg, const char *defbutn,
                                 const char *altbutn, const char *otherbutn) {
    auto p = ui();
    if (!p) return 0;
    // A null text travels as nil rather than as an empty string, keeping the two distinct for the
    // receiver.
    auto nil_or = [](const char *s) { return s ? sklink::Value(s) : sklink::Value(); };
    // The person may take as long as they like to answer.
    sklink::Result r =
        p->call("alert_title:msg:defbutn:altbutn:otherbutn:",
                {nil_or(title), nil_or(msg), nil_or(defbutn), nil_or(altbutn), nil_or(otherbutn)},
                sklink::Millis(std::chrono::hours(24 * 365)));
    return r.ok() ? r.value.as_i32() : 0;
}

void ScanControl::slow_media_read_detected(const char *device, int64_t offset,
                                           uint32_t duration_ms) {
    // Called from a reading thread: only the main thread may use the link.
    std::string dev = str(device);
    // The device name is captured as a string copy, since the caller's pointer may be gone by the
    // time the main thread runs this.
    link_.inbox().post([this, dev, offset, duration_ms] {
        send_ui("slow_media_read_detected:offset:duration:",
                {sklink::Value(dev), sklink::Value(offset), sklink::Value(duration_ms)});
    });
}

// Takes ownership of readiness and frees it in every case. The length is count times element size,
// so 3 elements of 4 bytes send 12; a size of zero or less counts as 1. With no data an empty list
// is still sent.
void ScanControl::set_scans_readiness(MemBuf *readiness) {
    sklink::Bytes bytes;
    if (readiness && readiness->data) {
        int es = readiness->element_size > 0 ? readiness->element_size : 1;
        bytes = sklink::bytes_from(reinterpret_cast<const uint8_t *>(readiness->data),
                                   size_t(readiness->count) * es);
    }
    membuf_free(readiness);
    send_ui("set_scans_readiness:", {sklink::Value(std::move(bytes))});
}

void ScanControl::ui_test_function(int32_t value) {
    send_ui("test_function:", {sklink::Value(value)});
}

void ScanControl::maybe_report_accs() {
    const char *text = backend_errors_string_or_null();
    if (!text) return;
    // The line is built before the list is cleared, so it does not depend on text staying valid
    // afterwards.
    std::string line = std::string("Anomalous condition codes: ") + text;
    clear_backend_errors();
    anomalous_conditions(line.c_str());
}

// Works like maybe_report_accs(), but on the engine's own list, so each list is reported and
// cleared separately.
void ScanControl::maybe_report_engine_accs() {
    const char *text = engine_errors_string_or_null();
    if (!text) return;
    std::string line = std::string("Anomalous condition codes: ") + text;
    clear_engine_errors();
    anomalous_conditions(line.c_str());
}

// ---- The served object ----

std::shared_ptr<sklink::Servant> ScanControl::make_servant() {
    // The handlers below capture this, so the ScanControl must outlive any call the servant still
    // delivers.
    auto s = std::make_shared<sklink::Servant>(sc_protocol_for_ui());
    using sklink::Invocation;
    using sklink::Value;
    s->on("validate:", [this](Invocation &c) { return Value(validate(c.arg(0).as_u32())); });
    s->on("be_state", [this](Invocation &) { return Value(be_state()); });
    s->on("ready_to_respond", [this](Invocation &) { return Value(ready_to_respond()); });
    s->on("error_list", [this](Invocation &) { return Value(error_list()); });
    s->on("set_ui_proxy:", [this](Invocation &c) {
        set_ui_proxy(c.arg(0).as_proxy());
        return Value();
    });
    s->on("set_ui_pid:", [this](Invocation &c) {
        if (set_ui_pid(c.arg(0).as_i32(), c.connection().peer_pid()) != 0)
            c.fail("set_ui_pid: the pid is not the caller's");
        return Value();
    });
    s->on("abort_scan", [this](Invocation &) { return abort_scan(), Value(); });
    // Erase and clone share the abort flag with scanning, so any of the three selectors stops
    // whichever job reads it.
    s->on("abort_erase", [this](Invocation &) { return abort_scan(), Value(); });
    s->on("abort_clone", [this](Invocation &) { return abort_scan(), Value(); });
    s->on("early_end", [this](Invocation &) { return early_end(), Value(); });
    s->on("node_select_all:",
          [this](Invocation &c) { return Value(node_select_all(c.arg(0).as_i32())); });
    // The lambda promises a Value but returns none, which is valid only because quit() never
    // returns.
    s->on("quit:", [this](Invocation &c) -> Value { quit(c.arg(0).as_i32()); });
    add_ui_commands(*s);

    // Keeps nil apart from empty text by giving a null pointer. The pointer is borrowed from the
    // call's argument, so a handler must not keep it beyond the call.
    auto text_or_null = [](Invocation &c, size_t i) {
        return c.arg(i).is_nil() ? nullptr : c.arg(i).as_string().c_str();
    };
    s->on("refresh_device_list_async:", [this](Invocation &c) {
        refresh_device_list_async(c.arg(0).as_proxy());
        return Value();
    });
    s->on("fetch_devices:", [this](Invocation &c) {
        fetch_devices(c.arg(0).as_proxy());
        return Value();
    });
    s->on("n_devs", [this](Invocation &) { return Value(n_devs()); });
    s->on("device:dev:", [this](Invocation &c) {
        return Value(device_dev(c.arg(0).as_i32(), nullptr));
    });
    s->on("add_file_scan_target:", [this, text_or_null](Invocation &c) {
        return Value(add_file_scan_target(text_or_null(c, 0)));
    });
    s->on("remove_file_scan_target:", [this, text_or_null](Invocation &c) {
        return Value(remove_file_scan_target(text_or_null(c, 0)));
    });
    s->on("set_fs_type:for_media:", [this](Invocation &c) {
        return Value(set_fs_type_for_media(c.arg(0).as_i32(), c.arg(1).as_i32()));
    });
    s->on("get_media_params:", [this](Invocation &c) {
        std::vector<uint8_t> rec = get_media_params(c.arg(0).as_i32());
        return Value(sklink::bytes_from(rec.data(), rec.size()));
    });
    s->on("set_media_params:", [this](Invocation &c) {
        const sklink::Bytes &b = c.arg(0).as_bytes();
        return Value(set_media_params(b.data(), b.size()));
    });
    s->on("mount:", [this, text_or_null](Invocation &c) { return Value(mount(text_or_null(c, 0))); });
    s->on("unmount:",
          [this, text_or_null](Invocation &c) { return Value(unmount(text_or_null(c, 0))); });
    s->on("eject:", [this, text_or_null](Invocation &c) { return Value(eject(text_or_null(c, 0))); });
    s->on("rename_volume:name:", [this, text_or_null](Invocation &c) {
        // A nil name is turned into empty text here, while a nil first argument is passed on as
        // null.
        const char *name = text_or_null(c, 1);
        return Value(rename_volume(text_or_null(c, 0), name ? name : ""));
    });
    return s;
}
