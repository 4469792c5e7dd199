// The expert windows over the real SKBackend: after a Deep Scan of a medium
// holding JPEGs made by cjpeg, the block viewer shows a JPEG's first block
// where the manifest put it, the inspector lists the manifest's extent, and
// the log window shows the backend's current and previous logs; while a
// slowed scan runs, opening the windows sends nothing and the GUI thread
// never waits.
#include "VXCommon/controls/toolbar/vx_toolbar_item.h"
#include "engine/include/be_status.h"
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "gui/results/expert/abl_dialog_model.h"
#include "gui/results/expert/block_viewer.h"
#include "gui/results/expert/expert_engine.h"
#include "gui/results/expert/node_inspector_model.h"
#include "gui/results/expert/widgets/scan_engine_log.h"
#include "gui/results/expert/widgets/vx_allocation_block_dialog.h"
#include "gui/results/expert/widgets/vx_display_block_controller.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include "ui_ScanLog.h"
#include "ui_VXAllocationBlockDialog.h"
#include "ui_VXDisplayBlock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using sklink::Value;

// The tests put two generated JPEGs into a medium image at known offsets, start a real backend
// process and scan the image, then compare what the expert windows show with the manifest written
// by the image builder. The backend reports through a servant that stores devices and scan results
// in a Seen, and the tests serve events until the value they need is there. A backend must be
// started before the medium is added, and the scan needs the id that adding it returns. The second
// test slows the scan down, opens the windows meanwhile, and measures commands sent and timer
// delays.
bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    const std::string ppm = path + ".ppm";
    {
        // The stream lives in its own block, so the file is flushed and closed before cjpeg reads
        // it.
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        // The state of an xorshift generator, which would stay at 0 forever if it began there; the
        // seeds 1 and 2 used here give other values. A fixed seed makes the same picture in each
        // run.
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                // The picture is made of squares 24 pixels wide, a third of them noise and the
                // others a gradient. The square at x = 0, y = 0 is noise, and the one at x = 24
                // begins with the value 72. Sums above 255 wrap around.
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    const int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    // Removed whether or not cjpeg succeeded; only its exit code decides the result.
    std::filesystem::remove(ppm);
    return rc == 0;
}

struct Seen {
    std::vector<DevInfo> devices;
    // 99 means that no result has come in. The waits below compare with it, so it must not be a
    // status that a scan can end with.
    int32_t scan_status = 99;
};

// Registers one handler for every method of the protocol, so that calls these tests don't care
// about are answered too. Both pointers are kept as they are, so the Seen and the Backend have to
// live as long as calls can arrive.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // Bytes of any other size are not copied, and the record then stays all zero.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // A record with no id and no name ends the list. Marking the command done here is
                // what lets the wait in addMedium finish; without it that wait would run into its
                // time limit. The end record is stored in devices as well.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// wait_while waits as long as its condition holds, so the condition is turned round here. True
// means that cond came true within the given seconds.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Counts every command the windows send through it.
class CountingEngine : public BackendExpertEngine {
  public:
    using BackendExpertEngine::BackendExpertEngine;
    // Raised by each override below before it hands the call on. busy() is not overridden, so
    // asking whether the engine is free doesn't count as a command.
    int sent = 0;
    QByteArray fileData(int64_t k, int64_t o, int32_t l, int32_t f) override {
        // The comma operator counts first and then returns the result of the real call.
        return ++sent, BackendExpertEngine::fileData(k, o, l, f);
    }
    QByteArray mediaData(int32_t m, int64_t s, int32_t l) override {
        return ++sent, BackendExpertEngine::mediaData(m, s, l);
    }
    std::optional<int64_t> forkStart(int64_t k, int32_t f) override {
        return ++sent, BackendExpertEngine::forkStart(k, f);
    }
    QByteArray fileExtents(int64_t k, int32_t f) override {
        return ++sent, BackendExpertEngine::fileExtents(k, f);
    }
    std::vector<expert::Xattr> extendedAttributes(int64_t k) override {
        return ++sent, BackendExpertEngine::extendedAttributes(k);
    }
    QByteArray compressedInfo(int64_t k) override {
        return ++sent, BackendExpertEngine::compressedInfo(k);
    }
    QByteArray nodeInfo(int64_t k) override { return ++sent, BackendExpertEngine::nodeInfo(k); }
    QByteArray mediaInfo(int32_t m) override { return ++sent, BackendExpertEngine::mediaInfo(m); }
    std::optional<QByteArray> ablInfo(int64_t k) override {
        return ++sent, BackendExpertEngine::ablInfo(k);
    }
    int32_t currentAblSet(int64_t k) override {
        return ++sent, BackendExpertEngine::currentAblSet(k);
    }
    void setAblSet(int32_t s, int64_t k) override { ++sent, BackendExpertEngine::setAblSet(s, k); }
    void setAblBlockSize(int32_t s, int32_t b, int64_t k) override {
        ++sent, BackendExpertEngine::setAblBlockSize(s, b, k);
    }
    void setAblOffset(int32_t s, int64_t o, int64_t k) override {
        ++sent, BackendExpertEngine::setAblOffset(s, o, k);
    }
};

