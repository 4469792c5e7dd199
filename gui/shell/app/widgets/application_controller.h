// The application's delegate: the main window controller with start-up
// (checks, licence, the backend launched, the first drive list), the menu
// bar, the backend's reports, the drive list following the disks, and
// quitting (the backend stopped before the application ends).
#pragma once

#include "gui/shell/app/device_refresh.h"
#include "gui/shell/app/menu_table.h"
#include "gui/shell/app/quit_sequence.h"
#include "gui/shell/app/report_receiver.h"
#include "gui/core/backend/backend.h"
#include "gui/shell/flows/sk_scan_flow.h"
#include "gui/shell/mainwindow/widgets/main_window_controller.h"
#include "gui/shell/source_choice/widgets/source_choice_controller.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;
class QSettings;
class QUrl;
class SKMenuCommandsController;
class SKBackendFailureHandler;
class SKFileBrowser;
class SKMountInfoWatcher;
class SKChatButtonController;
class SKHelpViewer;
class SKURLOpener;
class SKWebFeatures;
class SKSlowMediaController;
class SKSupportActions;
class SKWelcomeController;
class SKWorkspace;
class VXSleepToken;
class MediaList;
class SKNodeInfoRelay;
class SKResultsPage;
class SKAutoWorkspaceViewController;
class ChooseWorkspace;

