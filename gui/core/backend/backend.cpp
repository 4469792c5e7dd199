#include "gui/core/backend/backend.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_misc.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/disk_service.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "platform/link/byte_sum.h"
#include "platform/link/qt/qt_link.h"
#include "platform/link/registry.h"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char **environ;

namespace {

Backend *g_backend = nullptr;

std::shared_ptr<const sklink::Protocol> backend_protocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kScProtocolForUi)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    // The backend's root serves the previewer's commands too; only this
    // connection sends them, for the previewer.
    for (const ScMethod &m : kBackendProtocolForPreviewer)
        if (std::none_of(methods.begin(), methods.end(),
                         [&](const sklink::Method &have) { return have.selector == m.selector; }))
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return std::make_shared<const sklink::Protocol>("ScProtocolForUi", std::move(methods));
}

const sklink::Protocol &ui_protocol() {
    static const sklink::Protocol protocol = [] {
        std::vector<sklink::Method> methods;
        for (const ScMethod &m : kUiProtocol)
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        return sklink::Protocol("UiProtocol", std::move(methods));
    }();
    return protocol;
}

// A queued command: its last argument is the completion receiver.
bool is_queued(const sklink::Method &m) {
    return !m.args.empty() && m.args.back() == 'o' && m.selector != "set_ui_proxy:";
}

std::string text(const QString &s) {
    return s.toStdString();
}

}  // namespace

