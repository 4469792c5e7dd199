// The status box over given records: grey free space when valid, the
// reason and the request in red when not, the notification only on a
// change, and "Change…" asking for the chooser.
#include "gui/core/extensions/sk_extensions.h"
#include "gui/results/scanfiles/widgets/auto_workspace_controller.h"
#include "ui_AutoWorkspace.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

TEST(AutoWorkspaceBox, ValidAndInvalidTextsAndTheChangeButton) {
    // The box is given a function that reads this variable by reference, so the test changes the
    // record in place and the box sees it at its next update().
    std::optional<WorkspaceLocation> rec = WorkspaceLocation{};
    rec->displayName = "Data";
    rec->mountPath = "/mnt/data";
    rec->enabled = true;
    rec->freeSpace = 3 << 20;
    SKAutoWorkspaceViewController box([&] { return rec; });
    // Connected after construction, so anything emitted by the box's first reading is not counted.
    QSignalSpy changed(&box, &SKAutoWorkspaceViewController::SKAutoWorkspaceValidationChangedNotification);
    QSignalSpy choose(&box, &SKAutoWorkspaceViewController::chooseRequested);
    EXPECT_TRUE(box.currentWorkspaceIsValid());
    EXPECT_EQ(box.ui()->nameTextField->text(), "Data");
    EXPECT_EQ(box.ui()->freeSpaceTextField->text(),
              SKExtensions::stringWithFormattedSize(3 << 20) + " free space available.");
    EXPECT_TRUE(box.ui()->freeSpaceTextField->styleSheet().contains("grey"));
    EXPECT_TRUE(box.ui()->stateView->isValid());

    box.update();
    // The record is unchanged, so a refresh must stay silent.
    EXPECT_EQ(changed.size(), 0);
    rec->enabled = false;
    rec->status = "This location is on the source drive.";
    box.update();
    EXPECT_FALSE(box.currentWorkspaceIsValid());
    EXPECT_EQ(box.ui()->freeSpaceTextField->text(),
              "This location is on the source drive. Please click \"Change\" to select a new location.");
    EXPECT_TRUE(box.ui()->freeSpaceTextField->styleSheet().contains("red"));
    EXPECT_FALSE(box.ui()->stateView->isValid());
    // Going from valid to invalid is the one change that notifies.
    EXPECT_EQ(changed.size(), 1);
    // No record at all also counts as invalid. The name turns to "Unknown", but the verdict was
    // invalid already, so the count stays at 1.
    rec.reset();
    box.update();
    EXPECT_EQ(box.ui()->nameTextField->text(), "Unknown");
    EXPECT_EQ(changed.size(), 1);

    EXPECT_EQ(box.changeButton()->text(), "Change…");
    box.changeButton()->click();
    EXPECT_EQ(choose.size(), 1);
}
