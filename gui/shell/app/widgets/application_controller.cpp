/*
 * Ties the application together: it owns the backend, the workspace, the scan flow, the source
 * chooser, the menu bar's handlers and the quit sequence, and links them through functions that
 * look up their objects when called. Launch makes its checks first, builds the window and menus,
 * and then showStartup starts the backend. A drive list comes in two stages, a refresh and a
 * fetch, and the end record of the first one makes the application ready. Menu items run named
 * handlers from one table and are enabled by the current state. Closing the window, the quit
 * command and failed launch checks all pass through terminate().
 */
#include "gui/shell/app/widgets/application_controller.h"

#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/license/vx_license_viewer.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/windows/vx_windows.h"
#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_power.h"
#include "VXCommon/foundation/vx_process.h"
#include "gui/shell/app/startup_checks.h"
#include "gui/shell/failures/widgets/backend_failure_handler.h"
#include "gui/shell/app/widgets/welcome_controller.h"
#include "gui/drives/disks/vx_media_controller.h"
#include "gui/shell/flows/sk_node_info_relay.h"
#include "gui/results/scanfiles/widgets/auto_workspace_controller.h"
#include "gui/shell/flows/widgets/sk_completion_sound.h"
#include "gui/shell/flows/widgets/sk_results_page.h"
#include "gui/shell/mainwindow/scan_types.h"
#include "gui/results/find/widgets/sk_search_results_view.h"
#include "gui/results/recovery/open_with.h"
#include "gui/results/recovery/sk_recovery_destination.h"
#include "gui/results/recovery/widgets/sk_context_menu.h"
#include "gui/results/recovery/widgets/sk_recovery_chooser.h"
#include "gui/results/scanfiles/widgets/choose_workspace.h"
#include "gui/results/expert/expert_notices.h"
#include "gui/results/expert/widgets/scan_engine_log.h"
#include "gui/results/browser/browser_preview.h"
#include "gui/settings/prefs/widgets/sk_sound_player.h"
#include "gui/settings/gfm/widgets/auto_gfm.h"
#include "gui/core/helpers/sk_help_viewer.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "gui/drives/media/media_list.h"
#include "gui/shell/menu_commands/menu_selection.h"
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"
#include "gui/shell/menu_commands/widgets/sk_preferences_commands.h"
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/results/progress/widgets/sk_slow_media_controller.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/store/widgets/sk_controls_settings.h"
#include "gui/core/store/widgets/sk_home_folder_controller.h"
#include "gui/core/base/widgets/page_registry.h"
#include "gui/shell/support_windows/sk_support_actions.h"
#include "gui/shell/web/url_opener.h"
#include "gui/shell/web/web_features.h"
#include "gui/shell/web/widgets/sk_web_features_view.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

namespace {

QString processName() { return QCoreApplication::applicationName(); }

}  // namespace

// Called first in the constructor, before a setting is read. The empty strings switch their
// features off: no library is looked for, no review is asked for and the guides item is hidden.
// SKSuppressConfirmQuitAlert is left out on purpose of its reader: shouldCancelTermination takes
// any value under that key, even false, as a wish not to be asked.
void SKApplicationController::registerDefaults() {
    SKUserDefaults::standardUserDefaults()->registerDefaults({
        {"SKQuittingAction", 2},
        {"SKQuittingMarkedNodesActionKey", 0},
        {"SKEnableExpertFeatures", false},
        {"MergeRecoveredFiles", false},
        {"ShowWelcome", true},
        {"MediaParamsDisplayFormat", 0},
        {"NSDisabledCharacterPaletteMenuItem", true},
        {"SKSuppressSKC", false},
        {"SKFPAlwaysOnTop", true},
        {"SKFPOpaque", false},
        {"SKFPAutoSwitchToHex", false},
        {"SKFPAutoplay", true},
        {"SKFPMaxFileSize", qulonglong(10485760)},
        {kIncompatibleLibraryKey, QString()},
        {kIncompatibleVersionKey, QString()},
        {kReviewURLKey, QString()},
        {kHowToGuidesKey, QString()},
    });
}

// A drive is there while the live registry knows its kernel name; files,
// images and sets without a device of their own, and every drive before the
// registry's first look, count as there.
static bool sk_media_present(const Media &m) {
    // The registry's names have no "/dev/", so its five characters are cut: "/dev/sda1" is looked
    // up as "sda1".
    if (m.is_file() || !m.dev().startsWith("/dev/")) return true;
    VXMediaController *disks = VXMediaController::mediaController();
    if (!disks->initialDiscoveryCompleted()) return true;
    return disks->mediaWithBSDName(m.dev().mid(5)) != nullptr;
}

