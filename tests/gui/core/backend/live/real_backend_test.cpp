// The real SKBackend, launched by the application's own code: readiness,
// the device list and its end record, an immediate call during a slowed
// Deep Scan while a synchronous one waits behind it, and quit:.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "tests/support/backend_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <atomic>
#include <random>

namespace {

using sklink::Value;

struct Seen {
    std::vector<std::string> selectors;
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
};

std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            seen->selectors.push_back(c.selector());
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // The list has no completion: its zero record ends it.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

TEST(RealBackend, ReadyDevicesImmediateCallsDuringADeepScanAndQuit) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    QDir(root).mkpath("home");
    const QString image = root + "/medium.img";
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        std::mt19937 rng(7);
        QByteArray block(1 << 20, 0);
        for (int i = 0; i < 16; i++) {
            for (char &c : block) c = char(rng());
            f.write(block);
        }
    }
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.live.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspaceName = "WS";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    EXPECT_NE(b.sendInt("ready_to_respond"), 0);
    // The backend made the block for us, the user.
    ASSERT_NE(be_status_block(), nullptr);

    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(image.toStdString())}), 0);
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(until([&] { return !b.pending(); }, 60));
    ASSERT_FALSE(list.devices.empty());
    EXPECT_EQ(list.devices.back().media_id, 0);
    int32_t id = 0;
    for (const DevInfo &d : list.devices)
        if (image.toStdString() == d.file) id = d.media_id;
    ASSERT_GT(id, 0);

    ASSERT_EQ(b.sendInt("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                           Value(int32_t(100)), Value(int32_t(0))}),
              0);
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    ASSERT_TRUE(
        b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
            .ok());
    QElapsedTimer t;
    t.start();
    sklink::Result log = b.send("get_log_filename_immediate:", {Value(int32_t(0))});
    EXPECT_TRUE(log.ok()) << log.message;
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(scan.scan_status, 99) << "the immediate call waited for the scan";
    sklink::Result errors = b.send("error_list");
    EXPECT_TRUE(errors.ok());
    EXPECT_EQ(scan.scan_status, 0) << "error_list went out before the scan ended";
    b.sendInt("set_fm_property:to_value:test:",
              {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
    EXPECT_TRUE(b.quit(0));
    EXPECT_FALSE(b.is_running());
}

}  // namespace
