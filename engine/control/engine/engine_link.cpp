/*
 * Runs the engine on a thread of its own and keeps the main thread's view of it. Commands travel
 * as closures through queue_ to that thread; results and state changes come back as closures
 * through inbox_, so engine_ and ended_ change only while the inbox is drained. start has to come
 * first, and quit ends the loop with a last command that closes the queue.
 */
#include "engine/control/engine/engine_link.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

#include <syslog.h>

EngineLink::EngineLink(ScProtocolForEngine *direct) : direct_(direct), queued_(direct, &inbox_) {}

EngineLink::~EngineLink() {
    if (thread_.joinable()) {
        if (!ended_) quit();
        if (thread_.joinable()) {
            if (ended_)
                thread_.join();
            else
                thread_.detach();
        }
    }
    if (ended_) fe_set_control(nullptr, nullptr, pthread_self());
}

bool EngineLink::start() {
    // A second call starts nothing, so a failed start is not retried.
    if (started_) return running();
    started_ = true;
    fe_set_control(direct_, &queued_, pthread_self());
    thread_ = std::thread([this] { thread_body(); });
    // The thread posts either engine_ or ended_, so this wait ends both ways. Draining also lets
    // alerts raised during start-up be answered.
    inbox_.drain_until([this] { return engine_ != nullptr || ended_; });
    if (!engine_) {
        thread_.join();
        return false;
    }
    return true;
}

void EngineLink::thread_body() {
    ScanEngine *e = ScanEngine::init_with_parent(
        &queued_, [this](std::function<void(ScanEngine &)> cmd) { queue_.push(std::move(cmd)); });
    if (!e) {
        syslog(LOG_ERR, "Fatal: Can't make ScanEngine object.");
        log_printf("Fatal: Can't make ScanEngine object.");
        inbox_.post([this] { ended_ = true; });
        return;
    }
    inbox_.post([this, e] { engine_ = e; });
    // One command at a time; the quit command ends the loop by closing the
    // queue.
    EngineQueue::Command cmd;
    while (queue_.pop(cmd)) {
        cmd(*e);
        // Frees what the closure captured before the next pop, not when another command replaces
        // it.
        cmd = nullptr;
    }
    delete e;
    // Posted after the delete, so whoever sees ended_ knows the engine's destructor has run.
    inbox_.post([this] { ended_ = true; });
    {
        std::lock_guard<std::mutex> lock(end_mutex_);
        thread_done_ = true;
    }
    end_cv_.notify_all();
}

void EngineLink::post(std::function<void(ScanEngine &)> cmd) {
    if (!running()) return;
    queue_.push(std::move(cmd));
}

bool EngineLink::quit(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    // Set before queueing, because the quit command can't run until the command in progress
    // returns.
    bestatus()->abort_flag = 1;
    if (!ended_) {
        queue_.push([q = &queue_](ScanEngine &e) {
            e.quit();
            q->close();
        });
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = inbox_.drain_until([this] { return ended_; }, deadline);
    if (done) {
        thread_.join();
        return true;
    }
    log_printf("Engine did not quit within %lld ms", (long long)timeout.count());
    return false;
}

int EngineLink::devices_removed(const std::vector<std::string> &device_paths, int flags) {
    int concerned = 0;
    for (const std::string &path : device_paths) {
        // The |= below does not short-circuit: the recovery check runs even when the scan check
        // has already hit.
        int hit = scx_device_removed(path.c_str(), flags) > 0;
        hit |= fe_device_removed_check(path.c_str());
        concerned += hit;
        post([path, flags](ScanEngine &) { scx_detach_media_for_path(path.c_str(), flags); });
    }
    // One refresh for the whole list, queued behind the detaches: three paths give three detaches,
    // then one refresh.
    if (!device_paths.empty()) post([](ScanEngine &e) { e.devices_refreshed(); });
    return concerned;
}
