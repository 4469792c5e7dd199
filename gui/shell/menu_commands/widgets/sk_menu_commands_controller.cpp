/*
 * Connects the main menu's actions to the commands, panels, dialogs and windows that carry them
 * out. install registers the handlers by action name; fillBrowserState supplies the browser's part
 * of the menu state. The surrounding application is reached through host_, whose hooks may be
 * empty: a built-in dialog or window then steps in, or the step is left out. The RAID and limits
 * panels are built on first use and report back through the delegate methods here, which return
 * the user to step 3. The scans view, inspector, help index and help viewer are also created on
 * demand and kept.
 */
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"

#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/shell/app/menu_table.h"
#include "gui/results/browser/widgets/sk_file_browser.h"
#include "gui/results/expert/widgets/node_inspector.h"
#include "gui/results/expert/widgets/vx_allocation_block_dialog.h"
#include "gui/results/expert/widgets/vx_display_block_controller.h"
#include "gui/core/helpers/sk_help_viewer.h"
#include "gui/shell/menu_commands/menu_selection.h"
#include "gui/shell/menu_commands/widgets/sk_preferences_commands.h"
#include "gui/shell/menu_commands/widgets/vx_about_controller.h"
#include "gui/results/scanfiles/widgets/choose_media_controller.h"
#include "gui/results/scanfiles/widgets/save_delete_scans.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>

namespace {

// The panels' titles.
const QColor kPanelTitleColor = QColor::fromRgbF(118 / 255.0, 133 / 255.0, 156 / 255.0, 1.0);

}  // namespace

// Fills the command hooks from the host, with defaults for the browser refresh and the two file
// choosers. An empty backend hook is passed on as it is, because SKMenuCommands then falls back to
// the shared backend. The defaults capture this, which holds because commands_ is owned here.
SKMenuCommandsController::SKMenuCommandsController(Host host, QObject *parent)
    : QObject(parent), host_(std::move(host)) {
    SKMenuCommands::Hooks h;
    h.backend = host_.backend;
    h.browserRefresh = host_.browserRefresh ? host_.browserRefresh : std::function<void()>([this] {
        // Every row reads its node information again.
        SKFileBrowser *b = host_.browser ? host_.browser() : nullptr;
        if (!b) return;
        // The items must be marked stale before the model updates, or the update could show the
        // old marks.
        CatItem::set_all_need_refresh();
        b->model()->update_all_scans();
    });
    h.rescanForDevices = host_.rescanForDevices;
    h.alert = host_.alert;
    h.chooseDefinitionFile = host_.chooseDefinitionFile
                                 ? host_.chooseDefinitionFile
                                 : std::function<QString()>([this] {
                                       return choose(VXLocalizedString("Choose a File Modules file to load"), true);
                                   });
    h.chooseTargetFile = host_.chooseTargetFile ? host_.chooseTargetFile : std::function<QString()>([this] {
        return choose(VXLocalizedString("Choose a file to add as a scan target"), false);
    });
    commands_ = std::make_unique<SKMenuCommands>(std::move(h));
    prefs_ = std::make_unique<SKPreferencesCommands>(host_.expert);
    // The preferences share the help index and viewer used by the menu.
    prefs_->setHelp([this](const QString &anchor) { displayHelpForKey(anchor); });
}

SKMenuCommandsController::~SKMenuCommandsController() {
    // A view with a parent is deleted by that parent, so deleting it here as well would free it
    // twice.
    if (scans_ && !scans_->parent()) delete scans_.data();
    if (helpViewer_) helpViewer_->quit();
}

// Nearly all handlers capture this, so the controller must outlive the actions that set stores
// them in. The strings are the keys by which the menu finds its handlers; changing one here alone
// breaks that link.
void SKMenuCommandsController::install(const SetAction &set) {
    set("unmark_all_files", [this] { commands_->unmark_all_files(); });
    set("newBlockNumWindowMenuAction", [this] { newBlockNumWindowMenuAction(); });
    set("load_gfm_file_action", [this] { commands_->load_gfm_file_action(); });
    set("add_file_action", [this] { commands_->add_file_action(); });
    set("add_raid_set_action", [this] { add_raid_set_action(); });
    set("media_limits_action", [this] { media_limits_action(); });
    set("showHelpMenuAction", [this] { showHelpMenuAction(); });
    set("showPreferencesMenuAction", [this] { prefs_->showPreferencesMenuAction(); });
    set("showAboutWindow", [] { AboutController::sharedAbout().showWindow(); });
    set("connectToServerMenuAction", [] {});
    set("show_node_inspector_action", [this] { show_node_inspector_action(); });
    set("markItemsAction", [this] { markItemsAction(true); });
    set("unmarkItemsAction", [this] { markItemsAction(false); });
    set("recoverFilesAction", [this] { recoverFilesAction(); });
    set("newDataWindowMenuAction", [this] { newForkWindowMenuAction(0); });
    set("newRsrcWindowMenuAction", [this] { newForkWindowMenuAction(1); });
    set("allocationBlockLayoutMenuAction", [this] { allocationBlockLayoutMenuAction(); });
    set("choose_media_for_scan_action", [this] { choose_media_for_scan_action(); });
    set("manage_scans_action", [this] { manage_scans_action(); });
    set("deleteAllCompletedOrAbortedScans", [this] { deleteAllCompletedOrAbortedScans(); });
}

