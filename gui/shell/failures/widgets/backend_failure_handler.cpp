/*
 * Turns a lost or unusable backend into an alert and, if the user agrees, a fresh backend process.
 * One attempt checks the executables, starts the process, waits for its socket file to change and
 * then connects; startBackend repeats that until it works or the user quits. Death and timeout
 * signals lead through offerRestart to restart, while ensureRights swaps in a backend started as
 * administrator. handling_ is set over both paths so that signals from the backend being replaced
 * raise no second alert. The source outlives the swap in kept_ and is selected again after the
 * media list has refreshed.
 */
#include "gui/shell/failures/widgets/backend_failure_handler.h"

#include "gui/shell/flows/sk_scan_flow.h"

#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/shell/app/widgets/application_controller.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "gui/drives/media/media_list.h"
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "platform/link/registry.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

namespace {

// The registered name's socket file as it was: a new registration makes a
// new file, so a file left by a dead backend does not count.
struct SocketMark {
    // False when the path was empty or stat failed; the other two fields then keep their zeros and
    // mean nothing.
    bool present = false;
    ino_t ino = 0;
    // An inode number can be reused after the old file is deleted, so the change time is compared
    // as well.
    struct timespec ctime {};
};

SocketMark mark_of(const std::string &path) {
    SocketMark m;
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return m;
    m.present = true;
    m.ino = st.st_ino;
    m.ctime = st.st_ctim;
    return m;
}

// A missing file is no registration, so only a present one can count. If there was none before,
// its presence is enough; otherwise the inode or the change time must differ: inode 70 before and
// 71 now is a change, the same inode with the same time is not.
bool changed(const SocketMark &before, const SocketMark &now) {
    if (!now.present) return false;
    return !before.present || now.ino != before.ino || now.ctime.tv_sec != before.ctime.tv_sec ||
           now.ctime.tv_nsec != before.ctime.tv_nsec;
}

double seconds(sklink::Millis ms) { return double(ms.count()) / 1000.0; }

bool is_admin_failure(SKBackendFailure f) {
    return f == SKBackendFailure::adminDismissed || f == SKBackendFailure::adminDenied ||
           f == SKBackendFailure::adminFailed;
}

}  // namespace

// The application must already hold its backend, because the signals are connected to that one
// object here and nowhere later.
SKBackendFailureHandler::SKBackendFailureHandler(SKApplicationController *app)
    : QObject(app), app_(app) {
    needsAdministrator = [](const QString &path) { return Backend::needsAdministrator(path); };
    Backend *b = backend();
    // Queued: the signals come from inside the link's own calls.
    connect(b, &Backend::died, this, [this] { backendDied(); }, Qt::QueuedConnection);
    connect(b, &Backend::timed_out, this, [this] { backendTimedOut(); }, Qt::QueuedConnection);
    // The latest engine error shows in the help line while a scan, a
    // recovery or a clone runs.
    connect(SKEngineMessages::shared(), &SKEngineMessages::errorReceived, this, [this](const QString &t) {
        const int step = app_->model().currentStep();
        if ((step == 9 || step == 12 || step == 14) && app_->layoutManager())
            app_->layoutManager()->statusBarManager()->setHelp(t);
    });
}

SKBackendFailureHandler::~SKBackendFailureHandler() = default;

Backend *SKBackendFailureHandler::backend() const { return app_->backend_.get(); }

// Returns the index of the chosen button. For the launch, restart and rights questions, 0 is the
// answer that goes on.
int SKBackendFailureHandler::ask(const SKFailureAlert &a) {
    return app_->runAlert(a.style, a.message, a.info, a.buttons);
}

