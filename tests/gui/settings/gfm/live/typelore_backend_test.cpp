// The Typelore model over the real SKBackend: three samples of a format
// made here (a fixed 16-byte header, random bodies) are analysed as
// acceptable, named and saved; the type is listed among the learned types
// and the sources; a Deep Scan of a medium holding two more such files then
// finds them.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/settings/gfm/auto_gfm_model.h"
#include "gui/settings/gfm/gfm_sources_model.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/live_backend.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <random>

namespace {

using namespace sktest::live;

const char kHeader[16] = {'\x8e', 'S', 'K', 'L', 'O', 'R', 'E', '\r',
                          '\n',   '\x1a', '\n', '\0', '\x01', '\x07', '\x42', '\x99'};

void write_sample(const std::string &path, size_t body, unsigned seed) {
    std::mt19937 rng(seed);
    std::ofstream f(path, std::ios::binary);
    f.write(kHeader, sizeof kHeader);
    for (size_t i = 0; i < body; ++i) f.put(char(rng() & 0xFF));
}

struct Prompts : AutoGfmPrompts {
    QStringList errors;
    void showTypeloreError(const QString &text) override { errors << text; }
    bool offerEnableModules(const QString &, const QString &) override { return false; }
    void showFoldersNotSupported() override {}
};

TEST(TypeloreBackend, ALearnedTypeIsSavedListedAndFoundByADeepScan) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(root + "/home"));
    ASSERT_TRUE(QDir().mkpath(root + "/samples"));
    SKUserDefaults::Setup store;
    store.systemFile = root + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(store);
    SKHomeDirectory home;

    LiveBackend live(settings("typelore", root, root));
    Backend &b = live.backend;
    ASSERT_TRUE(live.start());

    BackendAgfmEngine engine(&b);
    BackendGfmEngine sources(&b);
    Prompts prompts;
    {
        AutoGfmModel model(&engine, &prompts, &sources);
        model.resetUI();
        ASSERT_GT(model.nagfm(), 0);
        const int learned_before = int(model.learnedTypes().size());
        QStringList paths;
        for (unsigned i = 0; i < 3; ++i) {
            const QString p = root + QString("/samples/sample%1.skl").arg(i);
            write_sample(p.toStdString(), 20000 + 7000 * i, 11 + i);
            paths << p;
        }
        model.addFiles(paths);
        ASSERT_TRUE(until([&] { return !model.processingFiles(); }, 60));
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        ASSERT_TRUE(model.techInfo());
        EXPECT_EQ(model.samples().size(), 3);
        for (const AutoGfmFile &f : model.samples()) EXPECT_TRUE(f.isProcessed());
        EXPECT_EQ(model.techInfo()->head.acceptable, 1) << model.message.toStdString();
        EXPECT_EQ(model.extension, "skl");
        EXPECT_EQ(model.folderName, "SKL Files");
        EXPECT_EQ(model.fileName, "skl_file");
        EXPECT_FALSE(model.maxFileSize.isEmpty());
        ASSERT_TRUE(model.addTypeEnabled());
        model.description = "Skarvel test lore";
        model.addTypeAction();
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_TRUE(model.samples().isEmpty()) << "a new type is begun after the save";
        EXPECT_EQ(model.learnedTypes().size(), learned_before + 1);
        bool in_sources = false;
        for (const GFMFile &f : GFMFiles::allGFMFiles(&sources))
            if (f.group() == "Typelore" && f.enabled()) in_sources = true;
        EXPECT_TRUE(in_sources);
        model.cancel();
    }

    // Two more such files on a medium, found by a Deep Scan.
    write_sample((root + "/m1.skl").toStdString(), 30000, 91);
    write_sample((root + "/m2.skl").toStdString(), 41000, 92);
    ASSERT_TRUE(sktest::build_medium(root.toStdString(),
                                     {.size = "8M",
                                      .fill = "zeros",
                                      .seed = 3,
                                      .samples = {{"m1.skl", 1048576}, {"m2.skl", 4194304}}}));
    ASSERT_GT(deep_scan_image(b, (root + "/medium.img").toStdString()), 0);

    {
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        CatItemTreeModel model(&loader, &refresher);
        model.setTopLevelItem(CatItem::make());
        QStringList found;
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
                    if (model.itemForIndex(i)->is_dir())
                        todo.push_back(i);
                    else
                        found << model.data(i).toString();
                }
            }
            if (!fetching && !requests.busy()) break;
            until([&] { return !requests.busy(); }, 30);
        }
        EXPECT_GE(found.filter(QRegularExpression("^skl_file.*\\.skl$")).size(), 2)
            << found.join(", ").toStdString();
    }
    EXPECT_TRUE(b.quit(0));
    // The store writes its file when it goes: before the folder does.
    SKUserDefaults::installStandardUserDefaults(SKUserDefaults::Setup{});
}

}  // namespace
