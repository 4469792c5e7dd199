#include "fslib/queue/queue.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "fslib/queue/scheduler.h"

namespace VX::async {

queue::queue(const std::string& name, bool serial, int priority) : queue(name, serial, priority, nullptr) {}

queue::queue(const std::string& name, bool serial, int priority, worker* pinned)
    : shuttle_(std::make_shared<qshuttle>()) {
  shuttle_->name = name;
  shuttle_->serial = serial;
  shuttle_->priority = priority;
  shuttle_->pinned = pinned;
  manager::instance().add(shuttle_);
}

queue::~queue() {
  try {
    {
      std::lock_guard<spinlock> guard(shuttle_->lock);
      shuttle_->suspension = 0;
      shuttle_->zombie = true;
    }
    worker* self = current_worker();
    if (self && self->current.lock().get() == shuttle_.get()) {
      // Called from one of our own tasks: wait only for the others.
      manager::instance().requestDispatch();
      while (shuttle_->inFlight.load() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      wait();
    }
  } catch (...) {
    std::terminate();
  }
}

void queue::submit(std::packaged_task<void()>&& task) {
  if (!task.valid()) throw std::runtime_error("invalid task!");
  bool suspended = false;
  {
    std::lock_guard<spinlock> guard(shuttle_->lock);
    if (shuttle_->zombie) throw std::runtime_error("zombie queue!");
    shuttle_->tasks.push_back(std::move(task));
    shuttle_->drained.reset();
    suspended = shuttle_->suspension > 0;
  }
  if (!suspended) manager::instance().requestDispatch();
}

void queue::wait() {
  {
    std::lock_guard<spinlock> guard(shuttle_->lock);
    if (shuttle_->suspension > 0) throw std::runtime_error("wait on suspended queue!");
  }
  manager::instance().requestDispatch();
  shuttle_->drained.wait();
}

const std::string& queue::name() const { return shuttle_->name; }
bool queue::serial() const { return shuttle_->serial; }
int queue::priority() const { return shuttle_->priority; }

// Members end in reverse order at exit: "_bg" first, "_main" last.
struct globals {
  queue main{"_main", true, 0, &manager::instance().mainWorker()};
  queue high{"_high", false, 2};
  queue normal{"_normal", false, 0};
  queue low{"_low", false, -2};
  queue bg{"_bg", false, -254};

  static globals& instance() {
    static globals g;
    return g;
  }
};

queue& global_queue(int priority) {
  globals& g = globals::instance();
  switch (priority) {
    case 2:
      return g.high;
    case -2:
      return g.low;
    case -254:
      return g.bg;
    default:
      return g.normal;
  }
}

queue& main_queue() { return globals::instance().main; }

void run_main() {
  globals::instance();
  detail::main_loop::instance().run();
}

}  // namespace VX::async
