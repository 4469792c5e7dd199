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
#include "tests/support/backend_process.h"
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

using sklink::Value;

// The one part the samples have in common. The bodies after it come from differently seeded
// generators, so a learned type has to rest on this header.
const char kHeader[16] = {'\x8e', 'S', 'K', 'L', 'O', 'R', 'E', '\r',
                          '\n',   '\x1a', '\n', '\0', '\x01', '\x07', '\x42', '\x99'};

// Writes the 16 header bytes and then body random bytes, so a body of 20000 gives a file of 20016
// bytes. The same seed gives the same file on each run.
void write_sample(const std::string &path, size_t body, unsigned seed) {
    std::mt19937 rng(seed);
    std::ofstream f(path, std::ios::binary);
    f.write(kHeader, sizeof kHeader);
    for (size_t i = 0; i < body; ++i) f.put(char(rng() & 0xFF));
}

// What one receiver has been told. The 99 marks a scan that has not reported yet, and the wait for
// the scan tests for it.
struct Seen {
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
};

// One servant type serves the UI, the device list and the scan, each with its own Seen to keep
// their results apart. Seen and the backend are held by pointer and have to outlive the servant.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // The bytes are copied only if their size matches the struct. Otherwise d stays
                // zeroed, which the check below treats like the end of the list.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // An entry with no id and no name closes the list. Reporting the command as done
                // here goes with the wait on pending() after fetch_devices:.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// wait_while runs as long as its condition holds, so cond is negated. The limit keeps a backend
// that does not answer from hanging the test.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Errors are collected so that a failing check can print them, and the offer to enable modules is
// declined.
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

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.typelore.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspaceName = "WS";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));

    BackendAgfmEngine engine(&b);
    BackendGfmEngine sources(&b);
    Prompts prompts;
    {
        // The model lives in a block of its own, so it is destroyed before the scan starts and
        // before the backend quits.
        AutoGfmModel model(&engine, &prompts, &sources);
        model.resetUI();
        ASSERT_GT(model.nagfm(), 0);
        const int learned_before = int(model.learnedTypes().size());
        QStringList paths;
        for (unsigned i = 0; i < 3; ++i) {
            const QString p = root + QString("/samples/sample%1.skl").arg(i);
            // Bodies of 20000, 27000 and 34000 bytes with seeds 11, 12 and 13: neither length nor
            // content repeats after the header.
            write_sample(p.toStdString(), 20000 + 7000 * i, 11 + i);
            paths << p;
        }
        model.addFiles(paths);
        // addFiles() returns before the analysis is complete, so the results are read only after
        // this wait.
        ASSERT_TRUE(until([&] { return !model.processingFiles(); }, 60));
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        ASSERT_TRUE(model.techInfo());
        EXPECT_EQ(model.samples().size(), 3);
        for (const AutoGfmFile &f : model.samples()) EXPECT_TRUE(f.isProcessed());
        EXPECT_EQ(model.techInfo()->head.acceptable, 1) << model.message.toStdString();
        // The test has set none of these fields. The model fills them in, and skl is the suffix of
        // the sample paths. The file name matters again at the end, where recovered files are
        // looked for by it.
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
        // Asks the engine for the list of sources directly, so the saved type is checked apart
        // from the model that saved it.
        for (const GFMFile &f : GFMFiles::allGFMFiles(&sources))
            if (f.group() == "Typelore" && f.enabled()) in_sources = true;
        EXPECT_TRUE(in_sources);
        model.cancel();
    }

    // Two more such files on a medium, found by a Deep Scan.
    write_sample((root + "/m1.skl").toStdString(), 30000, 91);
    // New seeds and lengths: these two files share just the header with the samples the type was
    // learned from.
    write_sample((root + "/m2.skl").toStdString(), 41000, 92);
    // The stream is a temporary that closes at the end of this statement, so the description is
    // complete before the script reads it. The files lie at 1 MiB and 4 MiB of an 8 MiB image; the
    // first takes 30016 bytes and ends well before the second.
    std::ofstream(QString(root + "/desc.json").toStdString())
        << R"({"image": {"size": "8M", "fill": "zeros", "seed": 3},
              "samples": [{"name": "m1.skl", "file": "m1.skl", "offset": 1048576},
                          {"name": "m2.skl", "file": "m2.skl", "offset": 4194304}]})";
    const std::string image = (root + "/medium.img").toStdString();
    ASSERT_EQ(sktest::run({"/usr/bin/python3",
                           SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                           (root + "/desc.json").toStdString(), image, "--manifest",
                           (root + "/built.json").toStdString(), "--base", root.toStdString()}),
              0);
    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(image)}), 0);
    // A fresh Seen, so that devices reported to the UI receiver do not mix with this list.
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(until([&] { return !b.pending(); }, 60));
    int32_t id = 0;
    // The medium is recognised by its image path. If no device matches, id stays 0 and the
    // assertion below stops the test before a scan is started.
    for (const DevInfo &d : list.devices)
        if (image == d.file) id = d.media_id;
    ASSERT_GT(id, 0);
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    ASSERT_TRUE(
        b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
            .ok());
    // Both are needed: the status must have arrived and the command must have ended before the
    // results are read.
    ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !b.pending(); }, 240));
    ASSERT_EQ(scan.scan_status, 0);

    {
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        CatItemTreeModel model(&loader, &refresher);
        model.setTopLevelItem(CatItem::make());
        QStringList found;
        // Children arrive after fetchMore() has returned, so a single walk would miss them. Each
        // round walks the tree from the root and collects the names anew, until one finds nothing
        // to fetch and no request busy. The cap of 40 ends the loop in any case.
        for (int round = 0; round < 40; round++) {
            // A stack of indexes replaces recursion; the invalid index it starts with stands for
            // the root.
            std::vector<QModelIndex> todo{QModelIndex()};
            found.clear();
            bool fetching = false;
            while (!todo.empty()) {
                const QModelIndex p = todo.back();
                todo.pop_back();
                // The comma puts both actions under the if, so fetching is set only when a fetch
                // was started.
                if (model.canFetchMore(p)) model.fetchMore(p), fetching = true;
                // Covers a folder whose children were asked for in an earlier round and have not
                // arrived yet.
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
            // The result is not checked: if the time runs out, the next round simply looks again.
            until([&] { return !requests.busy(); }, 30);
        }
        // Matches names that start with the learned file name and end in its extension. Two are
        // required, one for each file placed on the medium; further matches do no harm.
        EXPECT_GE(found.filter(QRegularExpression("^skl_file.*\\.skl$")).size(), 2)
            << found.join(", ").toStdString();
    }
    // Comes after the block above, so the tree model and its requests are gone before the backend
    // they use is shut down.
    EXPECT_TRUE(b.quit(0));
    // The store writes its file when it goes: before the folder does.
    SKUserDefaults::installStandardUserDefaults(SKUserDefaults::Setup{});
}

}  // namespace
