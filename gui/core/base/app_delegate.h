// What the main window controller, the application's delegate, offers the
// models and pages of the workflow: the step machine, the busy state, and
// the navigation and window actions. The controller implements it and
// installs itself; tests install a recording double.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class Media;
class QObject;
class QWidget;
class QPushButton;
class QKeyEvent;
class QTimer;
class Media;
class CatItem;

class SKAppDelegate {
  public:
    virtual ~SKAppDelegate();

    // The installed implementation (nullptr before one is installed).
    static SKAppDelegate *shared();
    static void setShared(SKAppDelegate *delegate);

    // Step machine.
    virtual void selectStep(int step) = 0;
    virtual void selectStep(int step, const QString &statusText) = 0;
    virtual void getNorthSouthForStep(QWidget **north, QWidget **south, int step) = 0;
    virtual void getLeftRightHelpTextForStep(QList<QWidget *> *left, QList<QWidget *> *right,
                                             QString *helpText, int step) = 0;
    virtual void layoutManagerDidFinishAnimating() = 0;
    virtual void layoutManagerDidFinishAnimatingDelayed() = 0;
    virtual void updateElapsedTime(QTimer *timer) = 0;
    virtual void setupSK3UI() = 0;
    virtual void updateUIWithSelectedSource() = 0;
    virtual void set_processing_state(int state) = 0;
    virtual bool isBackendIdle() = 0;
    // Expert mode: more sources and targets are offered.
    virtual bool is_expert() const { return false; }
    virtual bool showAnimations() const = 0;
    virtual QWidget *mainWindow() = 0;
    virtual QObject *uiProxy() const = 0;
    virtual void setUIProxy(QObject *proxy) = 0;  // not owned
    virtual QPushButton *cancelButton() = 0;
    virtual QPushButton *selectSourceButton() = 0;

    // Navigation actions.
    virtual void goBack(QObject *sender) = 0;
    virtual void goBackToWelcome(QObject *sender) = 0;
    virtual void goBackFromScanResults(QObject *sender) = 0;
    virtual void showSourceMedia(QObject *sender) = 0;
    virtual void showTasks(QObject *sender) = 0;
    virtual void showOverview(QObject *sender) = 0;
    virtual void sourceViewSelect(QObject *sender) = 0;
    virtual void select_home_action(QObject *sender) = 0;
    virtual void fileBrowserSearchStarted() = 0;
    virtual void fileBrowserSearchEnded() = 0;
    virtual void cancelOperation(QObject *sender) = 0;
    // After the home-folder step: back to the step shown before it, or on
    // with the start-up.
    virtual void continueAfterHomeDirectoryStep() {}
    // The help page of the step shown.
    virtual void showHelpForCurrentStep() {}
    // The help page of a key ("drivefailure"), and a link opened in the
    // browser (the help viewer when that fails).
    virtual void displayHelpForKey(const QString &key) { (void)key; }
    virtual void openURLOrShow(const QString &url) { (void)url; }
    // The source medium chosen in the source step (null when none).
    virtual std::shared_ptr<Media> src_media() const { return nullptr; }
    // The progress panel's stop dialog closed with result (1 also when
    // the stop was asked without the dialog).
    virtual void cancelAlertDidClose(QObject *panel, int result) {
        (void)panel, (void)result;
    }

    // Recovery. The name of the folder made in the chosen destination.
    virtual QString recoveryFolderLabel() const { return QStringLiteral("Recovered Files"); }
    // The text of a write precheck code; 6 outside expert mode says that
    // expert mode would allow it.
    virtual QString write_check_string(int code) const;
    // Recovery from the results browser, handed over in this order: the
    // scan's source medium (null for none) and scan type (999 for none),
    // then the keyrefs (empty for type 1, everything marked in the active
    // scan; type 2, the listed items) with no destination path: the
    // controller asks the user for one.
    virtual void set_src_media(const std::shared_ptr<Media> &media) { (void)media; }
    virtual void setScanType(int type) { (void)type; }
    virtual void recoverKeyNums(const QList<int64_t> &keyrefs, const QString &path, int type) {
        (void)keyrefs, (void)path, (void)type;
    }
    // Recovers one file into the workspace's scratch folder and opens it with
    // the application of the desktop file at appURL (empty: the file's
    // default application).
    virtual void recoverFileAndOpen(const std::shared_ptr<CatItem> &item, const QString &appURL) {
        (void)item, (void)appURL;
    }
    // A raw block viewer of the file's data (fork 0) or resource fork (1).
    virtual void doDisplayBlocks(const QString &name, int32_t mediaID, int64_t keyref, int fork) {
        (void)name, (void)mediaID, (void)keyref, (void)fork;
    }
    // The welcome page's buttons: the source step is showSourceMedia; a
    // suspended scan resumed, the completed scans shown, the Wayfold drive
    // made, or a restart into it.
    virtual void resumeScan() {}
    virtual void showScanResults(QObject *sender) { (void)sender; }
    virtual void showWayfold2() {}
    virtual void restartIntoRecoveryDiskUI(const QString &wholeDiskPath) { (void)wholeDiskPath; }
    // The device at a /dev path is a bootable recovery drive (the backend's
    // answer).
    virtual bool isRecoveryDisk(const QString &devicePath) {
        (void)devicePath;
        return false;
    }
    // The Wayfold drive can be made on this system.
    virtual bool canCreateWayfoldDrive() const { return false; }

    // Window delegate calls.
    virtual bool windowPerformKeyEquivalent(QWidget *window, QKeyEvent *event) = 0;
    virtual void windowFlagsChanged(QWidget *window, QKeyEvent *event) = 0;
};