// The longest lateness of a 5 ms timer while body runs and events are served.
int64_t longest_stall(const std::function<void()> &body, int serve_ms) {
    QElapsedTimer clock;
    clock.start();
    int64_t last = 0, worst = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const int64_t now = clock.elapsed();
        // The time between two ticks less the 5 ms interval: ticks at 10 and 65 ms give a lateness
        // of 50.
        worst = std::max(worst, now - last - 5);
        last = now;
    });
    timer.start();
    // Set again just before body, so that the time body takes is measured from its own start.
    last = clock.elapsed();
    body();
    // While body runs without serving events the timer can't fire, so its delay is only seen at
    // the first tick in the loop below. The loop also catches stalls from work that the windows
    // put off until later.
    QElapsedTimer served;
    served.start();
    while (served.elapsed() < serve_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return worst;
}

class ExpertBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing backend or tool skips the test instead of failing it.
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
            GTEST_SKIP() << "needs cjpeg and python3";
        // Links in the path are resolved at the start, because addMedium later finds the medium by
        // comparing this path with the one in the device record, character for character.
        root = QDir(dir.path()).canonicalPath().toStdString();
        ASSERT_TRUE(make_jpeg(root + "/a.jpg", 640, 480, 1));
        ASSERT_TRUE(make_jpeg(root + "/b.jpg", 320, 240, 2));
        // The temporary stream is closed at the end of the statement, so the description is
        // complete before the builder reads it. Both offsets are multiples of 512, at blocks 2048
        // and 12288, so each JPEG begins exactly at the start of a block.
        std::ofstream(root + "/desc.json")
            << R"({"image": {"size": "16M", "fill": "random", "seed": 5},
                  "samples": [{"name": "a.jpg", "file": "a.jpg", "offset": 1048576},
                              {"name": "b.jpg", "file": "b.jpg", "offset": 6291456}]})";
        image = root + "/medium.img";
        ASSERT_EQ(
            sktest::run(
                {"/usr/bin/python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                 root + "/desc.json", image, "--manifest", root + "/built.json", "--base", root}),
            0);
        QFile f(QString::fromStdString(root + "/built.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        samples = QJsonDocument::fromJson(f.readAll())["samples"].toArray();
        // Checked here because the tests take samples[0] without looking at the size again.
        ASSERT_EQ(samples.size(), 2);
        QDir(dir.path()).mkpath("home");
    }
    void TearDown() override {
        // Runs after a skipped SetUp too, when no backend was ever made. A running one is told to
        // quit before its object goes, and the status block is let go last.
        if (backend) {
            EXPECT_TRUE(backend->quit(0));
        }
        backend.reset();
        be_status_detach();
    }

    BackendSettings settings() const {
        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        // The process id keeps the names of two test runs at the same time apart. Within one run
        // the name and workspace are the same at each start, which is what lets a second backend
        // find the log of the first.
        s.uiName = QString("sktest.expert.%1").arg(getpid());
        s.userHome = dir.path() + "/home";
        s.workspaceName = "WS";
        s.workspace = QString::fromStdString(root);
        s.arguments = {"Skarvel"};
        return s;
    }

    void startBackend() {
        backend = std::make_unique<Backend>(settings());
        // The receiver needs the Backend's address, and start needs the receiver, so the three
        // steps can't change places.
        ui_receiver = receiver(&ui, backend.get());
        ASSERT_TRUE(backend->start(false, ui_receiver));
    }

    // Returns the medium's id and stores its size in the fixture, or returns 0 if the image is not
    // in the device list, which the callers treat as a failure.
    int32_t addMedium() {
        EXPECT_EQ(backend->sendInt("add_file_scan_target:", {Value(image)}), 0);
        Seen list;
        auto r = receiver(&list, backend.get());
        EXPECT_TRUE(backend->send("refresh_device_list_async:", {Value(r)}).ok());
        EXPECT_TRUE(backend->send("fetch_devices:", {Value(r)}).ok());
        // The devices arrive as separate calls while events are served; pending() clears once the
        // end record has been handled.
        EXPECT_TRUE(until([&] { return !backend->pending(); }, 60));
        // The length is measured within the field first, so that a name filling the field without
        // a terminator isn't compared as a C string unless the lengths agree.
        for (const DevInfo &d : list.devices)
            if (strnlen(d.file, sizeof d.file) == image.size() && image == d.file) {
                size = d.size;
                return d.media_id;
            }
        return 0;
    }

    bool startScan(int32_t id, Seen *scan) {
        // Kept in the fixture because the scan reports its end long after this method has
        // returned. The result only tells whether the start was accepted; how the scan ended
        // appears in scan->scan_status.
        scan_receiver = receiver(scan, backend.get());
        return backend
            ->send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
            .ok();
    }

    // Walks the found tree with a stack: each folder's children are fetched with one command,
    // folders go back on the stack and everything else is collected.
    std::vector<NodeInfo> foundFiles() {
        std::vector<NodeInfo> files;
        std::vector<int64_t> todo = {-2};
        // The limit on commands ends the walk even if folders should lead back to each other;
        // folders still waiting at that point are not visited.
        for (int asked = 0; !todo.empty() && asked < 400; asked++) {
            const int64_t kr = todo.back();
            todo.pop_back();
            const sklink::Result r = backend->send("node_children_info:", {Value(kr)});
            const sklink::Bytes &b = r.value.as_bytes();
            // Takes whole records only and ignores a shorter rest. They are copied out because the
            // byte buffer needn't be aligned for a NodeInfo.
            for (size_t i = 0; i + sizeof(NodeInfo) <= b.size(); i += sizeof(NodeInfo)) {
                NodeInfo n;
                memcpy(&n, b.data() + i, sizeof n);
                if (n.flags & NI_FOLDER)
                    todo.push_back(n.keyref);
                else
                    files.push_back(n);
            }
        }
        return files;
    }

    // The first member is destroyed last, so the folder is still there while the members that may
    // use it go away.
    QTemporaryDir dir;
    std::string root, image;
    QJsonArray samples;
    int64_t size = 0;
    std::unique_ptr<Backend> backend;
    Seen ui;
    // These hold the servants for as long as the backend may call them.
    std::shared_ptr<sklink::Servant> ui_receiver, scan_receiver;
};

TEST_F(ExpertBackendTest, AfterADeepScanTheWindowsShowTheManifestsJpegAndTheLogs) {
    // A first run leaves a log that the second one keeps as the previous.
    startBackend();
    ASSERT_TRUE(backend->send("belog:", {Value("expert-first-run")}).ok());
    // The first backend has to be gone before the next one starts, since both use the same name
    // and workspace.
    ASSERT_TRUE(backend->quit(0));
    backend.reset();
    startBackend();
    ASSERT_TRUE(backend->send("belog:", {Value("expert-second-run")}).ok());
    const int32_t id = addMedium();
    ASSERT_GT(id, 0);
    Seen scan;
    ASSERT_TRUE(startScan(id, &scan));
    // Waits for both the reported end and the command itself, so that the engine is free when the
    // windows ask it below.
    ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !backend->pending(); }, 240));
    ASSERT_EQ(scan.scan_status, 0);

    const QJsonObject a = samples[0].toObject();
    // JSON numbers are read as doubles, which are exact for whole numbers up to 2^53, far beyond
    // this image's size.
    const int64_t offset = int64_t(a["pieces"].toArray()[0].toObject()["offset"].toDouble());
    const int64_t length = int64_t(a["size"].toDouble());
    NodeInfo jpeg{};
    // The JPEG is recognised by its exact length in the manifest, as the name it was found under
    // needn't be the original one.
    for (const NodeInfo &n : foundFiles())
        if (n.dsize == length) jpeg = n;
    // The record started zeroed, so a keyref of 0 means that no file had this length.
    ASSERT_NE(jpeg.keyref, 0) << "no found file of " << length << " bytes";

    BackendExpertEngine engine(backend.get());
    ASSERT_FALSE(engine.busy());
    BlockViewer viewer(&engine);
    viewer.set_file_start(expert::fieldText(jpeg.name, sizeof jpeg.name), jpeg.media_id,
                          jpeg.keyref, 0, false);
    EXPECT_EQ(viewer.startAddr(), offset);
    ASSERT_EQ(viewer.block().size(), 512);
    // FF D8 FF are the first bytes of a JPEG. The length is given so that the array is exactly
    // these three bytes.
    EXPECT_EQ(viewer.block().left(3), QByteArray("\xff\xd8\xff", 3));
    EXPECT_TRUE(viewer.dump().startsWith(QString::asprintf("%012llx: FF D8 FF", (long long)offset)))
        << viewer.dump().left(80).toStdString();
    // The same bytes from the medium at that address.
    auto medium = std::make_shared<Media>();
    medium->setMediaID(id);
    medium->setSize(size);
    BlockViewer onMedium(&engine);
    // Here the address is on the medium, so offset 1048576 opens block 2048, which must hold the
    // same bytes as block 0 of the file.
    onMedium.set_media(medium, offset);
    EXPECT_EQ(onMedium.block(), viewer.block());
    EXPECT_EQ(onMedium.lastBlock(), size / 512 - 1);

    NodeInspectorModel inspector(&engine);
    NodeInfo item{};
    // Only the keyref is filled in, so the name checked below can't come from this item; the
    // inspector has to ask the backend for it.
    item.keyref = jpeg.keyref;
    inspector.load_catitem(CatItem::withNodeInfo(item, nullptr));
    EXPECT_EQ(inspector.valueFor("Name"), expert::fieldText(jpeg.name, sizeof jpeg.name));
    // The row of the first extent; its label includes the two leading spaces.
    const QString extent = inspector.valueFor("  [0]");
    ASSERT_FALSE(extent.isNull()) << inspector.labels().join(", ").toStdString();
    // The value is the start and end in hexadecimal with a dash between them. The start must be
    // exact, while the end may lie up to 4095 bytes past the JPEG's last byte, which leaves room
    // for rounding up to whole blocks.
    const QStringList ends = extent.split('-');
    ASSERT_EQ(ends.size(), 2);
    EXPECT_EQ(ends[0].toLongLong(nullptr, 16), offset);
    EXPECT_GE(ends[1].toLongLong(nullptr, 16), offset + length);
    EXPECT_LT(ends[1].toLongLong(nullptr, 16), offset + length + 4096);
    EXPECT_TRUE(inspector.hexText().startsWith("ff d8 ff"));

    AblDialogModel dialog(jpeg.keyref, &engine);
    dialog.init_from_backend();
    EXPECT_FALSE(dialog.engineBusy());

    // The log window over the workspace of this backend.
    SKWorkspace workspace;
    ScanEngineLog log(&workspace);
    log.showWindow();
    const QString current = log.form()->reportTextView->toPlainText();
    EXPECT_TRUE(current.contains("expert-second-run"));
    EXPECT_FALSE(current.contains("expert-first-run"));
    // The second tab shows the previous log, the one left by the first run.
    log.form()->tab_view->setCurrentIndex(1);
    EXPECT_TRUE(log.form()->reportTextView->toPlainText().contains("expert-first-run"));
    const QString copy = dir.path() + "/ScanLog.txt";
    // Saving takes the log on view, so the copy made from this tab holds the first run's line.
    EXPECT_TRUE(log.saveTo(copy, true));
    QFile saved(copy);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("expert-first-run"));
    EXPECT_FALSE(log.saveTo(dir.path(), true));  // a folder is not replaced
    log.form()->tab_view->setCurrentIndex(0);
    // This line is written after the log was loaded, so it can only appear if the signal below
    // makes the window read the file again.
    ASSERT_TRUE(backend->send("belog:", {Value("expert-after-move")}).ok());
    emit workspace.locationDidChange();
    EXPECT_TRUE(log.form()->reportTextView->toPlainText().contains("expert-after-move"));
}

