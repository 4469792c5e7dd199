// The scan-engine panel's logic over the real SKBackend and the real link:
// edits read back after a reload, the exclusion question follows the
// engine's test answer, and the reset restores the defaults.
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/settings/prefs/fm_prefs_engine.h"
#include "gui/settings/prefs/sk_gfm_prefs_model.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "engine/include/dev_info.h"
#include "tests/support/backend_process.h"
#include "tests/support/device_list_refresh.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <functional>

namespace {

// One definition of a file type in the definition-file language.
std::string definition(const std::string &title, const std::string &start) {
    // Gives five lines per type. The title also serves as folder and file name, so "Alpha" yields
    // the template "Alpha.bin"; the start pattern goes in unquoted.
    return "Title: \"" + title + "\"\nFolder: \"" + title + "\"\nParentFolder: \"Documents\"\n" +
           "NameTemplate: \"" + title + ".bin\"\nStartPattern: " + start + "\n";
}

// Answers every method of the UI protocol with an empty value, so the backend's calls to its UI
// find a handler and the tests needn't care about them.
std::shared_ptr<sklink::Servant> silent_ui() {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [](sklink::Invocation &) { return sklink::Value(); });
    return s;
}

// Counts warnings and questions as the tests need them. The reset is confirmed unasked, so
// resetAll() depends only on whether the engine is idle.
struct ScriptedPrompts : FmPrefsPrompts {
    int busy = 0, exclusion = 0;
    bool proceed = true;
    QList<int> errors;
    void showBusyWarning() override { ++busy; }
    bool confirmExclusion() override { return ++exclusion, proceed; }
    void showEditError(int code) override { errors << code; }
    bool confirmReset() override { return true; }
};

class GfmPrefsBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here still runs TearDown, with no backend created, which is why TearDown checks
        // the pointer.
        if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
        ASSERT_TRUE(dir.isValid());
        // Resolves symbolic links, so that paths built from root can be compared as text with
        // those the backend reports, as the scan test does for its image.
        root = QDir(dir.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(root + "/home"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        // The process id keeps test programs that run at the same time from claiming the same link
        // name.
        s.uiName = QString("sktest.gfm.%1").arg(getpid());
        s.userHome = root + "/home";
        s.workspaceName = "WS";
        s.workspace = root;
        s.arguments = {"Skarvel"};
        backend = std::make_unique<Backend>(s);
        ASSERT_TRUE(backend->start(false, silent_ui()));
        // Each layer holds a raw pointer to the one below: the model to the engine, the engine to
        // the backend. So they are built from the bottom up.
        engine = std::make_unique<BackendFmPrefsEngine>(backend.get());
        model = std::make_unique<SKGFMPrefsModel>(engine.get(), &prompts);
        model->setShowsHidden(true);
        model->reload();
        // The tests look up nodes without expecting an empty tree, so a failed first load ends
        // here.
        ASSERT_FALSE(model->rootItems().empty());
    }
    void TearDown() override {
        // The model goes while the backend it talks through is still running; only then is the
        // backend asked to quit.
        model.reset();
        if (backend) EXPECT_TRUE(backend->quit(0));
        backend.reset();
    }
    int row(const char *name) {
        for (int i = 0; i < model->properties().size(); ++i)
            if (model->descriptorForRow(i)->name == name) return i;
        return -1;
    }
    // The first node (depth first) the predicate takes.
    gfm::FmNode *find(const std::function<bool(const gfm::FmNode &)> &pred) {
        // The type is written out because the lambda calls itself. It captures by reference, since
        // walk gets its value only after the lambda has been made.
        std::function<gfm::FmNode *(const std::vector<std::unique_ptr<gfm::FmNode>> &)> walk =
            [&](const auto &nodes) -> gfm::FmNode * {
            for (const auto &n : nodes) {
                // A node is tested before its children, and the first hit ends the whole search.
                // The pointer belongs to the model's tree, so callers shouldn't keep it across a
                // reload.
                if (pred(*n)) return n.get();
                if (gfm::FmNode *f = walk(n->children)) return f;
            }
            return nullptr;
        };
        return walk(model->rootItems());
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<BackendFmPrefsEngine> engine;
    ScriptedPrompts prompts;
    std::unique_ptr<SKGFMPrefsModel> model;
};

TEST_F(GfmPrefsBackendTest, AnEditReadsBackAfterAReloadAndTheResetUndoesIt) {
    ASSERT_TRUE(model->engineIdle());
    model->selectNode(model->nodeWithPath("Scanning"));
    int r = row("scan_loop_usleep");
    ASSERT_GE(r, 0);
    const QString before = model->valueTextForRow(r);
    // An edit to the present value sends nothing and returns false, so the new value must differ:
    // a start of "1234" gives "4321", anything else gives "1234".
    const QString wanted = before == "1234" ? "4321" : "1234";
    ASSERT_TRUE(model->editValue(r, wanted));
    EXPECT_TRUE(prompts.errors.isEmpty());
    model->reload();
    ASSERT_TRUE(model->selectedNode());
    r = row("scan_loop_usleep");
    EXPECT_EQ(model->valueTextForRow(r), wanted);
    EXPECT_TRUE(model->setHereForRow(r));

    model->resetAll();
    r = row("scan_loop_usleep");
    ASSERT_GE(r, 0);
    // The backend started with a fresh home folder, so the value read at the start is the default
    // that the reset has to bring back.
    EXPECT_EQ(model->valueTextForRow(r), before);
}

TEST_F(GfmPrefsBackendTest, SwitchingOnAnExclusiveModuleAsksOnlyWhenOthersGoOff) {
    // Two definitions with one start pattern: the engine puts them in one
    // exclusion group and keeps only the first switched on.
#ifndef SKTEST_GFM_ENCIPHER
    GTEST_SKIP() << "no tool for definition files";
#else
    const QString plain = root + "/pair.txt", defs = root + "/home/pair.gfm";
    {
        // The inner block closes the file, and so flushes it, before the tool reads it.
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(definition("Alpha", "41 42 43 44 45") +
                                          definition("Beta", "41 42 43 44 45")));
    }
    ASSERT_EQ(sktest::run({SKTEST_GFM_ENCIPHER, plain.toStdString(), defs.toStdString()}), 0);
#endif
    ASSERT_EQ(backend->sendInt("load_gfm_file:overwrite:", {sklink::Value(defs.toStdString()), sklink::Value(int32_t(1))}), 0);
    // The new modules are in the engine only; the model sees them after this reload.
    model->reload();
    // Takes the first node in an exclusion group that also has an "enabled" property. It needn't
    // be one of the two modules just loaded.
    gfm::FmNode *module = find([&](const gfm::FmNode &n) {
        if (n.excl_group <= 0) return false;
        for (const gfm::FmPropertyRef &p : n.properties)
            if (model->descriptors()[p->desc_index].name == "enabled") return true;
        return false;
    });
    if (!module) GTEST_SKIP() << "no module of an exclusion group in this registry";
    // Copied, because the node itself may be gone after a reload; later lookups go by this path.
    const QString path = module->path;
    model->selectNode(module);
    int r = row("enabled");
    ASSERT_GE(r, 0);
    // Off first, so that switching on is a change.
    if (model->properties()[r]->value.toInt()) {
        ASSERT_TRUE(model->editValue(r, 0));
        model->reload();
        model->selectNode(model->nodeWithPath(path));
        r = row("enabled");
    }
    // Asks the engine directly with a trial set, which changes nothing, to learn what the model
    // will be told. The expectations follow from it: an answer of 1 means one question and, with
    // proceed false, no change; 0 means no question and the edit goes through.
    const int32_t would = engine->setFmProperty(path + "/enabled", 1, true);
    prompts.proceed = false;
    const bool changed = model->editValue(r, 1);
    EXPECT_EQ(prompts.exclusion, would > 0 ? 1 : 0);
    EXPECT_EQ(changed, would <= 0);
    if (would > 0) {
        // Cancel: nothing changed in the engine either.
        model->reload();
        model->selectNode(model->nodeWithPath(path));
        // Read after a reload, so this is the engine's value and not just the one the model kept.
        EXPECT_EQ(model->properties()[row("enabled")]->value.toInt(), 0);
    }
}