// Only wiring is done here. The backend and workspace do not exist until showStartup, so the
// functions set up below must cope with null pointers or run only after the launch.
SKApplicationController::SKApplicationController(BackendSettings backendSettings, Hooks hooks,
                                                 QObject *parent)
    : SKMainWindowController(parent), backendSettings_(std::move(backendSettings)),
      hooks_(std::move(hooks)), reports_(new SKUiReports(this, this)),
      scheduler_(new SKDeviceRefreshScheduler(this)) {
    registerDefaults();
    SKInstallControlsSettings();
    auto &reg = SKPageRegistry::shared();
    // A page registered before the controller is made stays in place; the same test guards the
    // other registrations below.
    if (!reg.contains(kWelcomePage))
        reg.registerPage(kWelcomePage, [] { return std::make_unique<SKWelcomeController>(); });
    // The factory uses choice_, which is created further down, so this page must not be asked for
    // until the constructor has got past that point.
    if (!reg.contains(kSourcesPage))
        reg.registerPage(kSourcesPage, [this] {
            auto c = std::make_unique<SKDrivesDetailViewController>();
            c->setDelegate(this);
            // A drive the kernel no longer has greys at once, before the
            // backend's list is read again.
            c->setPresenceTest([](const Media &m) { return sk_media_present(m); });
            c->setTitle(VXLocalizedString("Source"));
            c->setSubtitle(QString(""));
            c->setMedia(choice_->sourceListMedia(MediaList::sharedList()->media()));
            choice_->setSourceList(c.get());
            return c;
        });
    {
        // These functions read backend_, workspace_ and the layout manager at each call. A pointer
        // taken here would stay null, since showStartup makes the backend and the workspace later.
        SKSourceChoiceController::Host h;
        h.backend = [this] { return backend_.get(); };
        h.receiver = [this]() -> std::shared_ptr<sklink::Receiver> { return reports_->receiver(); };
        h.hudAlert = [this](const QString &m, const QString &i, const QString &b0, const QString &b1) {
            return alertTitle(m, i, b0, b1, QString());
        };
        h.alert = [this](const QString &m, const QString &i, const QStringList &b) {
            return runAlert(0, m, i, b);
        };
        h.workspaceLocation = [this] { return workspace_ ? workspace_->location() : QString(); };
        h.setStatusHelpRichText = [this](const QString &html) {
            if (layoutManager()) layoutManager()->statusBarManager()->setHelpRichText(html);
        };
        h.playSound = [this](const QString &path) {
            // Made at the first sound and owned by qApp, so it does not depend on the life of this
            // controller.
            static SKQtSoundPlayer *player = nullptr;
            if (!player) player = new SKQtSoundPlayer(qApp);
            player->play(path);
        };
        h.layoutBusy = [this] { return layoutManager() && layoutManager()->isAnimating(); };
        choice_ = std::make_unique<SKSourceChoiceController>(std::move(h));
        SKFormatStarter::install(choice_.get());
        // The button is looked up at each signal instead of being kept, and a step without one
        // ignores the signal.
        connect(choice_.get(), &SKSourceChoiceController::cloneButtonEnabled, this, [this](bool on) {
            if (auto *b = startCloneButton()) b->setEnabled(on);
        });
        connect(choice_.get(), &SKSourceChoiceController::wayfoldButtonEnabled, this, [this](bool on) {
            if (auto *b = startWayfoldButton()) b->setEnabled(on);
        });
        // The arguments are copied out and the work is put off to the next turn of the event loop,
        // so that it does not run inside the incoming message. The invocation must not be
        // captured: it is only lent for the call. The other reports below follow the same pattern.
        reports_->on("clone_complete:", [this](sklink::Invocation &c) {
            const int32_t code = c.arg(0).as_i32(-1);
            QTimer::singleShot(0, this, [this, code] { choice_->clone_complete(code); });
            return sklink::Value();
        });
        reports_->on("wayfold_complete:message:", [this](sklink::Invocation &c) {
            const int32_t code = c.arg(0).as_i32(-1);
            // Passed on beside the text, so that a message that was not sent can be told from an
            // empty one.
            const bool has = !c.arg(1).is_nil();
            const QString msg = QString::fromStdString(c.arg(1).as_string());
            QTimer::singleShot(0, this, [this, code, msg, has] { choice_->wayfold_complete(code, msg, has); });
            return sklink::Value();
        });
        reports_->on("slow_media_read_detected:offset:duration:", [this](sklink::Invocation &c) {
            // Kept as a std::string because the delayed call needs c_str() to stay valid until it
            // runs.
            const std::string path = c.arg(0).as_string();
            const int64_t offset = c.arg(1).as_i64();
            const uint32_t duration = c.arg(2).as_u32();
            QTimer::singleShot(0, this, [this, path, offset, duration] {
                if (!slowMedia_) slowMedia_ = new SKSlowMediaController(this);
                slowMedia_->processMediaPath(path.c_str(), offset, duration);
            });
            return sklink::Value();
        });
        // The backend's readiness of its scans after a device change goes to
        // the results browser, when there is one.
        reports_->on("set_scans_readiness:", [this](sklink::Invocation &c) {
            const sklink::Value data = c.arg(0);
            // resultsBrowser_ is a function that may be unset or may return null; the report is
            // then dropped, since there is no list to mark.
            QTimer::singleShot(0, this, [this, data] {
                if (SKFileBrowser *b = resultsBrowser_ ? resultsBrowser_() : nullptr)
                    b->callbacks()->dispatch("set_scans_readiness:", {data});
            });
            return sklink::Value();
        });
        // A test aid of the engine's protocol; it forces nothing here.
        reports_->on("test_function:", [](sklink::Invocation &c) {
            if (c.arg(0).as_i32(-1) == 0) VXLog("Crash forced for testing.");
            return sklink::Value();
        });
        model().setAfterLayoutWork(14, [this] { choice_->continueWayfold(); });
        // Shared by the two target pages. The new list is announced to choice_ before it is
        // refreshed, because drivesDetailControllerMediaNeedsUpdating asks choice_ which list it
        // has in hand and would treat an unknown one as the source list.
        auto targetList = [this](const char *title, bool clone) {
            auto c = std::make_unique<SKDrivesDetailViewController>();
            c->setDelegate(this);
            c->setTitle(VXLocalizedString(title));
            c->setSubtitle(QString(""));
            if (clone)
                choice_->setCloneTargetList(c.get());
            else
                choice_->setWayfoldTargetList(c.get());
            c->refreshMedia();
            c->expandAllItems();
            return c;
        };
        if (!reg.contains(kCloneTargetPage))
            reg.registerPage(kCloneTargetPage, [targetList] { return targetList("Clone Target", true); });
        if (!reg.contains(kWayfoldTargetPage))
            reg.registerPage(kWayfoldTargetPage,
                             [targetList] { return targetList("Create Wayfold Drive", false); });
    }
    if (!reg.contains(kHomeFolderPage))
        reg.registerPage(kHomeFolderPage, [] { return std::make_unique<SKHomeFolderController>(); });
    if (!reg.contains("learnedTypes")) AutoGFM::registerPage();

    // Holds automatic refreshes back until the first drive list has ended and while a modal window
    // is open. A refresh that comes due runs at once; one that is owed is only noted in the model.
    scheduler_->setReadyCheck([this] { return appReady_ && !QApplication::activeModalWidget(); });
    connect(scheduler_, &SKDeviceRefreshScheduler::refreshDue, this, [this] { rescan_for_devices(); });
    connect(scheduler_, &SKDeviceRefreshScheduler::refreshOwed, this,
            [this] { model().setNeedDeviceRefresh(true); });
    model().setDeviceRefresh([this] { rescan_for_devices(); });
    connect(reports_, &SKUiReports::notification, this, [this](const QString &name) {
        if (name == "device_added" || name == "device_removed")
            deviceMountOrUnmount();
        else if (name == "scans_changed")
            updateScansWhenFree();
    });
    connect(MediaList::sharedList(), &MediaList::refreshRequested, this,
            [this] { rescan_for_devices(); });
    // The browser's selection reaches the expert windows (inspector, block
    // windows, allocation layout); a new block layout refreshes a visible
    // preview.
    connect(NodeSelectionCenter::shared(), &NodeSelectionCenter::node_selected, this,
            [](const NodeSelection &sel) { expert_post_node_selected(sel.n, sel.catitem); });
    connect(ExpertNotices::shared(), &ExpertNotices::ablChanged, this, [this] {
        if (SKFileBrowser *b = resultsBrowser_ ? resultsBrowser_() : nullptr) b->preview()->refreshPreview();
    });

    // Set before the backend, the workspace and the menu commands exist, so each hook tests what
    // it needs when it is called.
    SKQuitSequence::Hooks q;
    q.shouldCancelTermination = [this] { return shouldCancelTermination(); };
    q.deleteCompletedOrAbortedScans = [this] {
        // Without the dialog's view there is nothing to keep: the scans the
        // backend marks completed or aborted go.
        if (auto it = menuActions_.find("deleteAllCompletedOrAbortedScans"); it != menuActions_.end())
            (*it)();
    };
    q.runSaveDeleteScans = [this] {
        if (hooks_.saveDeleteScans) return hooks_.saveDeleteScans();
        // No dialog to ask: the application keeps running rather than lose scans.
        return menuCommands_ ? menuCommands_->runSaveDeleteScansAtQuit() : true;
    };
    q.sendQuit = [this](int clearMarks) {
        // False makes the quit sequence end at once instead of waiting for a backend that is not
        // connected.
        if (!backend_ || !backend_->connection()) return false;
        // Waits (serving the event loop) until the backend has gone.
        backend_->quit(clearMarks);
        return true;
    };
    q.restartSystem = [] {
        // Only reached from the recovery drive: logind restarts the machine.
        VXLog("Restarting the system");
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1",
                                                        "/org/freedesktop/login1",
                                                        "org.freedesktop.login1.Manager", "Reboot");
        m << true;
        // Sent without waiting for a reply, so the application's own quit goes on. The true
        // argument allows logind to ask the user for authorization.
        QDBusConnection::systemBus().call(m, QDBus::NoBlock);
    };
    q.scheduleQuittingHUD = [this] {
        // A quit that takes less than 250 ms shows no panel. The timer can fire during the wait
        // because the backend's quit serves the event loop, and terminated_ stops a panel that
        // would come too late.
        QTimer::singleShot(250, this, [this] {
            if (terminated_) return;
            SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
            hud->setStyle(1);
            hud->setTitle(VXLocalizedString("Quitting\u2026"));
            hud->setSubtitle(VXLocalizedString("Please wait"));
            hud->showCenteredAboveWindow(mainWindow());
        });
    };
    quit_ = std::make_unique<SKQuitSequence>(std::move(q));
    // Applies a change of expert mode to what is open: the selection rule in step 3, the buttons
    // in steps 1 and 2, and the Expert menu. The menus are validated last, so that they see the
    // cleared selection.
    SKUserDefaults::standardUserDefaults()->observe("SKEnableExpertFeatures", this, [this] {
        handleExpertMenu();
        if (model().currentStep() == 3)
            if (auto *c = sourcesController()) c->setAllowsMultipleSelection(is_expert());
        if (model().currentStep() == 1 || model().currentStep() == 2)
            if (auto *w = welcomeController()) w->remakeLayout();
        if (menuCommands_) menuCommands_->preferences()->handleExpertPrefs();
        // At the sources the selection starts again under the new rule.
        if (model().currentStep() == 3)
            if (auto *c = sourcesController()) {
                c->selectMedia(nullptr);
                c->setMedia(choice_->sourceListMedia(MediaList::sharedList()->media()));
            }
        validateMenus();
    });
    // Lets eventFilter turn the closing of the window into a quit.
    mainWindow()->installEventFilter(this);
    makeScanFlow();
}

