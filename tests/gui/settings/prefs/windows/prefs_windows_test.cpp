// The panes in a preferences window: the Scan Engine pane showing a node
// with a row set here, one inherited (green) and one copied (grey); the
// busy warning and the disabled toolbar item while the engine works; and
// the General pane with sounds from the data folders.
#include "gui/settings/prefs/widgets/sk2_general_prefs.h"
#include "gui/settings/prefs/widgets/sk2_gfm_prefs.h"

#include "gui/core/store/sk_user_defaults.h"
#include "tests/engine/foundation/settings/registry_fixture.h"
#include "tests/gui/settings/prefs/in_process_engine.h"
#include "tests/support/window_shots.h"
#include "ui_PrefsGFM.h"
#include "ui_PrefsGeneral.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTreeView>

namespace {

// Shows two preferences panes in a real window and checks what their models and widgets display.
// The fixture puts the user defaults and the window settings in files under HOME, and its show()
// helper adds a pane, selects it and waits until the window is exposed. The Scan Engine test fills
// the node registry before it creates the pane, then sets the busy flag on the engine it shares
// with that pane to see an edit refused. The General test writes sound files and stored choices
// first, then lets the pane sync its pop-ups from them.
struct SilentPlayer : SKSoundPlayer {
    QStringList played;
    void play(const QString &path) override { played << path; }
};

class PrefsWindowsTest : public sktest::RegistryTest {
  protected:
    void SetUp() override {
        // The base fixture runs first, so any HOME it sets up is the one read on the next line.
        sktest::RegistryTest::SetUp();
        const QString home = qEnvironmentVariable("HOME");
        SKUserDefaults::Setup setup;
        setup.systemFile = home + "/.config/Skarvel/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(setup);
        settings = std::make_unique<QSettings>(home + "/window.ini", QSettings::IniFormat);
        // The window gets only a raw pointer, so the settings have to exist before it and stay
        // until it is gone.
        window = std::make_unique<VXPreferencesWindowController>("SKPrefs", 0, settings.get());
    }
    void TearDown() override {
        // Reset by hand, since members are destroyed in reverse order: the engine would go first,
        // while the window still held a pane that was given the engine's address.
        window.reset();
        // A test stopped by a failed assertion never reaches its accept() call, so a message box
        // can still be around here.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w)) w->deleteLater();
        QApplication::processEvents();
        sktest::RegistryTest::TearDown();
    }
    // The pane is added and selected before the window is shown, so the window opens on it. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void show(VXPreferencesItemViewController *pane) {
        window->addController(pane);
        window->selectController(pane);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        QTest::qWait(100);
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<VXPreferencesWindowController> window;
    InProcessEngine engine;
};

TEST_F(PrefsWindowsTest, ScanEnginePaneShowsSetInheritedAndCopiedRows) {
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    fm_property_define_int(scanning, fm_desc(FmProp::enabled), 1, 0);
    fm_property_define_int(scanning, fm_desc(FmProp::max_dir_entries), 10000, 0);
    FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
    // The definition carries 1 but is marked as inherited, so the value shown should follow the
    // parent node.
    fm_property_define_int(hfs, fm_desc(FmProp::enabled), 1, FM_DEF_INHERIT);
    fm_property_define_int(hfs, fm_desc(FmProp::max_dir_entries), 10000, 0);
    // The definition gives 10000, the same as the parent; setting 25000 on top is what makes this
    // row count as set here.
    fm_property_set_int(hfs, fm_desc(FmProp::max_dir_entries), 25000);
    // The node is only created, with no property of its own, so whatever it shows has to come from
    // elsewhere.
    fm_node_get("Scanning/FAT", FM_KIND_FILESYSTEM);
    // The parent goes to 0 after HFS was defined with 1. The unchecked box expected below
    // therefore proves that the value is read from the parent.
    fm_property_set_int(scanning, fm_desc(FmProp::enabled), 0);

    auto *pane = new SK2GFMPrefs(&engine);
    show(pane);
    EXPECT_EQ(window->window()->windowTitle().isEmpty(), false);
    pane->selectNodeWithPath("Scanning/HFS");
    QApplication::processEvents();
    // The pointer is fetched once and used again after other nodes are selected, so the pane has
    // to keep the same model and refill it.
    FmPropertiesModel *props = pane->propertiesModel();
    // An ASSERT, because rows 0 and 1 are read below.
    ASSERT_EQ(props->rowCount(), 2);
    // "Enabled" inherited (green), "Maximum files/folder" set here (plain).
    EXPECT_EQ(props->index(0, 0).data().toString(), "Enabled");
    EXPECT_EQ(props->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_EQ(props->index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // An invalid colour means that the model sets none and the view draws the row in its normal
    // text colour.
    EXPECT_FALSE(props->index(1, 0).data(Qt::ForegroundRole).isValid());
    pane->ui()->gfmItemPropertiesView->selectRow(1);
    QApplication::processEvents();
    // For a row set here the button is both checked and enabled; the copied FAT row below must
    // leave it disabled.
    EXPECT_TRUE(pane->ui()->minusButtonOutlet->isChecked());
    EXPECT_TRUE(pane->ui()->minusButtonOutlet->isEnabled());
    EXPECT_FALSE(pane->ui()->descriptionFieldOutlet->text().isEmpty());
    QTest::qWait(100);
    sktest::grab_window(window->window(), "prefs_scan_engine_hfs");

    pane->selectNodeWithPath("Scanning/FAT");
    QApplication::processEvents();
    ASSERT_EQ(props->rowCount(), 1);
    EXPECT_EQ(props->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(160, 160, 160));
    pane->ui()->gfmItemPropertiesView->selectRow(0);
    QApplication::processEvents();
    EXPECT_FALSE(pane->ui()->minusButtonOutlet->isEnabled());
    QTest::qWait(100);
    sktest::grab_window(window->window(), "prefs_scan_engine_fat");

    // While the engine works the item is off and a change shows the sheet.
    window->validateToolbarItems();
    // Checked while idle first, so that the later change can be put down to the busy flag.
    EXPECT_TRUE(window->toolbarItems()[0]->isEnabled());
    engine.is_busy = true;
    window->validateToolbarItems();
    EXPECT_FALSE(window->toolbarItems()[0]->isEnabled());
    // Back to HFS, because FAT has a single row: index(1, 1) would be invalid there and the edit
    // would fail for the wrong reason.
    pane->selectNodeWithPath("Scanning/HFS");
    QApplication::processEvents();
    EXPECT_FALSE(props->setData(props->index(1, 1), "1", Qt::EditRole));
    QTest::qWait(200);
    QMessageBox *sheet = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) sheet = b;
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->text().startsWith("Please wait for the current task to finish"));
    // The list is never cleared in this test, so it also covers the node selections made before
    // the refused edit.
    EXPECT_TRUE(engine.sent.isEmpty());
    sktest::grab_window(window->window(), "prefs_scan_engine_busy");
    sheet->accept();
}

TEST_F(PrefsWindowsTest, GeneralPaneListsTheSounds) {
    const QString user = qEnvironmentVariable("XDG_DATA_HOME") + "/sounds";
    // The system's data folders stay as they are (they hold the MIME
    // database); the pane is shown a folder of the test's in their place.
    const QString system = qEnvironmentVariable("HOME") + "/data/sounds";
    for (const QString &f : {user + "/mine/done.oga", system + "/freedesktop/stereo/complete.oga",
                             system + "/freedesktop/stereo/bell.oga", system + "/README"}) {
        QDir().mkpath(QFileInfo(f).path());
        QFile file(f);
        // Opening for writing is enough to create the file. It stays empty, so the list can depend
        // on names alone.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SKUserDefaults::standardUserDefaults()->setObject("freedesktop/stereo/complete",
                                                      "scan_complete_sound");
    // The value comes first and the key second. No file matches "gone", which sets up the missing
    // sound case below.
    SKUserDefaults::standardUserDefaults()->setObject("gone", "recover_complete_sound");
    SilentPlayer player;
    auto *pane = new SK2GeneralPrefs(nullptr, &player);
    // The folders are set before the sync, as a stored name can only be selected once the list
    // contains it.
    pane->model()->setSoundsPaths({user, system});
    pane->syncWithDefaults();
    show(pane);
    QComboBox *scan = pane->ui()->scanCompleteSoundOutlet;
    QStringList items;
    for (int i = 0; i < scan->count(); ++i) items << scan->itemText(i);
    // README is left out, and names are relative to their folder without the extension. The user
    // folder is given first, yet "mine/done" comes last, so the order follows the names and not
    // the folders.
    EXPECT_EQ(items, QStringList({"None", "", "freedesktop/stereo/bell",
                                  "freedesktop/stereo/complete", "mine/done"}));
    EXPECT_EQ(scan->currentText(), "freedesktop/stereo/complete");
    // A missing sound falls back to "None" at index 0, but the stored "gone" is kept: showing the
    // pane must not overwrite the user's choice.
    EXPECT_EQ(pane->ui()->recoverCompleteSoundOutlet->currentIndex(), 0);
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("recover_complete_sound"),
              QVariant("gone"));
    sktest::grab_window(window->window(), "prefs_general");

    // The Expert pane's pop-ups follow the integer stored under their key.
    QComboBox popup;
    popup.addItem("a", 3);
    popup.addItem("b", 7);
    SKUserDefaults::standardUserDefaults()->setInteger(7, "SomeTag");
    SK2GeneralPrefs::syncPopUp(&popup, "SomeTag");
    EXPECT_EQ(popup.currentIndex(), 1);
    // No item carries 5, so the pop-up keeps index 1 from the previous sync instead of being
    // cleared.
    SKUserDefaults::standardUserDefaults()->setInteger(5, "SomeTag");
    SK2GeneralPrefs::syncPopUp(&popup, "SomeTag");
    EXPECT_EQ(popup.currentIndex(), 1);
}

}  // namespace
