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
#include "tests/support/live_backend.h"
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

using namespace sktest::live;

// Fails the test if the outline ever takes a synchronous path.
class NoSync : public NodeInfoSync {
  public:
    QByteArray node_children_info(int64_t) override { return fail(); }
    QByteArray node_info_with_keyref(int64_t) override { return fail(); }

  private:
    QByteArray fail() {
        ADD_FAILURE() << "a synchronous node call";
        return {};
    }
};

TEST(DeepScanOutline, TheModelReachesTheScannedJpegsByPageLoads) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_TRUE(sktest::build_jpeg_medium(root, sktest::kThreeJpegs));
    const std::string image = root + "/medium.img";
    // Size -> extension of every sample, from the manifest.
    std::multimap<int64_t, QString> wanted;
    {
        const QJsonArray samples = manifest_samples(root + "/built.json");
        ASSERT_EQ(samples.size(), 3);
        for (const QJsonValue &s : samples)
            wanted.emplace(int64_t(s["size"].toDouble()), s["extension"].toString());
    }

    LiveBackend live(settings("outline", dir.path(), QString::fromStdString(root)));
    Backend &b = live.backend;
    ASSERT_TRUE(live.start());
    ASSERT_GT(deep_scan_image(b, image), 0);

    NoSync no_sync;
    NodeInfoSync::setShared(&no_sync);
    {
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
        for (int round = 0; round < 40; round++) {
            std::vector<QModelIndex> todo{QModelIndex()};
            found.clear();
            bool fetching = false;
            while (!todo.empty()) {
                const QModelIndex p = todo.back();
                todo.pop_back();
                if (model.canFetchMore(p)) model.fetchMore(p), fetching = true;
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
            if (!fetching && !requests.busy()) break;
            until([&] { return !requests.busy(); }, 30);
        }
        EXPECT_GT(loads, 2);
        for (const auto &[size, ext] : wanted) {
            bool matched = false;
            for (auto [it, end] = found.equal_range(size); it != end; ++it)
                if (it->second.endsWith("." + ext, Qt::CaseInsensitive)) matched = true;
            EXPECT_TRUE(matched) << "no ." << ext.toStdString() << " file of " << size
                                 << " bytes in the outline";
        }
    }
    NodeInfoSync::setShared(nullptr);
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