void SKBackendFailureHandler::endModalLoops() {
    // Each modal window ends its own loop once it is rejected or closed.
    for (int i = 0; i < 32; i++) {
        // Looked up anew on each pass, since closing one window uncovers the next. The bound of 32
        // ends the loop even if windows keep appearing.
        QWidget *w = QApplication::activeModalWidget();
        if (!w) return;
        if (auto *d = qobject_cast<QDialog *>(w))
            d->reject();
        else
            w->close();
        // A window can refuse to close, for instance in its close event; hiding it takes it out of
        // the modal stack so the next pass does not meet it again.
        if (QApplication::activeModalWidget() == w) w->hide();
    }
}

// Makes a single attempt and returns nothing on success. what and why are both filled for
// launchFailed; an administrator launch that ends early fills only why, with the launcher's code.
std::optional<SKBackendFailure> SKBackendFailureHandler::launchOnce(bool admin, QString *what,
                                                                    QString *why) {
    Backend *b = backend();
    const BackendSettings &s = b->settings();
    // Checked before launching so that the alert can name the path and the system's reason. An
    // administrator launch needs both the launcher and the backend itself. A missing path gives
    // ENOENT; a folder or a file without execute permission gives EACCES.
    if (b->shouldLaunch()) {
        for (const QString &path : admin ? QStringList{s.adminLauncher, s.path} : QStringList{s.path}) {
            const QFileInfo fi(path);
            if (!fi.exists() || !fi.isFile() || !fi.isExecutable()) {
                *what = path;
                *why = QString::fromLocal8Bit(strerror(fi.exists() ? EACCES : ENOENT));
                return SKBackendFailure::launchFailed;
            }
        }
    }
    std::string socket, ignored;
    sklink::Registry::user().socket_path(s.uiName.toStdString(), &socket, &ignored);
    // Taken before the launch: a mark taken afterwards could already show the new socket, and the
    // wait below would then see no change.
    const SocketMark before = mark_of(socket);
    if (!b->launch(admin)) {
        *what = s.path;
        *why = VXLocalizedString("The process could not be started.");
        return SKBackendFailure::launchFailed;
    }
    const pid_t pid = b->pid();
    // With no process id there is no child to watch, and the attempt goes straight on to
    // connecting.
    if (pid > 0) {
        // Waiting here, not inside the link's retries, sees a launcher or
        // backend that ends before it registers.
        double limit = registerWait;
        // Without a limit of its own the wait uses the link's retry budget: the total time if one
        // is set, else interval times attempts, so 250 ms and 20 attempts give 5 seconds.
        if (!(limit > 0))
            limit = s.retry.within.count() > 0 ? seconds(s.retry.within)
                                               : seconds(s.retry.interval) * s.retry.attempts;
        int status = 0;
        bool exited = false;
        SKApplication::wait_while(
            [&] {
                // WNOHANG returns at once, with 0 while the child still runs. Returning false ends
                // the wait, either because the child was reaped here or because the socket is new.
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    exited = true;
                    return false;
                }
                return !changed(before, mark_of(socket));
            },
            limit);
        if (exited) {
            b->is_running();  // the proxy forgets the reaped process
            VXLog("The backend process ended (status %d) before it registered", status);
            // A normal exit is shown by its exit code, an end by a signal by the raw wait status.
            // A launcher that exits with 126 has the wait status 32256 (126 * 256), and why reads
            // "126".
            if (admin) {
                *why = QString::number(WIFEXITED(status) ? WEXITSTATUS(status) : status);
                return sk_launcher_failure(status);
            }
            return SKBackendFailure::connectFailed;
        }
        // The wait can also end at its limit, so the socket is looked at once more. A process that
        // is still unregistered is ended, or it could register later beside the one from the next
        // attempt.
        if (!changed(before, mark_of(socket))) {
            VXLog("The backend did not register %s in time", s.uiName.toUtf8().constData());
            endOwnProcess();
            return SKBackendFailure::connectFailed;
        }
    }
    // Both directions are needed: the link to the backend and the receiver it reports to. If
    // either fails, the process goes too, so a retry starts without it.
    if (!b->connect() || !b->setUiProxy(app_->reports_->receiver())) {
        endOwnProcess();
        return SKBackendFailure::connectFailed;
    }
    // connect() named the block after the link name.
    be_status_attach();
    b->waitUntilReady();
    // The link can close while the readiness wait runs, so it is tested once more before the
    // attempt counts as a success.
    if (!b->connection() || !b->connection()->is_open()) return SKBackendFailure::connectFailed;
    return std::nullopt;
}

