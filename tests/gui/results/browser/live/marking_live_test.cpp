// Marking over the real SKBackend: after a Deep Scan of a medium holding
// three JPEGs, marking them gives their byte total of the medium's manifest,
// and unmarking them gives "No selection".
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/results/browser/backend_browser_service.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "tests/gui/results/browser/browser_test_support.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"
#include "tests/gui/results/browser/live/live_scan.h"

#include <gtest/gtest.h>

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

using namespace sktest::browser_live;

// Runs the whole path once against a real backend process: build the medium, scan it, walk the
// result tree to find the three JPEGs, then mark and unmark them through the browser model. Each
// stage asserts before the next begins, since the later ones have nothing to work on otherwise. A
// machine without the backend, cjpeg or python3 skips the test instead of failing it.
TEST(BrowserLive, MarkingThreeJpegsShowsTheirByteTotal) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    // The canonical path has no symbolic links in it. That matters because the image path is later
    // compared as plain text with the file path in the device list.
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_TRUE(make_jpeg(root + "/a.jpg", 640, 480, 1));
    ASSERT_TRUE(make_jpeg(root + "/b.jpg", 320, 240, 2));
    ASSERT_TRUE(make_jpeg(root + "/c.jpg", 200, 300, 3));
    // The stream is a temporary, so the description is flushed and closed at the end of this
    // statement, before the builder reads it. The offsets are 1, 6 and 11 MiB, which keeps the
    // samples well apart inside the 16 MiB image.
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
    int64_t wanted_bytes = 0;
    {
        QFile f(QString::fromStdString(root + "/built.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonArray samples = QJsonDocument::fromJson(f.readAll())["samples"].toArray();
        ASSERT_EQ(samples.size(), 3);
        for (const QJsonValue &s : samples) {
            // A multimap keeps two samples that happen to have the same size. JSON numbers arrive
            // as doubles, which hold file sizes of this order exactly.
            wanted.emplace(int64_t(s["size"].toDouble()), s["extension"].toString());
            wanted_bytes += int64_t(s["size"].toDouble());
        }
    }

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the name different between test programs running at the same time.
    s.uiName = QString("sktest.browser.%1").arg(getpid());
    QDir(dir.path()).mkpath("home");
    s.userHome = dir.path() + "/home";
    s.workspaceName = "WS";
    s.workspace = QString::fromStdString(root);
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    // The receiver keeps plain pointers to the Seen and to the backend, so both have to be alive
    // whenever a report can arrive.
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(image)}), 0);
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    // Devices come in one by one through add_device:. The record with media id 0 and an empty name
    // ends the list, and the receiver answers it with command_done.
    ASSERT_TRUE(until([&] { return !b.pending(); }, 60));
    int32_t id = 0;
    // An image missing from the list leaves id at 0, which the assertion below catches before a
    // scan is started with it.
    for (const DevInfo &d : list.devices)
        if (image == d.file) id = d.media_id;
    ASSERT_GT(id, 0);
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    ASSERT_TRUE(
        b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
            .ok());
    // scan_status starts at 99, so a reported 0 can be told from no report yet. The second
    // condition also waits until the backend has no command pending, because the tree requests
    // that follow need it free.
    ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !b.pending(); }, 240));
    ASSERT_EQ(scan.scan_status, 0);

    std::vector<CatItem::Ptr> jpegs;
    {
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        CatItemTreeModel model(&loader, &refresher);
        model.setTopLevelItem(CatItem::make());
        // Every folder is expanded until nothing more is loading; the first
        // JPEG of each manifest size is taken.
        for (int round = 0; round < 40; round++) {
            std::vector<QModelIndex> todo{QModelIndex()};
            jpegs.clear();
            // Each round walks the tree from the top with a fresh copy of the wanted sizes, so
            // matches from an earlier, half-loaded round are not counted twice.
            std::multimap<int64_t, QString> left = wanted;
            bool fetching = false;
            while (!todo.empty()) {
                const QModelIndex p = todo.back();
                todo.pop_back();
                // Fetched rows may arrive only later through the event loop, so a fetch marks the
                // round as unfinished and the walk is repeated.
                if (model.canFetchMore(p)) model.fetchMore(p), fetching = true;
                if (loader.isLoadingChildrenForItem(model.itemForIndex(p))) fetching = true;
                for (int r = 0; r < model.rowCount(p); r++) {
                    const QModelIndex i = model.index(r, 0, p);
                    CatItem *item = model.itemForIndex(i);
                    if (item->is_dir()) {
                        todo.push_back(i);
                        continue;
                    }
                    auto it = left.find(item->data_size());
                    if (it != left.end() &&
                        model.data(i).toString().endsWith("." + it->second, Qt::CaseInsensitive)) {
                        // The model hands out a plain pointer. The shared one keeps the item alive
                        // for the selection, and erasing the size stops the same file, listed in a
                        // second folder, from being taken again.
                        jpegs.push_back(item->shared_from_this());
                        left.erase(it);
                    }
                }
            }
            // The tree is complete only when a full walk asked for nothing and no request is still
            // open.
            if (!fetching && !requests.busy()) break;
            until([&] { return !requests.busy(); }, 30);
        }
        ASSERT_EQ(jpegs.size(), 3u);

        CatItem::Ptr scanItem = jpegs[0]->rootParent();
        ASSERT_TRUE(scanItem && scanItem->is_root());
        // The scan record is filled by hand from the loaded scan item, so that slot and keyref
        // name the scan the backend really holds.
        ScanInfo si{};
        si.slot = scanItem->scan_slot();
        si.keyref = scanItem->keyref();
        si.state = 2;
        BackendBrowserService commands(&b);
        sktest::FakeViewState view;
        BrowserModel browser(&commands, &view);
        // The model is built with the service and the service needs the model, so this second link
        // can be made only after both exist.
        commands.setModel(&browser);
        browser.setScans({std::make_shared<Scan>(&si)});
        browser.setScanItems({scanItem});
        view.active = scanItem;
        view.fileSel = jpegs;

        browser.markSelection(true);
        // Marking finishes after markSelection has returned. The totals are read once the model is
        // idle again.
        ASSERT_TRUE(until([&] { return browser.uiState() == BrowserModel::kIdle; }, 60));
        TreeInfo ti{};
        ASSERT_TRUE(browser.getSelectedScanTreeInfo(&ti));
        EXPECT_EQ(ti.files, 3);
        EXPECT_EQ(ti.bytes, wanted_bytes);
        EXPECT_EQ(browser.summaryText(),
                  SKExtensions::stringWithFormattedSize(uint64_t(wanted_bytes)) + " selected");

        browser.markSelection(false);
        ASSERT_TRUE(until([&] { return browser.uiState() == BrowserModel::kIdle; }, 60));
        EXPECT_EQ(browser.summaryText(), "No selection");
    }
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
