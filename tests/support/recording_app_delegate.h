// A stand-in for the main window controller that records every call by
// name, for the models and pages built against the delegate interface.
#pragma once

#include "gui/core/base/app_delegate.h"

#include <QStringList>

namespace sktest {

class RecordingAppDelegate : public SKAppDelegate {
  public:
    QStringList calls;
    int processing_state = 0;
    int backend_state = 0;  // the status block's busy code as the test sets it
    int step = 999;
    bool expert = false;
    QObject *ui_proxy = nullptr;

    void selectStep(int s) override { selectStep(s, QString()); }
    void selectStep(int s, const QString &text) override {
        step = s;
        calls << QString("selectStep %1 %2").arg(s).arg(text).trimmed();
    }
    void getNorthSouthForStep(QWidget **north, QWidget **south, int s) override {
        if (north) *north = nullptr;
        if (south) *south = nullptr;
        calls << QString("getNorthSouthForStep %1").arg(s);
    }
    void getLeftRightHelpTextForStep(QList<QWidget *> *, QList<QWidget *> *, QString *,
                                     int s) override {
        calls << QString("getLeftRightHelpTextForStep %1").arg(s);
    }
    void layoutManagerDidFinishAnimating() override { calls << "layoutManagerDidFinishAnimating"; }
    void layoutManagerDidFinishAnimatingDelayed() override {
        calls << "layoutManagerDidFinishAnimatingDelayed";
    }
    void updateElapsedTime(QTimer *) override { calls << "updateElapsedTime"; }
    void setupSK3UI() override { calls << "setupSK3UI"; }
    void updateUIWithSelectedSource() override { calls << "updateUIWithSelectedSource"; }
    void set_processing_state(int s) override {
        processing_state = s;
        calls << QString("set_processing_state %1").arg(s);
        updateUIWithSelectedSource();
    }
    bool isBackendIdle() override { return processing_state == 0 && backend_state == 0; }
    bool showAnimations() const override { return false; }
    bool is_expert() const override { return expert; }
    QWidget *mainWindow() override { return nullptr; }
    QObject *uiProxy() const override { return ui_proxy; }
    void setUIProxy(QObject *p) override { ui_proxy = p; }
    QPushButton *cancelButton() override { return nullptr; }
    QPushButton *selectSourceButton() override { return nullptr; }
    void goBack(QObject *) override { calls << "goBack"; }
    void goBackToWelcome(QObject *) override { calls << "goBackToWelcome"; }
    void goBackFromScanResults(QObject *) override { calls << "goBackFromScanResults"; }
    void showSourceMedia(QObject *) override { calls << "showSourceMedia"; }
    void showTasks(QObject *) override { calls << "showTasks"; }
    void showOverview(QObject *) override { calls << "showOverview"; }
    void sourceViewSelect(QObject *) override { calls << "sourceViewSelect"; }
    void select_home_action(QObject *) override { calls << "select_home_action"; }
    void fileBrowserSearchStarted() override { calls << "fileBrowserSearchStarted"; }
    void fileBrowserSearchEnded() override { calls << "fileBrowserSearchEnded"; }
    void cancelOperation(QObject *) override { calls << "cancelOperation"; }
    void continueAfterHomeDirectoryStep() override { calls << "continueAfterHomeDirectoryStep"; }
    void showHelpForCurrentStep() override { calls << "showHelpForCurrentStep"; }
    void displayHelpForKey(const QString &key) override { calls << "displayHelpForKey " + key; }
    void openURLOrShow(const QString &url) override { calls << "openURLOrShow " + url; }
    void cancelAlertDidClose(QObject *, int result) override {
        calls << QString("cancelAlertDidClose %1").arg(result);
    }
    void set_src_media(const std::shared_ptr<Media> &m) override {
        calls << QString("set_src_media %1").arg(m ? "medium" : "none");
    }
    void setScanType(int type) override { calls << QString("setScanType %1").arg(type); }
    void recoverKeyNums(const QList<int64_t> &keyrefs, const QString &path, int type) override {
        QStringList k;
        for (int64_t r : keyrefs) k << QString::number(r);
        calls << QString("recoverKeyNums [%1] %2 %3")
                     .arg(k.join(','), path.isNull() ? QString("none") : path)
                     .arg(type);
    }
    void recoverFileAndOpen(const std::shared_ptr<CatItem> &item, const QString &url) override {
        calls << QString("recoverFileAndOpen %1 %2")
                     .arg(item ? "item" : "none", url.isEmpty() ? QString("default") : url);
        last_recover_open = item;
    }
    std::shared_ptr<CatItem> last_recover_open;
    void resumeScan() override { calls << "resumeScan"; }
    void showScanResults(QObject *) override { calls << "showScanResults"; }
    void showWayfold2() override { calls << "showWayfold2"; }
    void restartIntoRecoveryDiskUI(const QString &path) override {
        calls << "restartIntoRecoveryDiskUI " + path;
    }
    bool isRecoveryDisk(const QString &path) override {
        calls << "isRecoveryDisk " + path;
        return false;
    }
    bool windowPerformKeyEquivalent(QWidget *, QKeyEvent *) override {
        calls << "windowPerformKeyEquivalent";
        return false;
    }
    void windowFlagsChanged(QWidget *, QKeyEvent *) override { calls << "windowFlagsChanged"; }
    void doDisplayBlocks(const QString &name, int32_t mediaID, int64_t keyref, int fork) override {
        calls << QString("doDisplayBlocks %1 %2 %3 %4").arg(name).arg(mediaID).arg(keyref).arg(fork);
    }
};

}  // namespace sktest
