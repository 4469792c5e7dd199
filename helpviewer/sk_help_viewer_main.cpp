/*
 * Runs a link service whose life is tied to the program that started it. Launching makes the page
 * controller, registers a servant for showURL: and observes the connection. The first client to
 * connect is taken as the application and is watched in two ways, by its connection and by a
 * descriptor of its process. Whichever reports the end first leads through endWithApplication to
 * one queued terminate signal.
 */
#include "helpviewer/sk_help_viewer_main.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/helper_protocol_table.h"
#include "helpviewer/vx_display_help_controller.h"
#include "platform/link/protocol.h"
#include "platform/link/qt/qt_link.h"
#include "platform/link/server.h"

#include <QSocketNotifier>
#include <QUrl>

#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

namespace {

// The method list comes from the shared table, with its oneway flag mapped to a Kind; the handler
// for a method is still set by hand on the servant.
sklink::Protocol helpViewerProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kSKHelpViewerProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("SKHelpViewerProtocol", std::move(methods));
}

}  // namespace

SKHelpViewerMain::SKHelpViewerMain(const QString &shareRoot, std::string token,
                                   sklink::Registry registry, QObject *parent)
    : QObject(parent),
      shareRoot_(shareRoot),
      token_(std::move(token)),
      registry_(std::move(registry)) {}

SKHelpViewerMain::~SKHelpViewerMain() {
    // The link was built on the connection, so it goes before the connection is closed.
    link_.reset();
    if (connection_) connection_->close();
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool SKHelpViewerMain::applicationDidFinishLaunching() {
    // Must exist before the name is registered: showURL uses the controller without checking it.
    helpController_ = std::make_unique<VXDisplayHelpController>(shareRoot_);

    auto servant = std::make_shared<sklink::Servant>(helpViewerProtocol());
    servant->on("showURL:", [this](sklink::Invocation &call) {
        showURL(call.arg(0));
        return sklink::Value();
    });
    sklink::Options options;
    options.token = token_;
    std::string why;
    connection_ = sklink::Server::register_name("SKHelpViewer", servant, options, &why, registry_);
    if (!connection_) {
        VXLog("Couldn't register name");
        VXLog("SKHelpViewer: %s", why.c_str());
        return false;
    }
    connection_->add_observer([this](sklink::Connection &c, sklink::Event e, const std::string &) {
        // Later clients don't replace the application while its connection stands; they are
        // served, but their end doesn't end the viewer.
        if (e == sklink::Event::connected && !appConnection_) clientConnected(c);
        if (e == sklink::Event::died && &c == appConnection_) {
            appConnection_ = nullptr;
            endWithApplication("the application's connection died");
        }
    });
    link_ = std::make_unique<sklink::QtLink>(connection_);
    return true;
}

void SKHelpViewerMain::showURL(const sklink::Value &argument) {
    // Arguments of another type, malformed addresses and empty ones are dropped without a log
    // line. A well-formed address that the controller refuses is logged, cut to 300 characters,
    // and the window is not brought up.
    if (!argument.is(sklink::Value::Type::string)) return;
    const QUrl url(QString::fromStdString(argument.as_string()), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return;
    if (!helpController_->setURL(url)) {
        VXLog("SKHelpViewer: refused to show %s",
              url.toString(QUrl::FullyEncoded).left(300).toUtf8().constData());
        return;
    }
    helpController_->showWindow();
}

void SKHelpViewerMain::clientConnected(sklink::Connection &c) {
    // Only the launcher knows the token, so the first client that passed the
    // checks is the application; its process is watched, not its name.
    appConnection_ = &c;
    appPid_ = c.peer_pid();
    // A pidfd stays bound to its process even if the number is used again later, and it becomes
    // readable when that process ends, hence the Read notifier below.
    pidfd_ = int(syscall(SYS_pidfd_open, appPid_, 0));
    if (pidfd_ < 0) {
        // ESRCH means the process is already gone. On other errors, such as ENOSYS from a kernel
        // without the call, only the connection's died event is left to end the viewer.
        if (errno == ESRCH) endWithApplication("the application has already ended");
        return;
    }
    appWatch_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
    connect(appWatch_, &QSocketNotifier::activated, this, [this] {
        // The descriptor stays readable after the process has ended, so an enabled notifier would
        // fire again on every turn of the event loop.
        appWatch_->setEnabled(false);
        endWithApplication("the application ended");
    });
}

void SKHelpViewerMain::endWithApplication(const char *why) {
    // The process's end and the connection's death can both arrive; only the first is logged and
    // queued.
    if (ending_) return;
    ending_ = true;
    VXLog("SKHelpViewer: %s", why);
    // Leaves the link's callback before anything is torn down.
    QMetaObject::invokeMethod(this, &SKHelpViewerMain::terminate, Qt::QueuedConnection);
}
