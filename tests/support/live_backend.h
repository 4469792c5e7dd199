// The application's Backend over a real SKBackend, for the window and
// model tests: the settings of a test's own backend, a receiver of its
// reports, the medium's id through the device list, a scan run to its
// completion, and a wait on the event loop.
#pragma once

#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "tests/support/backend_process.h"
#include "tests/support/built_medium.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sktest::live {

using sklink::Value;

constexpr int32_t kQuickScan = 1;
constexpr int32_t kDeepScan = 3;

// What a receiver saw: the device list, the last scan's and recovery's
// status (99 until one completes).
struct Seen {
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
    int32_t recover_status = 99;
};

// A report receiver that fills seen; the end of the device list ends b's
// command.
inline std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            if (c.selector() == "recover_complete:info:") seen->recover_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

inline bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// A backend of this test alone: named after tag and the pid, its home in
// home_parent/home, its workspace "WS" in workspace.
inline BackendSettings settings(const char *tag, const QString &home_parent,
                                const QString &workspace) {
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.%1.%2").arg(tag).arg(getpid());
    QDir(home_parent).mkpath("home");
    s.userHome = home_parent + "/home";
    s.workspaceName = "WS";
    s.workspace = workspace;
    s.arguments = {"Skarvel"};
    return s;
}

// The samples of a medium's manifest (empty when it cannot be read).
inline QJsonArray manifest_samples(const std::string &path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll())["samples"].toArray();
}

// The three JPEGs on root/medium.img (kThreeJpegs); wanted gets each
// sample's size and extension from the manifest.
inline bool build_jpeg_medium(const std::string &root, std::string *image,
                              std::vector<std::pair<int64_t, std::string>> *wanted) {
    if (!sktest::build_jpeg_medium(root, kThreeJpegs)) return false;
    *image = root + "/medium.img";
    for (const QJsonValue &sample : manifest_samples(root + "/built.json"))
        wanted->push_back(
            {int64_t(sample["size"].toDouble()), sample["extension"].toString().toStdString()});
    return wanted->size() == 3;
}

// Adds the image as a scan target: its medium id through the device list,
// 0 on failure; info gets its record.
inline int32_t add_medium(Backend &b, const std::string &image, DevInfo *info = nullptr) {
    if (b.sendInt("add_file_scan_target:", {Value(image)}) != 0) return 0;
    Seen list;
    auto list_receiver = receiver(&list, &b);
    if (!b.send("refresh_device_list_async:", {Value(list_receiver)}).ok()) return 0;
    if (!b.send("fetch_devices:", {Value(list_receiver)}).ok()) return 0;
    if (!until([&] { return !b.pending(); }, 60)) return 0;
    for (const DevInfo &d : list.devices)
        if (strnlen(d.file, sizeof d.file) == image.size() && image == d.file) {
            if (info) *info = d;
            return d.media_id;
        }
    return 0;
}

// Starts a scan of the medium whose completion goes to to.
inline bool start_scan(Backend &b, int32_t id, const std::shared_ptr<sklink::Servant> &to,
                       int32_t type = kDeepScan) {
    return b.send("start_scan:type:proxy:", {Value(id), Value(type), Value(to)}).ok();
}

// Waits for the scan that reports to seen and the backend's command.
inline bool scan_done(Backend &b, const Seen &seen, double seconds = 240) {
    return until([&] { return seen.scan_status != 99 && !b.pending(); }, seconds);
}

// Adds the image and scans it to the end: the medium's id, 0 on failure.
// suspend: the scan is asked to suspend through the status block as soon
// as it can be (and its id is given however it ends).
inline int32_t scan_image(Backend &b, const std::string &image, int32_t type = kDeepScan,
                          bool suspend = false) {
    const int32_t id = add_medium(b, image);
    if (id <= 0) return 0;
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    if (!start_scan(b, id, scan_receiver, type)) return 0;
    if (suspend) {
        // Polled without the event loop: the scan must not end first.
        BeStatus *block = be_status_block();
        if (!block) return 0;
        // Past the first sample, so that the suspended scan holds a file.
        const auto past = [block] {
            return be_status_can_suspend() &&
                   __atomic_load_n(&block->progress, __ATOMIC_ACQUIRE) > (2 << 20);
        };
        for (int i = 0; i < 400000 && !past(); i++) usleep(25);
        if (!past()) return 0;
        __atomic_store_n(&block->suspend_flag, 1, __ATOMIC_RELEASE);
    }
    if (!scan_done(b, scan)) return 0;
    return suspend || scan.scan_status == 0 ? id : 0;
}

inline int32_t deep_scan_image(Backend &b, const std::string &image, bool suspend = false) {
    return scan_image(b, image, kDeepScan, suspend);
}

// A started backend with a receiver of its reports in ui.
class LiveBackend {
  public:
    explicit LiveBackend(const BackendSettings &s) : backend(s) {}
    bool start() {
        ui_receiver = receiver(&ui, &backend);
        return backend.start(false, ui_receiver);
    }
    Backend backend;
    Seen ui;
    std::shared_ptr<sklink::Servant> ui_receiver;
};

}  // namespace sktest::live
