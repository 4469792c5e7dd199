// The application over the real SKBackend: with a scan of an image made at
// test time ended in the workspace and a slowed Deep Scan running, kill -9
// of the backend brings the death alert; Restart Backend brings back the
// drive list, the earlier scan and the source; Quit ends the application.
// A slowed Deep Scan longer than the reply limit is never a time-out.
#include "tests/gui/shell/failures/windows/failures_fixture.h"

#include "engine/include/sc_protocol_table.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "platform/link/protocol.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <QElapsedTimer>

#include <fstream>

namespace {

using sklink::Value;
using sktest::FailuresFixture;

class LiveFailures : public FailuresFixture {
  protected:
    void SetUp() override {
        FailuresFixture::SetUp();
        if (access(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend", X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
        const std::string dir = root.toStdString();
        {
            std::ofstream sample(dir + "/sample.bin", std::ios::binary);
            for (int i = 0; i < 4096; i++) sample.put(char(i * 7));
        }
        std::ofstream(dir + "/desc.json")
            << R"({"image": {"size": "64M", "fill": "random", "seed": 11},
            "samples": [{"name": "sample.bin", "file": "sample.bin", "offset": 1048576}]})";
        image = root + "/medium.img";
        ASSERT_EQ(sktest::run({"/usr/bin/python3",
                               SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                               dir + "/desc.json", image.toStdString(), "--manifest",
                               dir + "/built.json", "--base", dir}),
                  0);
        scanReceiver = std::make_shared<sklink::Servant>(
            sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
        for (const ScMethod &m : kUiProtocol)
            scanReceiver->on(m.selector, [](sklink::Invocation &) { return Value(); });
        scanReceiver->on("scan_complete:n_keys:", [this](sklink::Invocation &c) {
            scanStatus = c.arg(0).as_i32();
            return Value();
        });
    }
    void TearDown() override {
        if (app && app->backend() && app->backend()->is_running())
            app->backend()->sendInt("set_fm_property:to_value:test:",
                                    {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
        FailuresFixture::TearDown();
    }

    // The image in the drive list, selected as the source.
    bool imageSelected() {
        if (app->backend()->sendInt("add_file_scan_target:", {Value(image.toStdString())}) != 0) return false;
        app->rescan_for_devices();
        auto listed = [&] {
            for (const MediaPtr &m : MediaList::sharedList()->media())
                if (m->file() == image) return true;
            return false;
        };
        if (!SKApplication::wait_while([&] { return !listed() || !app->isBackendIdle(); }, 60))
            return false;
        SKApplication::wait_while([&] { return app->backend()->pending(); }, 30);
        return selectSource(image);
    }
    bool startDeepScan() {
        scanStatus = 99;
        const MediaPtr m = app->sourceMedia();
        return m && app->backend()
                        ->send("start_scan:type:proxy:",
                               {Value(m->media_id()), Value(int32_t(3)), Value(scanReceiver)})
                        .ok();
    }
    bool slow(int32_t usleep) {
        return app->backend()->sendInt("set_fm_property:to_value:test:",
                                       {Value("Scanning/scan_loop_usleep"), Value(usleep), Value(int32_t(0))}) == 0;
    }

    QString image;
    std::shared_ptr<sklink::Servant> scanReceiver;
    int32_t scanStatus = 99;
};

TEST_F(LiveFailures, KilledDuringADeepScanRestartKeepsTheSourceAndTheEndedScan) {
    make(settings(true));
    ASSERT_TRUE(launchAndWaitReady(60));
    ASSERT_TRUE(imageSelected());
    // A scan that ends, kept in the workspace.
    ASSERT_TRUE(startDeepScan());
    ASSERT_TRUE(SKApplication::wait_while([&] { return scanStatus == 99; }, 180));
    ASSERT_EQ(scanStatus, 0);
    app->workspace()->updateScans();
    const int ended = app->workspace()->numberOfCompletedScans();
    ASSERT_GE(ended, 1);
    // Then a slowed one, killed while it runs.
    ASSERT_TRUE(slow(1000));
    ASSERT_TRUE(startDeepScan());
    SKApplication::pause(1.5);
    ASSERT_EQ(scanStatus, 99);
    const pid_t first = app->backend()->pid();
    alertAnswer = 0;  // Restart Backend
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->failures()->restarts() == 0; }, 60));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Sorry, the Skarvel backend process died.");
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Restart Backend", "Quit"}));
    // The list, the source by its file, the earlier scan, all back.
    ASSERT_TRUE(SKApplication::wait_while([&] { return !sourceIs(image); }, 60));
    EXPECT_NE(app->backend()->pid(), first);
    EXPECT_TRUE(SKApplication::wait_while(
        [&] { return app->workspace()->numberOfCompletedScans() < ended; }, 60));
    EXPECT_GE(app->workspace()->numberOfCompletedScans(), ended);
    // The killed scan is there too, as interrupted.
    EXPECT_GT(app->workspace()->numberOfScans(), ended);
    EXPECT_EQ(app->model().currentStep(), 2);
    EXPECT_EQ(app->model().processingState(), 0);
    EXPECT_TRUE(exits.isEmpty());
    // The new backend works: a scan of the source runs to its end.
    ASSERT_TRUE(slow(0));
    ASSERT_TRUE(startDeepScan());
    ASSERT_TRUE(SKApplication::wait_while([&] { return scanStatus == 99; }, 180));
    EXPECT_EQ(scanStatus, 0);
    // Quit at the next death ends the application.
    alertAnswer = 1;
    ASSERT_EQ(kill(app->backend()->pid(), SIGKILL), 0);
    ASSERT_TRUE(SKApplication::wait_while([&] { return exits.isEmpty(); }, 60));
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(app->failures()->restarts(), 1);
}

TEST_F(LiveFailures, ASlowedDeepScanLongerThanTheReplyLimitIsNoTimeOut) {
    BackendSettings s = settings(true);
    s.replyTimeout = std::chrono::milliseconds(1500);
    make(s);
    ASSERT_TRUE(launchAndWaitReady(60));
    ASSERT_TRUE(imageSelected());
    ASSERT_TRUE(slow(100));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(startDeepScan());
    // A question asked meanwhile waits for the scan, then is answered.
    SKApplication::pause(0.5);
    const sklink::Result r = app->backend()->send("ready_to_respond");
    EXPECT_TRUE(r.ok()) << r.message;
    ASSERT_TRUE(SKApplication::wait_while([&] { return scanStatus == 99; }, 240));
    EXPECT_EQ(scanStatus, 0);
    EXPECT_GT(t.elapsed(), 3 * 1500) << "the scan must outlast the reply limit";
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(app->failures()->restarts(), 0);
    EXPECT_TRUE(exits.isEmpty());
}

}  // namespace
