/*
 * Carries closures between two threads, each queue being a deque under its own mutex. push wakes a
 * consumer blocked in pop, and after close both answer false. The inbox pairs a condition variable
 * with an eventfd, so drain_until or a polling loop can wait for work. Posted closures run outside
 * the lock and may post again.
 */
#include "engine/control/engine/cmd_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

bool EngineQueue::push(Command cmd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(cmd));
    }
    ready_.notify_one();
    return true;
}

bool EngineQueue::pop(Command &out) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (closed_) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
}

void EngineQueue::close() {
    // Takes the commands out under the lock but destroys them after it, since destroying a closure
    // can run code that comes back to this queue.
    std::deque<Command> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    ready_.notify_all();
}

MainInbox::MainInbox() {
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MainInbox::~MainInbox() {
    if (fd_ >= 0) ::close(fd_);
}

void MainInbox::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(fn));
    }
    if (fd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(fd_, &one, sizeof one);
        (void)n;  // a full counter is still readable
    }
    posted_.notify_all();
}

int MainInbox::drain() {
    // The counter is reset before the queue is emptied, so a post during the loop raises it again.
    // Read afterwards, it could swallow the signal of an item still waiting.
    if (fd_ >= 0) {
        uint64_t count;
        ssize_t n = ::read(fd_, &count, sizeof count);
        (void)n;
    }
    int run = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (items_.empty()) break;
            fn = std::move(items_.front());
            items_.pop_front();
        }
        fn();
        ++run;
    }
    return run;
}

bool MainInbox::drain_until(const std::function<bool()> &done,
                            std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        drain();
        if (done()) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        // Catches an item posted between drain() and taking the lock.
        if (!items_.empty()) continue;
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            posted_.wait(lock, [this] { return !items_.empty(); });
        } else if (!posted_.wait_until(lock, deadline, [this] { return !items_.empty(); })) {
            lock.unlock();
            // One last drain, so that done() sees a post that arrived with the deadline.
            drain();
            return done();
        }
    }
}
