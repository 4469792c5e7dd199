// The definition-file sources and the conflicts over the real SKBackend and
// the real link: adding a definitions file, the engine's own question when
// it is added again, switching and deleting sources, and choosing the
// member of an exclusion group.
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/settings/gfm/fm_conflicts_model.h"
#include "gui/settings/gfm/gfm_sources_model.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/backend_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Answers the engine's questions from a list (then 0, the default button).
std::shared_ptr<sklink::Servant> scripted_ui(QList<int32_t> *answers, QStringList *asked) {
    // Registers a handler for each selector of the UI protocol, so the backend can call any of
    // them. Just the alert question gets a real answer; the others return an empty value. The two
    // lists are held by pointer and have to outlive the servant.
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol) {
        // Copied into a string because the handler keeps it by value and runs long after this loop
        // has ended.
        const std::string selector = m.selector;
        s->on(m.selector, [selector, answers, asked](sklink::Invocation &c) {
            // The first argument of the question is kept, so that tests can check how often the
            // engine asked and what it named.
            if (selector != "alert_title:msg:defbutn:altbutn:otherbutn:") return sklink::Value();
            *asked << QString::fromStdString(c.arg(0).as_string());
            return sklink::Value(int32_t(answers->isEmpty() ? 0 : answers->takeFirst()));
        });
    }
    return s;
}

// Like the user at the prompts: panel answers are used up in order, and an empty list means
// cancel. The warning is counted and its suppression box is left unticked.
struct ScriptedPrompts : GfmSourcesPrompts {
    int home_alerts = 0, warnings = 0;
    QStringList panel_answers, panels, could_not_add;
    void showHomeDirAlert() override { ++home_alerts; }
    QString chooseDefinitionsFile(const QString &folder) override {
        panels << folder;
        return panel_answers.isEmpty() ? QString() : panel_answers.takeFirst();
    }
    void showCouldNotAdd(const QString &path, const QString &why) override {
        could_not_add << path + " | " + why;
    }
    bool showDisableWarning() override { return ++warnings, false; }
};

// Builds the text of one definition, with the title serving as folder and file name too. The
// results can be joined to put several definitions into one file, as the exclusion group test
// does.
std::string definition(const char *title, const char *start) {
    return std::string("Title: \"") + title + "\"\nFolder: \"" + title +
           "\"\nParentFolder: \"Documents\"\nNameTemplate: \"" + title +
           ".bin\"\nStartPattern: " + start + "\n";
}

// The stored form of a definitions file: enciphered with the shipped key.
std::string stored_form(const std::string &body) {
    uint8_t key[kGfmKeyBytes];
    gfm_key_from_hex(kGfmDefaultKeyHex, key);
    MemBuf *in = membuf_alloc(0, 0);
    MemBuf *out = membuf_alloc(0, 0);
    membuf_append(in, body.data(), int32_t(body.size()));
    std::string text;
    // If enciphering fails, the text stays empty, which write() reports. The length is passed
    // along because the enciphered bytes may contain zeros.
    if (gfm_encipher_with_key(in, out, "gfm file test", key) == 0)
        text.assign(out->data, size_t(out->count));
    membuf_free(in);
    membuf_free(out);
    return text;
}

class GfmSourcesBackendTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion here can leave backend null. TearDown still runs in that case,
    // which is why it tests the pointer.
    void SetUp() override {
        if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
        ASSERT_TRUE(dir.isValid());
        // Resolves symbolic links in the temporary path once, so that the paths built from root
        // agree with each other.
        root = QDir(dir.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(root + "/home"));
        ASSERT_TRUE(QDir().mkpath(root + "/defs"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        // The process id in the name keeps test processes running at the same time apart.
        s.uiName = QString("sktest.gfmsrc.%1").arg(getpid());
        s.userHome = root + "/home";
        s.workspaceName = "WS";
        s.workspace = root;
        s.arguments = {"Skarvel"};
        backend = std::make_unique<Backend>(s);
        // The servant keeps pointers to answers and asked, so a test can change both lists while
        // the backend is running.
        ASSERT_TRUE(backend->start(false, scripted_ui(&answers, &asked)));
        engine = std::make_unique<BackendGfmEngine>(backend.get());
    }
    void TearDown() override {
        // The backend is asked to quit and is destroyed while its home folder still exists, since
        // dir is removed later, with the fixture's members.
        if (backend) EXPECT_TRUE(backend->quit(0));
        backend.reset();
        // The store writes its file when it goes: before the folder does.
        SKUserDefaults::installStandardUserDefaults(SKUserDefaults::Setup{});
    }
    // Stores the text enciphered and returns its path. Truncate lets a second call with the same
    // name replace the file, and the QFile closes on return, so the content is written out before
    // the engine opens it.
    QString write(const QString &name, const std::string &text) {
        const QString path = root + "/defs/" + name;
        const std::string stored = stored_form(text);
        EXPECT_FALSE(stored.empty());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(stored.data(), qint64(stored.size()));
        return path;
    }
    std::unique_ptr<GfmSourcesModel> sources() {
        auto m = std::make_unique<GfmSourcesModel>(&prompts, engine.get());
        // With the flag at 0 the boot environment check does not apply, and addAction() goes on to
        // the panel although no home folder is set.
        m->setCdromBootedForTesting(0);
        return m;
    }
    // Gives the first row with that name, or -1. The list reloads on each post, so rows are looked
    // up again instead of being kept.
    int rowNamed(const GfmSourcesModel &m, const QString &name) {
        for (int i = 0; i < m.files().size(); ++i)
            if (m.files()[i].name() == name) return i;
        return -1;
    }

    // The folder and the two lists are declared before the backend that uses them, so they are
    // destroyed after it.
    QTemporaryDir dir;
    QString root;
    SKHomeDirectory home;
    QList<int32_t> answers;
    QStringList asked;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<BackendGfmEngine> engine;
    ScriptedPrompts prompts;
};

TEST_F(GfmSourcesBackendTest, TheBuiltInSourceIsPermanentAndHasNoName) {
    auto m = sources();
    ASSERT_GT(m->rowCount(), 0);
    int builtin = -1;
    // The built-in source is recognised by its empty file path, as its row is not fixed here.
    for (int i = 0; i < m->files().size(); ++i)
        if (m->files()[i].file().isEmpty()) builtin = i;
    ASSERT_GE(builtin, 0) << "a source without a file";
    EXPECT_EQ(m->index(builtin, GfmSourcesModel::NameColumn).data().toString(), "");
    EXPECT_TRUE(m->files()[builtin].permanent());
    EXPECT_FALSE(m->deleteEnabled({builtin}));
}

TEST_F(GfmSourcesBackendTest, AddingAgainAsksAndChooseAgainOrOverwriteFollow) {
    auto m = sources();
    // Later counts are relative to this one, because the number of sources the engine starts with
    // is not set by the test.
    const int before = m->rowCount();
    const QString first = write("mydefs.gfm", definition("Zeta", "5A 45 54 41 31 32"));
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);

    prompts.panel_answers = {first};
    m->addAction();
    EXPECT_TRUE(prompts.could_not_add.isEmpty()) << prompts.could_not_add.join('\n').toStdString();
    // No source of this name is loaded yet, so the engine has nothing to ask.
    EXPECT_TRUE(asked.isEmpty());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(m->rowCount(), before + 1) << "the list reloads on the post";
    const int row = rowNamed(*m, "mydefs");
    ASSERT_GE(row, 0);
    const GFMFile loaded = m->files()[row];
    EXPECT_FALSE(loaded.permanent());
    EXPECT_TRUE(m->deleteEnabled({row}));
    EXPECT_NE(loaded.file(), first) << "the engine keeps a copy of its own";

    // Again: the engine asks; "Choose again" brings the panel back.
    answers = {1};
    // Cleared so that the count covers this action alone. There is one panel answer: the first
    // panel returns the file, the engine's question is answered with 1, and the second panel finds
    // the list empty and cancels. That makes two panels.
    prompts.panels.clear();
    prompts.panel_answers = {first};
    m->addAction();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains("mydefs")) << asked[0].toStdString();
    EXPECT_EQ(prompts.panels.size(), 2);
    EXPECT_EQ(posted.size(), 2) << "the cancelled second panel still posts";

    // "Overwrite": the loaded copy is replaced.
    write("mydefs.gfm", definition("Zeta", "5A 45 54 41 39 39"));
    // The new text differs in the last two bytes of its pattern, so an old copy could not pass for
    // the new one. The stored, enciphered bytes are read here and compared with the engine's copy
    // as they are.
    QFile chosen(first);
    ASSERT_TRUE(chosen.open(QIODevice::ReadOnly));
    const QByteArray replaced = chosen.readAll();
    answers = {2};
    prompts.panel_answers = {first};
    m->addAction();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(posted.size(), 3);
    EXPECT_TRUE(prompts.could_not_add.isEmpty());
    // The path was taken from the list before the overwrite, so this also checks that the
    // replacement went to the same file.
    QFile copy(loaded.file());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), replaced);

    // "Cancel" in the engine's question: the file stays and the alert says so.
    answers = {0};
    prompts.panel_answers = {first};
    m->addAction();
    ASSERT_EQ(prompts.could_not_add.size(), 1);
    EXPECT_TRUE(prompts.could_not_add[0].endsWith("The selected item already exists."))
        << prompts.could_not_add[0].toStdString();
    // Three actions have posted by now: the first load, the cancelled second panel and the
    // overwrite. Keeping the loaded file adds none.
    EXPECT_EQ(posted.size(), 3);

    // Deleting it.
    m->deleteAction({rowNamed(*m, "mydefs")});
    EXPECT_EQ(rowNamed(*m, "mydefs"), -1);
    // Back at the starting count, which also shows that the overwrite did not add a second source.
    EXPECT_EQ(m->rowCount(), before);
}

