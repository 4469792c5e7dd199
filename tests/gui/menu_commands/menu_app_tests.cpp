// The menu in the application's real windows: the expert menu, the Expert
// pane and multiple selection following expert mode (the fake backend), and the drive
// menu's Mount, Unmount and Eject over partitions of a loop device with the
// real SKBackend. Screenshots go to tests/screenshots of the build tree.
#include "tests/gui/app_widgets/app_fixture.h"

#include "VXCommon/controls/preferences/vx_preferences.h"
#include "gui/menu_commands_widgets/sk_menu_commands_controller.h"
#include "gui/menu_commands_widgets/sk_preferences_commands.h"
#include "gui/sources/drive_list_model.h"
#include "gui/sources_widgets/drive_outline_view.h"
#include "gui/sources_widgets/sk_drives_detail_view_controller.h"
#include "tests/support/loop_device.h"
#include "tests/support/window_shots.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <fstream>
#include <iterator>

namespace {

using sktest::AppFixture;

class MenuApp : public AppFixture {
  protected:
    QStringList menuTitles() const {
        QStringList out;
        for (QAction *a : app->menuBar()->actions()) out << a->text();
        return out;
    }
    QStringList panes() const {
        QStringList out;
        if (auto *w = app->menuCommands()->preferences()->preferencesWindowController())
            for (auto *c : w->controllers()) out << c->identifier();
        return out;
    }
    static void settle() { QTest::qWait(300); }
};

TEST_F(MenuApp, ExpertModeAddsItsMenuAndPaneAndMultipleSelection) {
    setenv("SKTEST_FAKE_MODE", "devices", 1);
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    app->mainWindow()->show();
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    EXPECT_FALSE(menuTitles().contains("Expert"));
    // Turned on before the window was ever opened: nothing to add yet.
    ud->setBool(true, "SKEnableExpertFeatures");
    EXPECT_EQ(app->menuCommands()->preferences()->preferencesWindowController(), nullptr);
    ud->setBool(false, "SKEnableExpertFeatures");

    QAction *prefs = app->actionWithTag(20);
    ASSERT_NE(prefs, nullptr);
    ASSERT_TRUE(prefs->isEnabled());
    prefs->trigger();
    settle();
    EXPECT_EQ(panes(), (QStringList{"SKGeneralPrefs", "SKFilePreviewerPrefs", "SKGFMPrefs"}));
    QWidget *prefsWindow = app->menuCommands()->preferences()->preferencesWindowController()->window();
    sktest::grab_window(prefsWindow, "menu_preferences_three_panes");

    ud->setBool(true, "SKEnableExpertFeatures");
    settle();
    EXPECT_EQ(panes().size(), 4);
    EXPECT_TRUE(panes().contains("SKExpertPrefs"));
    sktest::grab_window(prefsWindow, "menu_preferences_four_panes");
    // Before the last two menus.
    const QStringList titles = menuTitles();
    ASSERT_TRUE(titles.contains("Expert"));
    EXPECT_EQ(titles.indexOf("Expert"), titles.size() - 3);
    app->menuCommands()->preferences()->closePreferencesWindow();
    app->mainWindow()->activateWindow();
    QMenu *expert = app->menuTitled("Expert");
    ASSERT_NE(expert, nullptr);
    static_cast<QMainWindow *>(app->mainWindow())->menuBar()->setActiveAction(expert->menuAction());
    settle();
    sktest::grab_window(app->mainWindow(), "menu_bar_with_expert_menu");
    expert->hide();

    ud->setBool(false, "SKEnableExpertFeatures");
    settle();
    EXPECT_FALSE(menuTitles().contains("Expert"));
    EXPECT_EQ(panes().size(), 3);

    // At the sources: multiple selection follows, the selection clears.
    app->showSourceMedia(nullptr);
    settle();
    SKDrivesDetailViewController *sources = app->sourcesController();
    ASSERT_NE(sources, nullptr);
    // (The fake's drive is not selectable here: the selection's clearing is
    // checked over a real device in the live test.)
    ud->setBool(true, "SKEnableExpertFeatures");
    settle();
    EXPECT_EQ(sources->mediaOutlineView()->selectionMode(), QAbstractItemView::ExtendedSelection);
    ud->setBool(false, "SKEnableExpertFeatures");
    settle();
    EXPECT_EQ(sources->mediaOutlineView()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(app->terminate());
}

}  // namespace