// Creates flow_ and relay_ and the handlers that lead into them. It runs from the constructor,
// long before there is a backend, so the host functions fetch backend_ and workspace_ at each
// call.
void SKApplicationController::makeScanFlow() {
    auto &reg = SKPageRegistry::shared();
    if (!reg.contains(kResultsPage))
        reg.registerPage(kResultsPage, [this]() -> std::unique_ptr<SKBaseViewController> {
            // The page needs a backend from its first moment, so none is made without one.
            // resultsPage() makes the same test before it asks.
            if (!backend_) return nullptr;
            auto page = std::make_unique<SKResultsPage>(backend_.get(), is_expert(), [this] {
                return workspace_ ? workspace_->scans() : ScanList();
            });
            page->setWorkspaceDirectory([this] { return workspace_ ? workspace_->directory() : QString(); });
            equipResultsBrowser(page->browser());
            return page;
        });
    // Step 10 shows the browser's own Back and Recover, so that Recover…
    // acts on the browser and File > Recover… follows its state.
    setResultsButtons([this]() -> QList<QWidget *> {
        SKFileBrowser *b = resultsBrowser_ ? resultsBrowser_() : nullptr;
        // Both buttons or none: a step with only one of them would offer half of the browser's
        // commands.
        if (!b || !b->backButton() || !b->recoverButton()) return {};
        return {b->backButton(), b->recoverButton()};
    });
    SKScanFlow::Host h;
    h.backend = [this] { return backend_.get(); };
    h.workspace = [this] { return workspace_.get(); };
    h.busyCode = [this] { return busyCode(); };
    h.isBackendIdle = [this] { return isBackendIdle(); };
    h.isExpert = [this] { return is_expert(); };
    h.recoveryEnvironment = [] { return SKStartup::recoveryEnvironment(); };
    h.selectStep = [this](int step) { selectStep(step); };
    h.currentStep = [this] { return model().currentStep(); };
    h.setProcessingState = [this](int state) { set_processing_state(state); };
    h.source = [this] { return src_; };
    h.setSource = [this](const MediaPtr &m) { setSource(m); };
    h.scanType = [this] { return scanType(); };
    h.setScanType = [this](uint64_t t) { SKMainWindowController::setScanType(t); };
    h.mediaWithID = [](int32_t id) { return MediaList::sharedList()->mediaWithID(id); };
    // value() gives an empty string for a missing index, so the flow may pass fewer than three
    // titles.
    h.hudAlert = [this](const QString &m, const QString &i, const QStringList &b) {
        return int(alertTitle(m, i, b.value(0), b.value(1), b.value(2)));
    };
    h.alert = [this](const QString &m, const QString &i, const QStringList &b) {
        return runAlert(0, m, i, b);
    };
    // The hook replaces the whole panel. Otherwise the answer carries the pressed button's index
    // and the state of the suppression box, which counts as off when the alert has none.
    h.recoveryPanel = [this](const SKRecoveryPanel &p) {
        if (hooks_.recoveryPanel) return hooks_.recoveryPanel(p);
        auto alert = VXHUDAlertController::alertWithTitle(p.title);
        alert->setMessageText(QString());
        alert->setDescription(p.description);
        if (!p.warningIcon) alert->setIcon(QImage());
        for (const QString &b : p.buttons) alert->addButtonWithTitle(b);
        alert->setShowsSuppressionButton(true);
        SKRecoveryPanelAnswer a;
        a.button = int(alert->runModalForWindow(mainWindow(), showAnimations()));
        a.suppress = alert->suppressionButton() && alert->suppressionButton()->isChecked();
        return a;
    };
    h.progressStart = [](const QString &title, int options) { Progress::sharedProgress()->start(title, options); };
    h.progressEnd = [] { Progress::sharedProgress()->end(); };
    h.progressDidAbort = [] { return Progress::sharedProgress()->did_abort(); };
    h.goBackToWelcome = [this] { goBackToWelcome(nullptr); };
    h.showTasks = [this] { showTasks(nullptr); };
    h.manageScans = [this] {
        if (auto it = menuActions_.find("manage_scans_action"); it != menuActions_.end()) (*it)();
    };
    // Called for its effect: page() makes the results page if there is none yet.
    h.ensureBrowser = [this] { resultsPage(); };
    h.browserHasCatalog = [this] { return resultsPage() && resultsPage()->hasCatalog(); };
    h.browserLoadNewCatalog = [this] {
        if (auto *r = resultsPage()) r->loadNewCatalog();
    };
    h.browserShowFilesTab = [this] {
        if (auto *r = resultsPage()) r->showFilesTab();
    };
    h.browserSelectNewestScan = [this] {
        if (auto *r = resultsPage()) r->selectNewestScan();
    };
    // Without a results page the answer is -1, so the flow needs no test of its own for a missing
    // browser.
    h.browserActiveScanKeyref = [this] { return resultsPage() ? resultsPage()->activeScanKeyref() : -1; };
    h.browserCatalogUIState = [this] { return resultsPage() ? resultsPage()->catalogUIState() : QVariantMap(); };
    h.browserSetAllNeedRefresh = [] { CatItem::set_all_need_refresh(); };
    h.chooseDestination = [this](std::function<void(std::optional<QString>, bool)> done) {
        if (hooks_.chooseDestination) {
            // done is moved into whichever chooser runs and is empty afterwards, so this branch
            // has to return before the chooser below.
            hooks_.chooseDestination(std::move(done));
            return;
        }
        SKRecoveryChooser::beginSheetModalForWindow(mainWindow(), std::move(done));
    };
    h.makeRecoveryDestination = [](const QString &path, bool merge) {
        return SKRecoveryDestination::sharedInstance()->makeRecoveryDestination(path, merge);
    };
    // A named application is started with the file; with an empty name the desktop picks its own
    // handler.
    h.openFile = [this](const QString &path, const QString &app) {
        if (hooks_.openFile) return hooks_.openFile(path, app);
        if (!app.isEmpty()) return SKOpenWith::launch(app, path);
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    // Asks the desktop's file manager to show the item itself, waiting at most three seconds. If
    // the call fails, for instance because no such service runs, the folder is opened instead:
    // "/a" for "/a/b.txt".
    h.reveal = [](const QString &path) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                        "/org/freedesktop/FileManager1",
                                                        "org.freedesktop.FileManager1", "ShowItems");
        m << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 3000);
        if (r.type() == QDBusMessage::ErrorMessage)
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
    };
    h.playSound = [](const QString &key) { sk_play_completion_sound(key); };
    h.runChooseWorkspace = [this] {
        // Made once and kept by the controller: a window left to static
        // destruction would outlive the application object.
        if (!chooseWorkspace_) {
            chooseWorkspace_ = ChooseWorkspace::alert();
            connect(chooseWorkspace_.get(), &ChooseWorkspace::helpRequested, this, [this](const QString &anchor) {
                if (menuCommands_) menuCommands_->displayHelpForKey(anchor);
            });
        }
        return chooseWorkspace_->runModalForWindow(mainWindow(), showAnimations());
    };
    h.reports = [this]() -> std::shared_ptr<sklink::Receiver> { return reports_->receiver(); };
    // The host is moved into the flow, so nothing may be added to h after this line.
    flow_ = std::make_unique<SKScanFlow>(std::move(h), this);

    SKNodeInfoRelay::Host rh;
    rh.backend = [this] { return backend_.get(); };
    rh.setProcessingState = [this](int state) { set_processing_state(state); };
    rh.reports = [this]() -> std::shared_ptr<sklink::Receiver> { return reports_->receiver(); };
    relay_ = std::make_unique<SKNodeInfoRelay>(std::move(rh));

    // flow_ goes first when the controller ends.
    setStartScanHandler([this] {
        // A source only root can read restarts the backend first.
        if (failures_ && !failures_->ensureRights(src_)) return;
        if (flow_) flow_->startScan();
    });
    // A new scan and a resumed one both pass through step 9, and the flow's own flag tells them
    // apart.
    model().setAfterLayoutWork(9, [this] {
        if (!flow_) return;
        if (flow_->isResuming())
            flow_->resume_scan();
        else
            flow_->beginScan();
    });
    model().setAfterLayoutWork(12, [this] {
        if (flow_) flow_->continueRecovering();
    });
    // Back from a recovery the browser shows what it showed before.
    model().setAfterLayoutWork(10, [this] {
        // Only a return from step 12 restores the saved state; when step 10 is reached another
        // way, the browser is left as it is.
        if (!flow_ || model().lastStep() != 12) return;
        if (auto *r = resultsPage()) r->applyCatalogUIState(flow_->browserState());
    });
    // Edit > Find… (and its key) opens the Find panel, or closes it.
    menuActions_.insert("find", [] { performFindPanelAction(); });
    // Handlers may be entered before the menu bar is built, since an item looks its handler up by
    // name when it is triggered.
    menuActions_.insert("chooseWorkspace", [this] {
        if (flow_) flow_->runChooseWorkspace();
    });
}

void SKApplicationController::makeAutoWorkspace() {
    // The task page's storage box: a scan never writes onto the drive it
    // reads, so Start waits until the location suits the chosen scan.
    autoWorkspace_ = std::make_unique<SKAutoWorkspaceViewController>();
    SKAutoWorkspaceViewController *box = autoWorkspace_.get();
    connect(box, &SKAutoWorkspaceViewController::SKAutoWorkspaceValidationChangedNotification, this,
            [this, box] { autoWorkspaceValidationChanged(box->currentWorkspaceIsValid()); });
    connect(box, &SKAutoWorkspaceViewController::chooseRequested, this, [this] {
        if (flow_) flow_->runChooseWorkspace();
    });
    // The refresh passes the verdict on itself after update(), so Start gets the right state even
    // when the box has no change to signal.
    setWorkspacePanel(box->view(), [this, box] {
        box->update();
        autoWorkspaceValidationChanged(box->currentWorkspaceIsValid());
    });
}

void SKApplicationController::equipResultsBrowser(SKFileBrowser *browser) {
    if (!browser) return;
    // The browser keeps the buttons; the status bar only shows them in
    // step 10 and lets them go (unparented) in the other steps, so they go
    // with the browser.
    auto keep = [browser](QWidget *button) {
        // A guarded pointer, since something else may delete the button first; deleting the null
        // it then holds does nothing.
        QPointer<QWidget> p(button);
        connect(browser, &QObject::destroyed, [p] { delete p.data(); });
    };
    VXTexturedButton *back =
        VXStatusBarManager::createStatusBarButtonWithTitle(VXLocalizedString("Back"));
    back->setToolTip(VXLocalizedString("Go back to previous step."));
    back->setFocusPolicy(Qt::StrongFocus);
    connect(back, &QAbstractButton::clicked, this, [this] { goBackFromScanResults(nullptr); });
    keep(back);
    browser->setBackButton(back);
    VXTexturedButton *recover =
        VXStatusBarManager::createStatusBarButtonWithTitle(VXLocalizedString("Recover\u2026"));
    recover->setToolTip(VXLocalizedString("Start recovering the selected items."));
    recover->setFocusPolicy(Qt::StrongFocus);
    keep(recover);
    // Unlike Back, this button has no click handler connected here; it is handed to the browser,
    // whose selection it acts on.
    browser->setRecoverButton(recover);
    // A right-click on a file: "Open With", which recovers it and opens it.
    // The last menu goes when the next is made.
    auto last = std::make_shared<QPointer<QMenu>>();
    // The provider keeps the last menu through a shared guarded pointer, so a menu that was
    // already destroyed with its parent is not deleted twice.
    browser->setContextMenuProvider([last](SKFileBrowser *b, bool foundList) -> QMenu * {
        const std::vector<CatItem::Ptr> items =
            foundList ? b->selectedFoundItems() : b->selectedFileItems();
        // Exactly one item is required. An empty or multiple selection gives no menu, and the
        // previous menu then lives on until the next one is made.
        if (items.size() != 1) return nullptr;
        delete last->data();
        *last = sk_browser_context_menu(SKBrowserContextMenu::planForItem(items.front()), b,
                                        sk_open_with_shell());
        return last->data();
    });
}

// Makes the page when needed, so it must not be used merely to look whether there is a browser;
// the function set in setupMenuBar asks existingPage for that reason.
SKResultsPage *SKApplicationController::resultsPage() {
    if (!backend_) return nullptr;
    return dynamic_cast<SKResultsPage *>(page(kResultsPage));
}

// This and the three forwarders after it test flow_, because the destructor drops the flow before
// it lets the backend quit.
void SKApplicationController::resumeScan() {
    if (flow_) flow_->resumeScan();
}

void SKApplicationController::showScanResults(QObject *) {
    if (flow_) flow_->showScanResults();
}

void SKApplicationController::recoverKeyNums(const QList<int64_t> &keyrefs, const QString &path, int type) {
    if (flow_) flow_->recoverKeyNums(keyrefs, path, type);
}

void SKApplicationController::recoverFileAndOpen(const std::shared_ptr<CatItem> &item, const QString &appURL) {
    if (flow_) flow_->recoverFileAndOpen(item, appURL);
}

SKApplicationController::~SKApplicationController() {
    // Ends that arrive while the backend quits find no flow to act on.
    flow_.reset();
    // For a controller that is destroyed while the backend is still connected, as when terminate()
    // never ran.
    if (backend_ && backend_->connection()) backend_->quit(0);
    // The registered factories hold a pointer to this controller, so they have to go with it.
    SKPageRegistry::shared().clear();
}

bool SKApplicationController::is_expert() const {
    return SKUserDefaults::standardUserDefaults()->boolForKey("SKEnableExpertFeatures");
}