// While a real scan runs, every change shows the busy warning and reaches
// nothing; the toolbar item (engineIdle) is off; once it has ended, edits
// go through again.
TEST_F(GfmPrefsBackendTest, WhileAScanRunsEveryChangeShowsTheBusyWarning) {
    const std::string medium = (root + "/medium.img").toStdString();
    // 64u << 20 is 67108864 bytes, or 64 MiB; being sparse, the image takes up little disk space.
    ASSERT_TRUE(sktest::make_sparse_image(medium, 64u << 20));
    ASSERT_EQ(backend->sendInt("add_file_scan_target:", {sklink::Value(medium)}), 0);
    MediaList list;
    ASSERT_TRUE(sktest::refresh_media_list(*backend, list));
    // Adding the target returns only a status, so the id is found by comparing file paths in the
    // media list. An id still 0 afterwards means that the image wasn't listed.
    int32_t id = 0;
    for (const MediaPtr &m : list.media())
        if (m->file().toStdString() == medium) id = m->media_id();
    ASSERT_GT(id, 0);
    // The device list's refresh leaves the engine busy for a moment.
    ASSERT_TRUE(SKApplication::wait_while([&] { return !model->engineIdle(); }, 20));
    model->selectNode(model->nodeWithPath("Scanning"));
    int r = row("scan_loop_usleep");
    ASSERT_GE(r, 0);
    ASSERT_TRUE(model->editValue(r, "2000")) << prompts.busy << " " << prompts.errors.size();  // slow enough to be caught running
    // Kept as text for two comparisons: while the scan runs, and after it has ended and the tree
    // was read again.
    const QString slowed = model->valueTextForRow(r);

    // Holds 99 until scan_complete:n_keys: brings the result, so 99 means that the scan hasn't
    // reported its end.
    int32_t status = 99;
    // A receiver for this scan alone, handed over with start_scan. It answers each UI method but
    // takes note only of the completion.
    auto scanReceiver = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        scanReceiver->on(m.selector, [&status](sklink::Invocation &c) {
            if (c.selector() == "scan_complete:n_keys:") status = c.arg(0).as_i32();
            return sklink::Value();
        });
    ASSERT_TRUE(backend->send("start_scan:type:proxy:",
                              {sklink::Value(id), sklink::Value(int32_t(3)), sklink::Value(scanReceiver)})
                    .ok());
    // The send can return before the engine counts as busy. Without this wait the edits below
    // might still be accepted.
    ASSERT_TRUE(SKApplication::wait_while([&] { return model->engineIdle(); }, 20));
    EXPECT_FALSE(model->engineIdle());
    // Counted from here, because earlier steps may have shown the warning already. The edit,
    // setHere() and the reset add one each.
    const int before = prompts.busy;
    EXPECT_FALSE(model->editValue(r, "4321"));
    EXPECT_TRUE(model->setHere(r, false));  // the box is set back
    model->resetAll();
    EXPECT_EQ(prompts.busy, before + 3);
    EXPECT_EQ(model->valueTextForRow(r), slowed);
    EXPECT_EQ(status, 99) << "the scan ended too soon for the test";

    // The scan clears the flag as it starts: asked again until it ends.
    ASSERT_TRUE(SKApplication::wait_while(
        [&] {
            if (status == 99) be_status_request_abort();
            // Goes on until the result has arrived and the backend has no call pending, so nothing
            // of the scan is left over for the steps below.
            return status == 99 || backend->pending();
        },
        60));
    // An aborted scan reports -5, which shows that it was stopped and didn't simply run to its
    // end.
    EXPECT_EQ(status, -5);
    // The completion call can arrive before the engine is idle again, and a reload in between
    // would find it busy.
    ASSERT_TRUE(SKApplication::wait_while([&] { return !model->engineIdle(); }, 20));
    model->reload();
    model->selectNode(model->nodeWithPath("Scanning"));
    r = row("scan_loop_usleep");
    EXPECT_EQ(model->valueTextForRow(r), slowed);  // nothing of the busy edits arrived
    // Differs from the slowed value, so it is a real change, and its success shows that edits are
    // accepted again.
    EXPECT_TRUE(model->editValue(r, "0"));
}

}  // namespace