// Leaves the loop only on success or on Quit. admin_ records the rights of the launch that worked,
// not those asked for, and restart uses it again.
bool SKBackendFailureHandler::startBackend(bool asAdministrator) {
    bool admin = asAdministrator;
    for (;;) {
        QString what, why;
        const std::optional<SKBackendFailure> f = launchOnce(admin, &what, &why);
        if (!f) {
            admin_ = admin;
            // A backend started again is told where the workspace is now:
            // its scans are there, not where the first launch pointed.
            Backend *b = backend();
            // Empty until the application has launched and has a workspace, so the first start
            // sends no location.
            const QString at = app_->launched_ && app_->workspace_ ? app_->workspace_->location() : QString();
            if (!at.isEmpty() && at != b->settings().workspace &&
                b->sendInt("set_workspace_location:", {sklink::Value(at.toStdString())}) != 0)
                VXLog("The restarted backend refused the workspace %s", at.toUtf8().constData());
            return true;
        }
        const int answer = ask(sk_failure_alert(*f, what, why));
        // Only a dismissed dialog can be tried again with administrator rights. After a refusal or
        // another launcher failure the next attempt runs as the user, whichever button was
        // pressed.
        if (is_admin_failure(*f)) {
            // Try Again asks the launcher again; otherwise the backend goes
            // on with the user's rights.
            if (!(*f == SKBackendFailure::adminDismissed && answer == 0)) admin = false;
            continue;
        }
        if (answer != 0) {
            app_->terminateNow();
            return false;
        }
    }
}

// Modal windows go first, since they may be waiting for the lost backend. The busy state is then
// reset by hand, because the completion call that normally does so will not come.
void SKBackendFailureHandler::settleAfterLoss() {
    endModalLoops();
    Progress::sharedProgress()->end();
    if (SKProgressHUD::isVisible()) SKProgressHUD::sharedProgressHUD()->close();
    be_status_set_state(0);
    app_->set_processing_state(0);
    // The scan that was out ended with its backend: a new one may start.
    if (SKScanFlow *f = app_->scanFlow()) f->backendEnded();
}

// Does nothing unless a process of this application's own is running. It gets up to 5 seconds to
// end on SIGTERM and, after SIGKILL, up to 5 more.
void SKBackendFailureHandler::endOwnProcess() {
    Backend *b = backend();
    const pid_t pid = b->pid();
    if (pid <= 0 || !b->is_running()) return;
    kill(pid, SIGTERM);
    SKApplication::wait_while([b] { return b->is_running(); }, 5);
    if (!b->is_running()) return;
    VXLog("The backend did not end on SIGTERM; killing it");
    kill(pid, SIGKILL);
    SKApplication::wait_while([b] { return b->is_running(); }, 5);
}

// Ignored while a restart is under way, which closes the old link on purpose, and while the
// application is ending.
void SKBackendFailureHandler::backendDied() {
    if (handling_ || app_->terminated_ || app_->quit_->waitingForBackend()) return;
    offerRestart(SKBackendFailure::died);
}

void SKBackendFailureHandler::backendTimedOut() {
    // Quitting: the quit's own wait ends the backend and the application.
    if (handling_ || app_->terminated_ || app_->quit_->waitingForBackend()) return;
    offerRestart(SKBackendFailure::timedOut);
}