// Answers the index of the pressed button in the given order: with Quit and Cancel, 0 is Quit and
// 1 is Cancel, and -1 means that no button of the list was pressed. The hook does not touch
// *suppress, so callers must set it to a start value themselves.
int SKApplicationController::runAlert(int style, const QString &message, const QString &info,
                                      const QStringList &buttons, bool *suppress) {
    if (hooks_.alert) return hooks_.alert(style, message, info, buttons);
    // A hidden main window is not used as parent, since the launch checks show alerts before the
    // window is up.
    QMessageBox box(style == 2 ? QMessageBox::Critical : QMessageBox::Information, processName(),
                    message, QMessageBox::NoButton, mainWindow()->isVisible() ? mainWindow() : nullptr);
    box.setInformativeText(info);
    QList<QAbstractButton *> made;
    // An empty list becomes a single OK, so made.first() below has a button to return.
    const QStringList titles = buttons.isEmpty() ? QStringList{VXLocalizedString("OK")} : buttons;
    for (const QString &t : titles)
        made << box.addButton(t, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.setDefaultButton(qobject_cast<QPushButton *>(made.first()));
    if (suppress) box.setCheckBox(new QCheckBox(VXLocalizedString("Do not show this message again")));
    box.exec();
    // The box exists exactly when suppress is given, so the pointer needs no test. The choice is
    // reported whichever button was pressed.
    if (suppress) *suppress = box.checkBox()->isChecked();
    return int(made.indexOf(box.clickedButton()));
}

// Runs the launch in an order that counts: the checks that can refuse come before the backend is
// started, and the window and menus before the steps that use them. False means that the
// application is ending. The caller has to heed it, because QCoreApplication::exit does nothing
// before the event loop runs.
bool SKApplicationController::applicationDidFinishLaunching() {
    const bool recovery = SKStartup::recoveryEnvironment();
    recoveryDisk_ = SKStartup::runningFromRecoveryDisk();
    if (hooks_.controlHeld && hooks_.controlHeld()) SKStartup::enableCoreDumps();
    if (recovery) {
        // The desktop of the recovery system, covered for the controller's life.
        auto *desktop = new VXDesktopPictureWindow(VXDesktopPictureWindow::BelowNormalLevel, this);
        desktop->setColor(QColor::fromRgbF(0.75, 0.75, 0.75, 1.0));
        const QString menu = VXBundle::mainBundle().pathForHelper("SKAirPortMenu.app");
        if (!QProcess::startDetached(menu, {})) VXLog("Could not start %s", menu.toUtf8().constData());
    }
    // Comes before the backend test, so a second copy gets this message and not the one about a
    // leftover backend.
    if (VXProcess::isAnotherCopyRunning()) {
        runAlert(2, VXLocalizedString("Another version of Skarvel is already running."),
                 VXLocalizedString("Only one copy at a time may be run."), {VXLocalizedString("Quit")});
        terminateNow();
        return false;
    }
    {
        // Never started: it only answers whether these settings launch a backend at all. If they
        // do not, a backend that already holds the name is no obstacle. The name is the settings'
        // own, or the common one when that is empty.
        Backend probe(backendSettings_);
        const QString name = backendSettings_.uiName.isEmpty() ? Backend::connectionName()
                                                              : backendSettings_.uiName;
        if (probe.shouldLaunch() && SKStartup::backendNameHeld(name)) {
            runAlert(2, VXLocalizedString("Backend process already exists."),
                     VXLocalizedString("Skarvel can't launch properly if its backend process is already "
                                       "running. Try logging out and back in."),
                     {VXLocalizedString("Quit")});
            terminateNow();
            return false;
        }
    }
    // A warning only; the launch goes on whatever the answer is.
    if (VXPower::power().isMachineOnBatteryPower()) {
        runAlert(2, VXLocalizedString("Disk Corruption Possibility"),
                 VXLocalizedString(
                     "Your computer is currently on battery power. Use of Skarvel while on battery "
                     "power can greatly reduce your battery time. If the battery loses power while "
                     "Skarvel is working with a disk, corruption can occur; for this reason, Skarvel "
                     "should only be used while your computer is connected to a power adapter."),
                 {});
        if (recovery) {
            // Kept in a member, since the tokens stand for the request not to sleep and are needed
            // beyond this function.
            sleepTokens_ << VXPower::power().preventSystemIdleSleep("Skarvel Wayfold")
                         << VXPower::power().preventDisplaySleep("Skarvel Wayfold");
        }
    }
    setupSK3UI();
    setupMenuBar();
    SKHomeDirectory::sharedInstance();
    if (!checkSoftwareIncompatibility()) return false;
    bool limited = false;
    if (recovery) limited = SKHomeDirectory::sharedInstance()->setDefaultLocationLimitedSystem();
    // Outside the recovery system this is true. Inside it depends on whether a default location
    // could be set: if so, the launch goes on to step 1; if not, it stops at step 0, the home
    // folder page, and continueAfterHomeDirectoryStep calls showStartup later.
    const bool startAtOnce = !recovery || limited;
    // Asked before the first step is shown and before the backend starts, so a refusal leaves
    // nothing running.
    if (!showEULA()) {
        terminateNow();
        return false;
    }
    selectStep(startAtOnce ? 1 : 0);
    mainWindow()->setWindowTitle(processName());
    mainWindow()->show();
    if (!(recovery && !limited)) {
        if (!limited) SKHomeDirectory::sharedInstance()->setDefaultLocation();
        if (startAtOnce) showStartup();
    }
    if (recovery && !VXProcess::isProcessRunning("SKAirPortMenu"))
        runAlert(0, VXLocalizedString("Unable to load AirPort. AirPort functionality will not be available."),
                 QString(), {});
    // The alerts and the start above serve the event loop, so the user may have quit in the
    // meantime.
    if (!terminated_) startWebFeatures();
    return !terminated_;
}

namespace {

// The licence, asked once per version; the viewer is the hook's in tests.
class LicenceCheck : public VXLicenseController {
  public:
    explicit LicenceCheck(std::function<bool()> viewer) : viewer_(std::move(viewer)) {}

  protected:
    // Only the viewer can be replaced; the base class still decides whether the licence has to be
    // shown.
    bool runViewer(const QString &path) override {
        return viewer_ ? viewer_() : VXLicenseController::runViewer(path);
    }

  private:
    std::function<bool()> viewer_;
};

}  // namespace

bool SKApplicationController::showEULA() {
    LicenceCheck check(hooks_.licence);
    return check.performAgreementCheck();
}

// Looks for the configured library among the files mapped into this process. True lets the launch
// go on, either because nothing was found or because the user chose Continue; false means that
// termination has already been done.
bool SKApplicationController::checkSoftwareIncompatibility() {
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    const SKStartup::LoadedLibrary lib = SKStartup::loadedLibrary(
        ud->objectForKey(kIncompatibleLibraryKey).toString(), SKStartup::currentMaps());
    if (lib.path.isEmpty()) return true;
    const QString name = ud->objectForKey(kIncompatibleLibraryKey).toString();
    const QString banned = ud->objectForKey(kIncompatibleVersionKey).toString();
    QString info = VXLocalizedStringWithArgs("\"%@\" has known stability issues and is incompatible with %@. Please check "
                        "with the vendor for an update, or remove it:\n\n%@",
                        {name, processName(), lib.path});
    QStringList buttons{VXLocalizedString("Quit")};
    // Only an exact match forces the quit: with "1.2" banned, "libfoo.so.1.2" leaves Quit as the
    // sole button, while "1.2.3" also offers Continue. The same holds when no version is
    // configured.
    const bool mustQuit = !banned.isEmpty() && lib.version == banned;
    if (!mustQuit) {
        info += VXLocalizedStringWithArgs("\n\nIf you choose to Continue, %@ may crash or behave incorrectly.", {processName()});
        buttons << VXLocalizedString("Continue");
    }
    // Not shown counts as Quit: the library stays loaded either way.
    const int answer = runAlert(2, VXLocalizedString("Software Incompatibility"), info, buttons);
    if (mustQuit || answer != 1) {
        terminateNow();
        return false;
    }
    return true;
}

// Starts the backend and everything that depends on it. The workspace and the storage box are made
// before the backend is launched, and the watchers and the first drive list come only after the
// launch has succeeded.
void SKApplicationController::showStartup() {
    if (model().currentStep() != 1) selectStep(1);
    Progress::sharedProgress()->animateProgressWithTitle(VXLocalizedString("Starting up"));
    // A copy, so the logging flag and the workspace path filled in below do not stick to the
    // controller's own settings.
    BackendSettings s = backendSettings_;
    // Control held while the backend is launched asks it for more logging.
    if (hooks_.controlHeld && hooks_.controlHeld()) s.ctrl = true;
    const QVariant setting = SKUserDefaults::standardUserDefaults()->objectForKey(SKWorkspace::kLocationKey);
    // A workspace given in the settings wins over the user's stored location, which in turn wins
    // over the default.
    if (s.workspace.isEmpty())
        s.workspace = SKStartup::workspaceArgument(setting, SKWorkspace::defaultLocation());
    backend_ = std::make_unique<Backend>(s);
    workspace_ = std::make_unique<SKWorkspace>();
    // The workspace asks for the source and scan type whenever it needs them, so later selections
    // reach it without another call.
    workspace_->setCurrentSourceProvider([this] { return src_; },
                                         [this] { return unsigned(scanType()); });
    connect(workspace_.get(), &SKWorkspace::scansDidChange, this, [this] {
        if (auto *w = welcomeController()) w->remakeLayout();
    });
    makeAutoWorkspace();
    failures_ = new SKBackendFailureHandler(this);
    // On failure launched_ stays false, and rescan_for_devices() then does nothing.
    if (!failures_->startBackend(false)) {
        VXLog("The backend could not be started");
        return;
    }
    // Has to be set before the last line of this method, because rescan_for_devices() returns at
    // once without it.
    launched_ = true;
    workspace_->initialSetup();
    enable_installed_features();
    if (model().currentStep() == 1)
        if (auto *w = welcomeController()) w->startReadingDrives();
    // Mount changes of this system come from the kernel's table, disks
    // coming and going from the live disk registry.
    if (!mountWatcher_) {
        mountWatcher_ = new SKMountInfoWatcher("/proc/self/mountinfo", this);
        connect(mountWatcher_, &SKMountInfoWatcher::changed, this,
                [this] { deviceMountOrUnmount(); });
        VXMediaController *disks = VXMediaController::mediaController();
        disks->setBackend(backend_.get());
        connect(disks, &VXMediaController::devicesChanged, this, [this] {
            deviceMountOrUnmount();
            // The presence test is asked again as the rows are drawn.
            if (auto *c = sourcesController())
                if (auto *v = c->mediaOutlineView()) v->viewport()->update();
        });
    }
    // Starts the first drive list. Its end record sets appReady_ and takes the application out of
    // step 1.
    rescan_for_devices();
}

// A remembered step of 999 leads into the first start; any other value is the step that was left
// for the home folder page, and it is shown again.
void SKApplicationController::continueAfterHomeDirectoryStep() {
    if (stepBeforeHomeFolder_ == 999)
        showStartup();
    else
        selectStep(stepBeforeHomeFolder_);
}

// Adds to the base's change of step what this controller has to wire or refresh. Each test after
// the base call asks for the current step again, because the base need not have gone to the one
// requested.
void SKApplicationController::selectStep(int step, const QString &statusText) {
    // Noted before the base call overwrites it. A second request for step 0 while it is shown
    // keeps the earlier value, so the way back is not lost.
    if (step == 0 && model().currentStep() != 0) stepBeforeHomeFolder_ = model().currentStep();
    SKMainWindowController::selectStep(step, statusText);
    if (step == 0 && model().currentStep() == 0) connectHomeFolderButtons();
    if (step == 3 && model().currentStep() == 3) updateChooseMediaStatus();
    if (step == 8 && model().currentStep() == 8)
        if (auto *b = startCloneButton(); b && !b->property("cloneWired").toBool()) {
            // The property marks the button as connected. Without it a second visit to step 8
            // would add another connection, and one click would start the clone twice. Step 13
            // guards its button the same way.
            b->setProperty("cloneWired", true);
            connect(b, &QAbstractButton::clicked, this, [this] { choice_->startClone(); });
        }
    if (step == 13 && model().currentStep() == 13)
        if (auto *b = startWayfoldButton(); b && !b->property("wayfoldWired").toBool()) {
            b->setProperty("wayfoldWired", true);
            connect(b, &QAbstractButton::clicked, this, [this] { choice_->startWayfold(); });
        }
    // Last, because the rules for the menu items read the step that has just been set.
    validateMenus();
}

// Finds the step's buttons by their visible, translated text, so a change of these titles in the
// status bar has to be made here too. The property on each button keeps repeated visits from
// connecting it again.
void SKApplicationController::connectHomeFolderButtons() {
    auto *home = dynamic_cast<SKHomeFolderController *>(page(kHomeFolderPage));
    if (!home) return;
    // The status bar's Choose and Skip of this step act on the home page.
    for (QAbstractButton *b : mainWindow()->findChildren<QAbstractButton *>()) {
        if (b->property("homeFolderWired").toBool()) continue;
        if (b->text() == VXLocalizedString("Choose")) {
            b->setProperty("homeFolderWired", true);
            connect(b, &QAbstractButton::clicked, home, &SKHomeFolderController::choose);
            QPointer<QAbstractButton> choose = b;
            auto update = [choose, home] {
                if (!choose) return;
                const QModelIndexList rows = home->tableView()->selectionModel()->selectedRows();
                // Choose needs exactly one selected row.
                choose->setEnabled(rows.size() == 1);
            };
            // With the button as context, the connection ends when the button is destroyed.
            connect(home->tableView()->selectionModel(), &QItemSelectionModel::selectionChanged, b, update);
            // Sets the state for the selection that is already there, since no signal has come for
            // it.
            update();
        } else if (b->text() == VXLocalizedString("Skip")) {
            b->setProperty("homeFolderWired", true);
            connect(b, &QAbstractButton::clicked, home, &SKHomeFolderController::skip);
        }
    }
}

SKWelcomeController *SKApplicationController::welcomeController() {
    return dynamic_cast<SKWelcomeController *>(page(kWelcomePage));
}

// page() makes the page if there is none. menuState() therefore asks existingPage, so that opening
// a menu does not create the list.
SKDrivesDetailViewController *SKApplicationController::sourcesController() {
    return dynamic_cast<SKDrivesDetailViewController *>(page(kSourcesPage));
}

// First half of reading the drives: asks the backend to refresh its list and returns.
// refreshDeviceListComplete then starts the second half, fetch_devices, and deviceListEnded closes
// both. The processing state is 4 during the refresh, 5 during the fetch and 0 at the end.
void SKApplicationController::rescan_for_devices() {
    if (!backend_ || !launched_) return;
    if (!isBackendIdle() || (layoutManager() && layoutManager()->isAnimating())) {
        // A busy backend or a running animation turns the request into a debt in the model, which
        // calls back here through the function given to setDeviceRefresh.
        model().setNeedDeviceRefresh(true);
        return;
    }
    model().setNeedDeviceRefresh(false);
    // A refresh that was already scheduled is covered by this one.
    scheduler_->cancel();
    ++refreshes_;
    Progress *progress = Progress::sharedProgress();
    // In step 1 the progress shows in the welcome page's own bar. In the other steps a panel
    // appears, but only over an active window, so a refresh in the background does not put one in
    // front of the user's other work.
    if (model().currentStep() == 1)
        if (auto *w = welcomeController())
            progress->setAltProgress(w->progressBar(), w->progressStatusField());
    progress->start(VXLocalizedString("Checking Drives"));
    if (model().currentStep() != 1 && mainWindow()->isActiveWindow()) {
        SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
        hud->setStyle(1);
        hud->showCenteredAboveWindow(mainWindow());
        hud->setTitle(VXLocalizedString("Checking Drives\u2026"));
    }
    set_processing_state(4);
    // The receiver goes along with the command, so the end of the refresh comes back as a report.
    backend_->send("refresh_device_list_async:", {sklink::Value(reports_->receiver())});
}

// The list is fetched whatever code the refresh ended with. The next command waits for a new turn
// of the event loop, so that it is not sent from inside the incoming message.
void SKApplicationController::refreshDeviceListComplete(int32_t) {
    QTimer::singleShot(0, this, [this] { fetch_devices(); });
}

// Second half of reading the drives. The source is remembered by its id, because the reset list is
// filled with new Media objects and the old pointer would no longer belong to it; deviceListEnded
// looks the id up again.
void SKApplicationController::fetch_devices() {
    prevSrcID_ = src_ ? src_->media_id() : 0;
    setSource(nullptr);
    MediaList::sharedList()->reset();
    set_processing_state(5);
    backend_->send("fetch_devices:", {sklink::Value(reports_->receiver())});
}

// The report receiver has already checked that the record has the size of one DevInfo.
void SKApplicationController::addDevice(const QByteArray &record) {
    MediaList::sharedList()->addMedia(record);
}

// Runs for the end record of each drive list. It first closes the command, the progress display
// and the panel, then finds the earlier source again, and last moves on according to the step the
// application is in.
void SKApplicationController::deviceListEnded() {
    // Read before the flag is set; it only decides whether the count is logged at the end.
    const bool first = !appReady_;
    appReady_ = true;
    model().setAppReady(true);
    if (backend_) backend_->command_done();
    Progress *progress = Progress::sharedProgress();
    progress->end();
    if (model().currentStep() == 1) progress->clearAltProgressAndStatusField();
    MediaList *list = MediaList::sharedList();
    list->finish();
    set_processing_state(0);
    if (SKProgressHUD::isVisible()) SKProgressHUD::sharedProgressHUD()->close();
    // An id that is not in the new list leaves src_ null, and the step test below then deals with
    // the missing drive.
    if (prevSrcID_ != 0) {
        if (MediaPtr m = list->mediaWithID(prevSrcID_)) {
            setSource(m);
            if (auto *c = sourcesController()) c->selectMedia(m);
        }
        prevSrcID_ = 0;
    }
    if (model().currentStep() == 3)
        if (auto *c = sourcesController()) c->setMedia(choice_->sourceListMedia(list->media()));
    const int step = model().currentStep();
    // Steps 6 and 8 work on a source. When it has gone, the user is taken back to the source list
    // once this report has been dealt with.
    if ((step == 8 || step == 6) && !src_) {
        QTimer::singleShot(0, this, [this] { showSourceMedia(nullptr); });
    } else if (step == 1) {
        if (auto *w = welcomeController()) w->setDoneReadingDrives();
        // Leaving step 1: the welcome page is step 2, and a user who has switched it off goes
        // straight to the sources without an animation.
        if (SKUserDefaults::standardUserDefaults()->boolForKey("ShowWelcome")) {
            selectStep(2);
        } else {
            if (layoutManager()) layoutManager()->setAnimationEnabled(false);
            showSourceMedia(nullptr);
        }
        // Started once per run, after the first list, and not in the recovery system.
        // crashSettings_ is a member because the reporter is given only a pointer to it.
        if (!SKStartup::recoveryEnvironment() && !crashReporterStarted_) {
            crashReporterStarted_ = true;
            if (!support_) {
                support_ = std::make_unique<SKSupportActions>();
                support_->setBackend(backend_.get());
            }
            crashSettings_ = std::make_unique<QSettings>();
            support_->startCrashReporter(crashSettings_.get());
        }
    }
    // Only a refresh chosen from the menu can bring up the hint about faulty drives, and only if
    // the list stayed the same and the hint is not suppressed. The flag is cleared in any case, so
    // that later automatic refreshes stay quiet.
    if (userRefreshedDevices_) {
        if (!list->devicesChanged() && !SKUserDefaults::standardUserDefaults()->boolForKey("SKSuppressSKC"))
            showSKC();
        userRefreshedDevices_ = false;
    }
    if (first) VXLog("The first drive list holds %zu drive(s)", size_t(list->media().size()));
    validateMenus();
}

bool SKApplicationController::needDeviceRefresh() const {
    return const_cast<SKApplicationController *>(this)->model().needDeviceRefresh();
}

void SKApplicationController::updateScansWhenFree() {
    if (!workspace_ || !backend_) return;
    // Reading the scans waits for the outstanding command, which may be the
    // one whose question is on screen: read them once it has ended.
    if (backend_->pending()) {
        // Tries again every 200 ms until the command has ended. The pointers are tested anew at
        // each try.
        QTimer::singleShot(200, this, [this] { updateScansWhenFree(); });
        return;
    }
    workspace_->updateScans();
}

void SKApplicationController::deviceMountOrUnmount() { scheduler_->deviceMountOrUnmount(); }

// This report has a single text, so it is shown as the message of an alert without a title.
void SKApplicationController::alert(const QString &text) {
    if (hooks_.hudAlert) {
        hooks_.hudAlert(QString(), text, QString(), QString(), QString());
        return;
    }
    VXRunHUDAlert(QString(), text, QString(), QString(), QString(), showAnimations(), mainWindow());
}

qint64 SKApplicationController::alertTitle(const QString &title, const QString &message,
                                           const QString &def, const QString &alt,
                                           const QString &other) {
    // A null string, which Qt tells apart from an empty one. It stands in for an empty message and
    // for the second and third button when they have no title.
    const QString none;
    if (hooks_.hudAlert) return hooks_.hudAlert(title, message, def, alt, other);
    return VXRunHUDAlert(title, message.isEmpty() ? none : message, def, alt.isEmpty() ? none : alt,
                         other.isEmpty() ? none : other, showAnimations(), mainWindow());
}

// Each change of src_ goes through here, so that the main window's flag and name stay in step with
// it. It does not validate the menus or update the status line; callers that need this do it
// themselves.
void SKApplicationController::setSource(const MediaPtr &m) {
    src_ = m;
    setHasSource(m != nullptr);
    if (m) setSourceDisplay(m->displayName(), QImage());
}

// The list is filled again at each showing, because deviceListEnded updates it only while step 3
// is current.
void SKApplicationController::showSourceMedia(QObject *sender) {
    SKMainWindowController::showSourceMedia(sender);
    if (auto *c = sourcesController()) {
        c->setAllowsMultipleSelection(is_expert());
        c->setMedia(choice_->sourceListMedia(MediaList::sharedList()->media()));
        c->expandAllItems();
    }
}

// The two target lists follow rules kept in choice_; a list it does not know as a target is the
// source list.
void SKApplicationController::drivesDetailControllerMediaNeedsUpdating(SKDrivesDetailViewController *c) {
    if (choice_->isCloneTargetList(c) || choice_->isWayfoldTargetList(c)) {
        choice_->mediaNeedsUpdating(c);
        return;
    }
    c->setMedia(choice_->sourceListMedia(MediaList::sharedList()->media()));
}

std::optional<bool> SKApplicationController::drivesDetailControllerShouldSelectMedia(
    SKDrivesDetailViewController *c, const Media &m) {
    return choice_->shouldSelect(c, m);
}

void SKApplicationController::drivesDetailControllerMediaSelectionDidChange(
    SKDrivesDetailViewController *c) {
    if (choice_->isCloneTargetList(c) || choice_->isWayfoldTargetList(c)) {
        choice_->selectionDidChange(c);
        return;
    }
    // No value means no selection and is handled like an empty array.
    const auto sel = c->selectedMedia();
    // Sets src_ first, because the parameters panel, the expert windows, the status text and the
    // menus updated below all read it.
    set_src_media(sk_source_for_selection(sel ? *sel : MediaArray()));
    // A RAID set is analyzed from two or more drives.
    if (RAIDConfig *raid = menuCommands_ ? menuCommands_->raidConfig() : nullptr)
        raid->setCanAnalyze(sel && sel->size() > 1);
    // The parameters panel follows the source while it is shown.
    if (MediaLimits *limits = menuCommands_ ? menuCommands_->mediaLimits() : nullptr)
        if (model().currentStep() == 5) limits->setMedia(src_);
    notify_media_selection_changed();
    updateChooseMediaStatus();
    validateMenus();
}

void SKApplicationController::sourceViewSelect(QObject *sender) {
    // A source only root can read restarts the backend first.
    if (failures_ && !failures_->ensureRights(src_)) return;
    SKMainWindowController::sourceViewSelect(sender);
}

// A double click does what the button of the step would do: start the clone, start the Wayfold
// drive, or go on with the source.
void SKApplicationController::drivesDetailControllerDidDoubleClickMedia(SKDrivesDetailViewController *c) {
    if (choice_->isCloneTargetList(c)) {
        choice_->startClone();
    } else if (choice_->isWayfoldTargetList(c)) {
        if (c->selectedMedia()) choice_->startWayfold();
    } else if (src_) {
        sourceViewSelect(nullptr);
    }
}

QMenu *SKApplicationController::drivesDetailControllerMenuForMedia(SKDrivesDetailViewController *c,
                                                                   const MediaPtr &m) {
    if (!choice_->isSourceList(c) || !m) return nullptr;
    if (!sourceMenu_) sourceMenu_ = new QMenu(mainWindow());
    // One menu is reused and filled anew for each medium. Clearing it deletes the old actions
    // together with their connections, so no handler of an earlier medium stays behind.
    sourceMenu_->clear();
    sourceMenu_->setTitle(QString(""));
    for (const SKSourceMenuItem &item : choice_->menuForMedia(*m, is_expert())) {
        if (item.kind == SKSourceMenuItem::Separator) {
            sourceMenu_->addSeparator();
            continue;
        }
        // A copy runs the main menu's handler; a cleared action disables it.
        QAction *a = sourceMenu_->addAction(item.title);
        a->setProperty("tag", item.tag);
        const QString action = item.action;
        a->setEnabled(!action.isEmpty() && menuActions_.contains(action));
        // The handler is looked up at the click and not stored, so one replaced by setMenuAction
        // takes effect here too.
        connect(a, &QAction::triggered, this, [this, action] {
            if (auto it = menuActions_.find(action); it != menuActions_.end()) (*it)();
        });
    }
    return sourceMenu_;
}

// The workspace and the window are updated even if the medium is the same as before; only
// setSource is skipped then.
void SKApplicationController::set_src_media(const MediaPtr &m) {
    if (m != src_) setSource(m);
    if (workspace_) workspace_->set_free_ws();
    updateUIWithSelectedSource();
}

void SKApplicationController::notify_media_selection_changed() {
    // An id of 0 tells the expert windows that nothing is selected.
    expert_post_media_selected(src_ ? src_->media_id() : 0);
}

void SKApplicationController::updateChooseMediaStatus() {
    choice_->updateChooseMediaStatus(model().currentStep());
}

bool SKApplicationController::canCreateWayfoldDrive() const { return choice_->canCreateWayfoldDrive(); }

void SKApplicationController::showWayfold2() { choice_->showWayfold(3); }

// The base call comes in the middle on purpose: a pending clone has to be sent before it, while
// the target list takes the focus after it.
void SKApplicationController::layoutManagerDidFinishAnimatingDelayed() {
    // The clone Start Clone asked for goes out once step 9 stands, before
    // an owed device refresh could run on an idle backend.
    if (model().currentStep() == 9 && choice_->clonePending()) choice_->beginClone();
    SKMainWindowController::layoutManagerDidFinishAnimatingDelayed();
    if (model().currentStep() == 13)
        if (auto *c = dynamic_cast<SKDrivesDetailViewController *>(page(kWayfoldTargetPage))) c->setFocus();
}

// Asks the backend and waits for the answer. Before the launch, and when the call fails, the drive
// counts as an ordinary one.
bool SKApplicationController::isRecoveryDisk(const QString &devicePath) {
    if (!backend_ || !launched_) return false;
    const sklink::Result r = backend_->send("isRecoveryDisk:", {sklink::Value(devicePath.toStdString())});
    return r.ok() && r.value.as_i32() != 0;
}

bool SKApplicationController::restartIntoRecoveryDisk(const QString &path) {
    return SKStartup::restartIntoRecoveryDisk(path);
}

void SKApplicationController::restartIntoRecoveryDiskUI(const QString &path) {
    // SKStartup's function answers false on this system, so the user sees the alert.
    if (!restartIntoRecoveryDisk(path))
        runAlert(0, VXLocalizedString("Failed to set boot device."), QString(), {});
}

// The menu bar.

QMenuBar *SKApplicationController::menuBar() const {
    // Relies on the main window being a QMainWindow; the cast is not checked. The const_cast is
    // only there to reach mainWindow() from a const method.
    return static_cast<QMainWindow *>(const_cast<SKApplicationController *>(this)->mainWindow())->menuBar();
}

// Tags are not unique: the two Wayfold items share 1300, and the one added first is found.
// Separators are not in actions_ and cannot be looked up.
QAction *SKApplicationController::actionWithTag(int tag) const {
    for (QAction *a : actions_)
        if (a->property("tag").toInt() == tag) return a;
    return nullptr;
}

// Compares the visible text, so callers have to pass the translated title. The Expert menu is
// tested separately because it is taken off the bar outside expert mode.
QMenu *SKApplicationController::menuTitled(const QString &title) const {
    for (QAction *a : menuBar()->actions())
        if (a->menu() && a->text() == title) return a->menu();
    if (expertMenuAction_ && expertMenuAction_->text() == title) return expertMenu_;
    return nullptr;
}

// Replaces the handler for the items that already carry this name, since they look it up when
// triggered. The validation follows because an item without a handler is disabled.
void SKApplicationController::setMenuAction(const QString &name, std::function<void()> handler) {
    menuActions_[name] = std::move(handler);
    validateMenus();
}

// Builds the bar from the menu table, fills the table of handlers and then connects the menus to
// the browser and the flow. It does its work once; later calls find actions_ filled and return.
void SKApplicationController::setupMenuBar() {
    if (!actions_.isEmpty()) return;
    QMenuBar *bar = menuBar();
    // Keyed by the untranslated titles, because the entries of the menu table name their menu that
    // way.
    QHash<QString, QMenu *> menus;
    for (const char *title : SKMenuTable::menus()) {
        auto *m = new QMenu(VXLocalizedString(title), bar);
        m->setObjectName(title);
        QAction *a = bar->addMenu(m);
        if (QString(title) == "Expert") {
            a->setProperty("tag", SKMenuTable::kExpertMenuTag);
            expertMenu_ = m;
            expertMenuAction_ = a;
        } else if (QString(title) == "Drive") {
            a->setProperty("tag", SKMenuTable::kDriveMenuTag);
        }
        menus.insert(title, m);
        // The state is read afresh each time a menu opens, so a change that did not validate the
        // items itself still shows.
        connect(m, &QMenu::aboutToShow, this, [this] { validateMenus(); });
    }
    auto add = [this](QMenu *menu, const QString &title, int tag, const QString &action,
                      const QKeySequence &key) {
        if (title.isEmpty()) {
            menu->addSeparator();
            return;
        }
        QAction *a = menu->addAction(title);
        a->setProperty("tag", tag);
        a->setProperty("action", action);
        a->setShortcut(key);
        // Only the name is bound here. An item whose handler is entered later, or replaced, works
        // without a new connection.
        connect(a, &QAction::triggered, this, [this, action] {
            if (auto it = menuActions_.find(action); it != menuActions_.end()) (*it)();
        });
        actions_ << a;
    };
    // The empty title that marks a separator is passed on untranslated, so that add() can
    // recognize it.
    for (const SKMenuEntry &e : SKMenuTable::entries())
        add(menus.value(e.menu), e.title[0] ? VXLocalizedString(e.title) : QString(), e.tag,
            e.action ? e.action : "",
            e.shortcut == QKeySequence::UnknownKey ? QKeySequence() : QKeySequence(e.shortcut));
    // The home folder can be changed from the menu only in the recovery system, so the item is not
    // part of the table.
    if (SKStartup::recoveryEnvironment()) {
        add(menus.value("File"), QString(), 0, {}, {});
        add(menus.value("File"), VXLocalizedString("Change Home Folder\u2026"), 4100,
            "select_home_action", {});
    }
    // Made here, placed by enable_installed_features.
    menuActions_.insert("terminate", [this] { terminate(); });
    // Closing the window and quitting are the same command in this application.
    menuActions_.insert("performClose", [this] { terminate(); });
    menuActions_.insert("showOverview", [this] { showOverview(nullptr); });
    menuActions_.insert("showAutoGFM", [this] { selectStep(7); });
    menuActions_.insert("showHelpForCurrentStep", [this] { showHelpForCurrentStep(); });
    menuActions_.insert("select_home_action", [this] { select_home_action(nullptr); });
    menuActions_.insert("menu_rescan_for_devices_action", [this] {
        // deviceListEnded clears this flag, so it also survives a refresh that has to wait for the
        // backend.
        userRefreshedDevices_ = true;
        rescan_for_devices();
    });
    for (int tag : {1090, 1050, 1060}) {
        const QString name = tag == 1090 ? "mount_action" : tag == 1050 ? "unmount_action" : "eject_action";
        // The tag is captured by value for each of the three commands, and mediaAction chooses the
        // operation by it.
        menuActions_.insert(name, [this, tag] { mediaAction(tag); });
    }
    menuActions_.insert("eraseMedia", [this] {
        // A missing list and an empty selection both count as 0 selected drives.
        const auto sel = sourcesController() ? sourcesController()->selectedMedia() : std::nullopt;
        choice_->eraseMedia(model().currentStep(), sel ? int(sel->size()) : 0);
    });
    menuActions_.insert("revealInFinder", [this] { choice_->revealInFinder(); });
    menuActions_.insert("showWayfold1", [this] { choice_->showWayfold(1); });
    menuActions_.insert("showWayfold2", [this] { choice_->showWayfold(3); });
    menuActions_.insert("sendSupportInfo", [this] {
        // Made by whichever need comes first: this command, the inspector or the crash reporter.
        // Each place therefore tests support_ before it makes one.
        if (!support_) {
            support_ = std::make_unique<SKSupportActions>();
            support_->setBackend(backend_.get());
        }
        support_->sendSupportInfo();
    });
    menuActions_.insert("showScanLog", [] { ScanEngineLog::sharedLog()->showWindow(); });
    menuActions_.insert("showInspectorAction", [this] {
        if (!support_) {
            support_ = std::make_unique<SKSupportActions>();
            support_->setBackend(backend_.get());
        }
        support_->showInspectorAction();
    });
    menuActions_.insert("howToGuides", [this] {
        const QString url = SKUserDefaults::standardUserDefaults()->objectForKey(kHowToGuidesKey).toString();
        if (QUrl(url).isValid() && !url.isEmpty()) openURLOrShow(url);
    });
    // The support item shows only with a service to send to.
    if (QAction *a = actionWithTag(7003)) a->setVisible(SKSupportActions::supportItemWanted());
    if (QAction *a = actionWithTag(7008))
        a->setVisible(!SKUserDefaults::standardUserDefaults()->objectForKey(kHowToGuidesKey).toString().isEmpty());
    // Comes after the handlers above, so a name that the menu commands install as well takes their
    // handler. It must come before setResumeScan below, which uses menuCommands_ without a test.
    installMenuCommands();
    // The menu reads the results browser only once the flow has made it,
    // and a scan chosen in Manage Scans resumes through the flow.
    setResultsBrowser([this]() -> SKFileBrowser * {
        auto *r = backend_ ? dynamic_cast<SKResultsPage *>(existingPage(kResultsPage)) : nullptr;
        return r ? r->browser() : nullptr;
    });
    menuCommands_->setResumeScan([this](const ScanPtr &scan) {
        if (flow_ && scan)
            flow_->resumeScan(scan->keyref(), MediaList::sharedList()->mediaWithID(scan->mediaID()),
                              uint64_t(scan->type()));
    });
    if (SKStartup::recoveryEnvironment()) select_home_action(nullptr);
    // Takes the Expert menu off the bar again if expert mode is off; the table above has put it
    // there in any case.
    handleExpertMenu();
    validateMenus();
}

// Adds the items that need a running backend, so showStartup calls it after the launch. features_
// makes it a single run; a second one would add each item twice.
void SKApplicationController::enable_installed_features() {
    if (features_ || !expertMenu_) return;
    features_ = true;
    // Like the helper in setupMenuBar, but it returns the action, because the callers below still
    // have to place or describe it.
    auto add = [this](QMenu *menu, const QString &title, int tag, const QString &action,
                      const QKeySequence &key = {}) {
        QAction *a = menu->addAction(title);
        a->setProperty("tag", tag);
        a->setProperty("action", action);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, action] {
            if (auto it = menuActions_.find(action); it != menuActions_.end()) (*it)();
        });
        actions_ << a;
        return a;
    };
    add(expertMenu_, VXLocalizedString("Erase Drive/Volume\u2026"), 4140, "eraseMedia");
    add(expertMenu_, VXLocalizedString("Set Drive/Volume Parameters\u2026"), 4060, "media_limits_action");
    QAction *raid = add(expertMenu_, VXLocalizedString("Add RAID Set\u2026"), 4110, "add_raid_set_action");
    raid->setToolTip(VXLocalizedString("Select two or more drives/volumes to add a RAID set."));
    expertMenu_->addSeparator();
    add(expertMenu_, VXLocalizedString("Show Node Inspector"), -1, "show_node_inspector_action",
        QKeySequence(Qt::CTRL | Qt::Key_I));
    if (QMenu *file = menuTitled(VXLocalizedString("File"))) {
        // Qt menus have no alternates: the full-system item stands below.
        QAction *before = actionWithTag(7005);
        file->insertSeparator(before);
        QAction *w2 = add(file, VXLocalizedString("Create Wayfold Drive\u2026"), 1300, "showWayfold2");
        QAction *w1 = add(file, VXLocalizedString("Create Full System Wayfold Drive\u2026"), 1300, "showWayfold1");
        // add() puts new items at the menu's end, so both are taken out and inserted before the
        // item tagged 7005. removeAction only detaches them, which leaves their entries in
        // actions_ valid.
        file->removeAction(w2);
        file->removeAction(w1);
        file->insertAction(before, w2);
        file->insertAction(before, w1);
        file->insertSeparator(before);
        for (QAction *a : {w2, w1}) a->setVisible(canCreateWayfoldDrive());
    }
    validateMenus();
}

