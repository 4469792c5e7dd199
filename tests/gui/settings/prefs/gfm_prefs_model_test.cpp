// The scan-engine panel's logic over the engine's own registry code in this
// process: the engine stand-in answers get_fm_info: with the registry's
// reply and applies every set to it, so a reload shows what was sent.
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/settings/prefs/fm_properties.h"
#include "gui/settings/prefs/sk_gfm_prefs_model.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_outputs.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/include/src_comm.h"
#include "tests/engine/foundation/settings/registry_fixture.h"
#include "tests/gui/settings/prefs/in_process_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

namespace {

// Drives the scan-engine panel's model through loading, editing, inheritance, exclusion, resets
// and its Qt item models. SetUp fills a small registry and lets the model read it; a test then
// selects a node with show(), finds a property with row() and edits by row number. Edits land in
// the in-process engine, which logs them and applies them to the same registry, so a further
// reload() shows what was really stored. row() searches the selected node only, so a selection has
// to come first, and changes made directly in the registry reach the model only through reload().
class GfmPrefsModelTest : public sktest::RegistryTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the model exists only between
        // the two.
        sktest::RegistryTest::SetUp();
        // "enabled" (shown on descendants without an entry) on Scanning
        // and HFS, none on FAT; the hidden scan_loop_usleep on Scanning.
        FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
        fm_property_define_int(scanning, fm_desc(FmProp::enabled), 1, 0);
        fm_property_define_int(scanning, fm_desc(FmProp::scan_loop_usleep), 0, 0);
        FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
        // The entry holds 1 but carries FM_DEF_INHERIT, so a value set on Scanning takes its
        // place. FAT below gets a node and no entry at all, which is the other case the panel has
        // to show.
        fm_property_define_int(hfs, fm_desc(FmProp::enabled), 1, FM_DEF_INHERIT);
        fm_node_get("Scanning/FAT", FM_KIND_FILESYSTEM);
        model = std::make_unique<SKGFMPrefsModel>(&engine, &prompts);
        // scan_loop_usleep is a hidden property; without this row() would answer -1 for it.
        model->setShowsHidden(true);
        model->reload();
    }
    void TearDown() override {
        model.reset();
        sktest::RegistryTest::TearDown();
    }
    // The row of the shown node whose property is name, or -1.
    int row(const char *name) {
        // A row number belongs to the current property list, so the tests ask again after a reload
        // or another selection.
        for (int i = 0; i < model->properties().size(); ++i)
            if (model->descriptorForRow(i)->name == name) return i;
        return -1;
    }
    void show(const char *path) {
        gfm::FmNode *n = model->nodeWithPath(path);
        // A failed ASSERT leaves only this helper. The test itself runs on with the earlier
        // selection.
        ASSERT_TRUE(n) << path;
        model->selectNode(n);
    }

    InProcessEngine engine;
    ScriptedPrompts prompts;
    std::unique_ptr<SKGFMPrefsModel> model;
};

TEST_F(GfmPrefsModelTest, AnEditIsSentAndReadsBackAfterAReload) {
    show("Scanning");
    const int r = row("scan_loop_usleep");
    ASSERT_GE(r, 0);
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    ASSERT_TRUE(model->editValue(r, "250"));
    ASSERT_EQ(engine.sent.size(), 1);
    EXPECT_EQ(engine.sent[0].path, "Scanning/scan_loop_usleep");
    // The text "250" was turned into a number before it was sent; a string would not compare equal
    // here.
    EXPECT_EQ(engine.sent[0].value, QVariant(250));
    // A property outside an exclusion group goes straight out as a real set, with no trial set
    // before it.
    EXPECT_FALSE(engine.sent[0].test);
    EXPECT_EQ(posted.size(), 1);
    EXPECT_TRUE(model->setHereForRow(r));
    // The same value again sends and posts nothing.
    EXPECT_FALSE(model->editValue(r, "250"));
    EXPECT_EQ(engine.sent.size(), 1);
    EXPECT_EQ(posted.size(), 1);
    model->reload();
    // The selection outlives the reload, so the row can be looked up again without calling show().
    ASSERT_EQ(model->selectedNode()->path, "Scanning");
    EXPECT_EQ(model->valueTextForRow(row("scan_loop_usleep")), "250");
}

