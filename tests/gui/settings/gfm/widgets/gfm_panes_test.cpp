// The Expert pane (the sources and the conflicts in their tabs, the two
// quitting pop-ups) and the Preview pane in a preferences window, over a
// scripted engine; the Preview pane's size limit reaches the previewer.
#include "gui/settings/gfm/widgets/expert_prefs.h"
#include "gui/settings/gfm/widgets/fm_conflicts.h"
#include "gui/settings/gfm/widgets/gfm_file_controller.h"
#include "gui/settings/gfm/widgets/sk_file_previewer_preferences.h"

#include "gui/core/helpers/previewer.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/settings/gfm/fake_gfm_engine.h"
#include "tests/support/window_shots.h"
#include "ui_ManageConflicts.h"
#include "ui_ManageGFMFiles.h"
#include "ui_PrefsExpert.h"
#include "ui_SKFilePreviewerPreferenceView.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include <chrono>

namespace {

// Stands in for the dialogs of the sources tab, so nothing modal can block a test. Each prompt
// answers at once: choosing a file gives a null string, the disable warning gives false.
struct SilentPrompts : GfmSourcesPrompts {
    int warnings = 0;
    void showHomeDirAlert() override {}
    QString chooseDefinitionsFile(const QString &) override { return {}; }
    void showCouldNotAdd(const QString &, const QString &) override {}
    // The comma operator counts the warning first and then yields false, the answer the caller
    // gets.
    bool showDisableWarning() override { return ++warnings, false; }
};

// Polls the condition for up to ten seconds while Qt events keep being handled, so socket data,
// timers and queued signals that the condition depends on can arrive. It returns false on timeout
// and leaves the failure to the caller's ASSERT_TRUE. The condition is tested before the deadline,
// so one that is already met passes without any event being processed.
bool wait_until(const std::function<bool()> &done) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Handles pending events for at most 10 ms and returns early when there are none, so the
        // condition is looked at often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Gives each test a fresh preferences window over a scripted engine with four sources and two
// conflict groups. Tests refer to both by position, so a change of order in SetUp changes what the
// row and index numbers in the tests mean.
class GfmPanesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString home = qEnvironmentVariable("HOME");
        SKUserDefaults::Setup setup;
        setup.systemFile = home + "/.config/Skarvel/Skarvel.conf";
        // Stored values live in this file, so it has to go before the defaults are installed;
        // otherwise a value set by an earlier test would be read back here.
        QFile::remove(setup.systemFile);
        SKUserDefaults::installStandardUserDefaults(setup);
        settings = std::make_unique<QSettings>(home + "/window.ini", QSettings::IniFormat);
        window = std::make_unique<VXPreferencesWindowController>("SKPrefs", 0, settings.get());
        // Rows 0 and 1 are permanent, row 2 is enabled but removable, and row 3 has no flags at
        // all. The Delete button checks depend on this mix.
        engine.sources = {
            sktest::src_comm(0, SRC_COMM_ENABLED | SRC_COMM_PERMANENT, "Built-in", "Built-in",
                             "Application", ""),
            sktest::src_comm(1, SRC_COMM_ENABLED | SRC_COMM_PERMANENT, "standard", "Generic",
                             "Bundle", "/opt/skarvel/Resources/standard.gfm"),
            sktest::src_comm(2, SRC_COMM_ENABLED, "cameras", "Generic", "Application Support",
                             "/home/u/English.lproj/cameras.gfm"),
            sktest::src_comm(3, 0, "Widget Files", "Typelore", "Application Support",
                             "/home/u/English.lproj/widget.agfm"),
        };
        // Each group starts with exactly one member on, Alpha in the first and Film RAW in the
        // second. These are the names the pop-ups have to show at first.
        engine.groups = {{{"Alpha", "File Modules/Documents/Alpha/Alpha.bin", true},
                          {"Beta", "File Modules/Documents/Beta/Beta.bin", false}},
                         {{"Camera RAW", "File Modules/Images/Camera RAW/raw.bin", false},
                          {"Scanner RAW", "File Modules/Images/Scanner RAW/raw.bin", false},
                          {"Film RAW", "File Modules/Images/Film RAW/raw.bin", true}}};
    }
    void TearDown() override {
        // The window is declared before the engine and the prompts, so left to the destructors it
        // would outlive them. Resetting it here ends the panes while the objects they were given
        // still exist.
        window.reset();
        QApplication::processEvents();
    }
    // Adds a pane as the next toolbar item, selects it and brings the window up. A pane that
    // should come earlier in the toolbar has to be added before this call.
    void show(VXPreferencesItemViewController *pane) {
        window->addController(pane);
        window->selectController(pane);
        window->showWindow();
        // A fatal assertion in a helper only leaves the helper; the failure is recorded, but the
        // calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        // Runs the event loop a little longer so that layout and painting are handled before the
        // checks and the picture.
        QTest::qWait(150);
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<VXPreferencesWindowController> window;
    sktest::FakeGfmEngine engine;
    SilentPrompts prompts;
};

