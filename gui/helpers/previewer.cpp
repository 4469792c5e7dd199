/*
 * Runs the preview helper as a child process and holds the proxy through which it is called.
 * launch_and_connect() ends the previous link and process, starts a new one with a fresh token,
 * registers the name it connects to and waits on launching_ until the helper's
 * set_previewer_proxy: call stores remote_. When the connection behind remote_ dies, the same
 * launch runs again and relaunched() reports its status.
 */
#include "gui/helpers/previewer.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/helper_protocol_table.h"
#include "gui/backend/waits.h"
#include "gui/helpers/sk_launch_app.h"
#include "platform/link/protocol.h"
#include "platform/link/qt/qt_link.h"
#include "platform/link/server.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

// Builds the link's method list from a protocol table, so the table alone decides which selectors
// exist and which are one-way.
sklink::Protocol protocolOf(const char *name, const ScMethod *table, size_t n) {
    std::vector<sklink::Method> methods;
    for (size_t i = 0; i < n; i++)
        methods.push_back({table[i].selector, table[i].args,
                           table[i].oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol(name, std::move(methods));
}

}  // namespace

Previewer::Previewer(Setup setup, QObject *parent) : QObject(parent), setup_(std::move(setup)) {
    if (setup_.program.isEmpty())
        setup_.program = VXBundle::mainBundle().pathForHelper("SKFilePreview.app");
}

Previewer::~Previewer() {
    closeLink();
    endProcess();
}

qint64 Previewer::previewerPid() const { return process_ ? process_->processId() : 0; }

void Previewer::closeLink() {
    // The previewer is forgotten first: closing the name ends its connection.
    remote_.reset();
    link_.reset();
    if (server_) server_->close();
    server_.reset();
}

// Needs a running process, because the name is bound to its pid as well as to the token it was
// started with.
bool Previewer::registerFor(pid_t pid, const std::string &token) {

    auto servant = std::make_shared<sklink::Servant>(
        protocolOf("UiProtocolForPreviewer", kUiProtocolForPreviewer,
                    std::size(kUiProtocolForPreviewer)));
    servant->on("set_previewer_proxy:", [this](sklink::Invocation &call) {
        auto proxy = call.arg(0).as_proxy();
        if (!proxy) return sklink::Value();
        proxy->set_protocol(std::make_shared<const sklink::Protocol>(
            protocolOf("PreviewerProtocol", kPreviewerProtocol, std::size(kPreviewerProtocol))));
        remote_ = proxy;
        // Ends the wait in launch_and_connect(); a call without a proxy returns above and leaves
        // it waiting.
        launching_ = false;
        return sklink::Value();
    });
    servant->on("quit", [this](sklink::Invocation &) {
        // Queued, so that the receiver may tear down the link without doing so inside the link's
        // own call.
        QMetaObject::invokeMethod(this, &Previewer::quitRequested, Qt::QueuedConnection);
        return sklink::Value();
    });
    // Only the process just started, presenting its token, is served.
    sklink::Options options;
    options.token = token;
    options.peer_pid = pid;
    std::string why;
    server_ = sklink::Server::register_name("SkarvelPreviewer", servant, options, &why,
                                            setup_.registry);
    if (!server_) {
        VXLog("Can't register connection %s", why.c_str());
        return false;
    }
    server_->add_observer([this](sklink::Connection &c, sklink::Event e, const std::string &) {
        // Only the current proxy's connection counts. closeLink() resets remote_ first, so a
        // deliberate close does not start a relaunch.
        if (e == sklink::Event::died && remote_ && &remote_->connection() == &c)
            connection_died();
    });
    link_ = std::make_unique<sklink::QtLink>(server_);
    return true;
}

// Returns 0 once the helper has handed over its proxy, 1 if that did not happen within
// launchTimeout, and -1 if it could not be started or the name not registered. After 1 the process
// and the name stay up, so a late call can still set remote_.
int Previewer::launch_and_connect() {
    launching_ = true;
    if (setup_.program.isEmpty() || !QFileInfo(setup_.program).isExecutable()) {
        VXLog("No Previewer path");
        launching_ = false;
        return -1;
    }
    closeLink();
    endProcess();
    const std::string token = sklink::make_token();
    QProcess *process = SKLaunchApp::launchApp(setup_.program, token, setup_.arguments, this);
    if (!process) {
        VXLog("Failed to launch %s", QFileInfo(setup_.program).fileName().toUtf8().constData());
        launching_ = false;
        return -1;
    }
    process_ = process;
    if (!registerFor(pid_t(process->processId()), token)) {
        endProcess();
        launching_ = false;
        return -1;
    }
    SKApplication::wait_while(&launching_, setup_.launchTimeout);
    return launching_ ? 1 : 0;
}

void Previewer::connection_died() {
    remote_.reset();
    // Not from inside the link's own callback.
    QTimer::singleShot(0, this, &Previewer::relaunch_after_crash);
}

void Previewer::relaunch_after_crash() {
    const int status = launch_and_connect();
    if (status != 0)
        VXLog("Couldn't automatically relaunch previewer after crash: %d", status);
    else
        VXLog("Relaunched previewer after crash.");
    emit relaunched(status);
}

void Previewer::endProcess() {
    if (!process_) return;
    QProcess *process = process_;
    // Cleared before the wait, so that previewerPid() gives 0 and a nested call finds nothing to
    // end.
    process_ = nullptr;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(2000);
    }
    delete process;
}