SaveDeleteScans *SKMenuCommandsController::scansController() const { return scans_.data(); }

// Also creates a new view when the pointer has become null since the last use, so callers go
// through here before touching scans_.
SaveDeleteScans *SKMenuCommandsController::ensureScans() {
    if (!scans_) scans_ = new SaveDeleteScans;
    return scans_;
}

// Shows the shared scans view in a modal HUD and returns the button that closed it. scans_ must
// exist already, so both callers run ensureScans first.
qint64 SKMenuCommandsController::runScansHUD(const QString &title, const QString &message) {
    std::unique_ptr<VXHUDAlertController> hud = VXHUDAlertController::alertWithTitle(title);
    hud->setStyle(1);
    hud->setMessageText(message);
    hud->setIcon(QImage());
    SaveDeleteScans::Hooks hooks = scans_->defaultHooks();
    VXHUDAlertController *h = hud.get();
    // The view closes the HUD through this raw pointer, which is valid only until this method
    // returns.
    hooks.close = [h](qint64 button) { h->closeWithButton(button); };
    scans_->setHooks(hooks);
    QWidget *window = host_.mainWindow ? host_.mainWindow() : nullptr;
    // The HUD runs for the main window, so a hidden or covered window is brought to the front
    // first. Without a window the HUD still runs, with a null one.
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    const qint64 answer = hud->runModalForWindow(window, scans_, true);
    // Cleared before hud is destroyed, so that no later action in the view can call a closed HUD.
    scans_->setHooks({});
    return answer;
}

// Sets every option that runSaveDeleteScansAtQuit changes, because both use the same view and a
// cancelled quit leaves its titles and the disabled resume behind.
void SKMenuCommandsController::manage_scans_action() {
    ensureScans();
    scans_->setCanResumeScans(true);
    scans_->setDoneButtonTitle(VXLocalizedString("Done"));
    scans_->setCancelButtonTitle(QString());
    scans_->setQuitting(false);
    scans_->refresh();
    const qint64 answer = host_.runManageScans
                              ? host_.runManageScans(scans_)
                              : runScansHUD(VXLocalizedString("Manage Scans"),
                                            VXLocalizedString("Delete, resume, save and import scans."));
    // Answer 5 is the request to resume. The view outlives the HUD, so the scan's details can
    // still be read from it here.
    if (answer == 5 && host_.resumeScan) host_.resumeScan(scans_->resume_scan_info());
}

// The same view in its quitting form: no resuming, and a cancel button beside the one that quits.
// The result tells the caller whether to go on quitting.
bool SKMenuCommandsController::runSaveDeleteScansAtQuit() {
    ensureScans();
    scans_->setCanResumeScans(false);
    scans_->setDoneButtonTitle(VXLocalizedString("Quit"));
    scans_->setQuitting(true);
    scans_->refresh();
    scans_->setCancelButtonTitle(VXLocalizedString("Cancel"));
    const qint64 answer = host_.runQuitScans
                              ? host_.runQuitScans(scans_)
                              : runScansHUD(VXLocalizedString("Quit"),
                                            VXLocalizedString("Save and delete scans before quitting."));
    // Reset whatever the answer was, since a cancelled quit leaves the view in use.
    scans_->setQuitting(false);
    // Only the done button quits; a HUD that could not run keeps the application.
    return answer != 0;
}

void SKMenuCommandsController::deleteAllCompletedOrAbortedScans() {
    // No HUD opens here, so the view may never have been shown; it is created and refreshed before
    // it is asked to delete.
    ensureScans()->refresh();
    scans_->deleteAllCompletedOrAbortedScans();
}