TEST_F(GfmPanesTest, ExpertPaneShowsTheSourcesAndTheConflicts) {
    // Both values are stored before the pane is built, because the test expects the new pane to
    // come up with them.
    SKUserDefaults::standardUserDefaults()->setInteger(1, "SKQuittingAction");
    SKUserDefaults::standardUserDefaults()->setInteger(1, "SKQuittingMarkedNodesActionKey");
    auto *expert = new ExpertPrefs(&engine, &prompts, window.get());
    auto *preview = new SKFilePreviewerPreferences(window.get());
    // The Preview pane goes in before the Expert pane, which makes it toolbar item 0 and Expert
    // item 1. The checks at the end of the test use these positions.
    window->addController(preview);
    show(expert);
    EXPECT_EQ(expert->identifier(), "SKExpertPrefs");
    // Reads the item's data, which is the stored tag, and not its position in the pop-up.
    EXPECT_EQ(expert->ui()->scan_retention_popup->currentData().toInt(), 1);
    EXPECT_EQ(expert->ui()->marked_nodes_retention_popup->currentData().toInt(), 1);

    // Sources: a permanent row keeps Delete off, a row of the user's own turns it on.
    Ui::ManageGFMFiles *src = expert->gfmFileControl()->ui();
    ASSERT_EQ(src->tableView->model()->rowCount(), 4);
    src->tableView->selectRow(2);
    EXPECT_TRUE(src->delete_button->isEnabled());
    src->tableView->selectRow(1);
    EXPECT_FALSE(src->delete_button->isEnabled());
    // A mixed selection: rows 2 and 3 could be deleted, but rows 0 and 1 are permanent, and that
    // is enough to keep Delete off.
    src->tableView->selectAll();
    EXPECT_FALSE(src->delete_button->isEnabled());
    src->tableView->selectRow(3);
    QTest::qWait(100);
    sktest::grab_window(window->window(), "prefs_expert_sources");

    // Conflicts: one pop-up per group, the switched-on member shown.
    expert->ui()->tabView->setCurrentIndex(1);
    QTest::qWait(150);
    Ui::ManageConflicts *con = expert->fmConflictsControl()->ui();
    ASSERT_EQ(con->tv->model()->rowCount(), 2);
    // Looks the pop-up up again on each call, because the row is rebuilt after a choice and a kept
    // pointer could outlive its widget. The result is null when the cell has no combo box.
    auto popup = [&](int row) {
        return qobject_cast<QComboBox *>(con->tv->indexWidget(con->tv->model()->index(row, 0)));
    };
    ASSERT_TRUE(popup(0));
    ASSERT_TRUE(popup(1));
    EXPECT_EQ(popup(0)->currentText(), "Alpha");
    EXPECT_EQ(popup(1)->currentText(), "Film RAW");
    // The group has three members, so the pop-up holds one item more than that. The first member
    // is therefore at index 1, as the choice below shows.
    EXPECT_EQ(popup(1)->count(), 4);
    // A choice in the pop-up goes to the engine and the rebuilt row shows it.
    popup(1)->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt sends only for a choice by the
    // user, so the test emits it itself.
    emit popup(1)->activated(1);
    // The null test comes first because the cell may have no widget for a moment while the row is
    // rebuilt.
    ASSERT_TRUE(wait_until([&] { return popup(1) && popup(1)->currentText() == "Camera RAW"; }));
    EXPECT_TRUE(engine.calls.contains("enable_fm:File Modules/Images/Camera RAW/raw.bin enable:1"));
    // Switching on member 0, Camera RAW, must also switch off member 2, Film RAW, so that the
    // group still has a single member on.
    EXPECT_TRUE(engine.groups[1][0].on);
    EXPECT_FALSE(engine.groups[1][2].on);
    QTest::qWait(100);
    sktest::grab_window(window->window(), "prefs_expert_conflicts");

    // The quitting pop-ups store their tags.
    expert->ui()->scan_retention_popup->setCurrentIndex(2);
    // Index 2 carries tag 2, so the stored number changes from 1 to 2. As above, the signal has to
    // be sent by hand.
    emit expert->ui()->scan_retention_popup->activated(2);
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->integerForKey("SKQuittingAction"), 2);
    expert->ui()->marked_nodes_retention_popup->setCurrentIndex(0);
    emit expert->ui()->marked_nodes_retention_popup->activated(0);
    EXPECT_EQ(
        SKUserDefaults::standardUserDefaults()->integerForKey("SKQuittingMarkedNodesActionKey"), 0);

    // While a scan runs the Expert item is off, the Preview item stays on.
    window->validateToolbarItems();
    EXPECT_TRUE(window->toolbarItems()[1]->isEnabled());
    // Only the engine's flag changes here; the toolbar is validated again before the item states
    // are read.
    engine.is_busy = true;
    window->validateToolbarItems();
    EXPECT_FALSE(window->toolbarItems()[1]->isEnabled());
    EXPECT_TRUE(window->toolbarItems()[0]->isEnabled());
}

