#include "engine/foundation/watchdog/vx_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

using Clock = std::chrono::steady_clock;

struct vx_timer {
    int32_t threshold_ms = 0;
    vx_timer_fn callback = nullptr;
    void *user = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    std::thread thread;
    bool running = false;  // between start and stop
    bool quit = false;
    bool in_tick = false;     // a callback runs now
    uint64_t generation = 0;  // one per start and per stop
    Clock::time_point start;
};

namespace {

void timer_thread(vx_timer *t) {
    const auto interval = std::chrono::milliseconds(t->threshold_ms);
    std::unique_lock<std::mutex> lock(t->mutex);
    while (!t->quit) {
        if (!t->running) {
            t->cv.wait(lock);
            continue;
        }
        const uint64_t gen = t->generation;
        auto next = t->start + interval;
        auto changed = [&] { return t->quit || !t->running || t->generation != gen; };
        while (!changed()) {
            if (t->cv.wait_until(lock, next, changed)) break;
            auto now = Clock::now();
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->start);
            t->in_tick = true;
            lock.unlock();
            t->callback(t, t->user, int32_t(elapsed.count()));
            lock.lock();
            t->in_tick = false;
            t->cv.notify_all();
            // A slow callback skips the ticks it overran.
            auto passed = (Clock::now() - t->start) / interval;
            next = t->start + interval * (passed + 1);
        }
    }
}

}  // namespace

vx_timer *vx_timer_create(int32_t threshold_ms, vx_timer_fn callback, void *user) {
    if (!callback || threshold_ms <= 0) return nullptr;
    vx_timer *t = new (std::nothrow) vx_timer();
    if (!t) return nullptr;
    t->threshold_ms = threshold_ms;
    t->callback = callback;
    t->user = user;
    return t;
}

void vx_timer_start(vx_timer *t) {
    if (!t) return;
    std::lock_guard<std::mutex> lock(t->mutex);
    t->start = Clock::now();
    t->running = true;
    t->generation++;
    if (!t->thread.joinable()) {
        try {
            t->thread = std::thread(timer_thread, t);
        } catch (const std::system_error &) {
            t->running = false;  // no thread: the read goes untimed
        }
    }
    t->cv.notify_all();
}

void vx_timer_stop(vx_timer *t) {
    if (!t) return;
    std::unique_lock<std::mutex> lock(t->mutex);
    t->running = false;
    t->generation++;
    t->cv.notify_all();
    if (t->thread.joinable() && t->thread.get_id() != std::this_thread::get_id())
        t->cv.wait(lock, [&] { return !t->in_tick; });
}

void vx_timer_free(vx_timer *t) {
    if (!t) return;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->quit = true;
        t->running = false;
        t->cv.notify_all();
    }
    if (t->thread.joinable()) {
        if (t->thread.get_id() == std::this_thread::get_id()) {
            t->thread.detach();
            return;  // the thread ends on quit; its record must outlive it
        }
        t->thread.join();
    }
    delete t;
}

int vx_timer_backend() {
    return 0;
}

const char *vx_timer_backend_name() {
    return "pthread";
}
