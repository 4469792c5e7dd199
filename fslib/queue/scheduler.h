#pragma once
// Inner parts of the task queues, shared by the queue, the scheduler and
// apply. Not for users of the queues.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace VX::async {

struct worker;

// Short critical sections only: a deque push or pop.
class spinlock {
 public:
  void lock() noexcept;
  void unlock() noexcept { flag_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint8_t> flag_{0};
};

// Auto-resetting event: a wait consumes a pending signal, or blocks until
// the next one and leaves it set.
class event {
 public:
  void signal();
  void wait();
  void reset();

 private:
  int value_ = 0;
  std::mutex mutex_;
  std::condition_variable condition_;
};

struct qshuttle {
  spinlock lock;
  std::deque<std::packaged_task<void()>> tasks;  // a serial queue keeps an empty slot in front while its task runs
  event drained;
  int suspension = 0;
  std::atomic<int64_t> inFlight{0};
  bool zombie = false;  // under lock
  bool serial = false;
  int priority = 0;
  std::string name;
  worker* pinned = nullptr;
  bool starved = false;  // manager thread only: a task went back for want of a worker
};

struct worker {
  spinlock lock;
  std::deque<std::packaged_task<void()>> tasks;
  std::atomic<bool> busy{false};
  std::atomic<bool> stop{false};
  event wake;
  std::thread thread;
  std::weak_ptr<qshuttle> current;  // touched only by the thread running its tasks
  bool onMain = false;
  bool pool = false;

  void start(const std::string& name);
  void run(const std::string& name);
  void signal();
  void drain();
  bool idle();
};

// The worker whose task the calling thread runs, or null.
worker* current_worker();

class manager {
 public:
  static manager& instance();
  void add(std::shared_ptr<qshuttle> q);
  void requestDispatch();
  void completed(qshuttle& q);
  worker& mainWorker() { return main_; }

 private:
  manager();
  void post(std::function<void()> fn);
  void dispatch();
  worker* idleWorker();
  void putBack(qshuttle& q, std::packaged_task<void()>&& task);
  void handOut(const std::shared_ptr<qshuttle>& q, worker& w, std::packaged_task<void()>&& task);
  void retireOne();

  std::atomic<bool> dispatchPending_{false};
  worker self_;
  std::list<std::shared_ptr<qshuttle>> queues_;
  std::list<worker> pool_;
  worker main_;
  int limitFailures_ = 0;
};

// max(2, cores)
size_t capacity();

namespace detail {
class main_loop {
 public:
  static main_loop& instance();
  void post(std::function<void()> fn);
  [[noreturn]] void run();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> calls_;
};
}  // namespace detail

}  // namespace VX::async
