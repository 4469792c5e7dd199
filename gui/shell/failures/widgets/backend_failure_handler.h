// The application's answers to a backend that cannot start, dies, stops
// answering or needs root: the alerts, the process ended, the backend
// started again with the same rights, and the drive list, the source and
// the workspace's scans brought back.
#pragma once

#include "gui/shell/failures/backend_failures.h"
#include "gui/drives/media/media.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Backend;
class SKApplicationController;

class SKBackendFailureHandler : public QObject {
    Q_OBJECT
  public:
    explicit SKBackendFailureHandler(SKApplicationController *app);
    ~SKBackendFailureHandler() override;

    // Starts the application's backend, offering Try Again after a failure;
    // false once the user chose Quit (the application is ending). A launch
    // as administrator that the launcher refuses goes on as the user.
    bool startBackend(bool asAdministrator);
    // Before a step reads the source: asks for administrator rights when
    // the user cannot read it, and restarts the backend as administrator
    // with the source selected again. True when the step may go on.
    bool ensureRights(const MediaPtr &source);
    // The backend started again after a failure: the drive list read anew,
    // the source selected again, the workspace's scans read again.
    bool restart();

    bool asAdministrator() const { return admin_; }
    // While an alert about the backend is up or it is being restarted.
    bool handling() const { return handling_; }
    int restarts() const { return restarts_; }

    // The rights test of a device path (tests stand in an unreadable one).
    std::function<bool(const QString &devicePath)> needsAdministrator;
    // How long the launched process may take to register, in seconds
    // (0: the link's retry budget).
    double registerWait = 0;

    // Ends every modal loop running, innermost first.
    static void endModalLoops();

  private:
    std::optional<SKBackendFailure> launchOnce(bool asAdministrator, QString *what, QString *why);
    void backendDied();
    void backendTimedOut();
    void settleAfterLoss();
    void endOwnProcess();
    void offerRestart(SKBackendFailure failure);
    void reselectWhenListed();
    int ask(const SKFailureAlert &alert);
    Backend *backend() const;

    SKApplicationController *app_;
    SKKeptSource kept_;
    bool admin_ = false;
    bool handling_ = false;
    bool listed_ = false;
    int restarts_ = 0;
};
