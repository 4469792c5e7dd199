// The main window's step machine without its views: which step is on
// screen, the direction of each move, when Next and Start are enabled, the
// status-bar buttons a step shows, the work run once a step's layout
// stands, the owed drive-list refresh and the elapsed-time line.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class SKStepMachine {
  public:
    static constexpr int kNoStep = 999;

    // Layout direction: 1 the new page comes in from the right, -1 back.
    static int direction(int oldStep, int newStep);
    // Steps after which an owed drive-list refresh may run.
    static bool refreshRunsAfter(int step);
    // Steps that show the operation page and run the elapsed-time line.
    static bool isOperationStep(int step) { return step == 9 || step == 12 || step == 14; }

    enum class Change { Done, SameStep, Animating };
    // Moves to the step (or logs why not). On a move: lastStep, the step's
    // scan-type reset (3 and 6: none; 8: clone) and the first-step rule.
    Change selectStep(int step, bool layoutAnimating = false);
    int currentStep() const { return current_; }
    int lastStep() const { return last_; }
    // The first step is laid out without animation, and showAnimations is
    // off, so no later step animates.
    bool animationEnabled() const { return animationEnabled_; }
    // Going from step 4 or 5 back to 3 keeps the source list and only
    // removes its bottom panel.
    bool onlyRemovesBottomPanel() const { return current_ == 3 && (last_ == 4 || last_ == 5); }

    // What Next and Start depend on.
    void setProcessingState(int state) { processingState_ = state; }
    int processingState() const { return processingState_; }
    void setHasSource(bool has) { hasSource_ = has; }
    bool hasSource() const { return hasSource_; }
    void setAppReady(bool ready) { appReady_ = ready; }
    bool appReady() const { return appReady_; }
    void setShowWelcome(bool show) { showWelcome_ = show; }
    void setStartButtonExists(bool exists) { startExists_ = exists; }
    // The auto-workspace page, when it exists, and its validity.
    void setWorkspaceValidity(bool pageExists, bool valid) {
        workspacePage_ = pageExists;
        workspaceValid_ = valid;
    }
    bool nextEnabled() const;
    bool startEnabled() const;

    void setScanType(uint64_t type) { scanType_ = type; }
    uint64_t scanType() const { return scanType_; }

    // The task page's change: the new scan type (999 for none) is set; a
    // scan with an unsuitable storage location shows the location panel
    // below the text; a double click on a task starts it when Start is
    // enabled. The workspace validity is read after the panel's update.
    struct TaskChange {
        bool showWorkspacePanel = false;
        bool startScan = false;
    };
    TaskChange taskSelectionDidChange(uint64_t selectedType, unsigned clickCount);

    // Status-bar buttons of the steps whose set depends on the state.
    bool step3ShowsBack() const { return showWelcome_; }
    bool step0ShowsSkip() const { return !appReady_; }

    // The work after a step's layout, by step; later flows add their rows.
    void setAfterLayoutWork(int step, std::function<void()> work) { work_[step] = std::move(work); }
    // Released when their step (8, 13) has been left.
    void setReleaseOnLeaving(int step, std::function<void()> release) {
        release_[step] = std::move(release);
    }
    void setNeedDeviceRefresh(bool owed) { needDeviceRefresh_ = owed; }
    bool needDeviceRefresh() const { return needDeviceRefresh_; }
    void setDeviceRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
    // Runs in order: releases, the step's work (10's not when coming back
    // from 11), the elapsed-time start in 9, 12, 14, the owed refresh.
    void runAfterLayout();

    // The clock of the elapsed-time line (tests inject one).
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    bool elapsedRunning() const { return elapsedRunning_; }
    // "Elapsed time: 1:05"; empty (and the line stops) outside 9, 12, 14.
    QString elapsedTick();

    // Step 1's line while the drives are read; the recovery service is
    // named after it when its name is set (phone and address optional).
    static QString startupHelp(const QString &serviceName, const QString &phone,
                               const QString &url);
    // Step 13's line by the bootable drive's mode (1 full system, 3 from
    // the image); empty for any other mode.
    static QString wayfoldTargetHelp(int mode);

    // Cancel reads "Cancel" with tag 1 while Alt is held.
    void setAltHeld(bool held) { altHeld_ = held; }
    QString cancelTitle() const;
    int cancelTag() const { return altHeld_ ? 1 : 0; }

  private:
    int current_ = kNoStep, last_ = kNoStep;
    bool animationEnabled_ = true;
    int processingState_ = 0;
    bool hasSource_ = false, appReady_ = false, showWelcome_ = false, startExists_ = false;
    bool workspacePage_ = false, workspaceValid_ = false;
    uint64_t scanType_ = kNoStep;
    std::map<int, std::function<void()>> work_, release_;
    bool needDeviceRefresh_ = false;
    std::function<void()> refresh_;
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    QDateTime elapsedStart_;
    bool elapsedRunning_ = false;
    bool altHeld_ = false;
};
