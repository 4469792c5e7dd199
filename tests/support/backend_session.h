// A real SKBackend of a test's own over the link, without the application:
// started with its home and workspace in a folder, connected and attached
// as the application does; waits for reports, the medium's id through the
// device list, a scan to its completion, and a clean quit.
#pragma once

#include "engine/include/dev_info.h"
#include "tests/support/backend_process.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sktest {

// The device list as fetch_devices: sends it: whether its end record came
// within a minute (out holds every record before it).
inline bool fetch_devices(BackendClient &app, std::vector<DevInfo> *out) {
    const size_t mark = app.reports.size();
    if (!app.call("fetch_devices:", {app.receiver()}).ok()) return false;
    return app.serve_until(
        [&] {
            out->clear();
            for (size_t i = mark; i < app.reports.size(); i++) {
                if (app.reports[i].selector != "add_device:") continue;
                const sklink::Bytes &b = app.reports[i].args[0].as_bytes();
                if (b.size() != sizeof(DevInfo)) continue;
                DevInfo d;
                memcpy(&d, b.data(), sizeof d);
                if (d.name[0] == 0 && d.media_id == 0) return true;
                out->push_back(d);
            }
            return false;
        },
        std::chrono::seconds(60));
}

class BackendSession {
  public:
    static constexpr const char *kToken = "0123456789abcdef0123456789abcdef";

    // Starts the backend named tag-<pid> with dir/home as its home (the
    // settings changed by a test stay in it) and dir as its workspace; env:
    // extra NAME=value entries.
    bool start(const std::filesystem::path &dir, const std::string &tag, std::string *why,
               const std::vector<std::string> &env = {}) {
        name = tag + "-" + std::to_string(getpid());
        std::filesystem::create_directories(dir / "home");
        process = std::make_unique<BackendProcess>(
            std::vector<std::string>{"-uhome", (dir / "home").string(), "-appname", "SkTest", "-ui",
                                     name, "-workspacename", "WS", "-workspace", dir.string()},
            kToken, env);
        return app.connect(name, kToken, why) && app.attach();
    }
    // Asks it to quit: whether it was asked and exited with 0.
    bool quit() {
        using namespace std::chrono_literals;
        if (!process) return true;
        const bool asked = app.call("quit:", {sklink::Value(int32_t(0))}).ok();
        const bool exited = asked && process->wait_exit(20s) == 0;
        app.drop();
        return exited;
    }

    // The arguments of the first report with this selector after from.
    std::optional<sklink::Args> wait_for(
        const std::string &selector, size_t from,
        std::chrono::milliseconds within = std::chrono::seconds(20)) {
        std::optional<sklink::Args> got;
        app.serve_until(
            [&] {
                for (size_t i = from; i < app.reports.size(); i++)
                    if (app.reports[i].selector == selector) return got = app.reports[i].args, true;
                return false;
            },
            within);
        return got;
    }

    // The file target's medium id through the device list; 0 when it is not
    // listed or the list's refresh did not complete with 0.
    int32_t medium_id(const std::string &image) {
        using namespace std::chrono_literals;
        if (app.call("add_file_scan_target:", {sklink::Value(image)}).value.as_i32(99) != 0)
            return 0;
        size_t mark = app.reports.size();
        if (!app.call("refresh_device_list_async:", {app.receiver()}).ok()) return 0;
        auto done = wait_for("refresh_device_list_complete:", mark);
        if (!done || (*done)[0].as_i32() != 0) return 0;
        std::vector<DevInfo> list;
        fetch_devices(app, &list);
        for (const DevInfo &d : list)
            if (image == d.file) return d.media_id;
        return 0;
    }

    // Starts a scan (1 Quick, 3 Deep) of the medium and waits for its
    // completion's arguments (status, keys).
    std::optional<sklink::Args> scan(int32_t id, int32_t type, std::chrono::milliseconds within) {
        const size_t mark = app.reports.size();
        if (!app.call("start_scan:type:proxy:",
                      {sklink::Value(id), sklink::Value(type), app.receiver()})
                 .ok())
            return std::nullopt;
        return wait_for("scan_complete:n_keys:", mark, within);
    }

    std::string name;
    std::unique_ptr<BackendProcess> process;
    BackendClient app;
};

}  // namespace sktest
