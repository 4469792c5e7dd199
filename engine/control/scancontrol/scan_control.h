// The backend's front object: the root object the application talks to over
// the link, and the receiver of the engine's reports on the main thread.
// Commands are answered here, queued to the engine thread, or refused while
// another command holds the busy code. Main thread only, except where said.
#pragma once

#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/engine_link.h"
#include "platform/link/protocol.h"

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DeviceList;
class EngineSide;
struct DevInfo;
struct DevWatch;
struct MediaParamsInfo;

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

    // ---- The application's commands (ui_commands.cpp) ----
    // What the commands reach; the ScanEngine behind link_ unless replaced.
    void set_engine_side(std::unique_ptr<EngineSide> side);
    EngineSide &engine_side();
    // The completion of an asynchronous command built from a status (busy,
    // refused), from the command's arguments.
    static sklink::Args async_answer(const char *selector, int32_t status,
                                     const sklink::Args &args);

    // ---- Completions from the engine: to the command's target ----
    void scan_complete(int32_t status, int64_t n_keys) override;
    void recover_complete(int32_t status, MemBuf *info) override;
    void node_info_complete1(MemBuf *infos, int32_t status) override;
    void node_select_complete(int32_t status) override;
    void search_complete(int32_t status, int64_t count, int32_t set) override;
    void save_scan_file_complete(int32_t status) override;
    void load_scans_from_file_complete(int32_t status) override;
    void clone_complete(int32_t status) override;
    void scan_op_complete0(int32_t status, int32_t set, MemBuf *msg) override;
    void tree_info_complete2(const TreeInfo *info, int32_t status) override;
    void format_complete(MemBuf *msg) override;
    void wayfold_complete(int32_t status, MemBuf *msg) override;
    void preview_recover_complete(MemBuf *result) override;

    // ---- Device list and media parameters (main thread) ----
    // Rebuilds the list with the files and RAID sets added; -6 while busy.
    int32_t refresh_device_list(int32_t notify);
    // Answer refresh_device_list_complete: to the target.
    void refresh_device_list_async(std::shared_ptr<sklink::Proxy> target);
    // One add_device: per device to the target, then an all-zero record.
    void fetch_devices(std::shared_ptr<sklink::Proxy> target);
    int32_t n_devs();
    // Always true and fills nothing (no record can be filled across the
    // link); the devices come from fetch_devices.
    bool device_dev(int32_t index, DevInfo *out);
    int32_t add_file_scan_target(const char *path);
    int32_t remove_file_scan_target(const char *path);
    int32_t set_fs_type_for_media(int32_t type, int32_t media_id);
    // 2,096 bytes, or none for an unknown id.
    std::vector<uint8_t> get_media_params(int32_t media_id);
    int32_t set_media_params(const uint8_t *data, size_t size);
    // From the medium with that id, attached or not; -7 when none.
    int32_t get_media_params_with_id(MediaParamsInfo *out, int32_t media_id);
    int32_t mount(const char *raw_path);
    int32_t unmount(const char *raw_path);
    int32_t eject(const char *raw_path);
    // Sets a volume's name with its file system's label tool: 0; -6 while a
    // command runs; -12 for a disk that holds "/", the workspace or a
    // scanned medium (nothing is run); -1 for a name that is not UTF-8 or
    // does not fit the label, or when the tool fails.
    int32_t rename_volume(const char *raw_path, const std::string &name);
    DeviceList *device_list() const { return device_list_.get(); }

    // ---- Hot-plug ----
    // Starts the disk watcher; the disks present now are logged as added
    // without a notification. poll_ms 0: the watcher's default.
    void register_for_device_notifications(int32_t poll_ms = 0);
    void stop_device_notifications();
    // The watcher's arrivals and removals ("/dev/<name>"), on the main thread.
    void device_added(const std::vector<std::string> &raw_paths, bool startup = false);
    void device_removed(const std::vector<std::string> &raw_paths);
    void disk_status_changed(const char *text);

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

    void add_ui_commands(sklink::Servant &s);
    void async_command(sklink::Invocation &c);
    sklink::Value sync_command(sklink::Invocation &c);
    sklink::Value file_bytes_command(sklink::Invocation &c);
    void complete(const char *selector, sklink::Args args, bool report);
    void send_to(const std::shared_ptr<sklink::Proxy> &target, const char *selector,
                 sklink::Args args);

    static void on_device_event(int added, const char *raw_path, void *self);
    void device_event(bool added, const std::string &raw_path, bool startup);
    std::shared_ptr<sklink::Proxy> take_async_proxy(std::shared_ptr<sklink::Proxy> target);

    EngineLink link_;
    std::shared_ptr<sklink::Proxy> ui_proxy_;
    // The target of the running device-list command; weak: a target that
    // died gets nothing.
    std::weak_ptr<sklink::Proxy> async_proxy_;
    std::unique_ptr<DeviceList> device_list_;
    std::unique_ptr<EngineSide> engine_side_;
    // The running asynchronous command's target and the completion it
    // waits for (empty: none). The peer owns the object; held here so that
    // the proxy lasts until the completion, which fails (logged, dropped)
    // once the peer let it go or left.
    std::shared_ptr<sklink::Proxy> target_;
    std::string pending_;
    std::vector<std::string> file_list_;
    bool saved_file_targets_added_ = false;
    DevWatch *watch_ = nullptr;
    std::atomic<bool> startup_{true};
    pthread_t main_thread_;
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