bool cmd_ends_with(std::string_view selector, std::string_view suffix) {
    const std::string_view keyword = selector.substr(0, selector.find(':'));
    return keyword.size() >= suffix.size() &&
           keyword.compare(keyword.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- Completion target ----

const sklink::Method *CompletionTarget::find_method(std::string_view selector) const {
    std::shared_ptr<sklink::Receiver> receiver = be_proxy_ ? be_proxy_->proxy() : nullptr;
    if (const sklink::Method *m = receiver ? receiver->find_method(selector) : nullptr) return m;
    const std::string sel(selector);
    VXLog("no signature in %s for %s", receiver ? "the command's receiver" : "(null)", sel.c_str());
    // A declared answer that nobody waits for is dropped in receive(); an
    // unknown selector would end the whole connection.
    return ui_protocol().find(selector);
}

sklink::Value CompletionTarget::receive(sklink::Invocation &call) {
    std::shared_ptr<sklink::Receiver> receiver = be_proxy_ ? be_proxy_->proxy() : nullptr;
    if (!receiver || !receiver->find_method(call.selector())) return sklink::Value();
    if (cmd_ends_with(call.selector(), "_complete")) {
        be_proxy_->async_complete(call);
        return sklink::Value();
    }
    // A question asked during the command (alert_title:...) is answered
    // by the receiver, not by this stand-in.
    return be_proxy_->async_incomplete(call);
}

// ---- Settings and launch ----

Backend *Backend::backend() {
    return g_backend;
}

QString Backend::backendPath() {
    return VXBundle::mainBundle().pathForHelper("SKBackend.app");
}

QString Backend::defaultWorkspaceLocation() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg + "/Skarvel";
    return QDir::homePath() + "/.local/share/Skarvel";
}

QStringList Backend::launchArguments(const BackendSettings &s) {
    QStringList args{"-appname",
                     s.appName,
                     "-ui",
                     s.uiName.isEmpty() ? connectionName() : s.uiName,
                     "-l",
                     s.language,
                     "-uhome",
                     // The engine's settings belong in this user's home, not in the
                     // one the password database gives the backend's identity.
                     s.userHome.isEmpty() ? QDir::homePath() : s.userHome,
                     "-workspacename",
                     s.workspaceName,
                     "-workspace",
                     s.workspace.isEmpty() ? defaultWorkspaceLocation() : s.workspace};
    if (s.ctrl) args << "-ctrl";
    return args;
}

bool Backend::needsAdministrator(const QString &sourcePath) {
    const QByteArray p = QFile::encodeName(sourcePath);
    struct stat st;
    if (p.isEmpty() || stat(p.constData(), &st) != 0) return false;
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return false;
    int fd = open(p.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    // Only a refusal is helped by root; an absent medium is not.
    return errno == EACCES || errno == EPERM;
}

bool Backend::needsAdministrator(const QStringList &sourcePaths) {
    for (const QString &p : sourcePaths)
        if (needsAdministrator(p)) return true;
    return false;
}

Backend::Backend(BackendSettings settings, QObject *parent)
    : QObject(parent),
      settings_(std::move(settings)),
      protocol_(backend_protocol()),
      completion_target_(std::make_shared<CompletionTarget>(this)) {
    if (settings_.path.isEmpty()) settings_.path = backendPath();
    if (settings_.uiName.isEmpty()) settings_.uiName = connectionName();
    if (!g_backend) {
        g_backend = this;
        disk_service_ = std::make_shared<BackendDiskService>(this);
        VXFileManager::setDiskService(disk_service_);
    }
    no_launch_ = !shouldLaunch();
}

Backend::~Backend() {
    completion_target_->forget();
    disconnect_link();
    reap();
    if (g_backend == this) {
        g_backend = nullptr;
        disk_service_->forget();
        VXFileManager::setDiskService(nullptr);
    }
}

bool Backend::shouldLaunch() const {
    const QStringList &args =
        settings_.arguments.isEmpty() ? QCoreApplication::arguments() : settings_.arguments;
    return !args.contains("-no_launch");
}

bool Backend::launch(bool asAdministrator) {
    if (no_launch_) {
        // Attaching to a running backend: the token is on our own input.
        std::string why;
        if (token_.empty() && !sklink::read_token(0, &token_, &why)) {
            VXLog("No backend token on standard input: %s", why.c_str());
            return false;
        }
        return true;
    }
    reap();
    token_ = sklink::make_token();
    std::vector<std::string> argv;
    if (asAdministrator) {
        if (!QDir::isAbsolutePath(settings_.adminLauncher)) {
            VXLog("The administrator launcher %s is not an absolute path",
                  text(settings_.adminLauncher).c_str());
            return false;
        }
        argv.push_back(text(settings_.adminLauncher));
    }
    argv.push_back(text(settings_.path));
    for (const QString &a : launchArguments(settings_)) argv.push_back(text(a));
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    pid_t pid = -1;
    int r = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (r != 0) {
        close(in[1]);
        VXLog("An error occurred while trying to launch Skarvel's backend process: %s",
              strerror(r));
        return false;
    }
    pid_ = pid;
    // The token never appears in an argument or the environment.
    const bool sent = sklink::write_token(in[1], token_);
    close(in[1]);
    if (!sent) VXLog("Could not hand the backend its token");
    return sent;
}

bool Backend::connect() {
    disconnect_link();
    sklink::Options o;
    o.token = token_;
    o.authenticator = std::make_shared<Authenticator>();
    o.reply_timeout = settings_.replyTimeout;
    std::string why;
    conn_ = sklink::Connection::connect(text(settings_.uiName), settings_.retry, o, &why);
    if (!conn_) {
        VXLog("Skarvel failed to connect to its backend process: %s", why.c_str());
        return false;
    }
    death_reported_ = false;
    expecting_death_ = false;
    conn_->add_observer(
        [this](sklink::Connection &, sklink::Event e, const std::string &w) { observe(e, w); });
    backend_obj_ = conn_->root_proxy();
    backend_obj_->set_protocol(protocol_);
    qt_link_ = std::make_unique<sklink::QtLink>(conn_);
    sklink::Result r = backend_obj_->call("set_ui_pid:", {sklink::Value(int32_t(getpid()))});
    if (!r.ok()) {
        VXLog("set_ui_pid: failed: %s", r.message.c_str());
        return false;
    }
    // The backend made its status block, named after its link name, before
    // it answered the first call: whoever attaches next finds it by that name.
    be_status_set_link_name(text(settings_.uiName));
    return true;
}

bool Backend::setUiProxy(std::shared_ptr<sklink::Receiver> receiver) {
    return send("set_ui_proxy:", {sklink::Value(std::move(receiver))}).ok();
}

bool Backend::waitUntilReady() {
    for (int i = 0; i < settings_.readyTries; i++) {
        sklink::Result r = send("ready_to_respond");
        if (!r.ok()) return false;
        if (r.value.as_i32() != 0 || r.value.as_bool()) return true;
        SKApplication::pause(0.001);
    }
    VXLog("The backend did not become ready after %d tries", settings_.readyTries);
    return false;
}

bool Backend::start(bool asAdministrator, std::shared_ptr<sklink::Receiver> ui) {
    if (ui) ui_ = std::move(ui);
    if (!launch(asAdministrator) || !connect()) return false;
    if (ui_ && !setUiProxy(ui_)) return false;
    be_status_attach();
    waitUntilReady();
    return conn_ && conn_->is_open();
}

bool Backend::quit(int32_t code) {
    if (!conn_ || !conn_->is_open()) {
        terminate();
        return true;
    }
    expecting_death_ = true;
    send("quit:", {sklink::Value(code)});
    const auto start = std::chrono::steady_clock::now();
    const double limit = std::chrono::duration<double>(settings_.quitWait).count();
    auto open = [this] { return conn_ && conn_->is_open(); };
    bool ended = SKApplication::wait_while(open, limit);
    // The process we started ends a moment after its connection.
    while (ended && is_running() && std::chrono::steady_clock::now() - start < settings_.quitWait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended || is_running()) {
        VXLog("The backend did not end after quit:; ending it");
        disconnect_link();
        ended = false;
    }
    terminate();
    return ended;
}

bool Backend::relaunch(bool asAdministrator) {
    quit(0);
    disconnect_link();
    be_status_detach();
    return start(asAdministrator, nullptr);
}

bool Backend::is_running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool Backend::is_present() {
    return no_launch_ || is_running();
}

void Backend::terminate() {
    if (!is_running()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && is_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!is_running()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void Backend::reap() {
    if (pid_ <= 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
}

// ---- Forwarding ----

sklink::Result Backend::failed(const std::string &selector, sklink::Result r,
                               uint64_t signals_before) {
    // One signal per failure: a time-out or death already said so.
    if (signals_before == kAlways || signals_ == signals_before)
        emit call_failed(QString::fromStdString(selector), QString::fromStdString(r.message));
    r.value = sklink::Value();
    return r;
}

sklink::Result Backend::send(const std::string &selector, sklink::Args args) {
    const sklink::Method *m = protocol_->find(selector);
    if (!m) {
        VXLog("The backend serves no %s", selector.c_str());
        return failed(selector, {sklink::Status::refused, "not in the backend's protocol", {}});
    }
    std::string why;
    if (!sklink::Protocol::check_args(*m, args, &why))
        return failed(selector, {sklink::Status::refused, why, {}});
    if (is_queued(*m)) {
        std::shared_ptr<sklink::Receiver> receiver =
            std::dynamic_pointer_cast<sklink::Receiver>(args.back().as_object());
        if (!receiver)
            return failed(selector, {sklink::Status::refused, "no completion receiver", {}});
        queue_command({selector, std::move(args), m->kind, std::move(receiver)});
        return {};
    }
    if (!cmd_ends_with(selector, "_immediate")) {
        // Synchronous commands wait for the backend's engine thread, so
        // they are held here rather than stall the window behind it.
        if (VXApplication::globalInt("frontend_experimental_wait") != 0 && conn_)
            SKApplication::wait_while(&pending_, 0, *conn_);
        else
            SKApplication::wait_while(&pending_, 0);
    }
    if (!backend_obj_ || !conn_ || !conn_->is_open())
        return failed(selector, {sklink::Status::died, "no backend connection", {}});
    const uint64_t before = signals_;
    sklink::Result r = m->kind == sklink::Kind::oneway
                           ? backend_obj_->send(selector, std::move(args))
                           : backend_obj_->call(selector, std::move(args));
    return r.ok() ? r : failed(selector, std::move(r), before);
}

sklink::Result Backend::call(const std::string &selector, sklink::Args args,
                             sklink::Millis timeout) {
    const sklink::Method *m = protocol_->find(selector);
    if (!m || m->kind != sklink::Kind::two_way || is_queued(*m))
        return failed(selector, {sklink::Status::refused, "not a synchronous command", {}});
    std::string why;
    if (!sklink::Protocol::check_args(*m, args, &why))
        return failed(selector, {sklink::Status::refused, why, {}});
    if (!cmd_ends_with(selector, "_immediate")) SKApplication::wait_while(&pending_, 0);
    if (!backend_obj_ || !conn_ || !conn_->is_open())
        return failed(selector, {sklink::Status::died, "no backend connection", {}});
    own_limit_calls_++;
    const uint64_t before = signals_;
    sklink::Result r = backend_obj_->call(selector, std::move(args), timeout);
    own_limit_calls_--;
    return r.ok() ? r : failed(selector, std::move(r), before);
}

sklink::Result Backend::callAnsweredAtOnce(const std::string &selector, sklink::Args args,
                                          sklink::Millis timeout) {
    const sklink::Method *m = protocol_->find(selector);
    if (!m || m->kind != sklink::Kind::two_way || is_queued(*m))
        return failed(selector, {sklink::Status::refused, "not a synchronous command", {}});
    std::string why;
    if (!sklink::Protocol::check_args(*m, args, &why))
        return failed(selector, {sklink::Status::refused, why, {}});
    if (!backend_obj_ || !conn_ || !conn_->is_open())
        return failed(selector, {sklink::Status::died, "no backend connection", {}});
    own_limit_calls_++;
    const uint64_t before = signals_;
    sklink::Result r = backend_obj_->call(selector, std::move(args), timeout);
    own_limit_calls_--;
    return r.ok() ? r : failed(selector, std::move(r), before);
}

int32_t Backend::sendInt(const std::string &selector, sklink::Args args) {
    sklink::Result r = send(selector, std::move(args));
    return r.ok() ? r.value.as_i32(-1) : -1;
}

// ---- Queue ----

void Backend::queue_command(Command c) {
    c.args.back() = sklink::Value(completion_target_);
    pending_ = true;
    if (command_) {
        queue_.push_back(std::move(c));
        return;
    }
    command_ = std::make_unique<Command>(std::move(c));
    invoke_command();
}

void Backend::invoke_command() {
    if (!command_) return;
    if (!backend_obj_ || !conn_ || !conn_->is_open()) {
        VXLog("No backend for %s", command_->selector.c_str());
        command_done();
        return;
    }
    // Two-way rows of the queue answer once the command is forwarded.
    const std::string selector = command_->selector;
    sklink::Result r = command_->kind == sklink::Kind::oneway
                           ? backend_obj_->send(selector, command_->args)
                           : backend_obj_->call(selector, command_->args);
    if (!r.ok()) {
        // It will never complete: let the next one go.
        VXLog("Backend command %s not started: %s", selector.c_str(), r.message.c_str());
        if (command_ && command_->selector == selector) command_done();
    }
}

void Backend::maybe_start_new_command() {
    if (command_ || queue_.empty()) return;
    command_ = std::make_unique<Command>(std::move(queue_.front()));
    queue_.pop_front();
    pending_ = true;
    invoke_command();
}

void Backend::command_done() {
    command_.reset();
    pending_ = false;
    maybe_start_new_command();
}

std::shared_ptr<sklink::Receiver> Backend::proxy() const {
    return command_ ? command_->receiver : nullptr;
}

bool Backend::async_complete(sklink::Invocation &inv) {
    if (!command_) return false;
    std::shared_ptr<sklink::Receiver> receiver = command_->receiver;
    command_.reset();
    pending_ = false;
    receiver->receive(inv);
    maybe_start_new_command();
    return true;
}

sklink::Value Backend::async_incomplete(sklink::Invocation &inv) {
    if (!command_) return sklink::Value();
    // The receiver may end the command meanwhile: keep it for the call.
    std::shared_ptr<sklink::Receiver> receiver = command_->receiver;
    return receiver->receive(inv);
}

// ---- Death and time-outs ----

void Backend::observe(sklink::Event e, const std::string &why) {
    if (e == sklink::Event::timed_out) {
        // A call with its own limit answers for itself.
        if (own_limit_calls_ == 0) {
            signals_++;
            emit timed_out(QString::fromStdString(why));
        }
        return;
    }
    if (e != sklink::Event::died || death_reported_) return;
    death_reported_ = true;
    const size_t dropped = queue_.size() + (command_ ? 1 : 0);
    if (dropped) VXLog("Backend connection ended: %zu queued command(s) dropped", dropped);
    queue_.clear();
    command_.reset();
    pending_ = false;
    be_status_set_state(0);
    be_status_detach();
    signals_++;
    if (!expecting_death_) emit died(QString::fromStdString(why));
}

void Backend::disconnect_link() {
    qt_link_.reset();
    backend_obj_.reset();
    if (conn_) {
        expecting_death_ = true;
        conn_->close();
    }
    conn_.reset();
}
