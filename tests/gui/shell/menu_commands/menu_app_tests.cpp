// The menu in the application's real windows: the expert menu, the Expert
// pane and multiple selection following expert mode (the fake backend), and the drive
// menu's Mount, Unmount and Eject over partitions of a loop device with the
// real SKBackend (as root). Screenshots go to tests/screenshots of the build tree.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "VXCommon/controls/preferences/vx_preferences.h"
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"
#include "gui/shell/menu_commands/widgets/sk_preferences_commands.h"
#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "tests/gui/results/browser/widgets/browser_rig.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/window_shots.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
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

// The application reads the results browser it is given: items of the
// selection follow it, and none stay on once the browser has gone.
TEST_F(MenuApp, ItemsOfTheResultsBrowserFollowItsSelection) {
    setenv("SKTEST_FAKE_MODE", "devices", 1);
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    SKAppDelegate *const shared = SKAppDelegate::shared();
    auto rig = std::make_unique<sktest::BrowserRig>(false);
    SKAppDelegate::setShared(shared);
    const int64_t f1 = sktest::BrowserRig::k(40) | (int64_t(1) << 40);
    const NodeInfo ni = sktest::record(f1, sktest::BrowserRig::k(sktest::kFs), "f1.jpg");
    rig->service.children[sktest::BrowserRig::k(sktest::kFs)].push_back(ni);
    rig->service.records[f1] = ni;
    rig->load();
    SKFileBrowser *browser = rig->browser.get();
    app->setResultsBrowser([&] { return browser; });
    auto enabled = [&](int tag) {
        app->validateMenus();
        return app->actionWithTag(tag)->isEnabled();
    };
    // Neither needs the results step: the file system of the selection and
    // the scan on screen.
    EXPECT_FALSE(enabled(4010));
    EXPECT_TRUE(enabled(4012));
    rig->browser->fileOutline()->selectionModel()->select(
        rig->fileIndex(f1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const SKMenuState s = app->menuState();
    EXPECT_TRUE(s.browserExists);
    EXPECT_EQ(s.selectedBrowserItems, 1);
    EXPECT_FALSE(s.selectedIsFolder);
    EXPECT_EQ(s.fsKeyref, uint64_t(sktest::BrowserRig::k(0) | (int64_t(1) << 40)));
    EXPECT_TRUE(enabled(4010));
    browser = nullptr;
    EXPECT_FALSE(enabled(4010));
    EXPECT_FALSE(enabled(4012));
    EXPECT_FALSE(app->menuState().browserExists);
    rig.reset();
    SKAppDelegate::setShared(shared);
}

// The learned-types page has its own item in the File menu; on that page
// the item is off.
TEST_F(MenuApp, LearnNewFileTypesOpensTheTypelorePage) {
    setenv("SKTEST_FAKE_MODE", "devices", 1);
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    app->mainWindow()->show();
    QMenu *file = app->menuTitled("File");
    ASSERT_NE(file, nullptr);
    QAction *learn = nullptr;
    for (QAction *a : file->actions())
        if (a->text() == "Learn New File Types\u2026") learn = a;
    ASSERT_NE(learn, nullptr);
    app->validateMenus();
    ASSERT_TRUE(learn->isEnabled());
    learn->trigger();
    settle();
    EXPECT_EQ(app->model().currentStep(), 7);
    app->validateMenus();
    EXPECT_FALSE(learn->isEnabled());
    sktest::grab_window(app->mainWindow(), "menu_learned_types_page");
    EXPECT_TRUE(app->terminate());
}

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

// The RAID and drive-parameter commands show their panels below the source
// list in steps 4 and 5; cancelling returns to the sources without them.
TEST_F(MenuApp, TheRAIDAndParameterPanelsComeInBelowTheSources) {
    setenv("SKTEST_FAKE_MODE", "devices", 1);
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    app->mainWindow()->show();
    app->showSourceMedia(nullptr);
    settle();
    SKMenuCommandsController *menu = app->menuCommands();
    menu->add_raid_set_action();
    settle();
    EXPECT_EQ(app->model().currentStep(), 4);
    QWidget *raid = app->sourceBottomPanel(4);
    ASSERT_NE(raid, nullptr);
    EXPECT_TRUE(raid->isVisible());
    EXPECT_TRUE(app->sourcesController()->view()->isVisible());
    app->showSourceMedia(nullptr);
    settle();
    EXPECT_FALSE(raid->isVisible());

    menu->media_limits_action();
    settle();
    EXPECT_EQ(app->model().currentStep(), 5);
    QWidget *limits = app->sourceBottomPanel(5);
    ASSERT_NE(limits, nullptr);
    EXPECT_NE(limits, raid);
    EXPECT_TRUE(limits->isVisible());
    EXPECT_TRUE(app->terminate());
}

// The kernel's mounts of a device: their mount points.
std::vector<std::string> mountsOf(const std::string &dev) {
    std::ifstream in("/proc/self/mountinfo");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3)), head(line);
        std::string type, source, id, parent, devno, root, point;
        tail >> type >> source;
        head >> id >> parent >> devno >> root >> point;
        if (source == dev) out.push_back(point);
    }
    return out;
}

