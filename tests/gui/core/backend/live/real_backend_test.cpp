// The real SKBackend, launched by the application's own code: readiness,
// the device list and its end record, an immediate call during a slowed
// Deep Scan while a synchronous one waits behind it, and quit:.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "tests/support/live_backend.h"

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
using namespace sktest::live;

TEST(RealBackend, ReadyDevicesImmediateCallsDuringADeepScanAndQuit) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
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
    LiveBackend live(settings("live", root, root));
    Backend &b = live.backend;
    ASSERT_TRUE(live.start());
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
