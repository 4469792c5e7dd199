/*
 * Holds the current and the last step and decides, from them and the flags the window feeds in,
 * what may happen next. selectStep records a move, the window lays the step out, and
 * runAfterLayout then does the deferred work for the pair of steps recorded. The enabled states
 * are computed on each call, so a caller must ask again after changing a flag.
 */
#include "gui/shell/mainwindow/step_machine.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/shell/mainwindow/scan_types.h"

int SKStepMachine::direction(int o, int n) {
    int d = 1;
    switch (o) {
    case 6: d = n == 3 ? -1 : 1; break;
    case 7:
    case 12:
    case 13:
    case 14: d = -1; break;
    case 8: d = n == 9 ? 1 : -1; break;
    case 9: d = (n == 3 || n == 6) ? -1 : 1; break;
    case 10: d = n == 12 ? 1 : -1; break;
    default: break;
    }
    // These targets override the table above. A move from 3 to 2 has no case of its own and would
    // count as forward with 1; here it becomes -1.
    if (n == 0 || n == 2) d = -1;
    if (n == 7) d = 1;
    return d;
}

bool SKStepMachine::refreshRunsAfter(int step) {
    switch (step) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 10:
    case 13: return true;
    default: return false;
    }
}

SKStepMachine::Change SKStepMachine::selectStep(int step, bool layoutAnimating) {
    if (step == current_) {
        VXLog("Ignoring step %d", step);
        return Change::SameStep;
    }
    if (layoutAnimating) {
        VXLog("WARNING: trying to perform a new animation while an existing one is active!");
        return Change::Animating;
    }
    // With the type back at none, startEnabled stays false until a task is picked on the newly
    // shown page.
    if (step == 3 || step == 6) scanType_ = SKScanTypes::kNone;
    if (step == 8) scanType_ = SKScanTypes::kClone;
    if (current_ == kNoStep) animationEnabled_ = false;
    // The step being left must be saved before it is overwritten; runAfterLayout finds the release
    // to run through last_.
    last_ = current_;
    current_ = step;
    return Change::Done;
}

bool SKStepMachine::nextEnabled() const {
    return current_ != 1 && current_ != 4 && current_ != 5 && processingState_ == 0 && hasSource_;
}

bool SKStepMachine::startEnabled() const {
    if (!startExists_ || !nextEnabled() || scanType_ == SKScanTypes::kNone) return false;
    // Storage validity matters just for types 1 to 3 and when the workspace page exists. A clone
    // falls through to true.
    if (SKScanTypes::isScan(scanType_) && workspacePage_) return workspaceValid_;
    return true;
}

SKStepMachine::TaskChange SKStepMachine::taskSelectionDidChange(uint64_t selectedType,
                                                               unsigned clickCount) {
    // Must be set before startEnabled is asked below, as that reads scanType_. A double click on
    // Deep Scan with an invalid workspace page yields showWorkspacePanel true and startScan false.
    scanType_ = selectedType;
    TaskChange change;
    change.showWorkspacePanel = SKScanTypes::isScan(selectedType) && workspacePage_ &&
                                !workspaceValid_;
    change.startScan = clickCount >= 2 && selectedType != SKScanTypes::kNone && startEnabled();
    return change;
}

void SKStepMachine::runAfterLayout() {
    animationEnabled_ = false;
    // last_ is not cleared afterwards, so a second call before the next move runs the release
    // again; a release has to bear that.
    if (auto r = release_.find(last_); r != release_.end() && r->second) r->second();
    const bool skip = current_ == 10 && last_ == 11;
    if (auto w = work_.find(current_); !skip && w != work_.end() && w->second) w->second();
    if (isOperationStep(current_)) {
        // The clock starts after the layout, so the time the page takes to appear is not counted.
        elapsedStart_ = clock_();
        elapsedRunning_ = true;
    }
    // The owed flag is left set here; clearing it is up to whoever does the refresh.
    if (needDeviceRefresh_ && refreshRunsAfter(current_) && refresh_) refresh_();
}

QString SKStepMachine::elapsedTick() {
    if (!elapsedRunning_) return QString();
    // An empty string is also the caller's signal to stop its timer.
    if (!isOperationStep(current_)) {
        elapsedRunning_ = false;
        return QString();
    }
    const double seconds = elapsedStart_.msecsTo(clock_()) / 1000.0;
    return VXLocalizedString("Elapsed time: %@")
        .replace(QStringLiteral("%@"), VXString::stringWithTimeInterval(seconds, 0));
}

QString SKStepMachine::cancelTitle() const {
    return VXLocalizedString(altHeld_ ? "Cancel" : "Cancel\u2026");
}

QString SKStepMachine::startupHelp(const QString &name, const QString &phone, const QString &url) {
    QString text = VXLocalizedString(
        "Checking drives... If this process takes more than a few minutes, that may indicate a "
        "hardware problem with one of your drives.");
    const QString n = name.trimmed(), p = phone.trimmed(), u = url.trimmed();
    if (n.isEmpty()) return text;
    // The arguments go to arg() in one call, which fills the places in a single pass, so a "%2"
    // inside a name is not taken for a placeholder. With one of phone and address given, that one
    // fills %2.
    QString contact;
    if (!p.isEmpty() && !u.isEmpty())
        contact = VXLocalizedString("For help, contact %1 at %2 or %3.").arg(n, p, u);
    else if (!p.isEmpty() || !u.isEmpty())
        contact = VXLocalizedString("For help, contact %1 at %2.").arg(n, p.isEmpty() ? u : p);
    else
        contact = VXLocalizedString("For help, contact %1.").arg(n);
    return text + QLatin1Char(' ') + contact;
}

QString SKStepMachine::wayfoldTargetHelp(int mode) {
    switch (mode) {
    case 1:
        return VXLocalizedString(
            "Select a drive to be used for Wayfold. A valid drive must be 16 GB or greater. "
            "Depending on drive speed, average completion time may range from 15 to 30 minutes.");
    case 3:
        return VXLocalizedString(
            "Select a drive to be used for Wayfold. A valid drive must be 4 GB or greater. "
            "Please make sure you are connected to the internet before continuing.");
    default: return QString();
    }
}
