// The help pages each request opens, the preferences window's Expert pane
// following expert mode, and the about window's geometry (offscreen).
#include "VXCommon/controls/preferences/vx_preferences.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/expert/widgets/node_inspector.h"
#include "gui/results/expert/widgets/vx_allocation_block_dialog.h"
#include "gui/results/expert/widgets/vx_display_block_controller.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/shell/menu_commands/help_index.h"
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"
#include "gui/shell/menu_commands/widgets/sk_preferences_commands.h"
#include "gui/shell/menu_commands/widgets/vx_about_controller.h"
#include "gui/results/scanfiles/widgets/save_delete_scans.h"
#include "tests/gui/results/browser/browser_test_support.h"
#include "ui_ManageScans.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>

namespace {

// Each test drives a menu-side controller through host callbacks and reads back what those
// callbacks collected, so most commands run without the real application around them. The help
// tests share one rig and the help book of the source tree, and compare the URLs asked for with
// the index and its pages. The window tests open real widgets, close them and flush deferred
// deletes to see what the controllers keep. The log sink is process-wide, so tests that replace it
// put an empty one back at the end.
const QString kIndex = SKARVEL_SOURCE_DIR "/share/skarvel/help/skarvel.helpindex";

// Collects what one controller asks of its host. The callbacks capture this, so a rig must stay
// where it was built and not be copied or moved. The controller is declared last and therefore
// destroyed first, while the lists and counters its callbacks write to still exist.
struct HelpRig {
    QList<QUrl> shown;
    QStringList logged;
    int skc = 0;
    int step = 3;
    std::unique_ptr<SKMenuCommandsController> c;
    HelpRig() {
        SKMenuCommandsController::Host h;
        // Read at each request, so a test can change step after construction.
        h.step = [this] { return step; };
        h.loadURLInHelpViewer = [this](const QUrl &u) { shown << u; };
        h.showSKC = [this] { ++skc; };
        c = std::make_unique<SKMenuCommandsController>(h);
        c->setHelpIndexPath(kIndex);
        VXSetLogSink([this](const char *line) { logged << QString::fromUtf8(line); });
    }
    // The sink writes into logged, so it has to be gone before that member is destroyed.
    ~HelpRig() { VXSetLogSink({}); }
};

}  // namespace

// Walks a table of steps, expecting a page with a fragment or nothing. Step 8, for example, must
// give the help folder plus "tasks.html#tasks_clone", while step 9 must give no URL at all.
TEST(MenuHelp, EachStepOpensItsAnchorsPage) {
    const QString folder = QUrl::fromLocalFile(SKARVEL_SOURCE_DIR "/share/skarvel/help/").toString();
    const struct {
        int step;
        const char *url;  // after the folder; null: nothing shown
    } cases[] = {
        {0, "installing.html#installing_homefolder"}, {2, "using_welcome.html#using_welcome"},
        {3, "using_step1.html#using_step1"},          {4, "expert_menu.html#expert_menu_addraid"},
        {5, "expert_menu.html#expert_menu_params"},   {6, "tasks.html#tasks"},
        {7, "tasks.html#tasks_typelore"},             {8, "tasks.html#tasks_clone"},
        {10, "using_step3.html#using_step3"},         {13, "wayfold.html#wayfold"},
        {1, nullptr},                                 {9, nullptr},
        {11, nullptr},
    };
    for (const auto &c : cases) {
        // A new rig for each row keeps shown and logged down to one request, so a size of 1 means
        // this step opened exactly one page.
        HelpRig rig;
        rig.step = c.step;
        rig.c->showHelpForCurrentStep();
        if (c.url) {
            // Fatal, because the next line indexes shown[0].
            ASSERT_EQ(rig.shown.size(), 1) << c.step;
            EXPECT_EQ(rig.shown[0].toString(), folder + c.url) << c.step;
            EXPECT_TRUE(rig.shown[0].isLocalFile());
        } else {
            // A step without a page must not fall back to the start page; the log line is what
            // tells this from a request that got lost.
            EXPECT_TRUE(rig.shown.isEmpty()) << c.step;
            EXPECT_TRUE(rig.logged.contains("Help file not yet implemented.")) << c.step;
        }
    }
}

