// The results outline over the real SKBackend: after a Deep Scan of a
// medium holding JPEGs made by cjpeg, the model reaches them from the scan
// list by asynchronous page loads alone, under the model checker, and their
// names and sizes are those of the medium's manifest.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/results/tree/node_info_sync.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using sklink::Value;

// A picture cjpeg encodes: flat gradients with noisy squares.
bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    // The PPM is only an intermediate file; it is removed whether or not cjpeg succeeds.
    const std::string ppm = path + ".ppm";
    {
        // The inner block closes the stream, and so flushes the pixels, before cjpeg opens the
        // file.
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        // The product wraps modulo 2^32: seed 1 gives 2654435762, seed 2 gives 1013904227. The
        // state must not be 0, since the shifts and xors below would then yield 0 forever.
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                // Squares are 24 pixels wide and every third one along a row is noise. Pixel (0,0)
                // is noise; (24,0) has 1 % 3 = 1 and gets the gradient value 72. Larger sums wrap
                // to 8 bits: (100,0) gives 300, stored as 44.
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                // The three channels come from one value, so v = 72 is written as 72, 104 (360 cut
                // to 8 bits) and 183.
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    const int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    std::filesystem::remove(ppm);
    return rc == 0;
}

// What one receiver has been told. The test gives each receiver its own, so devices from the
// listing do not mix with calls made to the UI receiver or the scan receiver.
struct Seen {
    std::vector<DevInfo> devices;
    // 99 means that no scan_complete:n_keys: has arrived. The wait for the scan tests for it, so 0
    // can be told apart from "not finished".
    int32_t scan_status = 99;
};

// Builds a servant that answers all of kUiProtocol with one handler. Selectors other than the two
// tested below are accepted and get an empty Value. The handler keeps the raw pointers, so seen
// and b must outlive every call to it.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // A payload of another size leaves d all zero, so it takes the same path as a
                // blank record below.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // Only a record with neither media id nor name reports the command as done; it is
                // still pushed to the list, where its empty file matches no image path.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// wait_while takes the condition for going on waiting, hence the negation. The limit is in
// seconds, unlike the milliseconds of the fake service's helpers.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Fails the test if the outline ever takes a synchronous path.
class NoSync : public NodeInfoSync {
  public:
    QByteArray node_children_info(int64_t) override { return fail(); }
    QByteArray node_info_with_keyref(int64_t) override { return fail(); }

  private:
    // ADD_FAILURE records the failure and lets the function return a value, so the test goes on
    // with an empty answer.
    QByteArray fail() {
        ADD_FAILURE() << "a synchronous node call";
        return {};
    }
};

