// What the browser's tests over the real SKBackend share: JPEG samples,
// a receiver of the backend's reports, and a wait on the event loop.
#pragma once

#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "tests/support/backend_process.h"
#include "tests/support/run_program.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sktest::browser_live {

using sklink::Value;

// A picture cjpeg encodes: flat gradients with noisy squares.
inline bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    const std::string ppm = path + ".ppm";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    const int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    std::filesystem::remove(ppm);
    return rc == 0;
}

struct Seen {
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
};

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
            return Value();
        });
    return s;
}

inline bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// A 16 MB medium holding three JPEGs at known offsets, built with the
// fixture builder; wanted gets each sample's size and extension.
inline bool build_jpeg_medium(const std::string &root, std::string *image,
                              std::vector<std::pair<int64_t, std::string>> *wanted) {
    if (!make_jpeg(root + "/a.jpg", 640, 480, 1) || !make_jpeg(root + "/b.jpg", 320, 240, 2) ||
        !make_jpeg(root + "/c.jpg", 200, 300, 3))
        return false;
    std::ofstream(root + "/desc.json")
        << R"({"image": {"size": "16M", "fill": "random", "seed": 5},
              "samples": [{"name": "a.jpg", "file": "a.jpg", "offset": 1048576},
                          {"name": "b.jpg", "file": "b.jpg", "offset": 6291456},
                          {"name": "c.jpg", "file": "c.jpg", "offset": 11534336}]})";
    *image = root + "/medium.img";
    if (sktest::run({"/usr/bin/python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                     root + "/desc.json", *image, "--manifest", root + "/built.json", "--base",
                     root}) != 0)
        return false;
    QFile f(QString::fromStdString(root + "/built.json"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QJsonArray samples = QJsonDocument::fromJson(f.readAll())["samples"].toArray();
    for (const QJsonValue &sample : samples)
        wanted->push_back(
            {int64_t(sample["size"].toDouble()), sample["extension"].toString().toStdString()});
    return wanted->size() == 3;
}

// Adds the image as a scan target and runs a Deep Scan of it; the medium's
// id, 0 on failure. suspend: the scan is asked to suspend through the
// status block as soon as it can be.
inline int32_t deep_scan_image(Backend &b, const std::string &image, bool suspend = false) {
    if (b.sendInt("add_file_scan_target:", {Value(image)}) != 0) return 0;
    Seen list;
    auto list_receiver = receiver(&list, &b);
    if (!b.send("refresh_device_list_async:", {Value(list_receiver)}).ok()) return 0;
    if (!b.send("fetch_devices:", {Value(list_receiver)}).ok()) return 0;
    if (!until([&] { return !b.pending(); }, 60)) return 0;
    int32_t id = 0;
    for (const DevInfo &d : list.devices)
        if (image == d.file) id = d.media_id;
    if (id <= 0) return 0;
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    if (!b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)}).ok())
        return 0;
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
    if (!until([&] { return scan.scan_status != 99 && !b.pending(); }, 240)) return 0;
    return suspend || scan.scan_status == 0 ? id : 0;
}

}  // namespace sktest::browser_live
