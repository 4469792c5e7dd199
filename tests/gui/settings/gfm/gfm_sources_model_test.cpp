// The definition-file sources over a scripted engine: the class operations,
// the delete button's state, the disable warning's limits, and adding a
// definitions file through the panel and the engine's answers.
#include "gui/settings/gfm/gfm_sources_model.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/settings/gfm/fake_gfm_engine.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Plays the user's part. Panel answers come from a list, while the folders panels opened in, the
// alerts and the warnings are recorded for the tests to compare.
struct ScriptedPrompts : GfmSourcesPrompts {
    int home_alerts = 0, warnings = 0;
    bool tick_suppression = false;
    QStringList panel_answers;  // one per open panel; none left: cancel
    QStringList panels;         // the folder each panel started in
    QStringList could_not_add;
    void showHomeDirAlert() override { ++home_alerts; }
    QString chooseDefinitionsFile(const QString &folder) override {
        panels << folder;
        // The folder is recorded before the answer is picked, so a cancelled panel still counts in
        // panels. The empty string is the answer for a cancel.
        return panel_answers.isEmpty() ? QString() : panel_answers.takeFirst();
    }
    void showCouldNotAdd(const QString &path, const QString &why) override {
        could_not_add << path + " | " + why;
    }
    // The comma counts the warning first and then returns tick_suppression as the state of the
    // alert's box.
    bool showDisableWarning() override { return ++warnings, tick_suppression; }
};

