// The two queues between the connection object's main thread and the engine
// thread: commands go one way, completions, reports and replies the other,
// each in the order they were sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class ScanEngine;

// FIFO of commands with one consumer, the engine thread.
class EngineQueue {
  public:
    using Command = std::function<void(ScanEngine &)>;
    // False once the queue is closed (the command is dropped).
    bool push(Command cmd);
    // Blocks for the next command; false when closed and empty.
    bool pop(Command &out);
    // Ends pop(); commands still queued are dropped.
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Command> items_;
    bool closed_ = false;
};

// The main thread's inbox. Anything may post; only the main thread drains.
// The event descriptor becomes readable whenever something is waiting, so
// an event loop can watch it.
class MainInbox {
  public:
    MainInbox();
    ~MainInbox();
    MainInbox(const MainInbox &) = delete;
    MainInbox &operator=(const MainInbox &) = delete;

    void post(std::function<void()> fn);
    // Runs everything posted so far, in order; the number run.
    int drain();
    // Drains until done() holds or the deadline passes; true when done.
    bool drain_until(const std::function<bool()> &done,
                     std::chrono::steady_clock::time_point deadline =
                         std::chrono::steady_clock::time_point::max());
    int fd() const { return fd_; }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> items_;
    int fd_ = -1;
};
