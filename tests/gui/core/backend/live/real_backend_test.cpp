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

// A temporary folder with a home and a 16 MiB image of random bytes, and
// the settings of a backend serving it under a link name of its own.
struct Bench {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath();
    QString image = root + "/medium.img";

    Bench() {
        QDir(root).mkpath("home");
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly)) return;
        std::mt19937 rng(7);
        QByteArray block(1 << 20, 0);
        for (int i = 0; i < 16; i++) {
            for (char &c : block) c = char(rng());
            f.write(block);
        }
    }
    BackendSettings settings(const QString &link) const {
        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        s.uiName = QString("sktest.live.%1.%2").arg(getpid()).arg(link);
        s.userHome = root + "/home";
        s.workspaceName = "WS." + link;
        s.workspace = root;
        s.arguments = {"Skarvel"};
        return s;
    }
};

// Adds the image as a scan target and answers its media id (0: not listed).
int32_t add_image(Backend &b, const QString &image) {
    if (b.sendInt("add_file_scan_target:", {Value(image.toStdString())}) != 0) return 0;
    Seen list;
    auto list_receiver = receiver(&list, &b);
    if (!b.send("refresh_device_list_async:", {Value(list_receiver)}).ok()) return 0;
    if (!b.send("fetch_devices:", {Value(list_receiver)}).ok()) return 0;
    if (!until([&] { return !b.pending(); }, 60) || list.devices.empty()) return 0;
    EXPECT_EQ(list.devices.back().media_id, 0);
    for (const DevInfo &d : list.devices)
        if (image.toStdString() == d.file) return d.media_id;
    return 0;
}

bool slow_scans(Backend &b, int32_t usleeps) {
    return b.sendInt("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                        Value(usleeps), Value(int32_t(0))}) == 0;
}

TEST(RealBackend, ReadyDevicesImmediateCallsDuringADeepScanAndQuit) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    Bench bench;
    Backend b(bench.settings("a"));
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    EXPECT_NE(b.sendInt("ready_to_respond"), 0);
    // The backend made the block for us, the user.
    ASSERT_NE(be_status_block(), nullptr);

    const int32_t id = add_image(b, bench.image);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(slow_scans(b, 100));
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
    slow_scans(b, 0);
    EXPECT_TRUE(b.quit(0));
    EXPECT_FALSE(b.is_running());
}

// The user starts a second backend while the first is mid-scan: one that
// serves another link name (a second application), and one given the same
// name (which it cannot take). Neither replaces the first one's block: the
// first application keeps seeing its own scan's progress.
TEST(RealBackend, ASecondBackendOfTheUserLeavesTheFirstOnesBlock) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    Bench bench;
    const BackendSettings first_settings = bench.settings("first");
    Backend first(first_settings);
    Seen ui;
    auto ui_receiver = receiver(&ui, &first);
    ASSERT_TRUE(first.start(false, ui_receiver));
    const int32_t id = add_image(first, bench.image);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(slow_scans(first, 2000));
    Seen scan;
    auto scan_receiver = receiver(&scan, &first);
    ASSERT_TRUE(first.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
                    .ok());
    BeStatus seen{};
    auto busy = [&] {
        return be_status_read(&seen) == 0 && seen.state != 0 && seen.progress > 0;
    };
    ASSERT_TRUE(until(busy, 30)) << "the scan never showed progress";
    const int32_t first_pid = seen.pid;
    const int64_t progress = seen.progress;

    Backend second(bench.settings("second"));
    Seen ui2;
    auto ui2_receiver = receiver(&ui2, &second);
    ASSERT_TRUE(second.start(false, ui2_receiver));
    ASSERT_NE(be_status_block(), nullptr);
    EXPECT_NE(be_status_block()->pid, first_pid) << "the second application reads the first's block";
    EXPECT_TRUE(second.quit(0));
    {
        sktest::BackendProcess same_name({"-ui", first_settings.uiName.toStdString(), "-workspacename",
                                          "WS.same", "-workspace", bench.root.toStdString()},
                                         "0123456789abcdef");
        EXPECT_EQ(same_name.wait_exit(std::chrono::seconds(20)), 0);
    }

    be_status_set_link_name(first_settings.uiName.toStdString());
    ASSERT_TRUE(be_status_attach());
    ASSERT_TRUE(until([&] { return busy() && seen.progress > progress; }, 30))
        << "pid " << seen.pid << " state " << seen.state << " progress " << seen.progress;
    EXPECT_EQ(seen.pid, first_pid);
    EXPECT_EQ(scan.scan_status, 99) << "the scan ended before the second backends were done";
    // Stopped through the block, as the application's Stop button does.
    be_status_request_abort();
    EXPECT_TRUE(until([&] { return scan.scan_status != 99; }, 30));
    EXPECT_TRUE(first.quit(0));
    EXPECT_FALSE(first.is_running());
}

}  // namespace
