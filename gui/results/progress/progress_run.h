// What the progress panel shows for the backend's running command, worked
// out from the status block without any view: the two bars, the texts, the
// time remaining, the progress window's update and the stop dialog's
// choices. The panel mirrors this state into its widgets after every poll.
// Main thread only.
#pragma once

#include "engine/include/be_status.h"
#include "gui/results/progress/sk_time_remaining.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct SKBarState {
    double min = 0, max = 100, value = 0;
    bool indeterminate = false;
    bool animating = false;
};

// The progress window's part of a poll, by the block's busy code.
struct SKHudUpdate {
    enum Kind { none, setFraction, clearSubtitle, setSubtitle } kind = none;
    double fraction = 0;
    QString subtitle;
};

// The stop dialog's buttons after Continue (0) and Cancel (1): End Early
// (2) and Suspend (3) when allowed; results follow the buttons' order.
struct SKStopDialogPlan {
    QStringList buttons;
    QList<int> results;
    QString description;
};

class SKProgressRun {
  public:
    enum Option { kCanEarlyEnd = 1, kCanSuspend = 2, kScanning = 8 };
    enum class Poll { read, unreadable, unmapped };

    // clock: for the time estimate (tests); attach: maps the block when no
    // block is mapped at a start (the application's block by default).
    explicit SKProgressRun(std::function<double()> clock = {}, std::function<bool()> attach = {});

    void start(int options);
    void end();
    bool running() const { return running_; }

    // One poll of the block: bars, texts and the time estimate.
    Poll poll(bool hudVisible, SKHudUpdate *hud);

    // The main bar from p and m (the detail bar is already set); the
    // percentage it shows. Divisors that are not above 0 leave it.
    double updateSingleProgress(int64_t p, int64_t m);
    static SKHudUpdate hudUpdate(int32_t state, double fraction, const QString &minorPhase);
    // "About 2 minutes" -> "About 2 minutes remaining."; others get "About".
    static QString remainingText(const QString &timeText);

    void setIndeterminate(bool on);
    void setAnimating(bool on);
    // Below 0: indeterminate and animating, no percentage.
    void setProgress(double percent);

    // Stop dialog.
    SKStopDialogPlan stopDialogPlan() const;
    // The sender's tag 1: the abort at once.
    void abortNow();
    // Applies a dialog result; true when the computer should beep.
    bool applyStopResult(int result);
    QString cancelButtonToolTip() const {
        return cancelButtonToolTip(can_early_end_, can_suspend_);
    }
    static QString cancelButtonToolTip(bool canEarlyEnd, bool canSuspend);

    bool did_abort() const { return did_abort_; }
    bool did_early_end() const { return did_early_end_; }
    bool did_suspend() const { return did_suspend_; }
    bool didFirstCancel() const { return didFirstCancel_; }
    bool isSuspending() const { return isSuspending_; }
    bool scanning() const { return scanning_; }

    const SKBarState &mainBar() const { return main_; }
    const SKBarState &detailBar() const { return detail_; }
    // Texts of the last poll (the status is null when it is not to change).
    const QString &status() const { return status_; }
    const QString &percentage() const { return percentage_; }
    const QString &minorPhase() const { return minor_; }
    const QString &detailText() const { return detail_text_; }
    const BeStatus &copy() const { return *be_status_; }
    int64_t lastMax() const { return max_; }
    SKTimeRemaining &tracker() { return *tracker_; }
    QString fillFormatString(const char *fmt, size_t n);

    static QString waitingText();

  private:
    std::function<double()> clock_;
    std::function<bool()> attach_;
    std::unique_ptr<BeStatus> be_status_;
    std::unique_ptr<SKTimeRemaining> tracker_;
    QByteArray mb_;
    SKBarState main_, detail_;
    QString status_, percentage_, minor_, detail_text_;
    int64_t max_ = -1;
    int32_t lastNumberOfProgressSteps_ = 0;
    bool running_ = false;
    bool can_early_end_ = false, can_suspend_ = false, scanning_ = false;
    bool didFirstCancel_ = false;
    bool did_abort_ = false, did_early_end_ = false, did_suspend_ = false;
    bool isSuspending_ = false;
};
