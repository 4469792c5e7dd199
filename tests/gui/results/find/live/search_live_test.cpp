// Searches over the real SKBackend: after a Deep Scan of a medium holding
// three JPEGs, a name search and a size range find exactly the matching
// files, the selected result's path leads up to its scan, and the result
// file is gone once read.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/results/find/backend_find_search_service.h"
#include "gui/results/find/find_search.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/results/tree/node_info_sync.h"
#include "tests/gui/results/find/find_test_support.h"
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
#include <set>

namespace {

using sklink::Value;

// Draws a picture as a PPM file and has cjpeg turn it into the JPEG. Equal arguments give equal
// pixels, so the samples don't change between runs.
bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    const std::string ppm = path + ".ppm";
    {
        // The stream lives in its own block so that it is closed, and the file complete, before
        // cjpeg opens it.
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        // The generator below would stay at zero forever if it started there. The added 1 gives
        // seed 0 a usable start as well.
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                // The picture is divided into squares of 24 pixels, and every third one along a
                // row is noise while the others are a gradient. At x = 30, y = 0 the sum of the
                // square numbers is 1, so the value is 30 * 3 = 90; at x = 0, y = 0 it is 0 and
                // the pixel is noise.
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
    // 99 means that no scan_complete has arrived yet. The wait for the scan compares against it.
    int32_t scan_status = 99;
};

// Answers every method of the UI protocol with an empty value, so the backend can call any of
// them, and takes notes for two. The handlers keep plain pointers, so both the notes and the
// Backend have to outlive the servant's use.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // Bytes of another size leave the record zeroed, which the check below then takes
                // for the end of the list.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // A record without an id and a name closes the device list. Reporting the command
                // as done here is what lets the wait on pending() finish.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

bool until(const std::function<bool()> &cond, double seconds) {
    // wait_while waits as long as its condition is true, so the condition is turned round.
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Every file below the item, through the synchronous children.
void allFiles(const CatItem::Ptr &item, std::vector<CatItem::Ptr> *out, int depth = 0) {
    // Limits the recursion, in case recovered folders are nested without end. Files below that
    // depth aren't collected.
    if (depth > 64) return;
    for (const CatItem::Ptr &c : item->children()) {
        if (c->is_dir())
            allFiles(c, out, depth + 1);
        else
            out->push_back(c);
    }
}

std::set<int64_t> keyrefs(const std::vector<CatItem::Ptr> &items) {
    // As sets, two lists compare equal whatever their order, which matters because the search and
    // the tree walk needn't agree on it.
    std::set<int64_t> s;
    for (const auto &i : items) s.insert(i->keyref());
    return s;
}

TEST(FindLive, NameAndSizeSearchesFindTheManifestsFiles) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    // The canonical path has no symbolic links in it. The medium is later found in the device list
    // by comparing path texts, so both sides need the same spelling.
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_TRUE(make_jpeg(root + "/a.jpg", 640, 480, 1));
    ASSERT_TRUE(make_jpeg(root + "/b.jpg", 320, 240, 2));
    ASSERT_TRUE(make_jpeg(root + "/c.jpg", 200, 300, 3));
    // The temporary stream closes at the end of the statement, so the description is complete
    // before the Python script reads it. The samples start at 1, 6 and 11 MiB of a 16 MiB image,
    // which leaves 5 MiB from one start to the next.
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
    std::vector<int64_t> sizes;
    {
        QFile f(QString::fromStdString(root + "/built.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QJsonValue &s : QJsonDocument::fromJson(f.readAll())["samples"].toArray())
            sizes.push_back(int64_t(s["size"].toDouble()));
    }
    ASSERT_EQ(sizes.size(), 3u);
    // Once sorted, sizes[1] is the middle size. It serves as the upper bound of the size search,
    // with one sample below it and one above.
    std::sort(sizes.begin(), sizes.end());

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps test runs going on at the same time from sharing a name.
    s.uiName = QString("sktest.find.%1").arg(getpid());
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
    // The list gets its own notes and receiver, so devices announced to the UI receiver don't mix
    // with the ones asked for here.
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    // The end record of the list clears the pending command, so afterwards the list is complete.
    ASSERT_TRUE(until([&] { return !b.pending(); }, 60));
    int32_t id = 0;
    for (const DevInfo &d : list.devices)
        if (image == d.file) id = d.media_id;
    // Stays 0 if no device has the image's path, and then there is nothing to scan.
    ASSERT_GT(id, 0);
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    ASSERT_TRUE(
        b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
            .ok());
    // Both conditions are needed: the status has arrived, and the command is no longer pending, so
    // the backend is free for the calls that follow.
    ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !b.pending(); }, 240));
    ASSERT_EQ(scan.scan_status, 0);