// Adds the browser's part to the menu state. Without a browser the state is left untouched, so the
// caller's initial values stand. backendIdle must be set beforehand: asking for media choices is a
// call to the backend and is left out while it is busy.
void SKMenuCommandsController::fillBrowserState(SKMenuState *s) const {
    SKFileBrowser *b = host_.browser ? host_.browser() : nullptr;
    if (!b) return;
    s->browserExists = true;
    // The browser refuses its items only while a modal window runs, which
    // the rule checks before.
    s->browserValidates = true;
    s->activeScanItem = b->activeScanItem() != nullptr;
    s->browserRecoverEnabled = b->recoverButton() && b->recoverButton()->isEnabled();
    const QList<CatItem::Ptr> items = selectedItems();
    s->selectedBrowserItems = int(items.size());
    // The folder and resource fork flags describe a single item. With two files selected both are
    // false, even if each has a resource fork.
    s->selectedIsFolder = items.size() == 1 && items.first()->is_dir();
    s->selectedHasRsrcFork = items.size() == 1 && items.first()->rsrc_size() > 0;
    // Only a scan whose medium was saved with it can be given another one.
    if (const CatItem::Ptr scan = b->activeScanItem(); scan && s->backendIdle)
        s->scanHasMediaChoices = commands_->hasMediaChoices(scan->keyref());
    QList<int64_t> keyrefs;
    for (const CatItem::Ptr &i : items) keyrefs << i->keyref();
    // Zero for an empty selection or for items in different file systems, which is the same test
    // allocationBlockLayoutMenuAction makes.
    s->fsKeyref = uint64_t(sk_fs_keyref_for_items(keyrefs));
}

// The host's hook takes precedence over the browser, so all actions that use this method see the
// same selection. Without either, the list is empty.
QList<CatItem::Ptr> SKMenuCommandsController::selectedItems() const {
    if (host_.selectedItems) return host_.selectedItems();
    SKFileBrowser *b = host_.browser ? host_.browser() : nullptr;
    if (!b) return {};
    const std::vector<CatItem::Ptr> v = b->model()->selectedItems();
    return QList<CatItem::Ptr>(v.begin(), v.end());
}

void SKMenuCommandsController::markItemsAction(bool marked) {
    // Goes through the model instead of commands_, as the marks concern the browser's own
    // selection.
    if (SKFileBrowser *b = host_.browser ? host_.browser() : nullptr) b->model()->markSelection(marked);
}

void SKMenuCommandsController::recoverFilesAction() {
    // The browser hands the medium and keyrefs to the application delegate.
    if (SKFileBrowser *b = host_.browser ? host_.browser() : nullptr) b->model()->recoverFilesAction();
}

// Opens one window for each suitable file; fork 0 is the data fork and 1 the resource fork.
// Folders are passed over, and so are files without a resource fork when that one is asked for.
// With a folder, a file with no resource fork and one with 300 bytes of it selected, fork 1 opens
// a single window and fork 0 opens two.
void SKMenuCommandsController::newForkWindowMenuAction(int fork) {
    for (const CatItem::Ptr &i : selectedItems())
        if (!i->is_dir() && (fork == 0 || i->rsrc_size() > 0))
            doDisplayBlocks(i->name(), i->media_id(), i->keyref(), fork);
}

void SKMenuCommandsController::doDisplayBlocks(const QString &name, int32_t mediaID, int64_t keyref, int fork) {
    if (host_.openFileBlockWindow) {
        host_.openFileBlockWindow(name, mediaID, keyref, fork);
        return;
    }
    // Entries of closed windows are null by now; removing them before adding the next keeps the
    // list from growing.
    blockWindows_.removeAll(nullptr);
    VXDisplayBlockController *w = expert_display_blocks(name, mediaID, keyref, fork);
    blockWindows_ << w;
    w->show();
}

// The dialog works on a whole file system, so the selection is first reduced to the one keyref
// that contains it. Nothing selected, or items from two file systems, gives 0 and only a beep.
void SKMenuCommandsController::allocationBlockLayoutMenuAction() {
    QList<int64_t> keyrefs;
    for (const CatItem::Ptr &i : selectedItems()) keyrefs << i->keyref();
    const int64_t fs = sk_fs_keyref_for_items(keyrefs);
    if (fs == 0) {
        QApplication::beep();
        return;
    }
    if (host_.openAllocationDialog) {
        host_.openAllocationDialog(fs);
        return;
    }
    // The dialog deletes itself when closed.
    (new VXAllocationBlockDialog(fs))->showWindow();
}