// Removing the menu first keeps it from standing on the bar twice when expert mode is already
// shown.
void SKApplicationController::handleExpertMenu() {
    if (!expertMenuAction_) return;
    QMenuBar *bar = menuBar();
    bar->removeAction(expertMenuAction_);
    if (is_expert()) {
        const QList<QAction *> all = bar->actions();
        // The place is before the last but one of the other menus: with five of them, index 3, so
        // Expert becomes the fourth. With fewer than two it is appended.
        bar->insertAction(all.size() >= 2 ? all.at(all.size() - 2) : nullptr, expertMenuAction_);
    }
}

// One snapshot for a whole validation, so that all items are judged by the same state. Whatever
// does not exist yet, such as the workspace or the source list, counts as zero or false.
SKMenuState SKApplicationController::menuState() const {
    auto *self = const_cast<SKApplicationController *>(this);
    SKMenuState s;
    s.appReady = appReady_;
    s.modal = QApplication::activeModalWidget() != nullptr;
    s.animating = layoutManager() && layoutManager()->isAnimating();
    s.recoveryEnvironment = SKStartup::recoveryEnvironment();
    s.backendIdle = self->isBackendIdle();
    s.step = self->model().currentStep();
    s.hasSource = src_ != nullptr;
    s.sourceIsVolume = src_ && !src_->whole();
    s.sourceMounted = src_ && src_->isMounted();
    s.completedScans = workspace_ ? workspace_->numberOfCompletedScans() : 0;
    // The source list's selection, read only once the list exists.
    if (auto *c = dynamic_cast<SKDrivesDetailViewController *>(existingPage(kSourcesPage)))
        s.selectedMedia = int(c->selectedMedia().value_or(MediaArray()).size());
    // The browser's fields are filled by the menu commands; without them the defaults of
    // SKMenuState stand.
    if (menuCommands_) menuCommands_->fillBrowserState(&s);
    return s;
}