TEST_F(ExpertBackendTest, WhileAScanRunsTheWindowsSendNothingAndTheGuiNeverWaits) {
    startBackend();
    const int32_t id = addMedium();
    ASSERT_GT(id, 0);
    // Set before the scan starts, to keep it running long enough for the windows to be opened and
    // checked.
    ASSERT_EQ(backend->sendInt(
                  "set_fm_property:to_value:test:",
                  {Value("Scanning/scan_loop_usleep"), Value(int32_t(2000)), Value(int32_t(0))}),
              0);
    Seen scan;
    ASSERT_TRUE(startScan(id, &scan));
    // An accepted start doesn't mean that the engine is working yet. The status block may still be
    // null at this point, so it is tested before its state is read.
    ASSERT_TRUE(until(
        [&] {
            BeStatus *s = be_status_block();
            return s && s->state != 0;
        },
        60));
    CountingEngine engine(backend.get());
    ASSERT_TRUE(engine.busy());
    auto medium = std::make_shared<Media>();
    medium->setMediaID(id);
    medium->setSize(size);
    // Declared outside the measured function because the checks after it still need both windows.
    VXDisplayBlockController *viewer = nullptr;
    VXAllocationBlockDialog *dialog = nullptr;
    // Building and showing the windows happens inside the measured part, so a wait in a
    // constructor would count as well as one that comes later.
    const int64_t stall = longest_stall(
        [&] {
            viewer = new VXDisplayBlockController(&engine);
            viewer->set_media(medium, 512 * 2048);
            viewer->viewer().nextBlock();
            dialog = new VXAllocationBlockDialog(int64_t(0x0100010000000000ull), &engine);
            dialog->showWindow();
        },
        600);
    // Covers opening, moving to the next block and showing the dialog: none of these may send a
    // command while the scan runs.
    EXPECT_EQ(engine.sent, 0);
    EXPECT_TRUE(viewer->viewer().engineBusy());
    EXPECT_TRUE(dialog->model().engineBusy());
    EXPECT_TRUE(viewer->form()->busyLine->isVisible());
    EXPECT_TRUE(dialog->form()->busyLine->isVisible());
    EXPECT_FALSE(viewer->toolbarItems().value("nextBlockIdentifier")->isEnabled());
    EXPECT_LT(stall, 100) << "the GUI thread waited " << stall << " ms";
    // Had the scan ended by now, the engine would have been free and the checks above would say
    // nothing about a busy one.
    EXPECT_EQ(scan.scan_status, 99) << "the scan ended before the windows were checked";
    // Both windows hold a pointer to engine, a local of this test, so they are closed before it
    // goes away.
    viewer->close();
    dialog->close();
    // Ends the slowed scan early. Its end is still awaited, so that TearDown doesn't ask a
    // scanning backend to quit.
    be_status_request_abort();
    EXPECT_TRUE(until([&] { return scan.scan_status != 99 && !backend->pending(); }, 120));
    // Takes the delay away again once the scan is over.
    backend->sendInt("set_fm_property:to_value:test:",
                     {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
}

}  // namespace