void SKBackendFailureHandler::offerRestart(SKBackendFailure failure) {
    handling_ = true;
    // Overwritten only when a source is selected, so a second failure before the source was found
    // again still has the earlier one to look for.
    if (app_->src_) kept_ = SKKeptSource::of(app_->src_);
    VXLog("%s", failure == SKBackendFailure::died ? "The backend died" : "The backend timed out");
    settleAfterLoss();
    // A hung backend is never left behind a new one holding the name.
    if (failure == SKBackendFailure::timedOut) endOwnProcess();
    const int answer = ask(sk_failure_alert(failure));
    if (answer == 0) {
        restart();
        return;
    }
    handling_ = false;
    app_->terminateNow();
}

// Returns true once the new backend is up and a rescan was requested. The source is selected
// later, when the list arrives.
bool SKBackendFailureHandler::restart() {
    handling_ = true;
    Backend *b = backend();
    // Whatever is left of the old link and process goes first.
    b->quit(0);
    be_status_detach();
    if (!startBackend(admin_)) {
        handling_ = false;
        return false;
    }
    restarts_++;
    handling_ = false;
    // Medium ids change with the backend: the source is found again by its
    // device path once the new list is read.
    app_->setSource(nullptr);
    app_->appReady_ = false;
    app_->model().setAppReady(false);
    app_->selectStep(2);
    // An image is handed to the new backend before the rescan, so that the list that comes back
    // can contain it.
    if (!kept_.file().isEmpty())
        b->sendInt("add_file_scan_target:", {sklink::Value(kept_.file().toStdString())});
    // Armed before the rescan is requested, so the refresh it causes cannot be missed.
    reselectWhenListed();
    app_->rescan_for_devices();
    return true;
}

void SKBackendFailureHandler::reselectWhenListed() {
    listed_ = false;
    // Shared so that the slot can hold its own connection and cut it on the first refresh; later
    // refreshes must not select the source again.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(MediaList::sharedList(), &MediaList::didRefresh, this, [this, once] {
        disconnect(*once);
        // After the controller has taken the list.
        QTimer::singleShot(0, this, [this] {
            const MediaPtr m = kept_.findIn(MediaList::sharedList()->media());
            if (m) {
                if (auto *c = app_->sourcesController()) {
                    c->setMedia(MediaList::sharedList()->media());
                    c->selectMedia(m);
                }
                app_->setSource(m);
                app_->validateMenus();
            } else if (!kept_.empty()) {
                VXLog("The source is not in the new drive list");
            }
            app_->updateScansWhenFree();
            // Set last, because ensureRights waits for it and then reads the selected source.
            listed_ = true;
        });
    });
}

// Goes straight on without a source, with administrator rights already held, for an image file, or
// when the device can be read as the user.
bool SKBackendFailureHandler::ensureRights(const MediaPtr &source) {
    if (!source || admin_ || source->is_file() || !needsAdministrator ||
        !needsAdministrator(source->dev()))
        return true;
    if (ask(sk_rights_question(source->displayName())) != 0) return false;
    kept_ = SKKeptSource::of(source);
    handling_ = true;
    Progress::sharedProgress()->animateProgressWithTitle(VXLocalizedString("Starting up"));
    Backend *b = backend();
    b->quit(0);
    be_status_detach();
    // Success here does not mean administrator rights: after a refusal the backend may be running
    // as the user, which the final test on admin_ catches.
    const bool started = startBackend(true);
    Progress::sharedProgress()->end();
    handling_ = false;
    if (!started) return false;
    // Noted before the source is cleared, so the step can be restored if the reselection moved the
    // window elsewhere.
    const int step = app_->model().currentStep();
    app_->setSource(nullptr);
    reselectWhenListed();
    app_->rescan_for_devices();
    SKApplication::wait_while([this] { return !listed_; }, 60);
    if (app_->model().currentStep() != step) app_->selectStep(step);
    // Rights, a list within 60 seconds and a source found in it are all required before the step
    // may read the drive.
    return admin_ && listed_ && app_->src_ != nullptr;
}