// Gives the active scan another medium, chosen through the host's hook or the dialog. mediaID
// stays empty when no choice was made, and the backend is then not called.
void SKMenuCommandsController::choose_media_for_scan_action() {
    SKFileBrowser *b = host_.browser ? host_.browser() : nullptr;
    const CatItem::Ptr scan = b ? b->activeScanItem() : nullptr;
    if (!scan) return;
    // Read before the modal dialog runs, so the answer goes to the scan that was active when the
    // user asked.
    const int64_t k = scan->keyref();
    std::optional<int32_t> mediaID;
    if (host_.chooseMediaForScan) {
        mediaID = host_.chooseMediaForScan(k);
    } else {
        SKChooseMediaController c;
        c.setTitle(VXLocalizedString("Choose Drive or Volume"));
        c.setDescription(VXLocalizedString("Choose a drive or volume to be used with this scan."));
        c.set_scan_keyref(k);
        c.setTitleForButton(VXLocalizedString("OK"), 0);
        c.setTitleForButton(VXLocalizedString("Cancel"), 1);
        c.setDefaultButton(0);
        // Button 0 is OK, as set above; any other result leaves the scan as it is.
        if (c.runModalForWindow(host_.mainWindow ? host_.mainWindow() : nullptr) != 0) return;
        if (const MediaChoiceEntry *e = c.choice()) mediaID = e->mediaID;
    }
    // The answer is not used: the scan keeps its medium when it is refused.
    if (mediaID) commands_->setMediaForScan(*mediaID, k);
}

// Returns the path of one existing file, or an empty string when the panel is cancelled. The empty
// string is what ends the loop in load_gfm_file_action. Definition files also get a name filter
// and start in the home directory's location.
QString SKMenuCommandsController::choose(const QString &message, bool definitions) {
    QWidget *parent = host_.mainWindow ? host_.mainWindow() : nullptr;
    QFileDialog panel(parent, message);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setWindowModality(Qt::WindowModal);
    if (definitions) {
        panel.setNameFilter(VXLocalizedString("File Modules (*.gfm)"));
        panel.setDirectory(SKHomeDirectory::sharedInstance()->location());
    }
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return QString();
    return panel.selectedFiles().first();
}

// Shows a typed block of the current source. Cancelling gives no answer and ends quietly, while a
// refused number is reported. Empty text is an answer too and means block 0.
void SKMenuCommandsController::newBlockNumWindowMenuAction() {
    const MediaPtr src = host_.source ? host_.source() : nullptr;
    if (!src) return;
    const std::optional<QString> answer =
        host_.blockNumber ? host_.blockNumber()
                          : VXTextInputAlert::doAlert(VXLocalizedString("Block #:"), "0", VXLocalizedString("OK"),
                                                      VXLocalizedString("Cancel"), nullptr,
                                                      host_.mainWindow ? host_.mainWindow() : nullptr);
    if (!answer) return;
    // The number counts from the source's start, so for a volume the offset already includes its
    // position.
    const SKBlockOffset at = sk_block_offset(*answer, src->start());
    if (!at.offset) {
        if (host_.alert) host_.alert(VXLocalizedString("Couldn't show the block."), at.refusal);
        return;
    }
    if (host_.openBlockWindow) {
        host_.openBlockWindow(src, *at.offset);
        return;
    }
    // The window deletes itself when closed; the list forgets it then.
    auto *w = new VXDisplayBlockController;
    blockWindows_.removeAll(nullptr);
    blockWindows_ << w;
    w->set_media(src, *at.offset);
    w->show();
}

void SKMenuCommandsController::show_node_inspector_action() {
    const QList<CatItem::Ptr> items = selectedItems();
    if (!inspector_) inspector_ = std::make_unique<NodeInspector>();
    // Null is loaded unless exactly one item is selected, so the inspector does not pick one item
    // out of several.
    inspector_->load_catitem(items.size() == 1 ? items.first() : nullptr);
    inspector_->show();
    inspector_->raise();
}

// Only starts the panel. The work goes on in raidConfigDidAnalyze, so the delegate must be set
// before analyze is called.
void SKMenuCommandsController::add_raid_set_action() {
    if (!raid_) {
        raid_ = std::make_unique<RAIDConfig>();
        raid_->setDelegate(this);
        raid_->setTitle(VXLocalizedString("Add RAID Set"), kPanelTitleColor);
    }
    raid_->analyze();
}