TEST_F(GfmPrefsModelTest, InheritedValuesAndCopiesShowOnDescendants) {
    show("Scanning");
    ASSERT_TRUE(model->editValue(row("enabled"), 0));
    model->reload();
    show("Scanning/HFS");
    int r = row("enabled");
    ASSERT_GE(r, 0);
    const gfm::FmProperty &own = *model->properties()[r];
    EXPECT_EQ(model->valueTextForRow(r), "0");
    EXPECT_EQ(gfm::fm_label_style(own), gfm::FmLabelStyle::Inherited);
    // HFS's own entry says 1, yet the row shows Scanning's 0 in the inherited style. This bit
    // records that the node has a value of its own that was replaced.
    EXPECT_TRUE(own.bits & gfm::FmProperty::OwnValueReplaced);
    // FAT has no entry: a grey read-only copy.
    show("Scanning/FAT");
    r = row("enabled");
    ASSERT_GE(r, 0);
    EXPECT_EQ(gfm::fm_label_style(*model->properties()[r]), gfm::FmLabelStyle::Copy);
    EXPECT_EQ(model->valueTextForRow(r), "0");
    EXPECT_FALSE(model->editValue(r, 1));
    EXPECT_FALSE(model->setHereEnabledForRow(r));
    // An edit of the replaced value makes it the node's own.
    show("Scanning/HFS");
    r = row("enabled");
    ASSERT_TRUE(model->editValue(r, 1));
    // Masking both bits and comparing with one checks two things at once: SetHere is on and
    // OwnValueReplaced is off.
    EXPECT_EQ(model->properties()[r]->bits &
                  (gfm::FmProperty::SetHere | gfm::FmProperty::OwnValueReplaced),
              gfm::FmProperty::SetHere);
    EXPECT_EQ(engine.sent.last().path, "Scanning/HFS/enabled");
    // Unchecking it shows Scanning's value at once.
    EXPECT_FALSE(model->setHere(r, false));
    r = row("enabled");
    EXPECT_EQ(model->valueTextForRow(r), "0");
    EXPECT_EQ(engine.sent.last().path, "Scanning/HFS/enabled");
    EXPECT_FALSE(engine.sent.last().value.isValid());
    EXPECT_FALSE(model->setHereForRow(r));
}

TEST_F(GfmPrefsModelTest, EveryChangeWaitsWhileTheEngineWorks) {
    show("Scanning");
    const int r = row("scan_loop_usleep");
    engine.is_busy = true;
    EXPECT_FALSE(model->engineIdle());
    EXPECT_FALSE(model->editValue(r, "9"));
    EXPECT_FALSE(model->setHere(r, true));  // set back
    // While the engine is busy the answer is the opposite of what was asked, so the box flips
    // back: asking for true gives false, and asking for false gives true.
    EXPECT_TRUE(model->setHere(r, false) == true);
    model->resetAll();
    // One warning for each refused call: the edit, the two setHere() calls and the reset.
    EXPECT_EQ(prompts.busy, 4);
    EXPECT_TRUE(engine.sent.isEmpty());
    EXPECT_EQ(engine.resets, 0);
    // A reload while busy: the engine answers empty, the tree is empty.
    model->reload();
    EXPECT_TRUE(model->rootItems().empty());
    EXPECT_TRUE(model->properties().isEmpty());
}

TEST_F(GfmPrefsModelTest, RefusedEditsShowTheError) {
    show("Scanning");
    engine.refuse_with = -6;
    EXPECT_FALSE(model->editValue(row("scan_loop_usleep"), "9"));
    EXPECT_EQ(prompts.errors, QList<int>({-6}));
    EXPECT_EQ(model->valueTextForRow(row("scan_loop_usleep")), "0");
}