// The three requests append to shown in order, so index 0 is the menu action, 1 the unlisted key
// and 2 the listed one. The first two must be the same URL, without a fragment.
TEST(MenuHelp, StartPageForNoKeyOrAnUnlistedOneAndTheServiceLink) {
    HelpRig rig;
    rig.c->showHelpMenuAction();
    rig.c->displayHelpForKey("no_such_anchor");
    rig.c->displayHelpForKey("drivefailure");
    ASSERT_EQ(rig.shown.size(), 3);
    EXPECT_TRUE(rig.shown[0].toString().endsWith("/help/index.htm"));
    EXPECT_FALSE(rig.shown[0].hasFragment());
    EXPECT_EQ(rig.shown[1], rig.shown[0]);
    EXPECT_TRUE(rig.shown[2].toString().endsWith("/troubleshooting.html#drivefailure"));
    // Of the three links only sk3:skc may reach the host. Another word under the same scheme and
    // an ordinary web address leave the counter alone, hence 1 after three clicks.
    rig.c->statusBarDidClickLink(QUrl("sk3:skc"));
    rig.c->statusBarDidClickLink(QUrl("sk3:other"));
    rig.c->statusBarDidClickLink(QUrl("https://example.invalid/"));
    EXPECT_EQ(rig.skc, 1);
}