// Creates the set from the selected media and opens the panel on it. The set exists in the backend
// from here on, before the user has confirmed anything, which is why cancelling has to delete it.
// With fewer than two media the name is empty and info is all zero.
void SKMenuCommandsController::raidConfigDidAnalyze(RAIDConfig *c) {
    SKDrivesDetailViewController *list = host_.sources ? host_.sources() : nullptr;
    const MediaArray devices = list ? list->selectedMedia().value_or(MediaArray{}) : MediaArray{};
    QList<int32_t> ids;
    for (const MediaPtr &m : devices) ids << m->media_id();
    const QString name = commands_->addRAIDSet(ids);
    const RaidSetInfo info = commands_->raidInfo(name);
    c->setDevices(devices, &info, name);
    // The selection is cleared only after the devices and their IDs have been read from it.
    if (list) list->selectMedia(nullptr);
    if (host_.setBottomPanel) host_.setBottomPanel(4, c->view());
    if (host_.selectStep)
        host_.selectStep(4, VXLocalizedString("Make any necessary changes to the drive/volume ordering, RAID type or "
                                              "stripe size, and click Continue."));
}

// The common end of adding and cancelling: the source list goes back to single selection and the
// host to step 3.
void SKMenuCommandsController::backToSources() {
    if (SKDrivesDetailViewController *list = host_.sources ? host_.sources() : nullptr)
        list->setAllowsMultipleSelection(false);
    if (host_.selectStep) host_.selectStep(3, QString());
}

void SKMenuCommandsController::raidConfigDidAdd(RAIDConfig *c) {
    // Zeroed first, so a field that get_info does not fill is sent as zero and not as leftover
    // memory.
    RaidSetInfo info{};
    c->get_info(&info);
    commands_->finishRaidConfig(c->name(), info);
    backToSources();
}

// Deletes the set made in raidConfigDidAnalyze; an empty name sends nothing.
void SKMenuCommandsController::raidConfigDidCancel(RAIDConfig *c) {
    commands_->raidConfigCancelled(c->name());
    backToSources();
}

void SKMenuCommandsController::media_limits_action() {
    if (!limits_) {
        limits_ = std::make_unique<MediaLimits>();
        limits_->setTitle(VXLocalizedString("Set Drive/Volume Parameters"), kPanelTitleColor);
        limits_->setDelegate(this);
    }
    // The panel is reused, so the medium is set on each opening; otherwise it would still edit the
    // one from the last time.
    limits_->setMedia(host_.source ? host_.source() : nullptr);
    if (host_.setBottomPanel) host_.setBottomPanel(5, limits_->view());
    if (host_.selectStep) host_.selectStep(5, QString());
}

// New limits can change what the drive list shows, so the selection is dropped and the devices are
// read again. Cancelling does neither and only returns to step 3.
void SKMenuCommandsController::mediaLimitsDidSet(MediaLimits *) {
    if (SKDrivesDetailViewController *list = host_.sources ? host_.sources() : nullptr) list->selectMedia(nullptr);
    if (host_.selectStep) host_.selectStep(3, QString());
    if (host_.rescanForDevices) host_.rescanForDevices();
}

void SKMenuCommandsController::mediaLimitsDidCancel(MediaLimits *) {
    if (host_.selectStep) host_.selectStep(3, QString());
}

void SKMenuCommandsController::showHelpForCurrentStep() {
    // 999 has no anchor, so without a step hook this only logs, as it does for a step without
    // help.
    const QString anchor = sk_help_anchor_for_step(host_.step ? host_.step() : 999);
    if (anchor.isEmpty()) {
        VXLog("Help file not yet implemented.");
        return;
    }
    displayHelpForKey(anchor);
}

// Opens the page for an anchor; the index is read at the first request and then kept. A failed
// load is kept too and not tried again at the next request: urlFor then answers with the start
// page in the default folder.
void SKMenuCommandsController::displayHelpForKey(const QString &key) {
    if (!helpIndex_) {
        helpIndex_ = std::make_unique<SKHelpIndex>();
        const QString path = helpIndexPath_.isEmpty() ? SKHelpIndex::defaultPath() : helpIndexPath_;
        if (!helpIndex_->load(path)) VXLog("The help index %s cannot be read", qPrintable(path));
    }
    loadURLInHelpViewer(helpIndex_->urlFor(key));
}

// The host's hook replaces the viewer entirely, so none is created when it is set. Otherwise one
// viewer is made at the first request and reused for later pages.
void SKMenuCommandsController::loadURLInHelpViewer(const QUrl &url) {
    if (host_.loadURLInHelpViewer) {
        host_.loadURLInHelpViewer(url);
        return;
    }
    if (!helpViewer_)
        helpViewer_ = host_.helpViewerSetup ? std::make_unique<SKHelpViewer>(*host_.helpViewerSetup)
                                            : std::make_unique<SKHelpViewer>();
    helpViewer_->loadURL(url);
}

void SKMenuCommandsController::statusBarDidClickLink(const QUrl &url) {
    // The whole URL must match; any other link is ignored here.
    if (url.toString() == "sk3:skc" && host_.showSKC) host_.showSKC();
}