TEST_F(GfmPrefsModelTest, ExclusionGroupsAskOnlyWhenModulesWouldGoOff) {
    FmInfoNode *jpeg = fm_node_get("File Modules/JPEG", FM_KIND_GROUP);
    // Written straight into the registry node, so the model learns of the group only from the
    // reload below.
    jpeg->excl_group = 3;
    fm_property_define_int(jpeg, fm_desc(FmProp::enabled), 0, 0);
    model->reload();
    show("File Modules/JPEG");
    const int r = row("enabled");
    ASSERT_GE(r, 0);
    // An answer of 0 to the trial set lets the edit through unasked, and one above 0 brings up the
    // question. With 2 and proceed false the edit stops there; with 1 and proceed true it is sent.
    const struct {
        int32_t test_answer;
        bool proceed;
        int asked;
        bool sent;
    } cases[] = {{0, true, 0, true}, {2, false, 1, false}, {1, true, 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.test_answer);
        show("File Modules/JPEG");
        // The first row leaves 1 in the model's property, and an edit to the value already shown
        // sends nothing. Setting 0 here makes each row a real change.
        model->properties()[r]->value = 0;
        engine.sent.clear();
        prompts.exclusion = 0;
        engine.test_answer = c.test_answer;
        prompts.proceed = c.proceed;
        EXPECT_EQ(model->editValue(r, 1), c.sent);
        EXPECT_EQ(prompts.exclusion, c.asked);
        ASSERT_GE(engine.sent.size(), 1);
        EXPECT_TRUE(engine.sent[0].test);
        // The trial set goes out in every row. The real one follows only if nothing was asked or
        // the user agreed, which makes two entries instead of one.
        EXPECT_EQ(engine.sent.size(), c.sent ? 2 : 1);
        if (!c.sent) EXPECT_EQ(model->properties()[r]->value.toInt(), 0);
    }
}

TEST_F(GfmPrefsModelTest, ResetRestoresTheDefaults) {
    show("Scanning");
    ASSERT_TRUE(model->editValue(row("scan_loop_usleep"), "33"));
    // Declining the question must keep the reset from the engine; the second call, with consent,
    // is the one that counts.
    prompts.reset = false;
    model->resetAll();
    EXPECT_EQ(engine.resets, 0);
    prompts.reset = true;
    model->resetAll();
    EXPECT_EQ(engine.resets, 1);
    // resetAll() reads the tree again and keeps the selection, so the row can be looked up at
    // once: 33 has given way to 0.
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->valueTextForRow(row("scan_loop_usleep")), "0");
}

TEST_F(GfmPrefsModelTest, OtherSendersReloadThePanel) {
    QSignalSpy reloaded(model.get(), &SKGFMPrefsModel::reloaded);
    // A post that names the model as its sender is ignored, so the model's own edits don't make it
    // reload. Any other object as sender triggers one reload, within the post() call itself.
    FmPrefsChanged::post(model.get());
    EXPECT_EQ(reloaded.size(), 0);
    QObject other;
    FmPrefsChanged::post(&other);
    EXPECT_EQ(reloaded.size(), 1);
}

TEST_F(GfmPrefsModelTest, NoAnswerOrABadReplyLeavesTheTreeEmpty) {
    engine.answers = false;
    model->reload();
    EXPECT_TRUE(model->rootItems().empty());
    engine.answers = true;
    model->reload();
    EXPECT_FALSE(model->rootItems().empty());
}

TEST_F(GfmPrefsModelTest, ControlShowsTheHiddenProperties) {
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    const ::FmPropertyDesc *hidden = nullptr;
    // Takes the first hidden descriptor from the table, bit 4 being the hidden mark, and stops
    // there. It has to be an int32 because it is defined through the int call below.
    for (int i = 0; i < kFmPropertyDescCount && !hidden; ++i)
        if ((fm_property_descs[i].bits & 4) && fm_property_descs[i].type == FM_TYPE_INT32)
            hidden = &fm_property_descs[i];
    ASSERT_TRUE(hidden);
    fm_property_define_int(scanning, hidden, 0, 0);
    // Undoes the fixture's setting, so that the property starts out of sight.
    model->setShowsHidden(false);
    model->reload();
    gfm::FmNode *n = model->nodeWithPath("Scanning");
    model->selectNode(n);
    EXPECT_LT(row(hidden->name), 0);
    // The second argument flips the display of hidden properties along with the selection, so a
    // second call with true hides them again.
    model->selectNode(n, true);
    EXPECT_GE(row(hidden->name), 0);
    model->selectNode(n);  // the flip lasts
    EXPECT_GE(row(hidden->name), 0);
    model->selectNode(n, true);
    EXPECT_LT(row(hidden->name), 0);
}

