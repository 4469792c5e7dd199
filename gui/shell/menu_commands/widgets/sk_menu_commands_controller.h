// The main menu's commands with their windows and panels: block windows,
// definition files and file targets through open panels, the RAID set and
// drive-parameter panels, help pages in the help viewer, the preferences
// and about windows. The application gives what they act on as hooks.
#pragma once

#include "gui/core/helpers/sk_help_viewer.h"
#include "gui/drives/media/media.h"
#include "gui/results/tree/cat_item.h"
#include "gui/shell/menu_commands/help_index.h"
#include "gui/shell/menu_commands/sk_menu_commands.h"
#include "gui/drives/sources/widgets/media_limits.h"
#include "gui/drives/sources/widgets/raid_config.h"
#include "gui/settings/workspace/scan.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Backend;
class SKDrivesDetailViewController;
class SKFileBrowser;
class SaveDeleteScans;
struct SKMenuState;
class SKPreferencesCommands;
class NodeInspector;
class VXDisplayBlockController;

class SKMenuCommandsController : public QObject, public RAIDConfigDelegate, public MediaLimitsDelegate {
    Q_OBJECT
  public:
    struct Host {
        std::function<Backend *()> backend;
        std::function<QWidget *()> mainWindow;
        std::function<int()> step;
        std::function<void(int step, const QString &statusText)> selectStep;
        // The RAID and drive-parameter panels under the source list (steps 4, 5).
        std::function<void(int step, QWidget *panel)> setBottomPanel;
        std::function<MediaPtr()> source;
        std::function<SKDrivesDetailViewController *()> sources;
        std::function<void()> rescanForDevices;
        std::function<void(const QString &message, const QString &info)> alert;
        std::function<void()> browserRefresh;
        // The results browser's selected items (none without a browser).
        std::function<QList<CatItem::Ptr>()> selectedItems;
        std::function<void()> showSKC;
        std::function<bool()> expert;
        // What the user is asked; the real dialogs when unset.
        std::function<std::optional<QString>()> blockNumber;
        std::function<QString()> chooseDefinitionFile;
        std::function<QString()> chooseTargetFile;
        std::function<void(const MediaPtr &source, int64_t offset)> openBlockWindow;
        std::function<void(const QUrl &)> loadURLInHelpViewer;
        // The results browser, null while there is none.
        std::function<SKFileBrowser *()> browser;
        // The allocation layout of a file system, the medium chosen for a
        // saved scan (none: cancelled) and a file's block window; the real
        // windows when unset.
        std::function<void(int64_t fsKeyref)> openAllocationDialog;
        std::function<std::optional<int32_t>(int64_t scanKeyref)> chooseMediaForScan;
        std::function<void(const QString &name, int32_t mediaID, int64_t keyref, int fork)> openFileBlockWindow;
        // The Manage Scans view run over the main window: the button that
        // closed it (5: resume its resume_scan_info); the HUD when unset.
        std::function<qint64(SaveDeleteScans *)> runManageScans;
        // The same view at quit (1: cancelled); the HUD when unset.
        std::function<qint64(SaveDeleteScans *)> runQuitScans;
        // A suspended scan to resume (null: none).
        std::function<void(const ScanPtr &)> resumeScan;
        // How the help viewer is started (the install's by default).
        std::optional<SKHelpViewer::Setup> helpViewerSetup;
    };
    using SetAction = std::function<void(const QString &name, std::function<void()> handler)>;

    explicit SKMenuCommandsController(Host host, QObject *parent = nullptr);
    ~SKMenuCommandsController() override;

    // Registers each command under its menu table name.
    void install(const SetAction &setAction);

    SKMenuCommands *commands() const { return commands_.get(); }
    SKPreferencesCommands *preferences() const { return prefs_.get(); }

    // What the menu reads of the results browser (left as is without one).
    void fillBrowserState(SKMenuState *s) const;
    QList<CatItem::Ptr> selectedItems() const;

    void markItemsAction(bool marked);
    void recoverFilesAction();
    // One block window per selected file (folders skipped): fork 0 data, 1 resource.
    void newForkWindowMenuAction(int fork);
    void doDisplayBlocks(const QString &name, int32_t mediaID, int64_t keyref, int fork);
    void allocationBlockLayoutMenuAction();
    void choose_media_for_scan_action();
    void manage_scans_action();
    // At quit with scans: the Manage Scans view with "Quit" and "Cancel";
    // true when the user cancelled (the application keeps running).
    bool runSaveDeleteScansAtQuit();
    void deleteAllCompletedOrAbortedScans();
    // Who resumes the scan the Manage Scans view chose.
    void setResumeScan(std::function<void(const ScanPtr &)> f) { host_.resumeScan = std::move(f); }
    SaveDeleteScans *scansController() const;
    void newBlockNumWindowMenuAction();
    const QList<QPointer<VXDisplayBlockController>> &blockWindows() const { return blockWindows_; }
    void add_raid_set_action();
    void media_limits_action();
    // The one inspector shows the single selected item, or none.
    void show_node_inspector_action();
    NodeInspector *nodeInspector() const { return inspector_.get(); }
    RAIDConfig *raidConfig() const { return raid_.get(); }
    MediaLimits *mediaLimits() const { return limits_.get(); }

    // Help.
    void showHelpForCurrentStep();
    void showHelpMenuAction() { displayHelpForKey(QString()); }
    void displayHelpForKey(const QString &key);
    void loadURLInHelpViewer(const QUrl &url);
    // The status bar's link: "sk3:skc" offers the recovery service.
    void statusBarDidClickLink(const QUrl &url);
    void setHelpIndexPath(const QString &path) { helpIndexPath_ = path; }

    // RAIDConfigDelegate
    void raidConfigDidAnalyze(RAIDConfig *c) override;
    void raidConfigDidAdd(RAIDConfig *c) override;
    void raidConfigDidCancel(RAIDConfig *c) override;
    // MediaLimitsDelegate
    void mediaLimitsDidSet(MediaLimits *) override;
    void mediaLimitsDidCancel(MediaLimits *) override;

  private:
    SaveDeleteScans *ensureScans();
    qint64 runScansHUD(const QString &title, const QString &message);
    QString choose(const QString &message, bool definitions);
    void backToSources();

    Host host_;
    std::unique_ptr<SKMenuCommands> commands_;
    std::unique_ptr<SKPreferencesCommands> prefs_;
    std::unique_ptr<RAIDConfig> raid_;
    std::unique_ptr<MediaLimits> limits_;
    std::unique_ptr<SKHelpViewer> helpViewer_;
    std::unique_ptr<NodeInspector> inspector_;
    QList<QPointer<VXDisplayBlockController>> blockWindows_;
    // The HUD hands the view back when it closes.
    QPointer<SaveDeleteScans> scans_;
    QString helpIndexPath_;
    std::unique_ptr<SKHelpIndex> helpIndex_;
};
