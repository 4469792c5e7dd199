// The source step and the clone-target step in the application's window
// over the fake backend: the help line follows the choice, two selected
// items leave no source, the context menu follows the mount state, the
// erase command without one source only explains, and the new-image entry
// of step 8 leads to a clone through Start Clone.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_views.h"
#include "gui/results/expert/expert_notices.h"
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"
#include "gui/drives/sources/widgets/raid_config.h"
#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "gui/settings/workspace/widgets/format_controller.h"
#include "tests/support/recording_app_delegate.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace {

using sktest::AppFixture;

// Each test calls start() first; it leaves the application on the source step with list pointing
// at that step's drive list.
class SourceStep : public AppFixture {
  protected:
    void start() {
        // Set before make() and the launch, so that a process started by them inherits the mode.
        setenv("SKTEST_FAKE_MODE", "devices", 1);
        make(settings());
        ASSERT_TRUE(launchAndWaitReady());
        app->showSourceMedia(nullptr);
        ASSERT_EQ(app->model().currentStep(), 3);
        list = app->sourcesController();
        ASSERT_NE(list, nullptr);
    }
    QString help() const {
        return app->layoutManager()->statusBarManager()->helpTextView()->document()->toPlainText();
    }
    // Makes a medium the fake backend knows nothing of. An empty mountPath stands for an unmounted
    // volume. The counter is static, so IDs run on from 50 across the tests of one process and
    // stay clear of the fake's own drive, 7.
    MediaPtr volume(const QString &dev, const QString &name, const QString &mountPath) {
        auto m = std::make_shared<Media>();
        m->setDev(dev);
        m->setName(name);
        m->setMountPath(mountPath);
        static int32_t next = 50;
        m->setMediaID(next++);
        return m;
    }
    // Flattens a menu into comparable text: "-" for a separator, and "(off)" after the title of a
    // disabled entry.
    QStringList menuRows(QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            out << (a->isSeparator() ? QString("-") : a->text() + (a->isEnabled() ? "" : "(off)"));
        return out;
    }

    SKDrivesDetailViewController *list = nullptr;
};