TEST_F(GfmPrefsModelTest, SourceTexts) {
    // Zeroed, so each copied string is terminated and the first record's name stays empty; its
    // text then has no file part.
    SrcComm recs[2] = {};
    recs[0].index = 0;
    std::strcpy(recs[0].group, "Built-in");
    std::strcpy(recs[0].location, "Skarvel");
    // Index 4 sits at position 1, so a lookup has to go by the index field. Index 9 matches no
    // record and gives "None".
    recs[1].index = 4;
    std::strcpy(recs[1].group, "Generic");
    std::strcpy(recs[1].name, "cams.agfm");
    std::memset(recs[1].location, 'x', sizeof recs[1].location);  // no NUL: read within the field
    // The four extra bytes don't fill a record and must be ignored.
    engine.sources = QByteArray(reinterpret_cast<const char *>(recs), sizeof recs) + "tail";
    model->reload();
    EXPECT_EQ(model->sourceString(0), "Built-in from Skarvel");
    EXPECT_EQ(model->sourceString(4),
              "Generic file \"cams.agfm\" from " + QString(64, 'x'));
    EXPECT_EQ(model->sourceString(9), "None");
    gfm::FmNode n;
    EXPECT_EQ(model->sourceText(n), "");
    // Several sources are shown as a count, a single one by its full text.
    n.source_indices = {0, 4};
    EXPECT_EQ(model->sourceText(n), "2 sources");
    n.source_indices = {0};
    EXPECT_EQ(model->sourceText(n), "Built-in from Skarvel");
}

}  // namespace

#include "gui/settings/prefs/fm_item_models.h"

#include <QAbstractItemModelTester>

namespace {

// Puts Qt's model tester on the tree and the property table and then uses both as the views would.
// In Fatal mode the first broken rule aborts the program, and the testers keep watching the
// models' signals during the edits, selections and reload that follow.
TEST_F(GfmPrefsModelTest, ItemModelsPassTheModelTester) {
    FmNodeTreeModel tree(model.get());
    FmPropertiesModel props(model.get());
    QAbstractItemModelTester t1(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&props, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(tree.rowCount(), 1);  // Scanning
    const QModelIndex scanning = tree.index(0, 0);
    EXPECT_EQ(tree.data(scanning, Qt::DisplayRole).toString(), "Scanning");
    ASSERT_EQ(tree.rowCount(scanning), 2);
    // HFS was created before FAT, yet FAT is row 0: the rows don't follow the order of creation.
    EXPECT_EQ(tree.data(tree.index(0, 0, scanning), Qt::DisplayRole).toString(), "FAT");
    EXPECT_EQ(tree.parent(tree.index(1, 0, scanning)), scanning);
    // The property table follows the selection in the shared model, so its row count changes with
    // this call and not through any call on the table.
    model->selectNode(FmNodeTreeModel::nodeAt(scanning));
    ASSERT_EQ(props.rowCount(), model->properties().size());
    // Bool rows are check boxes; an edit goes to the engine.
    const int r = row("enabled");
    const QModelIndex v = props.index(r, FmPropertiesModel::ValueColumn);
    EXPECT_EQ(props.data(v, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(props.flags(v) & Qt::ItemIsUserCheckable);
    // The check state becomes an ordinary edit of the property, so it passes through the same path
    // as a typed value and is logged by the engine.
    EXPECT_TRUE(props.setData(v, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(engine.sent.last().path, "Scanning/enabled");
    EXPECT_EQ(props.data(v, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    const QModelIndex loop = props.index(row("scan_loop_usleep"), FmPropertiesModel::ValueColumn);
    EXPECT_TRUE(props.setData(loop, "12", Qt::EditRole));
    EXPECT_EQ(props.data(loop, Qt::DisplayRole).toString(), "12");
    model->reload();
    model->selectNode(model->nodeWithPath("Scanning/FAT"));
    // Fetched after the reload and the new selection, since the earlier indexes belong to
    // Scanning's rows. FAT has only a copy of "enabled", so its text is grey and the cell beside
    // it is disabled.
    const QModelIndex copy = props.index(row("enabled"), FmPropertiesModel::PropertyColumn);
    EXPECT_EQ(props.data(copy, Qt::ForegroundRole).value<QColor>(), QColor(160, 160, 160));
    EXPECT_FALSE(props.flags(copy.siblingAtColumn(1)) & Qt::ItemIsEnabled);
}

}  // namespace
