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
#include "tests/support/live_backend.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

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

using namespace sktest::live;

TEST(BrowserLive, MarkingThreeJpegsShowsTheirByteTotal) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_TRUE(sktest::build_jpeg_medium(root, sktest::kThreeJpegs));
    const std::string image = root + "/medium.img";
    // Size -> extension of every sample, from the manifest.
    std::multimap<int64_t, QString> wanted;
    int64_t wanted_bytes = 0;
    {
        const QJsonArray samples = manifest_samples(root + "/built.json");
        ASSERT_EQ(samples.size(), 3);
        for (const QJsonValue &s : samples) {
            wanted.emplace(int64_t(s["size"].toDouble()), s["extension"].toString());
            wanted_bytes += int64_t(s["size"].toDouble());
        }
    }

    LiveBackend live(settings("browser", dir.path(), QString::fromStdString(root)));
    Backend &b = live.backend;
    ASSERT_TRUE(live.start());
    ASSERT_GT(deep_scan_image(b, image), 0);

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
            std::multimap<int64_t, QString> left = wanted;
            bool fetching = false;
            while (!todo.empty()) {
                const QModelIndex p = todo.back();
                todo.pop_back();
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
                        jpegs.push_back(item->shared_from_this());
                        left.erase(it);
                    }
                }
            }
            if (!fetching && !requests.busy()) break;
            until([&] { return !requests.busy(); }, 30);
        }
        ASSERT_EQ(jpegs.size(), 3u);

        CatItem::Ptr scanItem = jpegs[0]->rootParent();
        ASSERT_TRUE(scanItem && scanItem->is_root());
        ScanInfo si{};
        si.slot = scanItem->scan_slot();
        si.keyref = scanItem->keyref();
        si.state = 2;
        BackendBrowserService commands(&b);
        sktest::FakeViewState view;
        BrowserModel browser(&commands, &view);
        commands.setModel(&browser);
        browser.setScans({std::make_shared<Scan>(&si)});
        browser.setScanItems({scanItem});
        view.active = scanItem;
        view.fileSel = jpegs;

        browser.markSelection(true);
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