TEST_F(SourceStep, TheHelpLineFollowsTheChoiceAndTwoItemsLeaveNone) {
    start();
    const QString none = "Select the drive or volume to be scanned. Hard drive not showing up? Click here.";
    EXPECT_EQ(help(), none);
    // The second sentence is the underlined link.
    QTextCursor at(app->layoutManager()->statusBarManager()->helpTextView()->document());
    // charFormat() describes the character before the cursor. The text has 80 characters, so
    // position 77 looks at one inside "here.", within the link, while position 5 below looks at
    // one inside "Select", before it.
    at.setPosition(int(none.size()) - 3);
    EXPECT_EQ(at.charFormat().anchorHref(), "sk3:skc");
    EXPECT_TRUE(at.charFormat().fontUnderline());
    at.setPosition(5);
    EXPECT_TRUE(at.charFormat().anchorHref().isEmpty());

    // The spy has to exist before the first selection, because it records only signals sent after
    // its creation.
    QSignalSpy selected(ExpertNotices::shared(), &ExpertNotices::mediaSelected);
    // Devices the kernel does not know are greyed: these are no /dev paths.
    QTemporaryDir mnt;
    const MediaPtr fake = volume("sktest/fake0", "Fake Disk", QString());
    fake->setWhole(true);
    const MediaPtr other = volume("sktest/fake1", "Other", mnt.path());
    list->setMedia({fake, other});
    list->selectMedia(fake);
    EXPECT_EQ(app->src_media(), fake);
    // The name in parentheses is the last part of the device path: "sktest/fake0" gives "fake0".
    EXPECT_EQ(help(), "Drive \"Fake Disk\" (fake0) has been selected. Choose Next to continue.");
    ASSERT_GE(selected.size(), 1);
    EXPECT_EQ(selected.last().at(0).toInt(), fake->media_id());
    EXPECT_TRUE(app->nextButton()->isEnabled());
    EXPECT_EQ(app->menuState().selectedMedia, 1);

    // Two rows (expert mode allows it) leave no source.
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    // Expert mode's own answer (multiple selection, the selection cleared)
    // comes first.
    QCoreApplication::processEvents();
    // The list is filled again after the events above have run; a selection made earlier would be
    // cleared by the switch to expert mode.
    list->setMedia({fake, other});
    list->setAllowsMultipleSelection(true);
    // The rows are added one by one through the view's selection model, as selectMedia() takes a
    // single medium. The Select flag adds to the selection instead of replacing it.
    DriveOutlineView *view = list->mediaOutlineView();
    DriveListModel *model = list->model();
    for (int r = 0; r < model->rowCount(); r++)
        view->selectionModel()->select(model->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(list->selectedMedia().value_or(MediaArray()).size(), 2u);
    EXPECT_EQ(app->src_media(), nullptr);
    EXPECT_EQ(help(), none);
    EXPECT_FALSE(app->nextButton()->isEnabled());
    // Losing the source is announced too, with ID 0 in place of a medium's ID.
    EXPECT_EQ(selected.last().at(0).toInt(), 0);
    // The menu's RAID item counts the list's selection.
    EXPECT_EQ(app->menuState().selectedMedia, 2);
}

// The panel is created first and the selection changed afterwards, so its button has to follow the
// drive list while another step is showing: one drive leaves it off, two turn it on, and clearing
// the selection turns it off again.
TEST_F(SourceStep, TheRaidPanelBuildsOnlyFromTwoOrMoreSelectedDrives) {
    start();
    app->menuCommands()->add_raid_set_action();
    RAIDConfig *raid = app->menuCommands()->raidConfig();
    ASSERT_NE(raid, nullptr);
    auto *build = raid->view()->findChild<QPushButton *>("analyzeButton");
    ASSERT_NE(build, nullptr);
    // Opening the RAID panel left the source step; this returns to it, and the list pointer is
    // fetched anew below.
    app->showSourceMedia(nullptr);
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    QCoreApplication::processEvents();
    list = app->sourcesController();
    const MediaPtr a = volume("sktest/fake0", "A", QString());
    const MediaPtr b = volume("sktest/fake1", "B", QString());
    a->setWhole(true);
    b->setWhole(true);
    list->setMedia({a, b});
    list->setAllowsMultipleSelection(true);
    list->selectMedia(a);
    EXPECT_FALSE(build->isEnabled());
    DriveListModel *model = list->model();
    for (int r = 0; r < model->rowCount(); r++)
        list->mediaOutlineView()->selectionModel()->select(
            model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(list->selectedMedia().value_or(MediaArray()).size(), 2u);
    EXPECT_TRUE(build->isEnabled());
    // A null medium clears the selection.
    list->selectMedia(nullptr);
    EXPECT_FALSE(build->isEnabled());
}

TEST_F(SourceStep, TheContextMenuFollowsTheMountState) {
    start();
    QStringList shown;
    // Records the folder instead of opening a file manager on the machine that runs the test.
    app->sourceChoice()->setReveal([&](const QString &path) { shown << path; });
    QTemporaryDir mnt;
    const MediaPtr mounted = volume("sktest/vol1", "Mounted", mnt.path());
    const MediaPtr bare = volume("sktest/vol2", "Bare", QString());
    list->setMedia({mounted, bare});

    list->selectMedia(mounted);
    QMenu *menu = app->drivesDetailControllerMenuForMedia(list, mounted);
    ASSERT_NE(menu, nullptr);
    // Mount and Unmount exclude each other here: the one that does not fit the state stays in the
    // menu but is disabled. Show in File Manager, with its separator, is left out entirely for the
    // unmounted volume below.
    EXPECT_EQ(menuRows(menu), (QStringList{"Unmount", "Mount(off)", "Eject", "-", "Show in File Manager"}));
    menu->actions().last()->trigger();
    EXPECT_EQ(shown, QStringList{mnt.path()});

    list->selectMedia(bare);
    menu = app->drivesDetailControllerMenuForMedia(list, bare);
    EXPECT_EQ(menuRows(menu), (QStringList{"Unmount(off)", "Mount", "Eject"}));
    // The other lists have no menu.
    EXPECT_EQ(app->drivesDetailControllerMenuForMedia(nullptr, bare), nullptr);
}

TEST_F(SourceStep, EraseOpensTheSheetOnlyForOneSourceInTheSourceStep) {
    start();
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    // Enabled states are read after validateMenus(), so each change of step or source below is
    // followed by another call before the item is checked.
    app->validateMenus();
    QAction *erase = app->actionWithTag(4140);
    ASSERT_NE(erase, nullptr);
    // Outside the source list there is nothing to erase.
    app->selectStep(2);
    app->validateMenus();
    EXPECT_FALSE(erase->isEnabled());

    app->showSourceMedia(nullptr);
    app->validateMenus();
    EXPECT_FALSE(erase->isEnabled()) << "no drive selected";
    // The fake's drive: a device path the erase sheet offers.
    const MediaPtr fake = MediaList::sharedList()->mediaWithID(7);
    ASSERT_NE(fake, nullptr);
    // Sets the source directly, without a row selected in the list; the item's state depends on
    // the application's source.
    app->set_src_media(fake);
    app->validateMenus();
    ASSERT_TRUE(erase->isEnabled());
    erase->trigger();
    auto *sheet = app->mainWindow()->findChild<FormatController *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // With one source the command goes straight to the sheet and shows no explanation.
    EXPECT_TRUE(alerts.empty());
    sheet->close();
}

TEST_F(SourceStep, TheNewImageEntryLeadsToACloneThroughStartClone) {
    start();
    // Stands in for the result alert, so the end of the clone does not wait for an answer.
    app->sourceChoice()->setResultAlert([](const QString &, const QString &) { return false; });
    app->set_src_media(MediaList::sharedList()->mediaWithID(7));
    ASSERT_NE(app->src_media(), nullptr);
    app->selectStep(8);
    ASSERT_EQ(app->model().currentStep(), 8);
    auto *targets = dynamic_cast<SKDrivesDetailViewController *>(app->page(SKMainWindowController::kCloneTargetPage));
    ASSERT_NE(targets, nullptr);
    ASSERT_FALSE(targets->media().empty());
    // The new-image entry comes last in the target list, after the drives. The cast below confirms
    // its type before the test relies on it.
    const MediaPtr image = targets->media().back();
    ASSERT_TRUE(std::dynamic_pointer_cast<NewDiskImageMedia>(image));
    VXTexturedButton *startClone = app->startCloneButton();
    ASSERT_NE(startClone, nullptr);
    EXPECT_FALSE(startClone->isEnabled());

    // Cancelled: no target, Start Clone off again.
    targets->selectMedia(image);
    SKImageSaveDialog *dialog = app->sourceChoice()->imageDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), app->mainWindow());
    dialog->reject();
    QApplication::processEvents();
    EXPECT_EQ(app->sourceChoice()->cloneDestination(), nullptr);
    EXPECT_FALSE(startClone->isEnabled());

    // Choosing the same entry a second time must open a dialog again, which works because
    // cancelling cleared the target. The dialog pointer is fetched afresh, as the rejected one is
    // finished with.
    targets->selectMedia(image);
    dialog = app->sourceChoice()->imageDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(root + "/fake copy.img");
    dialog->accept();
    QApplication::processEvents();
    ASSERT_TRUE(startClone->isEnabled());
    // The status bar's drawer may still be sliding in; while the step
    // moves, Start Clone starts nothing.
    ASSERT_TRUE(SKApplication::wait_while(
        [&] { return !startClone->isVisible() || app->layoutManager()->isAnimating(); }, 10));
    // The click is sent to a real position in the window, so the window has to be on screen first.
    QTest::qWaitForWindowExposed(app->mainWindow());
    QTest::mouseClick(startClone, Qt::LeftButton);
    EXPECT_EQ(app->model().currentStep(), 9);
    // wait_while() goes on as long as its condition holds, so this waits until step 6 is reached.
    // If that takes over 30 seconds, the application's log and the backend's recorded lines are
    // printed.
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->model().currentStep() != 6; }, 30))
        << log.join("\n").toStdString() << "\n" << recorded().join("\n").toStdString();
    QStringList sent;
    // The fake backend records other commands as well; these are filtered out. Comparing with a
    // one-entry list also proves that the cancelled dialog sent no clone.
    for (const QString &l : recorded())
        if (l.startsWith("clone ")) sent << l;
    EXPECT_EQ(sent, QStringList{"clone 7 " + root + "/fake copy.img"});
}

}  // namespace