// An item needs both a handler under its action's name and the consent of the rule for its tag.
// The method may be called before the bar is built, when there is nothing to do.
void SKApplicationController::validateMenus() {
    if (actions_.isEmpty()) return;
    const SKMenuState s = menuState();
    for (QAction *a : actions_) {
        const bool handled = menuActions_.contains(a->property("action").toString());
        a->setEnabled(handled && sk_validate_menu_item(a->property("tag").toInt(), s));
    }
}

// The tag chooses the operation on the current source: 1090 mounts, 1050 unmounts and 1060 ejects.
// The menu handlers made in setupMenuBar pass it in.
void SKApplicationController::mediaAction(int tag) {
    MediaPtr m = src_;
    if (!m) return;
    // A volume's record names its disk: mount and unmount its own partition.
    if (tag != 1060 && !m->whole()) {
        const QString part = sk_partition_path(m->dev(), m->start());
        if (!part.isEmpty()) {
            // Changed on a copy, because the medium is shared with the drive list, and its record
            // must go on naming the whole disk. If no partition path is found, the record's own
            // device is used.
            m = m->copy();
            m->setDev(part);
        }
    }
    bool ok = false;
    QString message, info;
    if (tag == 1090) {
        ok = m->mount();
        message = VXLocalizedString("Couldn't mount device.");
        info = VXLocalizedStringWithArgs("Failed to mount \"%@\".", {m->displayName()});
    } else if (tag == 1050) {
        ok = m->unmount();
        message = VXLocalizedString("Couldn't unmount device.");
        info = VXLocalizedStringWithArgs("Failed to unmount \"%@\".", {m->displayName()});
    } else {
        // RAID sets and file sources are the backend's to remove.
        bool special = false;
        if (menuCommands_) menuCommands_->commands()->ejectSpecial(*m, &special);
        // The backend has taken the eject over, so the device itself is left alone and no alert is
        // shown here.
        if (special) return;
        ok = m->eject();
        message = VXLocalizedString("Couldn't eject device.");
        info = VXLocalizedStringWithArgs("Failed to eject \"%@\".", {m->displayName()});
    }
    // A failure is reported and keeps the source. After an unmount or eject that worked, the
    // source is dropped; after a mount it stays.
    if (!ok)
        runAlert(0, message, info, {});
    else if (tag != 1090)
        setSource(nullptr);
}

