// The status box's verdict and the chooser's rows, user folders and
// selection, over a workspace whose backend accepts everything.
#include "gui/core/extensions/sk_extensions.h"
#include "gui/results/scanfiles/workspace_chooser.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Tests the chooser's logic without a window: AutoWorkspaceStatus turns an optional location into
// a name, a text and a verdict, and WorkspaceChooserModel sorts rows, picks the first selection
// and keeps the user's folders. Most tests feed them made-up locations from loc(); the last one
// uses real folders and stored defaults and so needs the Chooser fixture. A run of the model
// starts with beginRun(), after which install() may be called more than once as the rows are
// rebuilt.
class AcceptingBackend : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return {}; }
    QString logFileName(int64_t) override { return {}; }
};

// The path follows from the name, so loc("cur", true) is found as "/mnt/cur". Only a disabled
// location carries a status, as the status box puts that text in front of its advice.
WorkspaceLocation loc(const char *name, bool enabled, uint64_t scans = 0, bool custom = false) {
    WorkspaceLocation l;
    l.displayName = name;
    l.mountPath = QString("/mnt/") + name;
    l.enabled = enabled;
    l.numberOfScans = scans;
    l.custom = custom;
    l.freeSpace = 5 << 20;
    if (!enabled) l.status = "Not usable.";
    return l;
}

QStringList names(const QList<WorkspaceLocation> &l) {
    QStringList out;
    for (const WorkspaceLocation &x : l) out << x.displayName;
    return out;
}

class Chooser : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Resolves links in the temporary path, so that it compares equal to paths that were
        // resolved elsewhere.
        root = QDir(tmp.path()).canonicalPath();
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        sk_set_recovery_environment_for_testing(0);
    }
    void TearDown() override { sk_set_recovery_environment_for_testing(-1); }
    QTemporaryDir tmp;
    QString root;
};

}  // namespace

TEST(AutoWorkspaceStatus, ValidGreyInvalidRedAndNotificationOnlyOnChange) {
    AutoWorkspaceStatus box;
    QSignalSpy changed(&box, &AutoWorkspaceStatus::validationChanged);
    const WorkspaceLocation good = loc("Data", true);
    // The first valid location already counts as a change, so the box starts out as not valid. The
    // second update with the same location must stay silent.
    box.update(good);
    EXPECT_TRUE(box.currentWorkspaceIsValid());
    EXPECT_EQ(box.name(), "Data");
    EXPECT_EQ(box.freeSpaceText(), SKExtensions::stringWithFormattedSize(5 << 20) + " free space available.");
    EXPECT_FALSE(box.textIsWarning());
    EXPECT_EQ(changed.size(), 1);
    box.update(good);
    EXPECT_EQ(changed.size(), 1);

    box.update(loc("Data", false));
    EXPECT_FALSE(box.currentWorkspaceIsValid());
    EXPECT_EQ(box.freeSpaceText(), "Not usable. Please click \"Change\" to select a new location.");
    EXPECT_TRUE(box.textIsWarning());
    EXPECT_EQ(changed.size(), 2);

    // Going from a disabled location to none is invalid to invalid: the texts change, but the
    // count of signals stays at 2.
    box.update(std::nullopt);
    EXPECT_EQ(box.name(), "Unknown");
    EXPECT_EQ(box.freeSpaceText(), "Invalid. Please click \"Change\" to select a new location.");
    EXPECT_EQ(changed.size(), 2);
}

TEST(WorkspaceChooserModel, SortOrderAndScanCounts) {
    // Shows the order of the sort keys. "mine" comes first as a user folder although it is
    // disabled, "off" comes last although it holds 3 scans, "many" goes ahead of the others
    // because it holds scans, and "a" and "b" are left to the name.
    QList<WorkspaceLocation> l{loc("b", true), loc("a", true), loc("off", false, 3), loc("many", true, 2),
                               loc("mine", false, 0, true)};
    WorkspaceChooserModel::sortLocations(l);
    EXPECT_EQ(names(l), (QStringList{"mine", "many", "a", "b", "off"}));
    EXPECT_EQ(WorkspaceChooserModel::nameText(loc("X", true, 0)), "X");
    // One scan takes the singular and none gives no suffix at all.
    EXPECT_EQ(WorkspaceChooserModel::nameText(loc("X", true, 1)), "X (contains 1 existing scan)");
    EXPECT_EQ(WorkspaceChooserModel::nameText(loc("X", true, 2)), "X (contains 2 existing scans)");
}