namespace {

// Without a file manager on the session bus the folder goes to xdg-open,
// as one argument, never through a shell.
TEST(ShowInFileManager, WithoutAFileManagerTheFolderGoesToXdgOpen) {
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString record = tools.path() + "/opened";
    {
        QFile script(tools.path() + "/xdg-open");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record + ".tmp'\nmv '" + record +
                      ".tmp' '" + record + "'\n")
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH"), oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The script's folder goes in front, so it is found before an installed xdg-open, while the
    // old entries remain for the mv it calls.
    qputenv("PATH", (tools.path() + ":").toUtf8() + oldPath);
    // A bus address that leads nowhere: no autolaunched bus either.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tools.path() + "/no-bus").toUtf8());

    class Delegate : public sktest::RecordingAppDelegate {
      public:
        MediaPtr source;
        std::shared_ptr<Media> src_media() const override { return source; }
    } app;
    SKAppDelegate::setShared(&app);
    QTemporaryDir mnt;
    // A space, a semicolon and a command substitution: a shell would split or run this name,
    // whereas a direct start passes it on unchanged.
    const QString folder = mnt.path() + "/My Volume; $(touch x)";
    ASSERT_TRUE(QDir().mkpath(folder));
    app.source = std::make_shared<Media>();
    app.source->setMountPath(folder);
    SKSourceChoiceController choice({});
    // Takes the folder from the mount path of the shared delegate's source, so the delegate has to
    // be set by now.
    choice.revealInFinder();
    EXPECT_TRUE(SKApplication::wait_while([&] { return !QFile::exists(record); }, 10));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The leading 1 is the argument count; a name split at its space would give a higher one.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "1|" + folder + "|");
    // The delegate is a local object, so the shared pointer must not outlive this function.
    SKAppDelegate::setShared(nullptr);
    qputenv("PATH", oldPath);
    // isNull() tells a variable that was unset from one that was set but empty, so either state is
    // restored as it was.
    if (oldBus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
}

}  // namespace
