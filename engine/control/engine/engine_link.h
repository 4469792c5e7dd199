// The connection object's side of the engine: starts the engine thread,
// queues commands to it and takes its completions and reports in the main
// thread's inbox. Create, use and destroy it on the main thread.
#pragma once

#include "engine/control/engine/cmd_queue.h"
#include "engine/control/engine/queued_control.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

class ScanEngine;
class ScProtocolForEngine;

class EngineLink {
  public:
    // direct: the connection object; reports made on the main thread reach
    // it at once, the others through the inbox.
    explicit EngineLink(ScProtocolForEngine *direct);
    // Quits (waiting up to 5 s) when still running.
    ~EngineLink();
    EngineLink(const EngineLink &) = delete;
    EngineLink &operator=(const EngineLink &) = delete;

    // Starts the engine thread and waits for its start-up: false when the
    // engine could not be made (the thread has ended).
    bool start();
    bool running() const { return engine_ != nullptr && !ended_; }

    // A oneway command: queued, the answer is its completion.
    void post(std::function<void(ScanEngine &)> cmd);

    // A command that waits: the inbox is drained meanwhile (alerts are
    // answered, completions delivered) and the reply comes after everything
    // the engine sent before it. A default value when the engine has ended.
    template <class F>
    auto call(F f) -> std::invoke_result_t<F, ScanEngine &> {
        using R = std::invoke_result_t<F, ScanEngine &>;
        if constexpr (std::is_void_v<R>) {
            auto done = std::make_shared<bool>(false);
            post([f = std::move(f), done, inbox = &inbox_](ScanEngine &e) mutable {
                f(e);
                inbox->post([done] { *done = true; });
            });
            inbox_.drain_until([&] { return *done || ended_; });
        } else {
            auto box = std::make_shared<std::optional<R>>();
            post([f = std::move(f), box, inbox = &inbox_](ScanEngine &e) mutable {
                R r = f(e);
                inbox->post([box, r = std::move(r)]() mutable { *box = std::move(r); });
            });
            inbox_.drain_until([&] { return box->has_value() || ended_; });
            return box->has_value() ? std::move(**box) : R{};
        }
    }

    // Quit: sets the abort flag, queues the quit and waits at most timeout
    // for the thread to end (draining the inbox). True when it ended; on a
    // time-out the thread is left alone (no signal) and the caller gives the
    // settings back and exits.
    bool quit(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Device removal on the main thread: the running scan's and recovery's
    // checks answer from their snapshots; the detach and the readiness
    // refresh are queued to the engine. The number of paths that concerned
    // a scan or a recovery.
    int devices_removed(const std::vector<std::string> &device_paths, int flags = 0);

    MainInbox &inbox() { return inbox_; }
    int inbox_fd() const { return inbox_.fd(); }
    ScProtocolForEngine *queued() { return &queued_; }

  private:
    void thread_body();

    ScProtocolForEngine *direct_;
    MainInbox inbox_;
    QueuedControl queued_;
    EngineQueue queue_;
    std::thread thread_;
    ScanEngine *engine_ = nullptr;          // read on the main thread after start
    bool started_ = false, ended_ = false;  // main thread only (set via the inbox)
    std::mutex end_mutex_;
    std::condition_variable end_cv_;
    bool thread_done_ = false;
};