// A drive by its path, or its volume starting at the byte offset.
MediaPtr listed(const std::string &dev, int64_t start = -1) {
    for (const MediaPtr &d : MediaList::sharedList()->media()) {
        if (d->dev().toStdString() != dev) continue;
        if (start < 0) return d;
        for (const MediaPtr &c : d->children())
            if (c->start() == start) return c;
    }
    return nullptr;
}

class MenuLive : public MenuApp {
  protected:
    void TearDown() override {
        for (const std::string &dev : devs)
            for (const std::string &point : mountsOf(dev)) sktest::run_quiet("umount '" + point + "'");
        MenuApp::TearDown();
    }
    // The medium as the drive list shows it once it is (not) mounted.
    MediaPtr waitListed(const std::string &dev, std::optional<bool> mounted = std::nullopt) {
        MediaPtr m;
        const auto part = starts.find(dev);
        SKApplication::wait_while(
            [&] {
                m = part == starts.end() ? listed(dev) : listed(drive, part->second);
                return !m || (mounted && m->isMounted() != *mounted) || !app->isBackendIdle();
            },
            30);
        return m;
    }
    // Chooses the source in the list and runs the drive menu's item.
    bool run(int tag, const MediaPtr &m) {
        SKDrivesDetailViewController *c = app->sourcesController();
        if (!c || !m) return false;
        c->selectMedia(m);
        if (app->sourceMedia() != m) {
            ADD_FAILURE() << "not chosen: " << m->dev().toStdString() << " " << m->start();
            return false;
        }
        app->validateMenus();
        QAction *a = app->actionWithTag(tag);
        if (!a || !a->isEnabled()) {
            ADD_FAILURE() << tag << " disabled for " << m->dev().toStdString() << " mounted " << m->isMounted();
            return false;
        }
        a->trigger();
        return true;
    }
    std::vector<std::string> devs;
    std::string drive;
    std::map<std::string, int64_t> starts;  // partition path -> byte offset
};