TEST_F(GfmSourcesBackendTest, SwitchingAPermanentSourceOffAndOnAgain) {
    auto m = sources();
    int row = -1;
    // The source has to be enabled as well as permanent: the first toggle must be a switch-off,
    // the direction that warns.
    for (int i = 0; i < m->files().size() && row < 0; ++i)
        if (m->files()[i].permanent() && m->files()[i].enabled()) row = i;
    ASSERT_GE(row, 0);
    // The engine's index identifies the source across reloads, so the lambda below searches by it
    // in the current list on each call.
    const int32_t index = m->files()[row].index();
    auto find = [&] {
        for (const GFMFile &f : m->files())
            if (f.index() == index) return f;
        return GFMFile();
    };
    m->enableButtonAction(row);
    EXPECT_EQ(prompts.warnings, 1);
    EXPECT_FALSE(find().enabled()) << "the reloaded list shows the engine's switch";
    m->enableButtonAction(row);
    EXPECT_TRUE(find().enabled());
    // Still one: switching a permanent source on does not warn.
    EXPECT_EQ(prompts.warnings, 1);
}

TEST_F(GfmSourcesBackendTest, ChoosingTheMemberOfAnExclusionGroup) {
    // Three definitions with the same start pattern and different titles, which is what puts them
    // into one exclusion group.
    const QString path =
        write("dups.gfm", definition("Alpha", "41 42 43 44 45 46") +
                              definition("Beta", "41 42 43 44 45 46") +
                              definition("Gamma", "41 42 43 44 45 46"));
    auto m = sources();
    prompts.panel_answers = {path};
    m->addAction();
    ASSERT_TRUE(prompts.could_not_add.isEmpty());

    // Created after the file has been added, so that the new group is among those it shows.
    FmConflictsModel conflicts(engine.get());
    int row = -1;
    // Other groups may be listed too, so the row is found by a member's name.
    for (int r = 0; r < conflicts.rowCount() && row < 0; ++r)
        if (conflicts.index(r, 0).data(FmConflictsModel::ChoicesRole).toStringList().contains("Beta"))
            row = r;
    ASSERT_GE(row, 0) << "the three definitions form a group";
    const QModelIndex i = conflicts.index(row, 0);
    // Position 0 stands for no member and the members follow from 1. setData takes such a
    // position: 3 selects Gamma, 0 none, 2 Beta.
    EXPECT_EQ(i.data(FmConflictsModel::ChoicesRole).toStringList(),
              QStringList({"None enabled", "Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(i.data(Qt::DisplayRole).toString(), "Alpha");

    ASSERT_TRUE(conflicts.setData(i, 3));
    EXPECT_EQ(conflicts.index(row, 0).data(Qt::DisplayRole).toString(), "Gamma");
    // The index is fetched again after each change, because a QModelIndex is not meant to be kept
    // once its model has changed.
    ASSERT_TRUE(conflicts.setData(conflicts.index(row, 0), 0));
    EXPECT_EQ(conflicts.index(row, 0).data(Qt::EditRole).toInt(), 0)
        << "None enabled switches the third member off too";
    // Chosen from the state with no member enabled, so this shows that the group can be switched
    // on again.
    ASSERT_TRUE(conflicts.setData(conflicts.index(row, 0), 2));
    EXPECT_EQ(conflicts.index(row, 0).data(Qt::DisplayRole).toString(), "Beta");
}

}  // namespace
