// The main window: each step's page in the north region, its help text and
// buttons in the status bar, and the work that follows each layout. The
// decisions are the step machine's; this class builds the views for them.
// Pages of other parts come from the page registry by name.
#pragma once

#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "gui/shell/mainwindow/step_machine.h"
#include "gui/shell/mainwindow/widgets/tasks_selection_controller.h"
#include "gui/core/base/app_delegate.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QMainWindow;
class VXLayoutManager;
class SKOperationViewController;
namespace Ui {
class SKMainWindow;
}

class SKMainWindowController : public QObject,
                               public SKAppDelegate,
                               public SKTasksListDelegate {
    Q_OBJECT
  public:
    // Registry names of the pages the window shows.
    static constexpr const char *kHomeFolderPage = "homeFolder", *kWelcomePage = "welcome",
                                *kSourcesPage = "sources", *kCloneTargetPage = "cloneTarget",
                                *kWayfoldTargetPage = "wayfoldTarget",
                                *kLearnedTypesPage = "learnedTypes", *kResultsPage = "results";
    // Step 1's recovery service (settings; empty: not named).
    static constexpr const char *kRecoveryServiceNameKey = "SKRecoveryServiceName",
                                *kRecoveryServicePhoneKey = "SKRecoveryServicePhone",
                                *kRecoveryServiceURLKey = "SKRecoveryServiceURL";

    explicit SKMainWindowController(QObject *parent = nullptr);
    ~SKMainWindowController() override;

    SKStepMachine &model() { return model_; }
    VXLayoutManager *layoutManager() const { return layout_.get(); }
    // The backend's busy code (the status block's by default).
    void setBusyCodeReader(std::function<int()> reader) { busyCode_ = std::move(reader); }
    int busyCode() const { return busyCode_ ? busyCode_() : 0; }
    void setHasSource(bool has);
    SKTasksSelectionController *tasksListController() const { return tasks_.get(); }
    SKOperationViewController *operationViewController() const { return operation_.get(); }
    // The page a registry name made (made on first use).
    SKBaseViewController *page(const char *name);
    VXTexturedButton *nextButton();
    VXTexturedButton *startScanButton();
    VXTexturedButton *statusCancelButton();
    // Step 8's Start Clone and step 13's Start… (nullptr before their step).
    VXTexturedButton *startCloneButton() const { return clone_; }
    VXTexturedButton *startWayfoldButton() const { return wayfoldStart_; }
    void setScanType(uint64_t type);
    uint64_t scanType() const { return model_.scanType(); }
    // The source's name and icon for the task and operation pages.
    void setSourceDisplay(const QString &name, const QImage &icon);
    // The panels of steps 4 (RAID set builder) and 5 (drive parameters):
    // the source list stays and the step's panel comes in below it; back
    // in step 3 only the panel goes. Their owner keeps them; set the panel,
    // then select the step.
    void setSourceBottomPanel(int step, QWidget *panel);
    QWidget *sourceBottomPanel(int step) const;
    // Step 3's help line; without it a plain line.
    void setChooseMediaHelp(std::function<QString()> help) { chooseMediaHelp_ = std::move(help); }
    // Step 10's Back and Recover, which the results browser keeps; without
    // them (no browser yet) the window makes a plain Back and a Recover
    // that stays off.
    void setResultsButtons(std::function<QList<QWidget *>()> buttons) {
        resultsButtons_ = std::move(buttons);
    }
    // Step 13's mode, which picks its help line.
    void setWayfoldVersion(int mode) { wayfoldVersion_ = mode; }
    int wayfoldVersion() const { return wayfoldVersion_; }
    // Step 7's icon at the left of the status bar (nullptr before step 7).
    QWidget *learnedTypesIcon() const { return typeloreIcon_; }

    // SKAppDelegate
    void selectStep(int step) override { selectStep(step, QString()); }
    void selectStep(int step, const QString &statusText) override;
    void getNorthSouthForStep(QWidget **north, QWidget **south, int step) override;
    void getLeftRightHelpTextForStep(QList<QWidget *> *left, QList<QWidget *> *right,
                                     QString *helpText, int step) override;
    void layoutManagerDidFinishAnimating() override;
    void layoutManagerDidFinishAnimatingDelayed() override;
    void updateElapsedTime(QTimer *timer) override;
    void setupSK3UI() override;
    void updateUIWithSelectedSource() override;
    void set_processing_state(int state) override;
    bool isBackendIdle() override;
    bool showAnimations() const override { return false; }
    QWidget *mainWindow() override;
    QObject *uiProxy() const override { return uiProxy_; }
    void setUIProxy(QObject *proxy) override { uiProxy_ = proxy; }
    // The status-bar buttons are textured buttons, not push buttons.
    QPushButton *cancelButton() override { return nullptr; }
    QPushButton *selectSourceButton() override { return nullptr; }
    void goBack(QObject *sender) override;
    void goBackToWelcome(QObject *sender) override;
    void goBackFromScanResults(QObject *sender) override;
    void showSourceMedia(QObject *sender) override;
    void showTasks(QObject *sender) override;
    void showOverview(QObject *sender) override;
    void sourceViewSelect(QObject *sender) override;
    void select_home_action(QObject *sender) override;
    void fileBrowserSearchStarted() override;
    void fileBrowserSearchEnded() override;
    void cancelOperation(QObject *sender) override;
    bool windowPerformKeyEquivalent(QWidget *window, QKeyEvent *event) override;
    void windowFlagsChanged(QWidget *window, QKeyEvent *event) override;

    // SKTasksListDelegate
    bool taskSelectionShouldChangeTo(SKTasksSelectionController *, uint64_t, unsigned) override {
        return true;
    }
    void taskSelectionDidChange(SKTasksSelectionController *page, unsigned clickCount) override;
    // The storage location panel shown below a task's text when unsuitable;
    // `check` verifies the location again for the task chosen (the verdict
    // comes back through autoWorkspaceValidationChanged).
    void setWorkspacePanel(QWidget *panel, std::function<void()> check = {}) {
        workspacePanel_ = panel;
        workspaceCheck_ = std::move(check);
    }
    void autoWorkspaceValidationChanged(bool valid);
    // The Start button of step 6; later flows fill in the checks.
    void startScan(QObject *sender);
    // What Start does once the task page is on screen (unset: the step).
    void setStartScanHandler(std::function<void()> handler) { startHandler_ = std::move(handler); }
    // A page already made, or null; makes nothing.
    SKBaseViewController *existingPage(const char *name) const {
        auto it = pages_.find(name);
        return it == pages_.end() ? nullptr : it->get();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    VXTexturedButton *makeButton(QPointer<VXTexturedButton> &slot, const QString &title,
                                 const QString &toolTip);
    VXTexturedButton *backButton(const QString &toolTip, std::function<void()> action);
    // The step's own work once its layout stands (before the flows' rows).
    void pageWorkAfterLayout(int step);

    SKStepMachine model_;
    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<Ui::SKMainWindow> ui_;
    std::unique_ptr<VXLayoutManager> layout_;
    std::unique_ptr<SKTasksSelectionController> tasks_;
    std::unique_ptr<SKOperationViewController> operation_;
    QHash<QString, std::shared_ptr<SKBaseViewController>> pages_;
    QPointer<VXTexturedButton> next_, cancel_, start_, clone_, wayfoldStart_;
    QList<QPointer<QWidget>> transientButtons_;
    QPointer<QWidget> workspacePanel_;
    std::function<void()> workspaceCheck_;
    QPointer<QWidget> raidPanel_, parametersPanel_, typeloreIcon_;
    std::function<QString()> chooseMediaHelp_;
    std::function<QList<QWidget *>()> resultsButtons_;
    int wayfoldVersion_ = 0;
    bool workspaceValid_ = true;
    QString sourceName_;
    QImage sourceIcon_;
    QObject *uiProxy_ = nullptr;
    std::function<int()> busyCode_;
    QTimer elapsed_;
    std::function<void()> startHandler_;
};
