// The main window's source choice, clone and bootable-drive flows: the
// three drive lists' answers (source, clone target, bootable-drive target),
// the source step's help line and context menu, the new image's save
// dialog, the clone's checks, start and ending, the erase requests and the
// bootable drive's start and ending. The decisions are source_rules' and
// clone_rules'; this class shows them and talks to the backend.
#pragma once

#include "gui/drives/media/media.h"
#include "gui/shell/source_choice/clone_rules.h"
#include "gui/shell/source_choice/source_rules.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "gui/settings/workspace/format_model.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class Backend;
class QMenu;
class SKDrivesDetailViewController;
namespace sklink {
class Receiver;
}

// The new image's save dialog: OK goes through the location check first,
// and a refused location keeps the dialog open.
class SKImageSaveDialog : public QFileDialog {
    Q_OBJECT
  public:
    SKImageSaveDialog(QWidget *parent, std::function<bool(const QString &)> isValidFilename);
    void accept() override;

  private:
    std::function<bool(const QString &)> valid_;
};

class SKSourceChoiceController : public QObject, public SKFormatStarter {
    Q_OBJECT
  public:
    // What the flows need of the application.
    struct Host {
        std::function<Backend *()> backend;
        // The receiver of the backend's reports and completions.
        std::function<std::shared_ptr<sklink::Receiver>()> receiver;
        // A HUD alert on the main window: the button pressed, -1 not shown.
        std::function<qint64(const QString &message, const QString &info, const QString &b0,
                             const QString &b1)>
            hudAlert;
        // A standard alert: the button pressed, -1 not shown.
        std::function<int(const QString &message, const QString &info, const QStringList &buttons)> alert;
        std::function<QString()> workspaceLocation;
        std::function<void(const QString &)> setStatusHelpRichText;
        std::function<void(const QString &)> playSound;  // a sound's name or path
        // The window is still moving to a step: no other step can be chosen.
        std::function<bool()> layoutBusy;
    };
    // The clone result alert with its suppression box: true when the box
    // was on afterwards.
    using ResultAlert = std::function<bool(const QString &title, const QString &text)>;
    // Shows a folder in the desktop's file manager (tests record it).
    using Reveal = std::function<void(const QString &path)>;

    explicit SKSourceChoiceController(Host host, QObject *parent = nullptr);
    ~SKSourceChoiceController() override;

    void setFacts(SKSystemFacts facts) { facts_ = std::move(facts); }
    const SKSystemFacts &facts() const { return facts_; }
    void setWayfoldFacts(SKWayfoldFacts facts) { wayfoldFacts_ = std::move(facts); }
    void setResultAlert(ResultAlert a) { resultAlert_ = std::move(a); }
    void setReveal(Reveal r) { reveal_ = std::move(r); }

    // The lists, as the application registers them.
    void setSourceList(SKDrivesDetailViewController *c) { source_ = c; }
    void setCloneTargetList(SKDrivesDetailViewController *c) { cloneList_ = c; }
    void setWayfoldTargetList(SKDrivesDetailViewController *c) { wayfoldList_ = c; }
    bool isSourceList(SKDrivesDetailViewController *c) const { return c && c == source_; }
    bool isCloneTargetList(SKDrivesDetailViewController *c) const { return c && c == cloneList_; }
    bool isWayfoldTargetList(SKDrivesDetailViewController *c) const { return c && c == wayfoldList_; }

    // Drive-list answers for the clone-target and bootable-drive lists.
    void mediaNeedsUpdating(SKDrivesDetailViewController *c);
    bool shouldSelect(SKDrivesDetailViewController *c, const Media &m) const;
    void selectionDidChange(SKDrivesDetailViewController *c);
    MediaArray sourceListMedia(const MediaArray &all) const;

    // The source step.
    SKChooseMediaHelp chooseMediaHelp() const;
    void updateChooseMediaStatus(int step);
    // The context menu's rows for a medium (the menu itself is the
    // application's, made from its actions).
    QList<SKSourceMenuItem> menuForMedia(const Media &m, bool expert) const;
    void eraseMedia(int step, int selectedCount);
    void revealInFinder();

    // The clone.
    const MediaPtr &cloneDestination() const { return cloneDest_; }
    void setCloneDestination(const MediaPtr &m) { cloneDest_ = m; }
    SKImageSaveDialog *imageDialog() const { return dialog_; }
    bool panelIsValidFilename(const QString &fileName);
    // Start Clone: the checks, the unmounts, then step 9 where the clone
    // starts; false when a check stopped it.
    bool startClone();
    // Step 9 is laid out: the clone command goes out.
    void beginClone();
    bool clonePending() const { return clonePending_; }
    void clone_complete(int32_t code);

    // The erase sheet's requests (one receiver per request).
    void start_format(int32_t mediaID, const QString &name, SKFormatDelegate *delegate) override;
    void start_format_with_path(const QString &path, const QString &name, bool whole,
                                SKFormatDelegate *delegate) override;

    // The bootable drive.
    int wayfoldMode() const { return wayfoldMode_; }
    bool canCreateWayfoldDrive() const;
    // Mode 1 is refused at once; mode 3 goes to step 13.
    void showWayfold(int mode);
    const MediaPtr &wayfoldTarget() const { return wayfoldTarget_; }
    void setWayfoldTarget(const MediaPtr &m) { wayfoldTarget_ = m; }
    void startWayfold();
    void continueWayfold();
    void wayfold_complete(int32_t code, const QString &message, bool hasMessage);
    // The Wayfold template address and the version the address carries.
    static QString wayfoldURLTemplate();

  signals:
    void cloneButtonEnabled(bool enabled);
    void wayfoldButtonEnabled(bool enabled);

  private:
    std::shared_ptr<sklink::Receiver> formatReceiver(SKFormatDelegate *delegate);
    QString engineErrorText(int32_t code) const;
    qint64 hud(const SKFlowAlert &a, const QString &b0 = QString(), const QString &b1 = QString());

    Host host_;
    SKSystemFacts facts_;
    SKWayfoldFacts wayfoldFacts_;
    ResultAlert resultAlert_;
    Reveal reveal_;
    QPointer<SKDrivesDetailViewController> source_, cloneList_, wayfoldList_;
    MediaPtr cloneDest_, cloneSource_, wayfoldTarget_;
    QPointer<SKImageSaveDialog> dialog_;
    bool choosing_ = false;
    bool clonePending_ = false;
    QStringList remountIDs_;
    int wayfoldMode_ = 3;
    QString wayfoldBSDName_;
    bool wayfoldPending_ = false;
    qint64 wayfoldStart_ = 0;
    std::vector<std::shared_ptr<sklink::Receiver>> formatReceivers_;
};