TEST_F(GfmPanesTest, AStoredValueNoItemCarriesKeepsTheSelection) {
    // Must be stored before the pane is built. No item of the pop-up has the tag 7, so the lookup
    // finds nothing and the selection stays at index 0.
    SKUserDefaults::standardUserDefaults()->setInteger(7, "SKQuittingAction");
    auto *expert = new ExpertPrefs(&engine, &prompts, window.get());
    show(expert);
    EXPECT_EQ(expert->ui()->scan_retention_popup->currentIndex(), 0);
}

// Runs a real Previewer against a stub program that records what it receives. The number of
// recorded "prefs" lines shows how often settings were sent: one on connecting, then one for each
// edit made in the pane.
TEST_F(GfmPanesTest, PreviewPaneEditsThePreviewersSettings) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString link = tmp.path() + "/link";
    QDir().mkpath(link);
    // Sets the mode to owner-only explicitly, since the mode mkpath gives depends on the process's
    // umask.
    chmod(QFile::encodeName(link).constData(), 0700);
    Previewer::Setup setup;
    setup.program = SKARVEL_BINARY_DIR "/tests/sktest_stub_previewer";
    setup.arguments = {"--record", tmp.path() + "/record", "-linkdir", link};
    // The registry is given the same directory as the stub's -linkdir argument, so both sides use
    // one place.
    setup.registry = sklink::Registry(link.toStdString());
    Previewer previewer(setup);
    // Reads the whole record afresh on each call and keeps the lines that start with "prefs ". A
    // file that cannot be opened, for instance before the stub has created it, gives an empty
    // list, so the lambda can be polled from the start.
    auto prefs = [&] {
        QFile f(tmp.path() + "/record");
        if (!f.open(QIODevice::ReadOnly)) return QStringList();
        return QString::fromUtf8(f.readAll())
            .split('\n', Qt::SkipEmptyParts)
            .filter(QRegularExpression("^prefs "));
    };
    ASSERT_EQ(previewer.launch_and_connect(), 0);
    // The first line is the baseline. Without waiting for it, the later counts of 2 and 3 could
    // not be tied to single edits.
    ASSERT_TRUE(wait_until([&] { return prefs().size() == 1; }));

    auto *pane = new SKFilePreviewerPreferences(window.get());
    show(pane);
    EXPECT_EQ(pane->identifier(), "SKFilePreviewerPrefs");
    Ui::SKFilePreviewerPreferenceView *ui = pane->ui();
    // The defaults, the size in megabytes.
    EXPECT_TRUE(ui->alwaysOnTopButton->isChecked());
    EXPECT_FALSE(ui->opaqueButton->isChecked());
    EXPECT_FALSE(ui->autoSwitchToHexButton->isChecked());
    EXPECT_TRUE(ui->autoplayButton->isChecked());
    EXPECT_EQ(ui->maxFileSizeField->value(), 10);

    int refreshes = 0;
    // Counts the notifications so that an edit which refreshes more than once is noticed.
    QObject::connect(&previewer, &Previewer::SKRefreshPreviewNotification, [&] { ++refreshes; });
    ui->maxFileSizeField->setValue(25);
    // setValue does not emit editingFinished, so the end of the edit is signalled by hand.
    emit ui->maxFileSizeField->editingFinished();
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("SKFPMaxFileSize").toLongLong(),
              25 << 20);
    ASSERT_TRUE(wait_until([&] { return prefs().size() == 2; }));
    // The field counts megabytes and the setting bytes: 25 shifted left by 20 is 25 * 1048576 =
    // 26214400, the number the previewer has to receive.
    EXPECT_TRUE(prefs().last().contains("SKFPMaxFileSize=26214400")) << prefs().last().toStdString();
    EXPECT_EQ(refreshes, 1);

    // click() toggles the button and emits its signals, so no signal has to be sent by hand here.
    ui->opaqueButton->click();
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey("SKFPOpaque"));
    ASSERT_TRUE(wait_until([&] { return prefs().size() == 3; }));
    EXPECT_TRUE(prefs().last().contains("SKFPOpaque=1"));
    QTest::qWait(100);
    sktest::grab_window(window->window(), "prefs_preview");
}

}  // namespace
