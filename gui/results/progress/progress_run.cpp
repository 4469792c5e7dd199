/*
 * Turns copies of the backend's status block into bar values and texts, and the stop dialog's
 * answers into requests to the backend. start() clears the flags of the last run and tries to
 * attach a block; poll() then refreshes the copy and derives everything else from it; end() puts
 * the bars back to rest. Within a poll the order matters: the detail bar feeds the main bar, whose
 * percentage feeds the time estimate, which goes into the status text. stopDialogPlan() and
 * applyStopResult() share the result numbers 0 to 3.
 */
#include "gui/results/progress/progress_run.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/core/backend/status_block.h"
#include "gui/results/progress/progress_format.h"

#include <cstring>

namespace {

QString tr(const char *key) {
    return VXLocalizedString(key);
}

// Only the first "%@" is filled. A format without one comes back unchanged, and the value is then
// not shown.
QString fill(QString format, const QString &value) {
    const qsizetype at = format.indexOf("%@");
    return at < 0 ? format : format.replace(at, 2, value);
}

}  // namespace

// The tracker copies the member clock_, which is declared before it and so is already set; the
// parameter has been moved from by then.
SKProgressRun::SKProgressRun(std::function<double()> clock, std::function<bool()> attach)
    : clock_(std::move(clock)),
      attach_(attach ? std::move(attach)
                     : std::function<bool()>([] { return be_status_attach(); })),
      be_status_(std::make_unique<BeStatus>()),
      // Made at once: a poll before the first start must not find none.
      tracker_(std::make_unique<SKTimeRemaining>(clock_)) {
    // Zeroed so that copy() and fillFormatString() read empty formats and zero counts before the
    // first successful poll.
    std::memset(static_cast<void *>(be_status_.get()), 0, sizeof(BeStatus));
}

QString SKProgressRun::waitingText() {
    return tr("Waiting for the scan engine…");
}

void SKProgressRun::start(int options) {
    tracker_->reset();
    can_early_end_ = options & kCanEarlyEnd;
    can_suspend_ = options & kCanSuspend;
    scanning_ = options & kScanning;
    didFirstCancel_ = did_abort_ = did_early_end_ = did_suspend_ = isSuspending_ = false;
    lastNumberOfProgressSteps_ = 0;
    // One try a run: a failure is logged once by the attach, and the polls
    // show the waiting text instead of progress.
    if (!be_status_block()) attach_();
    running_ = true;
}

void SKProgressRun::end() {
    running_ = false;
    setAnimating(false);
    setIndeterminate(false);
    detail_.value = 0;
    main_.value = 0;
    // No total is remembered, so the first poll of the next run sees a change and sets up the bars
    // even when its total equals the last one.
    max_ = -1;
    // While suspending, the status text outlives the run. Otherwise it becomes null, which is
    // distinct from the empty texts below.
    status_ = isSuspending_ ? status_ : QString();
    percentage_ = minor_ = detail_text_ = QString("");
}

void SKProgressRun::setIndeterminate(bool on) {
    main_.indeterminate = detail_.indeterminate = on;
}

void SKProgressRun::setAnimating(bool on) {
    main_.animating = detail_.animating = on;
}

// Drives the main bar alone, on a scale of 0 to 100; the detail bar keeps its state. 12.5 gives
// "12.50%".
void SKProgressRun::setProgress(double percent) {
    if (percent < 0) {
        main_.indeterminate = main_.animating = true;
        percentage_ = "";
        return;
    }
    main_.indeterminate = false;
    main_.min = 0;
    main_.max = 100;
    main_.value = percent;
    percentage_ = QString::asprintf(tr("%.2f%%").toUtf8().constData(), percent);
}

QString SKProgressRun::fillFormatString(const char *fmt, size_t n) {
    return progressFillFormat(*be_status_, fmt, n, &mb_);
}

// Outside a scan the main bar mirrors the detail bar. In a scan each of the n steps owns an equal
// share of 0 to 1: with n = 4, step = 1 and p/m = 50/100 the value is 0.25 + 0.5 / 4 = 0.375, so
// 37.5 is returned.
double SKProgressRun::updateSingleProgress(int64_t p, int64_t m) {
    const BeStatus &s = *be_status_;
    if (!scanning_) {
        main_.max = detail_.max;
        main_.value = detail_.value;
    } else if (p > 0 && m > 0) {
        double d = double(p) / double(m);
        const int32_t n = s.n_progress_steps, step = s.progress_step;
        bool set = n > 0;
        // The last of several steps is measured by its own sub-steps instead of p/m: n = 4, step =
        // 3 and sub-step 1 of 2 give 0.75 + 0.125 = 0.875. Without sub-steps the bar holds its
        // last value.
        if (n >= 2 && step == n - 1) {
            if (s.misc_n_progress_steps > 0)
                d = double(s.misc_progress_step) / double(s.misc_n_progress_steps);
            else
                set = false;
        }
        if (set) {
            main_.min = 0;
            main_.max = 1.0;
            main_.value = double(step) / n + d / n;
        }
    }
    // A detail maximum copied from a negative total would make the ratio meaningless, so it gives
    // 0.
    return main_.max > 0 ? main_.value / main_.max * 100 : 0;
}

