// The conflicts' rows over a scripted engine: one pop-up per group, the
// switched-on member selected, a choice switching the member of the row's
// own group, and replies that do not fit keeping the rows.
#include "gui/settings/gfm/fm_conflicts_model.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "tests/gui/settings/gfm/fake_gfm_engine.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

using sktest::FakeMember;

// Tests fill engine.groups before make(), since the model has its rows as soon as it is built.
// Members are destroyed in reverse order, so the tester goes before the model, and the model
// before the engine it points to.
class FmConflictsModelTest : public ::testing::Test {
  protected:
    void make() {
        model = std::make_unique<FmConflictsModel>(&engine);
        // The tester follows the model's signals during each test and logs broken model rules as
        // warnings; the expectations decide whether a test passes.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    QVariant at(int row, int role) { return model->index(row, 0).data(role); }
    // The item is a position in the row's choices: 0 is "None enabled" and member m is item m + 1.
    bool choose(int row, int item) { return model->setData(model->index(row, 0), item); }

    sktest::FakeGfmEngine engine;
    std::unique_ptr<FmConflictsModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(FmConflictsModelTest, NoGroupsGiveAnEmptyTable) {
    make();
    EXPECT_EQ(model->rowCount(), 0);
    // Row 0 does not exist here, so the index is invalid and its data is an invalid QVariant.
    EXPECT_FALSE(at(0, Qt::EditRole).isValid());
}

TEST_F(FmConflictsModelTest, EachGroupShowsItsSwitchedOnMemberOrNoneEnabled) {
    engine.groups = {{{"A", "FM/A", false}, {"B", "FM/B", false}},
                     {{"C", "FM/C", false}, {"D", "FM/D", true}}};
    make();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(at(0, Qt::EditRole).toInt(), 0);
    EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "None enabled");
    EXPECT_EQ(at(0, FmConflictsModel::ChoicesRole).toStringList(),
              QStringList({"None enabled", "A", "B"}));
    // D is member 1 of its group, and "None enabled" takes position 0, so the selected item is 2.
    EXPECT_EQ(at(1, Qt::EditRole).toInt(), 2);
    EXPECT_EQ(at(1, Qt::DisplayRole).toString(), "D");
    EXPECT_EQ(model->pathForName("C"), "FM/C");
    EXPECT_EQ(model->pathForName("Z"), "");
}

TEST_F(FmConflictsModelTest, NoneEnabledSwitchesTheWholeGroupOff) {
    engine.groups = {{{"A", "FM/A", false}, {"B", "FM/B", false}, {"C", "FM/C", true}}};
    make();
    ASSERT_EQ(at(0, Qt::EditRole).toInt(), 3);
    // The spy is created after make(), so it counts just the posts that the choice causes.
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    ASSERT_TRUE(choose(0, 0));
    // "None enabled" has no path of its own, so the group's first member is switched off instead.
    // That is enough to turn off C, because switching a member either way clears the rest of its
    // group.
    EXPECT_TRUE(engine.calls.contains("enable_fm:FM/A enable:0"));
    EXPECT_FALSE(engine.groups[0][2].on);
    ASSERT_EQ(posted.size(), 1);
    // The post carries the model itself as its sender.
    EXPECT_EQ(posted[0][0].value<QObject *>(), model.get());
    // The reload on the post shows the engine's state.
    EXPECT_EQ(at(0, Qt::EditRole).toInt(), 0);
}

TEST_F(FmConflictsModelTest, ChoosingAMemberSwitchesThePreviousOneOff) {
    engine.groups = {{{"A", "FM/A", true}, {"B", "FM/B", false}}};
    make();
    ASSERT_TRUE(choose(0, 2));
    EXPECT_TRUE(engine.calls.contains("enable_fm:FM/B enable:1"));
    EXPECT_FALSE(engine.groups[0][0].on);
    EXPECT_TRUE(engine.groups[0][1].on);
    EXPECT_EQ(at(0, Qt::EditRole).toInt(), 2);
    EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "B");
}

TEST_F(FmConflictsModelTest, ASharedTitleSwitchesTheModuleOfTheRowsOwnGroup) {
    engine.groups = {{{"Photo", "FM/Images/Photo.bin", true}, {"X", "FM/X", false}},
                     {{"Y", "FM/Y", true}, {"Photo", "FM/Camera/Photo.bin", false}}};
    make();
    // Item 2 of row 1 is the Photo in FM/Camera. Looking up the title across all groups would find
    // FM/Images/Photo.bin first and switch the wrong group.
    ASSERT_TRUE(choose(1, 2));
    EXPECT_TRUE(engine.calls.contains("enable_fm:FM/Camera/Photo.bin enable:1"));
    EXPECT_TRUE(engine.groups[0][0].on) << "the other group's module is untouched";
    EXPECT_TRUE(engine.groups[1][1].on);
    EXPECT_EQ(at(1, Qt::DisplayRole).toString(), "Photo");
    EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "Photo");
}

TEST_F(FmConflictsModelTest, ChoicesOutsideTheRowAreRefused) {
    engine.groups = {{{"A", "FM/A", true}}};
    make();
    // One member gives the choices 0 and 1, so 2 is the first position past the end.
    EXPECT_FALSE(choose(0, 2));
    EXPECT_FALSE(choose(0, -1));
    // Text that is no number converts to 0, which would mean "None enabled" if the failed
    // conversion went unnoticed.
    EXPECT_FALSE(model->setData(model->index(0, 0), "text"));
    EXPECT_FALSE(engine.calls.join(' ').contains("enable_fm"));
}

TEST_F(FmConflictsModelTest, RepliesThatDoNotFitKeepTheRows) {
    engine.groups = {{{"A", "FM/A", false}, {"B", "FM/B", true}}};
    make();
    // This reply has other titles and two groups, so taking any part of it would change the row
    // count or the text checked below.
    const QByteArray whole = sktest::conflict_reply(
        {{{"C", "FM/C", false}, {"D", "FM/D", false}}, {{"E", "FM/E", true}}});
    QByteArray inflated = whole;
    const int32_t more = 3;
    // Offset 4 is the first group's member count, raised from 2 to 3. Three entries need 1548
    // bytes and 1556 remain, so a length check on the first group alone passes; the second group
    // would then be read from inside E's entry.
    std::memcpy(inflated.data() + 4, &more, 4);
    // The four replies are cut inside the group count, cut by one byte, inflated, and followed by
    // four extra bytes.
    for (const QByteArray &bad : {whole.left(3), whole.left(whole.size() - 1), inflated,
                                  whole + QByteArray(4, '\0')}) {
        engine.reply_override = bad;
        model->loadData();
        ASSERT_EQ(model->rowCount(), 1) << bad.size();
        EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "B");
    }
    // The same override with sound bytes is accepted, which shows that the earlier refusals were
    // due to the contents.
    engine.reply_override = whole;
    model->loadData();
    EXPECT_EQ(model->rowCount(), 2);
}

TEST_F(FmConflictsModelTest, AnyPostReloads) {
    engine.groups = {{{"A", "FM/A", false}, {"B", "FM/B", true}}};
    make();
    // The engine is changed behind the model's back, so the new selection can come only from a
    // reload. The post names no sender and must still cause one.
    engine.groups[0][1].on = false;
    engine.groups[0][0].on = true;
    FmPrefsChanged::post(nullptr);
    EXPECT_EQ(at(0, Qt::EditRole).toInt(), 1);
}

}  // namespace