TEST(WorkspaceChooserModel, PreselectsTheCurrentLocationOnlyWhenItVerifies) {
    const QList<WorkspaceLocation> rows{loc("a", true), loc("cur", true), loc("off", false)};
    struct Case {
        bool verifies;
        QString remembered;
        int expected;
    };
    // Rows 0, 1 and 2 are a, cur and off. The current location wins if it verifies, even over a
    // remembered path; otherwise the remembered path is taken if its row is enabled. "/mnt/off" is
    // disabled, so it gives -1, as does an empty path.
    const Case cases[] = {{true, "", 1}, {false, "", -1}, {false, "/mnt/a", 0}, {true, "/mnt/a", 1},
                          {false, "/mnt/off", -1}};
    for (const Case &c : cases) {
        WorkspaceChooserModel m;
        m.beginRun();
        m.install(rows, c.remembered, "/mnt/cur", c.verifies);
        EXPECT_EQ(m.selectedRow(), c.expected);
        EXPECT_EQ(m.chooseEnabled(), c.expected >= 0);
    }
    // Once taken, the current location is not forced again on a rebuild.
    WorkspaceChooserModel m;
    m.beginRun();
    m.install(rows, "", "/mnt/cur", true);
    // The same arguments gave row 1 in the fourth case above. Here they follow an earlier
    // install() in the same run, so the remembered "/mnt/a" is selected instead.
    m.install(rows, "/mnt/a", "/mnt/cur", true);
    EXPECT_EQ(m.selectedPath(), "/mnt/a");
}

TEST(WorkspaceChooserModel, WithNoValidRowNothingCanBeChosen) {
    WorkspaceChooserModel m;
    m.beginRun();
    m.install({loc("x", false), loc("y", false, 0, true)}, "", "/mnt/x", false);
    // The rows -1 and 2 lie outside the list of two on purpose: selecting them must be harmless
    // and leave the choice disabled.
    for (int row = -1; row < 3; row++) {
        m.select(row);
        EXPECT_FALSE(m.chooseEnabled());
    }
}

TEST_F(Chooser, MissingUserFolderIsGreyRemovableAndFoldersAreNotRepeated) {
    AcceptingBackend be;
    SKWorkspace ws(&be);
    WorkspaceChooserModel m;
    m.loadCustomLocations();
    const QString kept = root + "/kept";
    ASSERT_TRUE(QDir().mkpath(kept));
    // Never created on disk. addCustomLocation() accepts it all the same and refuses only the
    // repeated folder.
    const QString gone = root + "/gone";
    EXPECT_TRUE(m.addCustomLocation(kept));
    EXPECT_TRUE(m.addCustomLocation(gone));
    EXPECT_FALSE(m.addCustomLocation(kept));
    // Read from the defaults and not from the model, to show that each addition is stored at once
    // and in the order added.
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("SKCustomWorkspaceLocations").toStringList(),
              (QStringList{kept, gone}));

    m.beginRun();
    QList<WorkspaceLocation> rows = ws.locationsForPaths(m.customLocations(), true, false);
    WorkspaceChooserModel::sortLocations(rows);
    m.install(rows, "", ws.location(), false);
    // Sorting may have moved the missing folder, so its row is looked up by path.
    int goneRow = -1;
    for (int i = 0; i < m.rows().size(); i++)
        if (m.rows()[i].mountPath == gone) goneRow = i;
    // Stops the test here, because -1 would index outside the rows below.
    ASSERT_GE(goneRow, 0);
    EXPECT_FALSE(m.rows()[goneRow].isEnabled());
    EXPECT_EQ(m.rows()[goneRow].status, "This location no longer exists.");
    // The row cannot be chosen but still counts as a user folder, which is what lets the user
    // remove it.
    EXPECT_FALSE(m.isSelectable(goneRow));
    EXPECT_TRUE(m.isCustomLocationAtRow(goneRow));
    // Takes a row of the sorted list, not a position in customLocations(), and drops the folder
    // from both the model and the stored defaults.
    EXPECT_TRUE(m.removeRow(goneRow));
    EXPECT_EQ(m.customLocations(), QStringList{kept});
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("SKCustomWorkspaceLocations").toStringList(),
              QStringList{kept});
    // With -1, meaning no row, nothing is removed; the new model below still finds the kept
    // folder.
    EXPECT_FALSE(m.removeRow(-1));

    // A new model reads the stored folders.
    WorkspaceChooserModel again;
    again.loadCustomLocations();
    EXPECT_EQ(again.customLocations(), QStringList{kept});
}