class GfmSourcesModelTest : public ::testing::Test {
  protected:
    // Points the standard defaults at a file in the test's own folder, so a suppression stored by
    // one test cannot reach the next. The scripted list has two permanent sources (0 and 1), an
    // enabled one that can be deleted (2) and a disabled one (3).
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SKUserDefaults::Setup store;
        store.systemFile = dir.path() + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        engine.sources = {
            sktest::src_comm(0, SRC_COMM_ENABLED | SRC_COMM_PERMANENT, "Built-in", "Built-in",
                             "Application", ""),
            sktest::src_comm(1, SRC_COMM_ENABLED | SRC_COMM_PERMANENT, "standard", "Generic",
                             "Application", "/opt/skarvel/standard.gfm"),
            sktest::src_comm(2, SRC_COMM_ENABLED, "mine", "Generic", "Application Support",
                             "/home/u/English.lproj/mine.gfm"),
            sktest::src_comm(3, 0, "learned", "Typelore", "Application Support",
                             "/home/u/English.lproj/learned.gfm"),
        };
    }
    // The store writes its file when it goes: before the folder does.
    void TearDown() override { SKUserDefaults::installStandardUserDefaults(SKUserDefaults::Setup{}); }
    // Kept apart from SetUp so that a test can change the defaults before the model exists, as the
    // stored-suppression test does. The tester watches the model from then on and reports broken
    // model rules as warnings.
    void make() {
        model = std::make_unique<GfmSourcesModel>(&prompts, &engine);
        model->setCdromBootedForTesting(0);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    QVariant at(int row, int column, int role = Qt::DisplayRole) {
        return model->index(row, column).data(role);
    }

    // Members are destroyed in reverse order: the tester goes before the model it watches, the
    // model before the prompts and engine it points to, and the folder last.
    QTemporaryDir dir;
    SKHomeDirectory home;  // the shared instance, unset
    sktest::FakeGfmEngine engine;
    ScriptedPrompts prompts;
    std::unique_ptr<GfmSourcesModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(GfmSourcesModelTest, TheColumnsShowEachSource) {
    make();
    ASSERT_EQ(model->rowCount(), 4);
    // make() asks for no load, so this first call shows that the model fetches its list by itself.
    EXPECT_EQ(engine.calls.first(), "get_fm_sources:7");
    EXPECT_EQ(at(0, GfmSourcesModel::NameColumn).toString(), "") << "the built-in source has no file";
    EXPECT_EQ(at(2, GfmSourcesModel::NameColumn).toString(), "mine");
    EXPECT_EQ(at(2, GfmSourcesModel::SourceColumn).toString(), "Application Support");
    EXPECT_EQ(at(3, GfmSourcesModel::TypeColumn).toString(), "Typelore");
    EXPECT_EQ(at(2, GfmSourcesModel::EnabledColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(at(3, GfmSourcesModel::EnabledColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Row 4 is one past the last of the four rows, and reading there has to give an invalid
    // QVariant.
    EXPECT_FALSE(at(4, GfmSourcesModel::NameColumn).isValid());
    EXPECT_EQ(GfmSourcesModel::identifier(GfmSourcesModel::SourceColumn), "source");
}

TEST_F(GfmSourcesModelTest, DeleteIsOnlyForSelectionsWithoutAPermanentSource) {
    make();
    // One permanent row is enough to disable the button: {2} can be deleted, {1, 2} cannot. An
    // empty selection disables it as well.
    const struct {
        QList<int> rows;
        bool enabled;
    } cases[] = {{{}, false}, {{0}, false}, {{1}, false}, {{2}, true},
                 {{2, 3}, true}, {{1, 2}, false}, {{3, 0}, false}};
    for (const auto &c : cases) EXPECT_EQ(model->deleteEnabled(c.rows), c.enabled) << c.rows.size();
}

TEST_F(GfmSourcesModelTest, RemovingSendsOnlyTheIndexesOfSourcesThatAreNotPermanent) {
    make();
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    // An empty list returns false and posts nothing, unlike the list of permanent files below.
    EXPECT_FALSE(GFMFiles::removeGFMFiles({}, &engine));
    EXPECT_EQ(posted.size(), 0);

    const QList<GFMFile> files = model->files();
    // Both files are permanent, so nothing is left to send and the engine gets no delete call. The
    // removal still returns true and posts once.
    EXPECT_TRUE(GFMFiles::removeGFMFiles({files[0], files[1]}, &engine));
    EXPECT_FALSE(engine.calls.join(' ').contains("delete_sources_by_index:"));
    EXPECT_EQ(posted.size(), 1);

    // Rows are passed unsorted and with the permanent row 1 among them. The engine gets 2,3: the
    // permanent index is dropped and the rest arrive in ascending order.
    model->deleteAction({3, 1, 2});
    EXPECT_TRUE(engine.calls.contains("delete_sources_by_index:2,3"));
    ASSERT_EQ(posted.size(), 2);
    // A removal posts with a null object, whereas an update posts with GFMFiles::instance() and an
    // addition with the model.
    EXPECT_EQ(posted[1][0].value<QObject *>(), nullptr);
    EXPECT_EQ(model->rowCount(), 2) << "the list reloads on the post";

    engine.refuse = true;
    // The new source is not permanent, so its removal gets as far as the engine and meets the
    // refusal. Changing the fake's list posts nothing, which is why loadList() is called by hand.
    engine.sources << sktest::src_comm(7, 0, "x", "Generic", "Application Support", "/x.gfm");
    model->loadList();
    EXPECT_FALSE(GFMFiles::removeGFMFiles({model->files().last()}, &engine));
    EXPECT_EQ(posted.size(), 2) << "a refusal posts nothing";
}

TEST_F(GfmSourcesModelTest, UpdatingSendsTheSwitchAndPostsAsTheClass) {
    make();
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    GFMFile f = model->files()[3];
    // updateGFMFile sends the state held in the flags of the file it is given. Source 3 starts
    // disabled, so setting the bit here is what makes the call read enabled:1.
    f.sc().flags |= SRC_COMM_ENABLED;
    EXPECT_TRUE(GFMFiles::updateGFMFile(f, &engine));
    EXPECT_TRUE(engine.calls.contains("set_fm_source:3 enabled:1"));
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0][0].value<QObject *>(), GFMFiles::instance());
    // A refused update returns false and leaves the count of posts at one.
    engine.refuse = true;
    EXPECT_FALSE(GFMFiles::updateGFMFile(f, &engine));
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(GfmSourcesModelTest, SwitchingAPermanentSourceOffWarnsAtMostThreeTimes) {
    make();
    // Two toggles a round leave the source enabled for the next one, which gives five switch-offs
    // in all. With one toggle a round there would be just three, and the limit would not be
    // reached and passed.
    for (int i = 0; i < 5; ++i) {
        model->enableButtonAction(1);  // off
        model->enableButtonAction(1);  // on again: no warning
    }
    EXPECT_EQ(prompts.warnings, 3);
    EXPECT_EQ(model->warnedAboutDisable(), 3);
    EXPECT_TRUE(engine.calls.contains("set_fm_source:1 enabled:0"));
    EXPECT_TRUE(engine.calls.contains("set_fm_source:1 enabled:1"));
    // A source that is not permanent never warns.
    model->enableButtonAction(2);
    EXPECT_EQ(prompts.warnings, 3);
    // Source 2 began enabled, so a single toggle leaves it unchecked.
    EXPECT_EQ(at(2, GfmSourcesModel::EnabledColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(GfmSourcesModelTest, TheSuppressionBoxEndsTheWarning) {
    make();
    // showDisableWarning() now returns true, and the model has to store that under the suppression
    // key during the same action.
    prompts.tick_suppression = true;
    model->enableButtonAction(1);
    EXPECT_EQ(prompts.warnings, 1);
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey("SKSuppressGFMEnableAlert"));
    // The first of these two toggles switches the source on and the second switches it off again.
    // That is the second switch-off, still below the limit of three, so it is the stored
    // suppression that keeps the count at one.
    model->enableButtonAction(1);
    model->enableButtonAction(1);
    EXPECT_EQ(prompts.warnings, 1);
    EXPECT_TRUE(engine.calls.contains("set_fm_source:1 enabled:0"))
        << "the source goes off whatever the user does in the alert";
}

TEST_F(GfmSourcesModelTest, AStoredSuppressionNeverWarns) {
    // The value comes first and the key second. The stored value is false and still no warning is
    // expected, so what counts is that the key has been set. It is written before make() so that
    // the model finds it from the start.
    SKUserDefaults::standardUserDefaults()->setBool(false, "SKSuppressGFMEnableAlert");
    make();
    // Goes through setData with the check-state role, the way a view edits a check box, rather
    // than through enableButtonAction. Row 0 is permanent and enabled, so without the stored key
    // this switch-off would warn.
    model->setData(model->index(0, GfmSourcesModel::EnabledColumn), Qt::Unchecked,
                   Qt::CheckStateRole);
    EXPECT_EQ(prompts.warnings, 0);
    EXPECT_TRUE(engine.calls.contains("set_fm_source:0 enabled:0"));
}

TEST_F(GfmSourcesModelTest, ARefusedSwitchShowsTheEnginesStateAgain) {
    make();
    engine.refuse = true;
    model->enableButtonAction(2);
    // The toggle asked for off and was refused, so the row has to show the engine's enabled state
    // and not the one requested.
    EXPECT_EQ(at(2, GfmSourcesModel::EnabledColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(GfmSourcesModelTest, AddingAFile) {
    make();
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    // Each case lists the panel's answers and the engine's load answers, then the expected number
    // of panels and posts, the load calls and the alert text. In "choose again, then loaded" the
    // first file is answered with -14, the panel opens again, and the second file is answered with
    // 0: two panels, two loads, one post. A cancel loads nothing but still posts once.
    const struct Case {
        const char *what;
        QStringList panel;
        QList<int32_t> answers;
        int panels, posts;
        QStringList loads;
        QString error;
    } cases[] = {
        {"cancelled", {}, {}, 1, 1, {}, {}},
        {"loaded", {"/d/a.gfm"}, {0}, 1, 1, {"load_gfm_file:/d/a.gfm overwrite:0"}, {}},
        {"choose again, then loaded",
         {"/d/a.gfm", "/d/b.gfm"},
         {-14, 0},
         2,
         1,
         {"load_gfm_file:/d/a.gfm overwrite:0", "load_gfm_file:/d/b.gfm overwrite:0"},
         {}},
        {"choose again, then cancelled", {"/d/a.gfm"}, {-14}, 2, 1, {"load_gfm_file:/d/a.gfm overwrite:0"}, {}},
        {"the loaded file kept",
         {"/d/a.gfm"},
         {-13},
         1,
         0,
         {"load_gfm_file:/d/a.gfm overwrite:0"},
         "/d/a.gfm | The selected item already exists."},
        {"refused", {"/d/a.gfm"}, {-1}, 1, 0, {"load_gfm_file:/d/a.gfm overwrite:0"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One model, engine and set of prompts serve all the cases, so the records are cleared to
        // make the counts below belong to a single addAction().
        posted.clear();
        engine.calls.clear();
        prompts.panels.clear();
        prompts.could_not_add.clear();
        prompts.panel_answers = c.panel;
        engine.load_answers = c.answers;
        model->addAction();
        EXPECT_EQ(prompts.panels.size(), c.panels);
        EXPECT_EQ(posted.size(), c.posts);
        if (c.posts) {
            EXPECT_EQ(posted[0][0].value<QObject *>(), model.get());
        }
        QStringList loads;
        for (const QString &call : engine.calls)
            if (call.startsWith("load_gfm_file:")) loads << call;
        EXPECT_EQ(loads, c.loads);
        // A case ends in a post or in exactly one alert, not in both.
        if (c.posts) {
            EXPECT_TRUE(prompts.could_not_add.isEmpty());
        } else {
            ASSERT_EQ(prompts.could_not_add.size(), 1);
            // An empty error in a case without a post means that the alert is required but its
            // text is not compared, as in "refused".
            if (!c.error.isEmpty()) {
                EXPECT_EQ(prompts.could_not_add[0], c.error);
            }
        }
    }
    EXPECT_EQ(prompts.home_alerts, 0);
}

TEST_F(GfmSourcesModelTest, InTheBootEnvironmentWithoutAHomeFolderOnlyTheAlertShows) {
    make();
    // Overrides the 0 set by make(). The shared home directory is unset, so both conditions for
    // the alert hold.
    model->setCdromBootedForTesting(1);
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    // An answer is ready, so a panel opened by mistake would show up in panels and could go on to
    // load the file.
    prompts.panel_answers = {"/d/a.gfm"};
    model->addAction();
    EXPECT_EQ(prompts.home_alerts, 1);
    EXPECT_TRUE(prompts.panels.isEmpty());
    EXPECT_EQ(posted.size(), 0);
}

}  // namespace
