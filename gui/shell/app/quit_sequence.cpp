#include "gui/shell/app/quit_sequence.h"

SKQuitSequence::Reply SKQuitSequence::shouldTerminate(const SKQuitState &s) {
    if (waiting_) return TerminateLater;
    if (s.forceTerminate || s.step == 0) {
        if (s.recoveryDisk && hooks_.restartSystem) hooks_.restartSystem();
        return TerminateNow;
    }
    if (!s.appReady || s.backendBusy || s.animating) return TerminateCancel;
    const bool scans = s.numberOfScans > 0;
    if ((s.quittingAction != 0 || !scans) && hooks_.shouldCancelTermination &&
        hooks_.shouldCancelTermination())
        return TerminateCancel;
    bool clearMarks = false;
    if (scans) {
        if (s.quittingAction == 1) {
            if (hooks_.deleteCompletedOrAbortedScans) hooks_.deleteCompletedOrAbortedScans();
        } else if (s.quittingAction == 0) {
            if (hooks_.runSaveDeleteScans && hooks_.runSaveDeleteScans()) return TerminateCancel;
        }
        clearMarks = s.marksAction == 0;
    }
    waiting_ = true;
    // Before the request: sending it waits until the backend has gone, and
    // the panel is for that wait.
    if (hooks_.scheduleQuittingHUD) hooks_.scheduleQuittingHUD();
    if (hooks_.sendQuit && !hooks_.sendQuit(clearMarks ? 1 : 0)) {
        // No backend to wait for: nothing will answer later.
        return TerminateNow;
    }
    return TerminateLater;
}