SKHudUpdate SKProgressRun::hudUpdate(int32_t state, double fraction, const QString &minor) {
    SKHudUpdate u;
    switch (state) {
        case 8:
        case 9:
            u.kind = SKHudUpdate::setFraction;
            u.fraction = fraction;
            break;
        case 4:
            u.kind = SKHudUpdate::clearSubtitle;
            break;
        case 5: {
            // Drops the first word: "Phase one two" becomes "one two". A text without a space is
            // used whole.
            const qsizetype space = minor.indexOf(' ');
            u.kind = SKHudUpdate::setSubtitle;
            u.subtitle = space < 0 ? minor : minor.mid(space + 1);
            break;
        }
        default:
            break;
    }
    return u;
}

// The prefix test keeps an interval that already begins with "About" from getting the word twice.
QString SKProgressRun::remainingText(const QString &timeText) {
    if (timeText.startsWith(tr("About"))) return fill(tr("%@ remaining."), timeText);
    return fill(tr("About %@ remaining."), timeText);
}

SKProgressRun::Poll SKProgressRun::poll(bool hudVisible, SKHudUpdate *hud) {
    if (hud) *hud = SKHudUpdate();
    const BeStatus *live = be_status_block();
    if (!live) {
        status_ = waitingText();
        return Poll::unmapped;
    }
    // After a failed read the bars, the other texts and the time samples stay as the last good
    // poll left them.
    if (be_status_read(be_status_.get()) != 0) {
        status_ = QString();
        return Poll::unreadable;
    }
    const BeStatus &s = *be_status_;
    const int64_t p = s.progress, m = s.max_progress;
    // A changed total marks new work: a known one gives the detail bar its scale, and zero means
    // the amount is unknown, so both bars run without a value.
    if (m != max_) {
        max_ = m;
        if (m != 0) {
            setAnimating(false);
            setIndeterminate(false);
            detail_.max = double(m);
        } else {
            setIndeterminate(true);
            setAnimating(true);
        }
        // Outside a scan the percentage is p/m, so samples taken against the old total no longer
        // compare. In a scan it spans all the steps, and the window can continue.
        if (!scanning_) tracker_->reset();
    }
    // Another number of steps changes the share of each one and so the meaning of the earlier
    // percentages.
    if (s.n_progress_steps != lastNumberOfProgressSteps_) {
        tracker_->reset();
        lastNumberOfProgressSteps_ = s.n_progress_steps;
    }
    if (m != 0) detail_.value = double(p);
    minor_ = progressFieldText(s.minor_phase);
    detail_text_ = progressDetailText(s, &mb_);

    // Must follow the update of detail_, which is copied into the main bar outside a scan.
    const double percent = updateSingleProgress(p, m);
    tracker_->addProgress(percent);
    double seconds = 0;
    QString timeText;
    if (tracker_->getTimeRemaining(&seconds) && seconds > 0)
        timeText = VXString::stringWithTimeInterval(seconds, 1);

    const QString summary = fillFormatString(s.summary_fmt, sizeof s.summary_fmt);
    // Taken from the mapped block itself, not from the copy, with a single atomic load because the
    // block is shared.
    const bool hide = __atomic_load_n(&live->hideTimeRemaining, __ATOMIC_RELAXED) != 0;
    status_ = hide || timeText.isEmpty() ? summary : summary + " " + remainingText(timeText);
    percentage_ =
        m > 0 ? QString::asprintf(tr("%.2f%%").toUtf8().constData(), percent) : QString("");
    if (hudVisible && hud) {
        *hud = hudUpdate(s.state, m > 0 ? double(p) / double(m) : 0, minor_);
        // No fraction without a total.
        if (hud->kind == SKHudUpdate::setFraction && m <= 0) *hud = SKHudUpdate();
    }
    return Poll::read;
}

// Buttons and results are appended in pairs, so the index of a button finds its result. With only
// Suspend allowed the results are 0, 1, 3: the third button means 3, not 2. Once a suspend has
// been asked for, just Continue and Cancel are offered.
SKStopDialogPlan SKProgressRun::stopDialogPlan() const {
    SKStopDialogPlan plan;
    plan.buttons << tr("Continue") << tr("Cancel");
    plan.results << 0 << 1;
    plan.description = tr("Choose Cancel to abandon the current operation completely. ");
    if (!didFirstCancel_) {
        if (can_early_end_ && be_status_can_end_early() != 0) {
            plan.buttons << tr("End Early");
            plan.results << 2;
            plan.description += tr("Choose End Early to proceed with what has been found so far. ");
        }
        if (can_suspend_ && be_status_can_suspend() != 0) {
            plan.buttons << tr("Suspend");
            plan.results << 3;
            plan.description += tr("Choose Suspend to continue later. ");
        }
    }
    return plan;
}

void SKProgressRun::abortNow() {
    be_status_request_abort();
    did_abort_ = true;
}

bool SKProgressRun::applyStopResult(int result) {
    switch (result) {
        case 3:
            // Set before the request, so even a refused suspend, which returns true for the beep,
            // removes the extra choices from the next dialog.
            didFirstCancel_ = true;
            if (be_status_request_suspend() != 0) return true;
            did_suspend_ = true;
            status_ = tr("Suspending. Please wait…");
            isSuspending_ = true;
            return false;
        case 2:
            if (be_status_request_end_early() == 0) did_early_end_ = true;
            return false;
        case 1:
            abortNow();
            return false;
        default:
            return false;
    }
}

QString SKProgressRun::cancelButtonToolTip(bool e, bool s) {
    if (e && s) return tr("Cancel, suspend, or end early the current operation.");
    if (e) return tr("Cancel or end early the current operation.");
    if (s) return tr("Cancel or suspend the current operation.");
    return tr("Cancel the current operation.");
}