// Runs in four steps, each needing the one before: build an image with three JPEGs at known
// offsets, start a backend and find the image among its devices, scan it, then walk the model
// until nothing is loading and compare the files found with the manifest.
TEST(DeepScanOutline, TheModelReachesTheScannedJpegsByPageLoads) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    // Symbolic links are resolved because the image is later found by comparing its path as text
    // with the one in the device record; two spellings of one path would not match.
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    // Different dimensions and seeds give the three pictures different contents.
    ASSERT_TRUE(make_jpeg(root + "/a.jpg", 640, 480, 1));
    ASSERT_TRUE(make_jpeg(root + "/b.jpg", 320, 240, 2));
    ASSERT_TRUE(make_jpeg(root + "/c.jpg", 200, 300, 3));
    // The temporary stream is destroyed at the end of the statement, so the description is on disk
    // before python3 reads it. The samples start at 1, 6 and 11 MiB, leaving 5 MiB from one start
    // to the next.
    std::ofstream(root + "/desc.json")
        << R"({"image": {"size": "16M", "fill": "random", "seed": 5},
              "samples": [{"name": "a.jpg", "file": "a.jpg", "offset": 1048576},
                          {"name": "b.jpg", "file": "b.jpg", "offset": 6291456},
                          {"name": "c.jpg", "file": "c.jpg", "offset": 11534336}]})";
    const std::string image = root + "/medium.img";
    ASSERT_EQ(sktest::run({"/usr/bin/python3",
                           SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                           root + "/desc.json", image, "--manifest", root + "/built.json",
                           "--base", root}),
              0);
    // Size -> extension of every sample, from the manifest.
    std::multimap<int64_t, QString> wanted;
    {
        // The expected sizes come from what the builder wrote, not from constants here, because
        // the length of a JPEG depends on the encoder. The multimap keeps two samples of equal
        // size apart.
        QFile f(QString::fromStdString(root + "/built.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonArray samples = QJsonDocument::fromJson(f.readAll())["samples"].toArray();
        ASSERT_EQ(samples.size(), 3);
        for (const QJsonValue &s : samples)
            wanted.emplace(int64_t(s["size"].toDouble()), s["extension"].toString());
    }

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the names of test processes running at the same time distinct.
    s.uiName = QString("sktest.outline.%1").arg(getpid());
    QDir(dir.path()).mkpath("home");
    s.userHome = dir.path() + "/home";
    s.workspaceName = "WS";
    s.workspace = QString::fromStdString(root);
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(image)}), 0);
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    // The two sends above only start the listing; list.devices is read after the backend has no
    // command pending.
    ASSERT_TRUE(until([&] { return !b.pending(); }, 60));
    // 0 stands for "image not listed", which the assertion after the loop turns into a failure
    // before a scan is started on it.
    int32_t id = 0;
    for (const DevInfo &d : list.devices)
        if (image == d.file) id = d.media_id;
    ASSERT_GT(id, 0);
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    ASSERT_TRUE(
        b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
            .ok());
    // Both conditions are needed: the status shows that the scan reported its end, and pending()
    // that no command is still open when the model starts asking for nodes.
    ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !b.pending(); }, 240));
    ASSERT_EQ(scan.scan_status, 0);

    NoSync no_sync;
    // Installed before the model exists, so that a synchronous call made while it is being set up
    // is caught too.
    NodeInfoSync::setShared(&no_sync);
    {
        // The service, the loaders and the model live in this block, so they are gone before the
        // shared NodeInfoSync is reset and the backend quits. Each object is built on the ones
        // above it; keep the order of declaration, which destruction reverses.
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        CatItemTreeModel model(&loader, &refresher);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        int loads = 0;
        QObject::connect(&loader, &CatItemChildrenLoader::didLoadChildrenForItem,
                         [&](const CatItem::Ptr &, bool) { loads++; });
        model.setTopLevelItem(CatItem::make());
        // Every folder is expanded as the checker or the test finds it,
        // until nothing more is loading.
        std::multimap<int64_t, QString> found;
        // Each round walks the tree again from the root, since answers that came in between add
        // rows and old indexes may no longer hold. Clearing found keeps a file from being counted
        // once per round. The bound of 40 stops a model that never settles.
        for (int round = 0; round < 40; round++) {
            std::vector<QModelIndex> todo{QModelIndex()};
            found.clear();
            bool fetching = false;
            while (!todo.empty()) {
                const QModelIndex p = todo.back();
                todo.pop_back();
                if (model.canFetchMore(p)) model.fetchMore(p), fetching = true;
                // Catches loads that this walk did not start: those begun by the checker, or by an
                // earlier round and still paging.
                if (loader.isLoadingChildrenForItem(model.itemForIndex(p))) fetching = true;
                for (int r = 0; r < model.rowCount(p); r++) {
                    const QModelIndex i = model.index(r, 0, p);
                    const CatItem *item = model.itemForIndex(i);
                    if (item->is_dir())
                        todo.push_back(i);
                    else
                        found.emplace(item->data_size(), model.data(i).toString());
                }
            }
            // The walk is complete only if it neither started nor met a load and no request is
            // left. Otherwise it waits for the requests to drain; a timeout is not checked here,
            // as the next round looks again.
            if (!fetching && !requests.busy()) break;
            until([&] { return !requests.busy(); }, 30);
        }
        EXPECT_GT(loads, 2);
        // Extra files in the outline are allowed. Each sample needs one entry with exactly its
        // size whose name ends in its extension, so a file recovered too long or too short fails
        // even with the right name.
        for (const auto &[size, ext] : wanted) {
            bool matched = false;
            for (auto [it, end] = found.equal_range(size); it != end; ++it)
                if (it->second.endsWith("." + ext, Qt::CaseInsensitive)) matched = true;
            EXPECT_TRUE(matched) << "no ." << ext.toStdString() << " file of " << size
                                 << " bytes in the outline";
        }
    }
    // no_sync is a local of this test, so the shared pointer must be cleared before it goes out of
    // scope.
    NodeInfoSync::setShared(nullptr);
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
