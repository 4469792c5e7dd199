// The application's one link to SKBackend: starts it (as the user, or as
// root through the administrator launcher) with a per-launch token, connects,
// and forwards every command by one rule. A command whose last argument is
// an object (a completion receiver) is queued and sent when no earlier one
// is outstanding; its answers reach that receiver through the proxy's
// completion target. Every other command waits while a queued one is
// outstanding, unless its selector ends in "_immediate", and then returns
// the backend's answer.
#pragma once

#include "platform/link/connection.h"
#include "platform/link/protocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>

namespace sklink {
class QtLink;
}
class BackendDiskService;
class CompletionTarget;

// How and with what the backend is started.
struct BackendSettings {
    QString path;  // the executable; empty: the bundle's "SKBackend" helper
    QString appName = "Skarvel";
    QString uiName;  // empty: Backend::connectionName()
    QString language = "English";
    QString userHome;
    QString workspaceName = "SkarvelWorkspace";
    QString workspace;                          // empty: Backend::defaultWorkspaceLocation()
    QString adminLauncher = "/usr/bin/pkexec";  // must be an absolute path
    bool ctrl = false;
    QStringList arguments;  // the application's own; empty: QCoreApplication's
    sklink::Retry retry = sklink::kBackendRetry;
    sklink::Millis replyTimeout{120000};
    int readyTries = 10000;
    sklink::Millis quitWait{5000};
};

class Backend : public QObject {
    Q_OBJECT

  public:
    // The shared proxy (nullptr before one was made).
    static Backend *backend();
    static QString connectionName() { return "com.quorbitlabs.skarvel4"; }
    static QString backendPath();
    // $XDG_DATA_HOME/Skarvel, or ~/.local/share/Skarvel when that is unset
    // or not absolute.
    static QString defaultWorkspaceLocation();
    static QStringList launchArguments(const BackendSettings &settings);
    // True when the real user cannot open the device read-only; files and
    // images never need it.
    static bool needsAdministrator(const QString &sourcePath);
    static bool needsAdministrator(const QStringList &sourcePaths);

    explicit Backend(BackendSettings settings = {}, QObject *parent = nullptr);
    ~Backend() override;

    // False with "-no_launch" among the application's arguments.
    bool shouldLaunch() const;
    bool launch(bool asAdministrator);
    bool connect();
    // Installs the application's report receiver (set_ui_proxy:).
    bool setUiProxy(std::shared_ptr<sklink::Receiver> receiver);
    // Asks ready_to_respond until it answers non-zero, at most readyTries.
    bool waitUntilReady();
    // launch, connect, set_ui_proxy:, map the status block, wait for ready.
    bool start(bool asAdministrator, std::shared_ptr<sklink::Receiver> ui);
    // quit: 0, waits for the connection's death (then ends the process we
    // started), and starts again.
    bool relaunch(bool asAdministrator);
    // quit: code; true when the connection ended by itself in time.
    bool quit(int32_t code = 0);

    bool is_running();
    bool is_present();
    void terminate();
    pid_t pid() const { return pid_; }
    sklink::Connection *connection() const { return conn_.get(); }
    const BackendSettings &settings() const { return settings_; }

    // The forwarding rule. A queued command answers ok once it is queued
    // (or forwarded); a synchronous one the backend's answer or a failure.
    sklink::Result send(const std::string &selector, sklink::Args args = {});
    // A synchronous call with a reply limit of its own: running past it is
    // that call's failure, not the backend's time-out.
    sklink::Result call(const std::string &selector, sklink::Args args, sklink::Millis timeout);
    // A synchronous call that the backend answers on its main thread, not
    // on the engine thread: it is sent at once, also while a queued
    // command is outstanding.
    sklink::Result callAnsweredAtOnce(const std::string &selector, sklink::Args args,
                                      sklink::Millis timeout);
    // The answer as an int32, -1 for any failure.
    int32_t sendInt(const std::string &selector, sklink::Args args = {});

    // Ends the outstanding command for a caller whose command has no
    // "_complete" answer.
    void command_done();
    // The receiver of the outstanding command.
    std::shared_ptr<sklink::Receiver> proxy() const;
    bool pending() const { return pending_; }
    size_t queued() const { return queue_.size(); }

  signals:
    void died(const QString &why);
    void timed_out(const QString &why);
    // A synchronous call that got no answer and raised neither signal above
    // (refused, failed, or over a limit of its own): one signal per failure.
    void call_failed(const QString &selector, const QString &why);

  private:
    friend class CompletionTarget;
    struct Command {
        std::string selector;
        sklink::Args args;
        sklink::Kind kind;
        std::shared_ptr<sklink::Receiver> receiver;
    };
    void queue_command(Command c);
    void maybe_start_new_command();
    void invoke_command();
    bool async_complete(sklink::Invocation &inv);
    sklink::Value async_incomplete(sklink::Invocation &inv);
    void observe(sklink::Event e, const std::string &why);
    void disconnect_link();
    static constexpr uint64_t kAlways = ~uint64_t(0);
    sklink::Result failed(const std::string &selector, sklink::Result r,
                          uint64_t signals_before = kAlways);
    void reap();

    BackendSettings settings_;
    std::shared_ptr<const sklink::Protocol> protocol_;
    std::shared_ptr<sklink::Connection> conn_;
    std::shared_ptr<sklink::Proxy> backend_obj_;
    std::unique_ptr<sklink::QtLink> qt_link_;
    std::shared_ptr<CompletionTarget> completion_target_;
    std::shared_ptr<BackendDiskService> disk_service_;  // installed by the shared proxy
    std::shared_ptr<sklink::Receiver> ui_;              // the link holds it only weakly
    std::deque<Command> queue_;
    std::unique_ptr<Command> command_;
    bool pending_ = false;
    bool no_launch_ = false;
    bool expecting_death_ = false;
    bool death_reported_ = false;
    int own_limit_calls_ = 0;
    uint64_t signals_ = 0;  // time-out and death signals so far
    pid_t pid_ = -1;
    std::string token_;
};

// Stands in the completion place of every queued command and hands the
// backend's answers to the outstanding command's receiver.
class CompletionTarget : public sklink::Receiver {
  public:
    explicit CompletionTarget(Backend *backend) : be_proxy_(backend) {}
    const sklink::Method *find_method(std::string_view selector) const override;
    sklink::Value receive(sklink::Invocation &call) override;
    void forget() { be_proxy_ = nullptr; }

  private:
    Backend *be_proxy_;
};

// True when the selector's first keyword ends with the suffix.
bool cmd_ends_with(std::string_view selector, std::string_view suffix);