// Quitting.

bool SKApplicationController::shouldCancelTermination() {
    if (skipConfirmQuit_) return false;
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    if (ud->objectForKey("SKSuppressConfirmQuitAlert").isValid()) return false;
    bool suppress = false;
    const int answer = runAlert(2, VXLocalizedString("Are you sure you want to quit?"), QString(),
                                {VXLocalizedString("Quit"), VXLocalizedString("Cancel")}, &suppress);
    // Remembered even when the answer is Cancel; the next quit then goes ahead without asking.
    if (suppress) ud->setBool(true, "SKSuppressConfirmQuitAlert");
    // Only the Quit button quits: an alert not shown keeps the application.
    return answer != 0;
}

// Collects the state for the quit sequence and finishes if it does not refuse. True means that the
// application is ending, false that it goes on. A call after the end answers true without doing
// anything.
bool SKApplicationController::terminate() {
    if (terminated_) return true;
    SKQuitState s;
    s.forceTerminate = forceTerminate_;
    s.step = model().currentStep();
    s.appReady = appReady_;
    s.backendBusy = !isBackendIdle();
    s.animating = layoutManager() && layoutManager()->isAnimating();
    s.recoveryDisk = recoveryDisk_;
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    s.quittingAction = ud->integerForKey("SKQuittingAction");
    s.numberOfScans = workspace_ ? workspace_->numberOfScans() : 0;
    s.marksAction = ud->integerForKey("SKQuittingMarkedNodesActionKey");
    // Before the launch is through, a step of 999 is passed as 0, which the sequence ends at once.
    // Passed unchanged it would be refused, because appReady_ is still false then. A forced quit
    // needs no such change.
    if (!launched_) s.step = s.forceTerminate ? s.step : (s.step == 999 ? 0 : s.step);
    const SKQuitSequence::Reply reply = quit_->shouldTerminate(s);
    // TerminateLater goes on to the end just like TerminateNow, since the sendQuit hook returns
    // only after the backend has gone.
    if (reply == SKQuitSequence::TerminateCancel) return false;
    finishTermination();
    return true;
}

