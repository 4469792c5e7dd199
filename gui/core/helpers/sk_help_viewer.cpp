/*
 * Runs one help viewer process and feeds it page addresses from a background thread. loadURL
 * either starts the process and gives its first address to helpThread or, once the viewer is
 * connected, queues the address in pending_ under mutex_ for that thread to send. The atomic flags
 * waitingForLaunch_ and helpViewerRunning_ tell loadURL which phase the thread is in, and
 * cancelled_ tells the thread to end. Both quit and a fresh start join the old thread first and
 * then end the old process.
 */
#include "gui/core/helpers/sk_help_viewer.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/helper_protocol_table.h"
#include "gui/core/helpers/sk_launch_app.h"
#include "platform/link/protocol.h"

#include <QProcess>

#include <sys/stat.h>
#include <chrono>
#include <exception>

namespace {

// Turns the method table into the link's own form; the table's oneway flag decides whether a call
// waits for a reply.
std::shared_ptr<const sklink::Protocol> helpViewerProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kSKHelpViewerProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return std::make_shared<const sklink::Protocol>("SKHelpViewerProtocol", std::move(methods));
}

// The link's thread looks at new addresses and at being told to end this often.
constexpr std::chrono::milliseconds kSlice{50};

}  // namespace

SKHelpViewer::SKHelpViewer(QObject *parent) : SKHelpViewer(Setup{}, parent) {}

SKHelpViewer::SKHelpViewer(Setup setup, QObject *parent)
    : QObject(parent), setup_(std::move(setup)) {
    if (setup_.program.isEmpty())
        setup_.program = VXBundle::mainBundle().pathForHelper("SKHelpViewer.app");
}

SKHelpViewer::~SKHelpViewer() {
    quit();
}

bool SKHelpViewer::loadURL(const QUrl &url) {
    if (waitingForLaunch_) return false;
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    if (!helpViewerRunning_) {
        // A thread left from an earlier viewer has ended or is ending.
        endThread();
        // The old viewer may still be alive although its link has broken.
        endProcess();
        waitingForLaunch_ = true;
        const std::string token = sklink::make_token();
        QProcess *process = SKLaunchApp::launchApp(setup_.program, token, setup_.arguments, this);
        if (!process) {
            waitingForLaunch_ = false;
            helpViewerRunning_ = false;
            return false;
        }
        process_ = process;
        // endThread leaves this true, and the new thread would then give up at once.
        cancelled_ = false;
        // endThread has left thread_ unjoinable by now; assigning to a joinable std::thread would
        // terminate the program.
        thread_ = std::thread(&SKHelpViewer::helpThread, this, address, token);
        return false;
    }
    if (!thread_.joinable()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(address);
    return true;
}

void SKHelpViewer::quit() {
    endThread();
    endProcess();
    helpViewerRunning_ = false;
    waitingForLaunch_ = false;
}

// Blocks until helpThread has seen cancelled_, which can take as long as a call to the viewer that
// is under way. Addresses not yet sent are dropped, so a later viewer does not get them.
void SKHelpViewer::endThread() {
    if (!thread_.joinable()) return;
    cancelled_ = true;
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

// Asks the viewer to end and kills it if it is still there after 2 seconds; with the second wait
// this can hold the caller up for about 4 seconds.
void SKHelpViewer::endProcess() {
    if (!process_) return;
    QProcess *process = process_;
    process_ = nullptr;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();  // SIGTERM to this pid only
        if (!process->waitForFinished(2000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    delete process;
}

void SKHelpViewer::helpThread(std::string firstURL, std::string token) {
    std::shared_ptr<sklink::Connection> connection;
    try {
        const auto start = std::chrono::steady_clock::now();
        sklink::Options options;
        options.token = token;
        options.reply_timeout = std::chrono::seconds(10);
        // The loop below does the waiting instead of connect, so that cancelled_ is looked at
        // between tries.
        const sklink::Retry once{setup_.retry.interval, 1, sklink::Millis(0)};
        std::string socket, why;
        if (!setup_.registry.socket_path("SKHelpViewer", &socket, &why)) {
            VXLog("SKHelpViewer: %s", why.c_str());
            // Skips the loop below and leads to the branch without a connection, which clears both
            // flags.
            cancelled_ = true;
        }
        while (!cancelled_) {
            // Tried once the name is there, so that a slow start logs no
            // failed attempt every few milliseconds.
            struct stat st;
            if (::lstat(socket.c_str(), &st) == 0) {
                connection = sklink::Connection::connect("SKHelpViewer", once, options, &why,
                                                         setup_.registry);
                if (connection) break;
            }
            // Tested after the try, so even a limit of zero gets one look at the socket.
            if (std::chrono::steady_clock::now() - start >= setup_.retry.within) break;
            std::this_thread::sleep_for(setup_.retry.interval);
        }
        if (!connection) {
            helpViewerRunning_ = false;
            waitingForLaunch_ = false;
            return;
        }
        // Running before no longer waiting: loadURL never sees both false
        // while this thread serves a connection.
        helpViewerRunning_ = true;
        waitingForLaunch_ = false;
        auto viewer = connection->root_proxy();
        viewer->set_protocol(helpViewerProtocol());
        viewer->invoke("showURL:", {sklink::Value(firstURL)});

        auto hasPending = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return !pending_.empty();
        };
        while (!cancelled_ && connection->is_open()) {
            connection->run_until([&] { return cancelled_ || hasPending(); }, kSlice);
            for (;;) {
                std::string next;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (pending_.empty()) break;
                    next = std::move(pending_.front());
                    pending_.pop_front();
                }
                // Sent with mutex_ released, so loadURL can queue more pages while the viewer is
                // slow to answer.
                viewer->invoke("showURL:", {sklink::Value(next)});
            }
        }
    } catch (const std::exception &e) {
        VXLog("CAUGHT EXCEPTION: %s", e.what());
    }
    if (connection) connection->close();
    connection.reset();
    helpViewerRunning_ = false;
    waitingForLaunch_ = false;
}
