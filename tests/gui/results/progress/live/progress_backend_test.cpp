// The progress panel over the real SKBackend: the panel maps the block the
// backend made for this user, follows a slowed Deep Scan of a medium made
// by the medium builder with rising percentages and a time text, and its
// stop dialog ends the scan by the block's flags: Cancel aborts (-5),
// Suspend suspends (-21).
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

namespace {

using sklink::Value;

// The values scan_complete brings in its first argument when a scan was ended from the stop
// dialog.
constexpr int32_t kAborted = -5;
constexpr int32_t kSuspended = -21;

// What a receiver has noted from the backend's calls. The status starts at 99, which differs from
// both codes above, so 99 means that no end of a scan has been reported.
struct Seen {
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
};

// Builds a receiver that answers all methods of the UI protocol with an empty value and notes the
// two kinds of call the tests need. It keeps plain pointers to seen and b, so both must live as
// long as calls can arrive.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // An entry with media id 0 and no name closes the device list. command_done then
                // ends the pending command, which the wait in SetUp looks for.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// wait_while goes on as long as its condition holds, so the condition is turned round here.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// An empty field gives -1, which keeps "nothing shown yet" apart from a real 0; "12.5%" gives
// 12.5.
double percentOf(const QString &text) {
    QString t = text;
    t.remove('%');
    return t.isEmpty() ? -1 : t.toDouble();
}

// Builds a medium, starts the real backend, registers the image as a scan target and slows the
// scan down. The tests then start a scan with the panel on it and end it through the stop dialog.
class ProgressBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed assertion leaves SetUp early, but TearDown still runs, so it has to
        // cope with a backend that was never made.
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path()).canonicalPath();
        QDir(root).mkpath("home");
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        SKAppDelegate::setShared(&delegate);
        const std::string dir = root.toStdString();
        {
            // The block closes the sample file, so its bytes are on disk before the builder reads
            // them.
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
        // 64 << 20 is 67108864 bytes, the "64M" of the description.
        ASSERT_EQ(QFile(image).size(), 64 << 20);

        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        // The process id keeps test runs at the same time from taking the same name.
        s.uiName = QString("sktest.progress.%1").arg(getpid());
        s.userHome = root + "/home";
        s.workspaceName = "WS";
        s.workspace = root;
        s.arguments = {"Skarvel"};
        backend = std::make_unique<Backend>(s);
        ui_receiver = receiver(&ui, backend.get());
        ASSERT_TRUE(backend->start(false, ui_receiver));
        ASSERT_NE(backend->sendInt("ready_to_respond"), 0);
        // The panel maps the block itself.
        be_status_detach();

        ASSERT_EQ(backend->sendInt("add_file_scan_target:", {Value(image.toStdString())}), 0);
        Seen list;
        auto list_receiver = receiver(&list, backend.get());
        ASSERT_TRUE(backend->send("refresh_device_list_async:", {Value(list_receiver)}).ok());
        ASSERT_TRUE(backend->send("fetch_devices:", {Value(list_receiver)}).ok());
        // The devices arrive as separate calls after the request has returned, so the list may be
        // read only once nothing is pending.
        ASSERT_TRUE(until([&] { return !backend->pending(); }, 60));
        for (const DevInfo &d : list.devices)
            if (image.toStdString() == d.file) id = d.media_id;
        // The id stays 0 if no device has the path of the image, and the scan would then have no
        // target.
        ASSERT_GT(id, 0);
        // A pause of 1000 microseconds in the scan loop, so that the panel has time to show
        // several percentages before the scan is over. TearDown sets it back to 0.
        ASSERT_EQ(backend->sendInt("set_fm_property:to_value:test:",
                                   {Value("Scanning/scan_loop_usleep"), Value(int32_t(1000)),
                                    Value(int32_t(0))}),
                  0);
        window.setCentralWidget(panel.view());
        window.resize(600, 300);
        window.show();
    }
    void TearDown() override {
        // The panel stops following the scan before the backend quits and the block is detached.
        panel.end();
        if (backend) {
            backend->sendInt(
                "set_fm_property:to_value:test:",
                {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
            EXPECT_TRUE(backend->quit(0));
        }
        be_status_detach();
        SKAppDelegate::setShared(nullptr);
    }

    // Starts a Deep Scan followed by the panel; true once it shows a
    // percentage above 0 and a time text, with the percentages seen.
    bool scanUntilTimeShown(Seen *scan, std::vector<double> *seen) {
        panel.start("Deep Scan", 15);
        // Kept in the fixture, because the backend goes on calling it after this function has
        // returned.
        scan_receiver = receiver(scan, backend.get());
        if (!backend
                 ->send("start_scan:type:proxy:",
                        {Value(id), Value(int32_t(3)), Value(scan_receiver)})
                 .ok())
            return false;
        return until(
            [&] {
                const double p = percentOf(panel.percentageField()->text());
                // A value is noted only when it differs from the last one, so three entries mean
                // that the display changed at least twice.
                if (p >= 0 && (seen->empty() || seen->back() != p)) seen->push_back(p);
                // The end of the scan also ends the wait and gives true, or a scan that finished
                // too early would cost the full 120 seconds. The callers therefore check that the
                // status is still 99.
                return scan->scan_status != 99 ||
                       (p > 0 && panel.status().contains("remaining.") && seen->size() >= 3);
            },
            120);
    }

    // Runs the stop dialog and presses the button of that title.
    QStringList stopWith(const QString &title) {
        QStringList titles;
        // stop_action returns only after the dialog is answered, so the click is queued beforehand
        // and runs in the dialog's own event loop. That is also why the lambda may refer to local
        // variables.
        QTimer::singleShot(0, [&] {
            for (QWidget *w : QApplication::allWidgets())
                if (auto *b = qobject_cast<QPushButton *>(w);
                    b && !b->isHidden() && b->window() == &window)
                    titles << b->text();
            // A second pass, because the click may close the dialog; the titles have to be
            // complete before it.
            for (QWidget *w : QApplication::allWidgets())
                if (auto *b = qobject_cast<QPushButton *>(w);
                    b && !b->isHidden() && b->window() == &window && b->text() == title) {
                    b->click();
                    return;
                }
        });
        // It has no parent and is thus its own window, which keeps it out of the buttons looked
        // for in the main window.
        QPushButton sender;
        panel.stop_action(&sender);
        return titles;
    }

    QTemporaryDir tmp;
    QString root, image;
    sktest::RecordingAppDelegate delegate;
    std::unique_ptr<Backend> backend;
    Seen ui;
    std::shared_ptr<sklink::Servant> ui_receiver, scan_receiver;
    int32_t id = 0;
    Progress panel;
    QMainWindow window;
};

TEST_F(ProgressBackend, ADeepScanShowsRisingProgressAndCancelAbortsIt) {
    Seen scan;
    std::vector<double> seen;
    ASSERT_TRUE(scanUntilTimeShown(&scan, &seen));
    ASSERT_EQ(scan.scan_status, 99) << "the scan ended before the panel showed its progress";
    // SetUp detached the block, so it can be mapped here only if the panel did it.
    ASSERT_NE(be_status_block(), nullptr);
    // Equal neighbours were left out when noting, so sorted here means that the percentage rose at
    // every change.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.size(), 3u);
    EXPECT_TRUE(panel.status().contains("remaining.")) << panel.status().toStdString();
    const QStringList titles = stopWith("Cancel");
    EXPECT_TRUE(titles.contains("Suspend") && titles.contains("End Early"))
        << titles.join(",").toStdString();
    EXPECT_TRUE(panel.did_abort());
    // The panel knows of the abort at once, but the backend has to notice the flag and report the
    // end, which takes a while.
    ASSERT_TRUE(until([&] { return scan.scan_status != 99; }, 60));
    EXPECT_EQ(scan.scan_status, kAborted);
    ASSERT_TRUE(until([&] { return !backend->pending(); }, 30));
}

// Differs from Cancel in the flag the dialog sets: the scan ends with the code for suspended, and
// did_suspend() tells the panel's side of it.
TEST_F(ProgressBackend, SuspendInTheStopDialogSuspendsTheScan) {
    Seen scan;
    std::vector<double> seen;
    ASSERT_TRUE(scanUntilTimeShown(&scan, &seen));
    ASSERT_EQ(scan.scan_status, 99) << "the scan ended before the panel showed its progress";
    stopWith("Suspend");
    EXPECT_TRUE(panel.did_suspend());
    // The text changes as soon as the button is pressed, before the scan has reported its end.
    EXPECT_EQ(panel.status(), "Suspending. Please wait…");
    ASSERT_TRUE(until([&] { return scan.scan_status != 99; }, 60));
    EXPECT_EQ(scan.scan_status, kSuspended);
    ASSERT_TRUE(until([&] { return !backend->pending(); }, 30));
}

}  // namespace