// Skips the confirmation and the handling of the scans, because the sequence looks at the forced
// flag before them. On the recovery drive this path also restarts the machine. finishTermination
// quits a backend that is still connected.
void SKApplicationController::terminateNow() {
    forceTerminate_ = true;
    terminate();
}

// Asks only if an address is configured and the prompt has not been shown before; an unset key
// counts as not seen.
bool SKApplicationController::shouldAskForReview() const {
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    if (ud->objectForKey(kReviewURLKey).toString().isEmpty()) return false;
    const QVariant seen = ud->objectForKey("HasSeenReviewPrompt");
    return !(seen.isValid() && seen.toBool());
}

void SKApplicationController::askForReview() {
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    const QString name = processName();
    const int answer = runAlert(
        0, VXLocalizedStringWithArgs("Please Review %@", {name}),
        VXLocalizedStringWithArgs("Please take a moment to review %@. We appreciate your support.\n\nThis message will "
             "not be shown again.",
             {name}),
        {VXLocalizedString("Write a Review"), VXLocalizedString("Cancel")});
    if (answer == 0) openURLOrShow(ud->objectForKey(kReviewURLKey).toString());
    // Set whichever button was pressed, since the text promises a single showing, and written out
    // at once because the application is about to exit.
    ud->setBool(true, "HasSeenReviewPrompt");
    ud->synchronize();
}

// The hook gets the address as it is, even an empty one; the test for empty applies only to the
// real opener.
void SKApplicationController::openURLOrShow(const QString &url) {
    if (hooks_.openURL) {
        hooks_.openURL(url);
        return;
    }
    if (url.isEmpty()) return;
    if (!opener_) {
        opener_ = new SKURLOpener(this);
        // The fallback gives pages that no browser could open to the built-in help viewer.
        opener_->setFallback([this](const QUrl &u) { loadURLInHelpViewer(u); });
    }
    // Only web addresses leave the application.
    if (!opener_->open(QUrl(url))) VXLog("Not a web address; nothing was opened");
}

void SKApplicationController::loadURLInHelpViewer(const QUrl &url) {
    if (hooks_.helpViewer) {
        hooks_.helpViewer(url);
        return;
    }
    if (!helpViewer_) helpViewer_ = new SKHelpViewer(this);
    helpViewer_->loadURL(url);
}

// Runs at the end of a launch that was not ended early. web_ must be made before the two handlers
// are entered, because they use it without a test.
void SKApplicationController::startWebFeatures() {
    if (web_) return;
    web_ = std::make_unique<SKWebFeatures>(SKWebSettings::fromBundle(VXBundle::mainBundle()),
                                           SKUserDefaults::standardUserDefaults());
    chatButton_ = SKWebFeaturesView::attach(web_.get(), static_cast<QMainWindow *>(mainWindow()));
    setMenuAction("referAFriend", [this] { web_->referAFriend(); });
    setMenuAction("sendFeedback", [this] { web_->sendFeedback(); });
    // The items show only with a page to open.
    if (QAction *a = actionWithTag(SKMenuTable::kReferTag)) a->setVisible(web_->canReferAFriend());
    if (QAction *a = actionWithTag(SKMenuTable::kFeedbackTag)) a->setVisible(web_->canSendFeedback());
    web_->scheduleAfterLaunch();
}

void SKApplicationController::showSKC() {
    const int answer = runAlert(
        0, VXLocalizedString("Hard drive not showing up?"),
        VXLocalizedString("If your hard drive is not visible in Skarvel or is making clicking noises, "
                          "there may be a hardware problem affecting the drive from being recognized "
                          "by the Mac."),
        {VXLocalizedString("More Info\u2026"), VXLocalizedString("Close")});
    if (answer == 0) displayHelpForKey("intro_hardware_notshowing");
}

// The common end of all ways to quit. It runs once, and the flag is set before quit() serves the
// event loop, so that a second request arriving in that time returns at once.
void SKApplicationController::finishTermination() {
    if (terminated_) return;
    terminated_ = true;
    if (SKProgressHUD::isVisible()) SKProgressHUD::sharedProgressHUD()->close();
    // A backend that was not told to quit (the checks failed) ends here.
    if (backend_ && backend_->connection()) backend_->quit(0);
    // Once the backend has gone after a quit the user asked for.
    if (quit_->waitingForBackend() && !forceTerminate_ && shouldAskForReview()) askForReview();
    if (hooks_.exit)
        hooks_.exit(0);
    else
        QCoreApplication::exit(0);
}

bool SKApplicationController::eventFilter(QObject *watched, QEvent *event) {
    // Once the end has begun, the close event goes through to the base class as usual.
    if (watched == mainWindow() && event->type() == QEvent::Close && !terminated_) {
        // Closing the main window is quitting.
        event->ignore();
        // Put off so that the question about quitting does not open inside the handling of the
        // close event. The event is swallowed, and the window stays until the quit is decided.
        QTimer::singleShot(0, this, [this] { terminate(); });
        return true;
    }
    return SKMainWindowController::eventFilter(watched, event);
}

// The menu's commands.

void SKApplicationController::installMenuCommands() {
    // Made once: a second controller would replace the handlers and connect the status bar's
    // buttons again.
    if (menuCommands_) return;
    SKMenuCommandsController::Host h;
    h.backend = [this] { return backend_.get(); };
    h.mainWindow = [this] { return mainWindow(); };
    h.step = [this] { return model().currentStep(); };
    h.selectStep = [this](int step, const QString &text) { selectStep(step, text); };
    h.source = [this] { return src_; };
    h.sources = [this] { return sourcesController(); };
    h.setBottomPanel = [this](int step, QWidget *panel) { setSourceBottomPanel(step, panel); };
    h.rescanForDevices = [this] { rescan_for_devices(); };
    h.alert = [this](const QString &message, const QString &info) { runAlert(0, message, info, {}); };
    h.showSKC = [this] { showSKC(); };
    h.expert = [this] { return is_expert(); };
    // Copied from hooks_ at this moment, unlike the functions above, which look their objects up
    // at each call.
    h.chooseDefinitionFile = hooks_.chooseDefinitionFile;
    h.chooseTargetFile = hooks_.chooseTargetFile;
    h.blockNumber = hooks_.blockNumber;
    h.browser = [this] { return resultsBrowser_ ? resultsBrowser_() : nullptr; };
    // One help viewer for the menu's help and the pages no browser opened.
    h.loadURLInHelpViewer = hooks_.loadURLInHelpViewer
                                ? hooks_.loadURLInHelpViewer
                                : std::function<void(const QUrl &)>([this](const QUrl &u) { loadURLInHelpViewer(u); });
    menuCommands_ = std::make_unique<SKMenuCommandsController>(std::move(h));
    // The commands enter their handlers in the same table as setupMenuBar, so the items find them
    // by name like the others.
    menuCommands_->install([this](const QString &name, std::function<void()> f) { menuActions_.insert(name, f); });
    // Without a layout manager the help button and the status bar's links stay unconnected, so it
    // has to exist before the menus are built.
    if (layoutManager())
        if (VXStatusBarManager *sb = layoutManager()->statusBarManager()) {
            if (QToolButton *help = sb->helpButton())
                connect(help, &QToolButton::clicked, this, [this] { showHelpForCurrentStep(); });
            connect(sb, &VXStatusBarManager::statusBarManagerDidClickLinkURL, this,
                    [this](VXStatusBarManager *, const QUrl &url) { menuCommands_->statusBarDidClickLink(url); });
        }
}

// This and the two help methods below do nothing until installMenuCommands has run.
void SKApplicationController::doDisplayBlocks(const QString &name, int32_t mediaID, int64_t keyref, int fork) {
    if (menuCommands_) menuCommands_->doDisplayBlocks(name, mediaID, keyref, fork);
}

void SKApplicationController::showHelpForCurrentStep() {
    if (menuCommands_) menuCommands_->showHelpForCurrentStep();
}

void SKApplicationController::displayHelpForKey(const QString &key) {
    if (menuCommands_) menuCommands_->displayHelpForKey(key);
}
