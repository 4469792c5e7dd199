// The quit request's decision: end now, refuse, or ask the backend to quit
// and end once it has gone. The panels it asks through are hooks.
#pragma once

#include <functional>

struct SKQuitState {
    bool forceTerminate = false;
    int step = 999;
    bool appReady = false;
    bool backendBusy = false;
    bool animating = false;
    bool recoveryDisk = false;
    int quittingAction = 2;  // "SKQuittingAction"
    int numberOfScans = 0;
    int marksAction = 0;     // "SKQuittingMarkedNodesActionKey"
};

class SKQuitSequence {
  public:
    enum Reply { TerminateNow, TerminateCancel, TerminateLater };
    struct Hooks {
        std::function<bool()> shouldCancelTermination;  // the confirmation; true: stay
        std::function<void()> deleteCompletedOrAbortedScans;
        std::function<bool()> runSaveDeleteScans;       // true: cancelled
        std::function<bool(int clearMarks)> sendQuit;   // quit: 1 or 0; false when not sent
        std::function<void()> restartSystem;
        std::function<void()> scheduleQuittingHUD;
    };

    explicit SKQuitSequence(Hooks hooks) : hooks_(std::move(hooks)) {}
    Reply shouldTerminate(const SKQuitState &state);
    // Set once the backend has been told to quit; there is no way back.
    bool waitingForBackend() const { return waiting_; }

  private:
    Hooks hooks_;
    bool waiting_ = false;
};