// The page reaches a stand-in help viewer that the link starts.
TEST(MenuHelp, TheStepsPageReachesTheHelpViewer) {
    QTemporaryDir tmp;
    const QString link = tmp.path() + "/link", record = tmp.path() + "/record";
    QDir().mkpath(link);
    QFile::setPermissions(link, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The host below has no loadURLInHelpViewer callback, so the request goes through this setup:
    // a separate program that writes what it receives to the record file, with the registry and
    // the program both pointed at the same temporary directory.
    SKHelpViewer::Setup setup;
    setup.program = SKARVEL_BINARY_DIR "/tests/sktest_stub_help_viewer";
    setup.arguments = {"--record", record, "-linkdir", link};
    setup.registry = sklink::Registry(link.toStdString());
    SKMenuCommandsController::Host h;
    h.step = [] { return 10; };
    h.helpViewerSetup = setup;
    SKMenuCommandsController c(h);
    c.setHelpIndexPath(kIndex);
    c.showHelpForCurrentStep();
    // One line of the record: the word url, a space, and the full file URL with the fragment for
    // step 10.
    const QString want = "url " + QUrl::fromLocalFile(SKARVEL_SOURCE_DIR "/share/skarvel/help/using_step3.html").toString() +
                         "#using_step3";
    QStringList lines;
    // The viewer is another process, so its answer has to be polled for. Each turn handles events
    // for up to 10 ms and then sleeps 10 ms, which gives the 1000 turns roughly 10 to 20 seconds
    // before the test gives up.
    for (int i = 0; i < 1000 && !lines.contains(want); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Opened afresh each turn, since the record may not exist yet or may have grown. A failed
        // open leaves lines as it was and the loop goes on.
        QFile f(record);
        if (f.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    EXPECT_TRUE(lines.contains(want)) << lines.join(" | ").toStdString();
}

// The last entry of an anchor wins; a page naming a path out of the book is
// not taken.
// Every anchor the index lists lands on a page of the book that holds it.
TEST(MenuHelp, EveryListedAnchorIsOnItsPage) {
    // Reads the index as plain text rather than through SKHelpIndex, so an entry the loader would
    // drop still gets checked here.
    QFile f(kIndex);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString dir = QFileInfo(kIndex).path();
    ASSERT_TRUE(QFileInfo(dir + "/" + SKHelpIndex::kStartPage).isFile());
    // Counted so that an index that is empty or holds nothing but comments cannot pass by never
    // entering the checks.
    int anchors = 0;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // A file ending in a newline yields an empty last piece, which is skipped along with the
        // comments.
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList parts = line.split('\t');
        // Exactly one tab per entry: anchor, then page. Two parts are needed before parts[1] is
        // read.
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        QFile page(dir + "/" + parts[1]);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << parts[1].toStdString();
        // The closing quote is part of the search, so id="tasks_clone" does not count as the
        // anchor tasks. Ids written with single quotes would not be found.
        EXPECT_TRUE(page.readAll().contains(("id=\"" + parts[0] + "\"").toUtf8())) << line.toStdString();
        anchors++;
    }
    EXPECT_GE(anchors, 10);
}

TEST(MenuHelp, IndexLinesAndTheirLimits) {
    QTemporaryDir dir;
    QFile f(dir.filePath("book.helpindex"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One line for each rule: a comment, the same anchor twice, a page that climbs out of the
    // folder, a line without a tab, and an entry whose anchor is empty.
    f.write("# comment\nintro\tone.html\nintro\ttwo.html\nescape\t../../etc/passwd\nnotab line\n\tempty.html\n");
    // Closing flushes the buffered text to disk, so that load reads all of it.
    f.close();
    SKHelpIndex idx;
    // Lines that are not taken do not fail the load; only the missing file at the end does.
    ASSERT_TRUE(idx.load(f.fileName()));
    EXPECT_EQ(idx.page("intro"), "two.html");
    EXPECT_TRUE(idx.page("escape").isEmpty());
    // The refused entry acts like an unlisted anchor: page gives an empty string and urlFor gives
    // the start page.
    EXPECT_TRUE(idx.urlFor("escape").toLocalFile().endsWith("/index.htm"));
    EXPECT_TRUE(idx.page("notab line").isEmpty());
    EXPECT_FALSE(SKHelpIndex().load(dir.filePath("missing")));
}

// Flips one flag that the commands object reads through its predicate, then checks the pane list
// after each call. The flag alone changes nothing; handleExpertPrefs or a new showing applies it.
TEST(MenuPreferences, ExpertPaneFollowsExpertModeOnceTheWindowExists) {
    bool expert = false;
    SKPreferencesCommands p([&] { return expert; });
    expert = true;
    p.handleExpertPrefs();  // no window yet: nothing
    EXPECT_EQ(p.preferencesWindowController(), nullptr);
    expert = false;
    p.showPreferencesMenuAction();
    VXPreferencesWindowController *w = p.preferencesWindowController();
    ASSERT_NE(w, nullptr);
    // Reads the controllers again at each call, so every check sees the current panes in order.
    auto ids = [&] {
        QStringList out;
        for (auto *c : w->controllers()) out << c->identifier();
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{"SKGeneralPrefs", "SKFilePreviewerPrefs", "SKGFMPrefs"}));
    expert = true;
    p.handleExpertPrefs();
    // The repeat must find the pane already there; a second copy would make the count 5.
    p.handleExpertPrefs();  // once only
    EXPECT_EQ(ids().size(), 4);
    EXPECT_EQ(ids().last(), "SKExpertPrefs");
    EXPECT_TRUE(p.expertPrefsVisible());
    expert = false;
    p.handleExpertPrefs();
    EXPECT_EQ(ids().size(), 3);
    EXPECT_FALSE(ids().contains("SKExpertPrefs"));
    // Shown again in expert mode: the pane is back.
    expert = true;
    // No handleExpertPrefs call here: showing the window has to bring the pane back by itself. ids
    // still reads the w fetched earlier, so closing the window must not destroy its controller.
    p.closePreferencesWindow();
    p.showPreferencesMenuAction();
    EXPECT_EQ(ids().size(), 4);
    p.closePreferencesWindow();
}

// Every pane's help button, clicked, opens the help book at the pane's
// anchor, on a page of the book that holds it.
TEST(MenuPreferences, EachPanesHelpButtonOpensItsPage) {
    // The rig supplies no expert-mode callback, so the stored default is what brings in the fourth
    // pane. It is turned off again at the end because the defaults object is shared.
    SKUserDefaults::standardUserDefaults()->setBool(true, "SKEnableExpertFeatures");
    HelpRig rig;
    rig.c->preferences()->showPreferencesMenuAction();
    VXPreferencesWindowController *w = rig.c->preferences()->preferencesWindowController();
    ASSERT_NE(w, nullptr);
    const QString book = SKARVEL_SOURCE_DIR "/share/skarvel/help/";
    QStringList anchors;
    for (VXPreferencesItemViewController *pane : w->controllers()) {
        w->selectController(pane);
        // Found by its label, as the panes share no named accessor for it; a pane without a "?"
        // button stops the test.
        QPushButton *help = nullptr;
        for (QPushButton *b : pane->view()->findChildren<QPushButton *>())
            if (b->text() == "?") help = b;
        ASSERT_NE(help, nullptr) << pane->identifier().toStdString();
        // Emptied before the click so that shown[0] belongs to this pane.
        rig.shown.clear();
        help->click();
        ASSERT_EQ(rig.shown.size(), 1) << pane->identifier().toStdString();
        const QUrl url = rig.shown[0];
        ASSERT_TRUE(url.hasFragment()) << url.toString().toStdString();
        QFile page(url.toLocalFile());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << url.toString().toStdString();
        EXPECT_TRUE(page.readAll().contains(("id=\"" + url.fragment() + "\"").toUtf8())) << url.toString().toStdString();
        EXPECT_TRUE(url.toLocalFile().startsWith(book));
        anchors << url.fragment();
    }
    // Follows the order of the panes, so this also checks that no two buttons are swapped, which
    // the check of each page alone would let through.
    EXPECT_EQ(anchors, (QStringList{"prefs_general", "prefs_preview", "prefs_engine", "expert_prefs"}));
    rig.c->preferences()->closePreferencesWindow();
    SKUserDefaults::standardUserDefaults()->setBool(false, "SKEnableExpertFeatures");
}

// One inspector for the application, shown again by every command.
TEST(MenuInspector, MadeOnceAndShownWithoutASelection) {
    // An empty selection still has to open the window. The pointer is compared and used after
    // close, so closing may hide the inspector but not delete it.
    SKMenuCommandsController::Host h;
    h.selectedItems = [] { return QList<CatItem::Ptr>{}; };
    SKMenuCommandsController c(h);
    c.show_node_inspector_action();
    NodeInspector *first = c.nodeInspector();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->close();
    c.show_node_inspector_action();
    EXPECT_EQ(c.nodeInspector(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();
}

// The layout is a 20 margin, a 192 icon, a 20 gap, the text and a 20 margin. Hence the text starts
// at 20 + 192 + 20 = 232, the height is also 20 + 192 + 20 = 232, and the width is 3 * 20 + 192
// plus the text field.
TEST(MenuAbout, IconColumnAndTheTextBesideIt) {
    VXAboutController about;
    about.setVersion("4.1", "410");
    const QSize small = about.window()->size();
    EXPECT_EQ(small.height(), 232);
    EXPECT_EQ(about.infoField()->x(), 232);
    EXPECT_EQ(small.width(), 3 * 20 + 192 + about.infoField()->width());
    EXPECT_TRUE(about.infoField()->text().contains("version 4.1 (410)"));
    EXPECT_FALSE(about.infoField()->text().contains("64-bit"));
    about.setShows64Bit(true);
    EXPECT_TRUE(about.infoField()->text().contains("version 4.1 (410) / 64-bit"));
    // A long version may only widen the window. Height, icon and the left edge of the text stay
    // put.
    about.setVersion("4.1.0 preview build of a very long version name indeed", "4100000001");
    EXPECT_GT(about.window()->width(), small.width());
    EXPECT_EQ(about.window()->height(), 232);
    EXPECT_EQ(about.infoField()->x(), 232);
    auto *bg = qobject_cast<VXAboutBackgroundView *>(about.contentView());
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->imageRect().x(), 20);
}

// The angle starts at -90 and survives a call that passes only stops; it changes when a second
// argument is given.
TEST(MenuAbout, GradientKeepsItsAngleUnlessGivenOne) {
    VXAboutController about;
    auto *bg = qobject_cast<VXAboutBackgroundView *>(about.contentView());
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->gradientAngle(), -90);
    const QGradientStops red{{0, Qt::red}, {1, Qt::white}};
    about.setGradient(red);
    EXPECT_EQ(bg->gradientAngle(), -90);
    EXPECT_EQ(bg->gradient(), red);
    about.setGradient(red, 45);
    EXPECT_EQ(bg->gradientAngle(), 45);
    // A content view that is no background view takes none of it.
    auto plain = VXAboutController::withView([] { return new QWidget; });
    ASSERT_NE(plain, nullptr);
    plain->setGradient(red, 30);
    EXPECT_EQ(VXAboutController::withView([]() -> QWidget * { return nullptr; }), nullptr);
}

// Manage Scans: the view set up for the menu, a resume handed on, and the
// real HUD over the main window closed by Done.
TEST(MenuManageScans, ResumesOnlyWhenTheViewSaysSo) {
    // Swallows log output for the length of the test.
    VXSetLogSink([](const char *) {});
    QStringList calls;
    qint64 answer = 0;
    SKMenuCommandsController::Host h;
    h.runManageScans = [&](SaveDeleteScans *v) {
        // The view is never shown in this callback, so isVisibleTo asks whether Cancel would
        // appear if it were. The 0 in "run Done 0" means it would not.
        calls << QString("run %1 %2").arg(v->ui()->done_button->text()).arg(v->ui()->cancel_button->isVisibleTo(v));
        return answer;
    };
    h.resumeScan = [&](const ScanPtr &) { calls << "resume"; };
    SKMenuCommandsController c(h);
    c.manage_scans_action();
    // The first run answers 0 and must not resume; the second answers 5 and must, which gives two
    // run lines followed by one resume.
    answer = 5;
    c.manage_scans_action();
    EXPECT_EQ(calls, (QStringList{"run Done 0", "run Done 0", "resume"}));

    QMainWindow window;
    window.resize(700, 500);
    SKMenuCommandsController::Host real;
    real.mainWindow = [&] { return &window; };
    real.resumeScan = [&](const ScanPtr &) { calls << "resume"; };
    SKMenuCommandsController r(real);
    calls.clear();
    // Without a runManageScans callback the action below does not return until the HUD closes, so
    // the timer has to be armed first. It fires while the HUD is up and presses Done.
    QTimer::singleShot(100, [&] {
        ASSERT_NE(r.scansController(), nullptr);
        EXPECT_TRUE(r.scansController()->isVisible());
        r.scansController()->done_action();
    });
    r.manage_scans_action();
    // Done ends the HUD without a resume, the only thing these callbacks could have added.
    EXPECT_TRUE(calls.isEmpty());
    VXSetLogSink({});
}

// Without a hook each selected file with a resource fork gets a real block
// window of its own, kept until it closes; folders get none.
TEST(MenuBlockWindows, OnePerSelectedFileUntilClosed) {
    VXSetLogSink([](const char *) {});
    NodeInfo withFork = sktest::record(sktest::scanKeyref(1, 50), sktest::scanKeyref(1, 2), "a.jpg");
    // A non-zero rsize is what gives the file a resource fork.
    withFork.rsize = 512;
    const auto file = CatItem::withNodeInfo(withFork, nullptr);
    const auto dir = CatItem::withNodeInfo(
        sktest::record(sktest::scanKeyref(1, 51), sktest::scanKeyref(1, 2), "Dir", NI_FOLDER), nullptr);
    SKMenuCommandsController::Host h;
    // The folder comes first, so the single window also shows that a skipped item does not end the
    // loop over the selection.
    h.selectedItems = [&] { return QList<CatItem::Ptr>{dir, file}; };
    SKMenuCommandsController c(h);
    c.newForkWindowMenuAction(1);
    ASSERT_EQ(c.blockWindows().size(), 1);
    // A QPointer turns null when the window is destroyed, which is how the test tells deleted from
    // merely hidden.
    QPointer<VXDisplayBlockController> w = c.blockWindows().first();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->viewer().name(), "a.jpg");
    w->close();
    // No event loop is running here to carry out the deferred delete, so it is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
    c.newForkWindowMenuAction(0);
    EXPECT_EQ(c.blockWindows().size(), 1) << "the closed window is forgotten";
    // The list can hold pointers that have gone null, hence the test before close.
    for (const auto &open : c.blockWindows())
        if (open) open->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    VXSetLogSink({});
}

// The allocation layout opens for the selection's file system only.
TEST(MenuAllocationLayout, OpensForOneFileSystem) {
    VXSetLogSink([](const char *) {});
    // Bit 40, put into a key to give it a file-system index; keys without it have none.
    const int64_t fs = int64_t(1) << 40;
    auto item = [](int64_t k) {
        return CatItem::withNodeInfo(sktest::record(k, sktest::scanKeyref(1, 2), "f"), nullptr);
    };
    QList<CatItem::Ptr> selected{item(sktest::scanKeyref(1, 60))};
    SKMenuCommandsController::Host h;
    h.selectedItems = [&] { return selected; };
    SKMenuCommandsController c(h);
    // Looks through the application's top-level widgets for visible dialogs, so a closed one
    // awaiting deletion is not counted.
    auto dialogs = [] {
        QList<VXAllocationBlockDialog *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<VXAllocationBlockDialog *>(w); d && d->isVisible()) out << d;
        return out;
    };
    c.allocationBlockLayoutMenuAction();  // no file-system index: a beep
    EXPECT_TRUE(dialogs().isEmpty());
    // Two files on the same file system must open one dialog, not two. Its key keeps the scan and
    // file-system parts and has 0 where the files had 61 and 62.
    selected = {item(sktest::scanKeyref(1, 61) | fs), item(sktest::scanKeyref(1, 62) | fs)};
    c.allocationBlockLayoutMenuAction();
    ASSERT_EQ(dialogs().size(), 1);
    EXPECT_EQ(dialogs().first()->model().keyref(), sktest::scanKeyref(1, 0) | fs);
    dialogs().first()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialogs().isEmpty());
    VXSetLogSink({});
}
