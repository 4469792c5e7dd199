// The scan and recovery road of the main window without its views: the
// checks before a scan, its start or resumption, the ends of scans and
// recoveries with their messages, the recovery of marked files into a
// checked folder, and recover-and-open. What it shows and where it goes
// are the host's; every command it queues carries a receiver of its own.
#pragma once

#include "gui/drives/media/media.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Backend;
class SKWorkspace;
class CatItem;
namespace sklink {
class Servant;
class Receiver;
class Invocation;
}  // namespace sklink

// The "Recovery Complete" panel: what it says and what the user answered.
struct SKRecoveryPanel {
    QString title, description;
    bool warningIcon = false;
    QStringList buttons;  // "OK", and "Reveal" outside the recovery system
};
struct SKRecoveryPanelAnswer {
    int button = 0;
    bool suppress = false;
};

class SKScanFlow : public QObject {
    Q_OBJECT
  public:
    struct Host {
        std::function<Backend *()> backend;
        std::function<SKWorkspace *()> workspace;
        // The status block's busy code (1: a scan runs).
        std::function<int()> busyCode;
        std::function<bool()> isBackendIdle;
        std::function<bool()> isExpert;
        std::function<bool()> recoveryEnvironment;
        std::function<void(int)> selectStep;
        std::function<int()> currentStep;
        std::function<void(int)> setProcessingState;
        std::function<MediaPtr()> source;
        std::function<void(const MediaPtr &)> setSource;
        std::function<uint64_t()> scanType;
        std::function<void(uint64_t)> setScanType;
        std::function<MediaPtr(int32_t)> mediaWithID;
        // A HUD alert over the main window: the button's number (-1 not
        // shown); buttons empty: "OK" alone.
        std::function<int(const QString &message, const QString &info, const QStringList &buttons)>
            hudAlert;
        // A standard modal alert; its answer as hudAlert's.
        std::function<int(const QString &message, const QString &info, const QStringList &buttons)>
            alert;
        std::function<SKRecoveryPanelAnswer(const SKRecoveryPanel &)> recoveryPanel;
        std::function<void(const QString &title, int options)> progressStart;
        std::function<void()> progressEnd;
        std::function<bool()> progressDidAbort;
        std::function<void()> goBackToWelcome;
        std::function<void()> showTasks;
        std::function<void()> manageScans;
        // The clone's half of the checks and of the start (another flow's).
        std::function<bool()> preprocessClone;
        std::function<void()> beginClone;
        // The results browser (made on first use by ensureBrowser).
        std::function<void()> ensureBrowser;
        std::function<bool()> browserHasCatalog;
        std::function<void()> browserLoadNewCatalog;
        std::function<void()> browserShowFilesTab;
        std::function<void()> browserSelectNewestScan;
        std::function<int64_t()> browserActiveScanKeyref;  // -1: none
        std::function<QVariantMap()> browserCatalogUIState;
        std::function<void()> browserSetAllNeedRefresh;
        // The destination chooser on the main window: handler(path or none,
        // merge) once it ends; and the "Recovered Files" folder it makes.
        std::function<void(std::function<void(std::optional<QString>, bool)>)> chooseDestination;
        std::function<std::optional<QString>(const QString &, bool)> makeRecoveryDestination;
        // Opens a file with the desktop entry (empty: the default
        // application); false when nothing could open it.
        std::function<bool(const QString &path, const QString &appURL)> openFile;
        std::function<void(const QString &path)> reveal;
        // Plays the sound a setting names (nothing for none).
        std::function<void(const QString &settingKey)> playSound;
        // The temporary storage chooser: 1 cancelled.
        std::function<qint64()> runChooseWorkspace;
        // The receiver that answers what a command's receiver does not
        // handle itself (alerts, questions and notices asked meanwhile).
        std::function<std::shared_ptr<sklink::Receiver>()> reports;
    };

    explicit SKScanFlow(Host host, QObject *parent = nullptr);
    ~SKScanFlow() override;

    // The Start button of the task step; type 15 and 5 have steps of their
    // own.
    void startScan();
    void chooseScanType();
    bool preprocessScan();
    bool preScan();
    // After step 9's layout.
    void beginScan();
    void doScanDisk();
    // The welcome page's Resume; the scan chosen (keyref, source, type).
    void resumeScan();
    // The backend died or stopped answering: no scan of ours is out now.
    void backendEnded() {
        scanOut_ = false;
        resuming_ = false;
    }
    void resumeScan(int64_t keyref, const MediaPtr &media, uint64_t type);
    // After step 9's layout when resuming.
    void resume_scan();
    bool isResuming() const { return isResuming_; }
    bool resuming() const { return resuming_; }
    bool runChooseWorkspace();
    bool choseInitialWorkspace() const { return choseInitialWorkspace_; }

    void showScanResults();

    void recoverKeyNums(const QList<int64_t> &keyrefs, const QString &path, int type);
    void startRecovery();
    // After step 12's layout.
    void continueRecovering();
    void recoverFileAndOpen(const std::shared_ptr<CatItem> &item, const QString &appURL);
    void alert_disallow_temp_folder();
    QString recoveryDestinationPath() const { return recoveryDestinationPath_; }
    QString autoOpenFilePath() const { return autoOpenFilePath_; }
    QVariantMap browserState() const { return browserState_; }
    bool successfulRecoveryCompleted() const { return successfulRecoveryCompleted_; }

    // Destination checks against a medium (its character device), the
    // source, and their texts.
    int32_t write_precheck(const QString &path, const Media &media) const;
    int32_t write_precheck(const QString &path) const;
    static QString write_check_string0(int32_t code);
    QString write_check_string(int32_t code) const;

    // The name a recovered file gets from the medium's name: one leading
    // "." dropped, "/" and NUL replaced, and "", "." or ".." the keyref's
    // digits; never a path.
    static QString safeRecoveredName(const QString &name, int64_t keyref);
    // The message of a scan's end: empty for none.
    static std::pair<QString, QString> scanEndMessage(int32_t code, uint64_t scanType);

    // The receiver of the flow's commands (tests reach it over the link).
    std::shared_ptr<sklink::Servant> receiver() const { return receiver_; }
    // The ends, as the receiver hands them on (from the event loop).
    void scan_complete(int32_t code);
    void recover_complete(int32_t code, const QByteArray &info);

  signals:
    void scanEnded(int32_t code);
    void recoveryEnded(int32_t code, qint64 files);

  private:
    void scan_complete_delayed(int32_t code);
    void deferredRecoverComplete(int32_t code, const QByteArray &info);
    void finishRecoverAndOpen(int32_t code);
    int hud(const QString &m, const QString &i, const QStringList &b = {});

    Host h_;
    std::shared_ptr<sklink::Servant> receiver_;
    int64_t resumeKeyref_ = 0;
    bool isResuming_ = false, resuming_ = false, choseInitialWorkspace_ = false;
    // Our scan went out and has not ended: a later layout of the scan step
    // must neither start another nor abort this one.
    bool scanOut_ = false;
    QString recoveryDestinationPath_;
    int64_t recoveryType_ = 0;
    QList<int64_t> keyNums_;
    QString autoOpenFilePath_, autoOpenAppURL_, autoOpenSourceName_;
    int64_t autoOpenKeyref_ = 0;
    QVariantMap browserState_;
    bool successfulRecoveryCompleted_ = false;
};