    BackendNodeInfoSync sync(&b);
    // Items fetch their children through this shared object, so it has to be set before the tree
    // is touched. It is reset after the inner block, when the items and the controller are gone.
    NodeInfoSync::setShared(&sync);
    {
        const CatItem::Ptr top = CatItem::top_level_item();
        ASSERT_FALSE(top->children().empty());
        const CatItem::Ptr scanItem = top->children()[0];
        ASSERT_TRUE(scanItem->is_root());
        // Called only for its effect of loading the scan's children; the returned list isn't used.
        scanItem->children();
        std::vector<CatItem::Ptr> files;
        allFiles(scanItem, &files);
        std::vector<CatItem::Ptr> jpegNamed, inRange;
        for (const CatItem::Ptr &f : files) {
            // The expected results come from walking the whole tree, independently of the search.
            // Names are compared without regard to case, and the size limit includes the bound
            // itself.
            if (f->name().contains("jpg", Qt::CaseInsensitive)) jpegNamed.push_back(f);
            if (f->total_size() <= sizes[1]) inRange.push_back(f);
        }
        // Every sample was recovered with its size.
        std::multiset<int64_t> jpegSizes;
        // The scan may find more files than the three samples, so each sample's size only has to
        // occur among the names and needn't be the only one.
        for (const auto &f : jpegNamed) jpegSizes.insert(f->data_size());
        for (int64_t size : sizes) EXPECT_TRUE(jpegSizes.count(size)) << size;

        // The function tells the service whether the backend is free, that is, whether no command
        // is pending.
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        BackendFindSearchService commands(&b);
        sktest::FakeSearchUi view;
        view.shown = scanItem;
        FindSearchController c(&commands, &view, &refresher);
        // The controller needs the command service when it is built, and the service needs the
        // controller to pass on the completion. The second link can be set only once both exist.
        commands.setController(&c);
        const QString wsDir = QString::fromStdString(root) + "/WS";
        // The result files lie in the workspace folder, which is the workspace path joined with
        // the name WS from the settings.
        c.setDirectoryProvider([&] { return wsDir; });
        int ended = 0;
        QObject::connect(&c, &FindSearchController::searchEnded, [&](const QVariantMap &) { ended++; });

        // A name search for part of the recovered names.
        view.field = "JPG";
        c.searchAction();
        // Searches end in the background; the counter fed by searchEnded tells when the results
        // may be looked at.
        ASSERT_TRUE(until([&] { return ended == 1; }, 120));
        EXPECT_EQ(view.noMatches, 0);
        EXPECT_EQ(keyrefs(c.foundRootItems()), keyrefs(jpegNamed));
        EXPECT_FALSE(QFile::exists(wsDir + "/search.0"));
        EXPECT_EQ(view.resultsTab, 1);
        // The same text again shows the results without a search.
        c.searchAction();
        EXPECT_EQ(view.resultsTab, 2);
        EXPECT_EQ(view.progressStarts.size(), 1u);

        // The path of one result: a chain of folders up to its scan.
        ASSERT_FALSE(c.foundRootItems().empty());
        const CatItem::Ptr one = c.foundRootItems()[0];
        c.selectResults({one});
        ASSERT_TRUE(c.pathCatalog());
        CatItem::Ptr i = c.pathCatalog();
        std::vector<CatItem::Ptr> chain;
        while (!i->loaded_child_list().empty()) chain.push_back(i = i->loaded_child_list()[0]);
        // The shortest valid path is the scan followed by the file itself.
        ASSERT_GE(chain.size(), 2u);
        EXPECT_TRUE(chain.front()->is_root());
        EXPECT_EQ(chain.back()->keyref(), one->keyref());
        EXPECT_EQ(chain.back()->name(), one->name());
        // The last entry is the found file, so it is left out of the folder check.
        for (size_t k = 0; k + 1 < chain.size(); k++) EXPECT_TRUE(chain[k]->is_dir());
        {
            // The block destroys the tester, the model and the loader before the next search
            // replaces the results.
            CatItemChildrenLoader loader(&requests);
            CatItemTreeModel outline(&loader, &refresher);
            QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
            outline.setTopLevelItem(c.pathCatalog());
            EXPECT_EQ(outline.rowCount(), 1);
        }

        // A size range from the Find panel: up to the middle sample's size.
        const QVariantMap size{{"SKKind", 2}, {"SKMatchSize", qlonglong(sizes[1])},
                               {"SKSizeUnitsIndex", 0}, {"SKMatchIndex", 1}};
        // Set 1 makes the backend write search.1 where the quick search used search.0. Unit index
        // 0 takes the size as plain bytes, and match index 1 makes it an upper bound.
        c.handleFindPanelSearch({{"SearchSet", 1},
                                 {"SKSearchSelection", false},
                                 {"SKFindModels", QVariantMap{{" 1", QVariantList{}},
                                                              {" 2", QVariantList{size}},
                                                              {" 3", QVariantList{}}}}});
        ASSERT_TRUE(until([&] { return ended == 2; }, 120));
        EXPECT_EQ(keyrefs(c.foundRootItems()), keyrefs(inRange));
        std::multiset<int64_t> found;
        for (const auto &f : c.foundRootItems()) found.insert(f->data_size());
        EXPECT_TRUE(found.count(sizes[0]));
        // The middle sample is exactly as large as the bound, so finding it shows that the range
        // includes its end.
        EXPECT_TRUE(found.count(sizes[1]));
        EXPECT_FALSE(found.count(sizes[2]));
        EXPECT_FALSE(QFile::exists(wsDir + "/search.1"));
        EXPECT_EQ(c.cachedSearch(), "");
    }
    NodeInfoSync::setShared(nullptr);
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