class SKApplicationController : public SKMainWindowController,
                                public SKUiReportsHandler,
                                public SKDrivesDetailDelegate {
    Q_OBJECT
  public:
    // Settings of this system (empty by default): a library known to make
    // the application unstable, and its version that must not run at all.
    static constexpr const char *kIncompatibleLibraryKey = "SKIncompatibleLibrary",
                                *kIncompatibleVersionKey = "SKIncompatibleLibraryVersion",
                                // The review page; empty: no review prompt.
                                *kReviewURLKey = "ReviewURL",
                                // The maker's how-to guides; empty: no menu item.
                                *kHowToGuidesKey = "HowToGuides";

    // What the application asks the user; tests answer instead.
    struct Hooks {
        // A modal alert (style 2: critical): the index of the button
        // chosen, -1 when it could not be shown.
        std::function<int(int style, const QString &message, const QString &info,
                          const QStringList &buttons)>
            alert;
        // A report's HUD alert over the main window; as VXRunHUDAlert.
        std::function<qint64(const QString &title, const QString &message, const QString &def,
                             const QString &alt, const QString &other)>
            hudAlert;
        std::function<bool()> licence;          // true: accepted
        std::function<bool()> saveDeleteScans;  // the dialog at quit; true: cancelled
        std::function<bool()> controlHeld;      // Control held at start-up
        std::function<void(int code)> exit;     // ends the event loop
        std::function<void(const QString &)> openURL;  // the desktop's browser
        std::function<void(const QUrl &)> helpViewer;  // a page the browser did not open
        // The menu's open panels (empty: cancelled), the block number asked
        // (none: cancelled) and the help viewer's page; the real ones unset.
        std::function<QString()> chooseDefinitionFile, chooseTargetFile;
        std::function<std::optional<QString>()> blockNumber;
        std::function<void(const QUrl &)> loadURLInHelpViewer;
        // The recovery-complete panel, the destination chooser and the
        // opening of a recovered file.
        std::function<SKRecoveryPanelAnswer(const SKRecoveryPanel &)> recoveryPanel;
        std::function<void(std::function<void(std::optional<QString>, bool)>)> chooseDestination;
        std::function<bool(const QString &path, const QString &appURL)> openFile;
    };

    static void registerDefaults();

    explicit SKApplicationController(BackendSettings backendSettings = {}, Hooks hooks = {},
                                     QObject *parent = nullptr);
    ~SKApplicationController() override;

    // The launch sequence; false when it ended the application.
    bool applicationDidFinishLaunching();
    void showStartup();
    void continueAfterHomeDirectoryStep() override;
    void setupMenuBar();
    void enable_installed_features();
    void handleExpertMenu();
    bool checkSoftwareIncompatibility();
    bool showEULA();

    // The drive list.
    void rescan_for_devices();
    void fetch_devices();
    void deviceMountOrUnmount();
    // The backend's "scans_changed": the workspace reads its scans again
    // once no command is outstanding.
    void updateScansWhenFree();
    bool appReady() const { return appReady_; }
    bool needDeviceRefresh() const;
    SKDeviceRefreshScheduler *refreshScheduler() const { return scheduler_; }

    // Quitting: the request (the Quit item, closing the window); false when
    // refused or still waiting.
    bool terminate();
    void terminateNow();
    bool terminated() const { return terminated_; }
    int refreshCount() const { return refreshes_; }
    bool restartIntoRecoveryDisk(const QString &wholeDiskPath);
    // The review prompt after the backend has gone at quit, and the offer of
    // the recovery service after a refresh the user asked for.
    bool shouldAskForReview() const;
    void askForReview();
    void showSKC();

    // SKAppDelegate
    bool is_expert() const override;
    void selectStep(int step) override { selectStep(step, QString()); }
    void selectStep(int step, const QString &statusText) override;
    bool isRecoveryDisk(const QString &devicePath) override;
    void restartIntoRecoveryDiskUI(const QString &wholeDiskPath) override;
    void showSourceMedia(QObject *sender) override;
    void openURLOrShow(const QString &url) override;
    void loadURLInHelpViewer(const QUrl &url);
    // The maker's web features after launch (only those configured): the
    // promotion and the upgrade check in 2 s, the chat button, the Refer
    // and Feedback items.
    void startWebFeatures();
    SKWebFeatures *webFeatures() const { return web_.get(); }
    SKChatButtonController *chatButton() const { return chatButton_; }
    void showHelpForCurrentStep() override;
    void displayHelpForKey(const QString &key) override;

    // The scan and recovery road.
    SKScanFlow *scanFlow() const { return flow_.get(); }
    SKNodeInfoRelay *nodeInfoRelay() const { return relay_.get(); }
    SKResultsPage *resultsPage();
    void resumeScan() override;
    void showScanResults(QObject *sender) override;
    void recoverKeyNums(const QList<int64_t> &keyrefs, const QString &path, int type) override;
    void recoverFileAndOpen(const std::shared_ptr<CatItem> &item, const QString &appURL) override;
    using SKMainWindowController::setScanType;
    void setScanType(int type) override { SKMainWindowController::setScanType(uint64_t(type)); }
    QString write_check_string(int code) const override {
        return flow_ ? flow_->write_check_string(code) : SKAppDelegate::write_check_string(code);
    }

    // SKUiReportsHandler
    void addDevice(const QByteArray &record) override;
    void deviceListEnded() override;
    void refreshDeviceListComplete(int32_t code) override;
    void alert(const QString &text) override;
    qint64 alertTitle(const QString &title, const QString &message, const QString &def,
                      const QString &alt, const QString &other) override;

    // SKDrivesDetailDelegate
    void drivesDetailControllerMediaNeedsUpdating(SKDrivesDetailViewController *c) override;
    void drivesDetailControllerMediaSelectionDidChange(SKDrivesDetailViewController *c) override;
    void drivesDetailControllerDidDoubleClickMedia(SKDrivesDetailViewController *c) override;
    QMenu *drivesDetailControllerMenuForMedia(SKDrivesDetailViewController *,
                                              const MediaPtr &) override;
    std::optional<bool> drivesDetailControllerShouldSelectMedia(SKDrivesDetailViewController *c,
                                                                const Media &m) override;

    // The source choice, clone and bootable-drive flows.
    SKSourceChoiceController *sourceChoice() const { return choice_.get(); }
    MediaPtr src_media() const override { return src_; }
    void set_src_media(const MediaPtr &m) override;
    void notify_media_selection_changed();
    void updateChooseMediaStatus();
    bool canCreateWayfoldDrive() const override;
    void showWayfold2() override;
    void layoutManagerDidFinishAnimatingDelayed() override;
    void setSkipConfirmQuit(bool skip) { skipConfirmQuit_ = skip; }

    Backend *backend() const { return backend_.get(); }
    SKUiReports *reports() const { return reports_; }
    SKWorkspace *workspace() const { return workspace_.get(); }
    SKWelcomeController *welcomeController();
    SKDrivesDetailViewController *sourcesController();
    MediaPtr sourceMedia() const { return src_; }
    QMenuBar *menuBar() const;
    QAction *actionWithTag(int tag) const;
    QMenu *menuTitled(const QString &title) const;
    // Enables every item by its tag.
    void validateMenus();
    SKMenuState menuState() const;
    // A menu action's handler by its table name; items without one stay
    // disabled.
    void setMenuAction(const QString &name, std::function<void()> handler);
    SKSupportActions *supportActions() const { return support_.get(); }
    SKMountInfoWatcher *mountWatcher() const { return mountWatcher_; }
    // The menu's commands, their panels and windows (made with the menu bar).
    SKMenuCommandsController *menuCommands() const { return menuCommands_.get(); }
    // The backend's failures: restart, time-out, rights (after showStartup).
    SKBackendFailureHandler *failures() const { return failures_; }
    void sourceViewSelect(QObject *sender) override;
    // Where the menu finds the results browser (it may answer null).
    void setResultsBrowser(std::function<SKFileBrowser *()> browser) { resultsBrowser_ = std::move(browser); }
    void doDisplayBlocks(const QString &name, int32_t mediaID, int64_t keyref, int fork) override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    friend class SKBackendFailureHandler;
    // suppress: shows the "Do not show this message again" box and gives its state.
    int runAlert(int style, const QString &message, const QString &info, const QStringList &buttons,
                 bool *suppress = nullptr);
    bool shouldCancelTermination();
    void finishTermination();
    void setSource(const MediaPtr &m);
    void connectHomeFolderButtons();
    void installMenuCommands();
    void mediaAction(int tag);
    void makeScanFlow();
    void makeAutoWorkspace();
    // The results browser's Back and Recover buttons and its context menu.
    void equipResultsBrowser(SKFileBrowser *browser);

    BackendSettings backendSettings_;
    Hooks hooks_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<SKWorkspace> workspace_;
    std::unique_ptr<SKAutoWorkspaceViewController> autoWorkspace_;
    std::unique_ptr<ChooseWorkspace> chooseWorkspace_;
    SKUiReports *reports_;
    SKDeviceRefreshScheduler *scheduler_;
    SKMountInfoWatcher *mountWatcher_ = nullptr;
    std::unique_ptr<SKQuitSequence> quit_;
    std::unique_ptr<SKSupportActions> support_;
    std::unique_ptr<QSettings> crashSettings_;
    std::unique_ptr<SKMenuCommandsController> menuCommands_;
    QHash<QString, std::function<void()>> menuActions_;
    std::function<SKFileBrowser *()> resultsBrowser_;
    QList<QAction *> actions_;
    QPointer<QMenu> expertMenu_;
    QPointer<QAction> expertMenuAction_;
    MediaPtr src_;
    std::unique_ptr<SKSourceChoiceController> choice_;
    QPointer<QMenu> sourceMenu_;
    QPointer<SKSlowMediaController> slowMedia_;
    int32_t prevSrcID_ = 0;
    bool appReady_ = false;
    bool forceTerminate_ = false;
    bool skipConfirmQuit_ = false;
    bool terminated_ = false;
    bool recoveryDisk_ = false;
    bool launched_ = false;
    bool features_ = false;
    bool crashReporterStarted_ = false;
    bool userRefreshedDevices_ = false;
    QList<std::shared_ptr<VXSleepToken>> sleepTokens_;  // recovery system on battery
    int stepBeforeHomeFolder_ = 999;
    int refreshes_ = 0;
    std::unique_ptr<SKWebFeatures> web_;
    SKChatButtonController *chatButton_ = nullptr;  // the menu bar's
    SKURLOpener *opener_ = nullptr;
    SKHelpViewer *helpViewer_ = nullptr;
    SKBackendFailureHandler *failures_ = nullptr;
    std::unique_ptr<SKScanFlow> flow_;
    std::unique_ptr<SKNodeInfoRelay> relay_;
};
