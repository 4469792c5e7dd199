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
#include <set>

namespace {

using namespace sktest::live;

// Every file below the item, through the synchronous children.
void allFiles(const CatItem::Ptr &item, std::vector<CatItem::Ptr> *out, int depth = 0) {
    if (depth > 64) return;
    for (const CatItem::Ptr &c : item->children()) {
        if (c->is_dir())
            allFiles(c, out, depth + 1);
        else
            out->push_back(c);
    }
}

std::set<int64_t> keyrefs(const std::vector<CatItem::Ptr> &items) {
    std::set<int64_t> s;
    for (const auto &i : items) s.insert(i->keyref());
    return s;
}

TEST(FindLive, NameAndSizeSearchesFindTheManifestsFiles) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_TRUE(sktest::build_jpeg_medium(root, sktest::kThreeJpegs));
    const std::string image = root + "/medium.img";
    std::vector<int64_t> sizes;
    for (const QJsonValue &s : manifest_samples(root + "/built.json"))
        sizes.push_back(int64_t(s["size"].toDouble()));
    ASSERT_EQ(sizes.size(), 3u);
    std::sort(sizes.begin(), sizes.end());

    LiveBackend live(settings("find", dir.path(), QString::fromStdString(root)));
    Backend &b = live.backend;
    ASSERT_TRUE(live.start());
    ASSERT_GT(deep_scan_image(b, image), 0);

    BackendNodeInfoSync sync(&b);
    NodeInfoSync::setShared(&sync);
    {
        const CatItem::Ptr top = CatItem::top_level_item();
        ASSERT_FALSE(top->children().empty());
        const CatItem::Ptr scanItem = top->children()[0];
        ASSERT_TRUE(scanItem->is_root());
        scanItem->children();
        std::vector<CatItem::Ptr> files;
        allFiles(scanItem, &files);
        std::vector<CatItem::Ptr> jpegNamed, inRange;
        for (const CatItem::Ptr &f : files) {
            if (f->name().contains("jpg", Qt::CaseInsensitive)) jpegNamed.push_back(f);
            if (f->total_size() <= sizes[1]) inRange.push_back(f);
        }
        // Every sample was recovered with its size.
        std::multiset<int64_t> jpegSizes;
        for (const auto &f : jpegNamed) jpegSizes.insert(f->data_size());
        for (int64_t size : sizes) EXPECT_TRUE(jpegSizes.count(size)) << size;

        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        BackendFindSearchService commands(&b);
        sktest::FakeSearchUi view;
        view.shown = scanItem;
        FindSearchController c(&commands, &view, &refresher);
        commands.setController(&c);
        const QString wsDir = QString::fromStdString(root) + "/WS";
        c.setDirectoryProvider([&] { return wsDir; });
        int ended = 0;
        QObject::connect(&c, &FindSearchController::searchEnded, [&](const QVariantMap &) { ended++; });

        // A name search for part of the recovered names.
        view.field = "JPG";
        c.searchAction();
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
        ASSERT_GE(chain.size(), 2u);
        EXPECT_TRUE(chain.front()->is_root());
        EXPECT_EQ(chain.back()->keyref(), one->keyref());
        EXPECT_EQ(chain.back()->name(), one->name());
        for (size_t k = 0; k + 1 < chain.size(); k++) EXPECT_TRUE(chain[k]->is_dir());
        {
            CatItemChildrenLoader loader(&requests);
            CatItemTreeModel outline(&loader, &refresher);
            QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
            outline.setTopLevelItem(c.pathCatalog());
            EXPECT_EQ(outline.rowCount(), 1);
        }

        // A size range from the Find panel: up to the middle sample's size.
        const QVariantMap size{{"SKKind", 2}, {"SKMatchSize", qlonglong(sizes[1])},
                               {"SKSizeUnitsIndex", 0}, {"SKMatchIndex", 1}};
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
        EXPECT_TRUE(found.count(sizes[1]));
        EXPECT_FALSE(found.count(sizes[2]));
        EXPECT_FALSE(QFile::exists(wsDir + "/search.1"));
        EXPECT_EQ(c.cachedSearch(), "");
    }
    NodeInfoSync::setShared(nullptr);
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