// Two partitions of one drive, each mounted by the application: unmounting
// or mounting one leaves the other as it was, ejecting the drive unmounts
// both, and a busy volume stays mounted with the failure's alert.
TEST_F(MenuLive, MountUnmountAndEjectActOnTheirOwnVolumes) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend", X_OK) != 0)
        GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "no sfdisk";
    std::ifstream fs("/proc/filesystems");
    const std::string filesystems((std::istreambuf_iterator<char>(fs)), {});
    const bool fat = filesystems.find("\tvfat\n") != std::string::npos;
    const std::string image = (root + "/drive.img").toStdString();
    ASSERT_TRUE(sktest::make_sparse_image(image, 96 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(image, "label: dos\nstart=2048, size=65536, type=83\nstart=69632, type=83\n"));
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    ASSERT_EQ(sktest::run_quiet("partx -a " + loop.path()), 0);
    const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
    devs = {p1, p2};
    drive = loop.path();
    starts = {{p1, 2048 * 512}, {p2, 69632 * 512}};
    for (const std::string &p : devs) {
        SKApplication::wait_while([&] { return access(p.c_str(), F_OK) != 0; }, 10);
        const std::string mkfs = fat ? "mkfs.fat '" + p + "'" : "mkfs.ext4 -q -F '" + p + "'";
        ASSERT_EQ(sktest::run_quiet(mkfs), 0) << mkfs;
    }
    make(settings(true));
    ASSERT_TRUE(launchAndWaitReady(60));
    app->mainWindow()->show();
    app->showSourceMedia(nullptr);
    ASSERT_TRUE(waitListed(p2)) << p2 << " among " << [] {
        std::string all;
        for (const MediaPtr &d : MediaList::sharedList()->media()) {
            all += d->dev().toStdString() + " (";
            for (const MediaPtr &c : d->children()) all += c->dev().toStdString() + "=" + c->name().toStdString() + "/" + c->hfs_name().toStdString() + " ";
            all += ") ";
        }
        return all;
    }();

    ASSERT_TRUE(run(1090, waitListed(p1, false)));
    ASSERT_TRUE(waitListed(p1, true));
    ASSERT_TRUE(run(1090, waitListed(p2, false)));
    ASSERT_TRUE(waitListed(p2, true));
    EXPECT_EQ(mountsOf(p1).size(), 1u);
    EXPECT_EQ(mountsOf(p2).size(), 1u);

    // Unmount and mount one partition: the other stays mounted.
    ASSERT_TRUE(run(1050, waitListed(p1, true)));
    EXPECT_TRUE(waitListed(p1, false));
    EXPECT_TRUE(mountsOf(p1).empty());
    EXPECT_EQ(mountsOf(p2).size(), 1u);
    ASSERT_TRUE(run(1090, waitListed(p1, false)));
    EXPECT_TRUE(waitListed(p1, true));
    EXPECT_EQ(mountsOf(p1).size(), 1u);
    EXPECT_EQ(mountsOf(p2).size(), 1u);

    // A volume in use is not unmounted; the source stays chosen.
    ASSERT_EQ(mountsOf(p2).size(), 1u);
    const std::string held = mountsOf(p2)[0] + "/held";
    const int fd = open(held.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const MediaPtr busy = waitListed(p2, true);
    alerts.clear();
    ASSERT_TRUE(run(1050, busy));
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().message, "Couldn't unmount device.");
    EXPECT_TRUE(alerts.back().info.contains("Failed to unmount"));
    EXPECT_EQ(app->sourceMedia(), busy);
    EXPECT_EQ(mountsOf(p2).size(), 1u);
    close(fd);

    // Expert mode at the sources: multiple selection, nothing selected.
    SKDrivesDetailViewController *sources = app->sourcesController();
    sources->selectMedia(waitListed(loop.path()));
    ASSERT_TRUE(sources->selectedMedia().has_value());
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    EXPECT_FALSE(sources->selectedMedia().has_value());
    EXPECT_EQ(sources->mediaOutlineView()->selectionMode(), QAbstractItemView::ExtendedSelection);
    SKUserDefaults::standardUserDefaults()->setBool(false, "SKEnableExpertFeatures");

    // The parameters panel, shown for one partition, follows the source list
    // to the other.
    sources->selectMedia(waitListed(p1, true));
    app->menuCommands()->media_limits_action();
    settle();
    ASSERT_EQ(app->model().currentStep(), 5);
    ASSERT_NE(app->menuCommands()->mediaLimits(), nullptr);
    EXPECT_EQ(app->menuCommands()->mediaLimits()->media(), waitListed(p1, true));
    sources->selectMedia(waitListed(p2, true));
    EXPECT_EQ(app->menuCommands()->mediaLimits()->media(), waitListed(p2, true));
    app->menuCommands()->mediaLimitsDidCancel(app->menuCommands()->mediaLimits());
    settle();

    // Ejecting the drive unmounts both.
    const MediaPtr drive = waitListed(loop.path());
    ASSERT_TRUE(drive);
    ASSERT_TRUE(run(1060, drive));
    EXPECT_TRUE(SKApplication::wait_while([&] { return !mountsOf(p1).empty() || !mountsOf(p2).empty(); }, 30));
    EXPECT_TRUE(mountsOf(p1).empty());
    EXPECT_TRUE(mountsOf(p2).empty());
    loop.detached(image);
    SKApplication::wait_while([&] { return !app->isBackendIdle(); }, 30);
    EXPECT_TRUE(app->terminate());
}

}  // namespace
