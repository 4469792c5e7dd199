// The backend's front object: the root object the application talks to over
// the link, and the receiver of the engine's reports on the main thread.
// Commands are answered here, queued to the engine thread, or refused while
// another command holds the busy code. Main thread only, except where said.
#pragma once

#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/engine_link.h"
#include "platform/link/protocol.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sklink {
class Connection;
class Proxy;
class Servant;
}  // namespace sklink

class ScanControl : public ScProtocolForEngine {
  public:
    ScanControl();
    ~ScanControl() override;
    ScanControl(const ScanControl &) = delete;
    ScanControl &operator=(const ScanControl &) = delete;

    // Starts the engine thread and waits for its start-up; false when the
    // engine could not be made.
    bool init_engine();
    bool engine_registered() const { return link_.running(); }
    EngineLink &engine() { return link_; }

    // The object served on the link: every selector of the application's
    // protocol, bound to this object.
    std::shared_ptr<sklink::Servant> make_servant();

    // ---- Set-up and state ----
    void set_ui_proxy(std::shared_ptr<sklink::Proxy> proxy);
    // The connection the report receiver lives on (null before).
    sklink::Connection *ui_connection() const;
    // peer_pid: the caller's process as the link saw it. Another pid is
    // refused (-1); a second call starts no second monitor.
    int set_ui_pid(int32_t pid, pid_t peer_pid);
    int32_t be_state() const;
    bool busy() const { return be_state() != 0; }
    int32_t ready_to_respond();
    uint32_t validate(uint32_t) const { return 42; }
    std::string error_list();
    void abort_scan();
    void early_end();
    int32_t node_select_all(int32_t value);

    // Busy state: the code of the running command (0 idle).
    void set_busy(int32_t code);

    // ---- Shutdown ----
    // Ends the process (status 0); never returns.
    [[noreturn]] void quit(int32_t deselect);
    // The application's connection has gone.
    [[noreturn]] void connection_died();
    // How quit: ends the process (exit, and _exit when the engine thread is
    // stuck and nothing may run after it); tests replace them.
    std::function<void(int)> exit_process, exit_stuck;

    // ---- Reports from the engine ----
    void status(const char *text) override;
    void status2(const char *text);
    void creport(const char *text, int32_t level) override;
    void error(const char *text) override;
    void anomalous_conditions(const char *text) override;
    void notify_control(const char *name) override;
    void alert(const char *text) override;
    int32_t alert_title(const char *title, const char *msg, const char *defbutn,
                        const char *altbutn, const char *otherbutn) override;
    // Any thread: the receiver is read under its lock.
    void slow_media_read_detected(const char *device, int64_t offset,
                                  uint32_t duration_ms) override;
    void set_scans_readiness(MemBuf *readiness) override;
    void ui_test_function(int32_t value);

    // The backend list's codes as one "Anomalous condition codes: " report.
    void maybe_report_accs();
    void maybe_report_engine_accs();

  private:
    std::shared_ptr<sklink::Proxy> ui();
    void send_ui(const char *selector, sklink::Args args);

    EngineLink link_;
    std::shared_ptr<sklink::Proxy> ui_proxy_;
    int32_t ui_pid_ = 0;
    std::atomic<bool> monitor_started_{false};
    bool quitting_ = false;
};

// The receiver set_ui_proxy: installed, for reports made outside the object
// (the device list's); null before.
std::shared_ptr<sklink::Proxy> sc_ui_proxy();
// Formats into 512 bytes (cut at 511) and sends report:level: to that
// receiver; dropped when there is none.
void ui_report(int32_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The device list's report hook.
void ui_report_text(int32_t level, const char *text);

// The protocols of the table in engine/include/sc_protocol_table.h.
sklink::Protocol sc_protocol_for_ui();
sklink::Protocol sc_ui_protocol();

// ---- Process monitor ----
struct MonitorSample {
    int64_t ui_vm = 0, be_vm = 0, free_bytes = 0;
};
// Whether this pass logs: the first always; then a change of more than
// 1 MiB in either process size or of more than 10 MiB of free space.
bool monitor_should_log(bool first, const MonitorSample &last, const MonitorSample &now);
// The line the monitor logs.
std::string monitor_line(const MonitorSample &s);
