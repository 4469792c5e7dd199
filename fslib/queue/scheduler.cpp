#include "fslib/queue/scheduler.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "fslib/error/exception_log.h"
#include "fslib/queue/queue.h"

namespace VX::async {

namespace {

thread_local worker* tls_worker = nullptr;

std::atomic<int64_t> running_tasks{0};
std::atomic<unsigned> injected_cores{0};
std::atomic<unsigned> cached_thread_limit{0};
std::atomic<size_t> pool_count{0};
// Set when a background task went back to its queue because no worker was
// idle; the next worker that goes idle asks for a pass, so the task is
// neither forgotten nor retried in a busy loop.
std::atomic<bool> starved_tasks{false};

constexpr size_t kThreadNameMax = 15;  // Linux thread names hold 15 bytes

const char kLimitText[] = "VX::async has hit its thread limit";

unsigned machine_cores() {
  static const unsigned cores = std::thread::hardware_concurrency();
  return cores;
}

}  // namespace

void spinlock::lock() noexcept {
  for (unsigned tries = 0; flag_.exchange(1, std::memory_order_acquire) != 0; ++tries) {
    if (tries < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

void event::signal() {
  std::lock_guard<std::mutex> guard(mutex_);
  int old = value_;
  value_ = 1;
  if (old < 1) condition_.notify_all();
}

void event::wait() {
  std::unique_lock<std::mutex> guard(mutex_);
  int old = value_;
  value_ = 0;
  if (old > 0) return;
  condition_.wait(guard, [this] { return value_ >= 1; });
}

void event::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  value_ = 0;
}

worker* current_worker() { return tls_worker; }

unsigned hardware_concurrency() {
  unsigned n = injected_cores.load();
  return n ? n : machine_cores();
}

size_t capacity() { return std::max(2u, hardware_concurrency()); }

unsigned thread_limit() {
  unsigned cached = cached_thread_limit.load();
  if (cached) return cached;
  // Linux has no work-queue limit of its own: half of what the user may run.
  unsigned long long limit = 0;
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NPROC, &rl) == 0) {
    if (rl.rlim_max == RLIM_INFINITY) {
      std::ifstream in("/proc/sys/kernel/threads-max");
      unsigned long long system = 0;
      if (in >> system) limit = system / 2;
    } else {
      limit = rl.rlim_max / 2;
    }
  }
  unsigned value = limit == 0 ? 128u : static_cast<unsigned>(std::min<unsigned long long>(limit, 1u << 30));
  cached_thread_limit.exchange(value);
  return value;
}

namespace detail {
void override_hardware_concurrency(unsigned n) { injected_cores.store(n); }
size_t pool_size() { return pool_count.load(); }

main_loop& main_loop::instance() {
  static main_loop* loop = new main_loop;  // outlives every static destructor
  return *loop;
}

void main_loop::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(std::move(fn));
  condition_.notify_one();
}

void main_loop::run() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> guard(mutex_);
      condition_.wait(guard, [this] { return !calls_.empty(); });
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}
}  // namespace detail

void worker::start(const std::string& name) {
  try {
    thread = std::thread([this, name] { run(name); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

void worker::run(const std::string& name) {
  tls_worker = this;
  if (!name.empty()) {
    std::string cut = name.substr(0, kThreadNameMax);
    pthread_setname_np(pthread_self(), cut.c_str());
  }
  for (;;) {
    wake.wait();
    drain();
    if (stop.load()) break;
  }
  tls_worker = nullptr;
}

void worker::signal() {
  if (!onMain) {
    wake.signal();
    return;
  }
  detail::main_loop::instance().post([this] {
    tls_worker = this;
    drain();
    tls_worker = nullptr;
  });
}

bool worker::idle() {
  std::lock_guard<spinlock> guard(lock);
  return tasks.empty() && !busy.load();
}

void worker::drain() {
  for (;;) {
    std::packaged_task<void()> task;
    size_t left = 0;
    {
      std::lock_guard<spinlock> guard(lock);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
      left = tasks.size();
      busy.store(true);
    }
    runReporting(959, task);
    busy.store(false);
    if (pool && starved_tasks.exchange(false)) manager::instance().requestDispatch();
    if (left == 0) return;
  }
}

manager& manager::instance() {
  static manager* m = new manager;  // never destroyed: queues end during exit
  return *m;
}

manager::manager() {
  main_.onMain = true;
  self_.start("VX::async::manager");
}

void manager::post(std::function<void()> fn) {
  {
    std::lock_guard<spinlock> guard(self_.lock);
    self_.tasks.emplace_back(std::move(fn));
  }
  self_.signal();
}

void manager::add(std::shared_ptr<qshuttle> q) {
  post([this, q = std::move(q)]() mutable {
    auto same = std::find_if(queues_.begin(), queues_.end(),
                             [&](const auto& other) { return other->priority == q->priority; });
    if (same != queues_.end()) {
      queues_.insert(std::next(same), q);
    } else if (!queues_.empty() && queues_.front()->priority < q->priority) {
      queues_.push_front(q);
    } else {
      queues_.push_back(q);
    }
    // A submit made before this ran may have joined a pass that did not
    // see the queue yet.
    requestDispatch();
  });
}

void manager::requestDispatch() {
  if (dispatchPending_.exchange(true)) return;
  try {
    post([this] { runReporting(621, [this] { dispatch(); }); });
  } catch (const std::exception& e) {
    dispatchPending_.store(false);
    logException(e, 621);
  }
}

worker* manager::idleWorker() {
  for (auto& w : pool_)
    if (w.idle()) return &w;
  return nullptr;
}

void manager::putBack(qshuttle& q, std::packaged_task<void()>&& task) {
  std::lock_guard<spinlock> guard(q.lock);
  if (q.serial && !q.tasks.empty() && !q.tasks.front().valid())
    q.tasks.front() = std::move(task);
  else
    q.tasks.push_front(std::move(task));
}

namespace {
// What a worker runs for a queue: the queue's task, then the bookkeeping
// that lets the queue's next task go.
struct managed_task_helper {
  std::packaged_task<void()> task;
  std::shared_ptr<qshuttle> completion;
  std::weak_ptr<qshuttle> queue;

  void operator()() {
    worker* w = tls_worker;
    if (w) w->current = queue.lock();
    runReporting(273, task);
    manager::instance().completed(*completion);
    if (w) w->current.reset();
  }
};
}  // namespace

void manager::handOut(const std::shared_ptr<qshuttle>& q, worker& w, std::packaged_task<void()>&& task) {
  std::packaged_task<void()> wrapped(managed_task_helper{std::move(task), q, q});
  q->inFlight.fetch_add(1);
  running_tasks.fetch_add(1);
  {
    std::lock_guard<spinlock> guard(w.lock);
    if (!w.onMain && (!w.tasks.empty() || w.busy.load())) {
      std::fprintf(stderr, "VX::async %s worker not idle!\n", q->name.c_str());
      std::abort();
    }
    w.tasks.push_back(std::move(wrapped));
  }
  w.signal();
}

void manager::completed(qshuttle& q) {
  if (q.serial) {
    std::lock_guard<spinlock> guard(q.lock);
    if (!q.tasks.empty() && !q.tasks.front().valid()) q.tasks.pop_front();
  }
  running_tasks.fetch_sub(1);
  bool last = q.inFlight.fetch_sub(1) == 1;
  if (q.serial || last) requestDispatch();
}

void manager::dispatch() {
  const size_t cap = capacity();
  size_t handed = 0;
  try {
    bool sweep = true;
    while (sweep) {
      size_t total = 0;
      bool full = false;
      for (auto& q : queues_) {
        std::packaged_task<void()> task;
        size_t left = 0;
        try {
          std::lock_guard<spinlock> guard(q->lock);
          if (q->suspension <= 0 && !q->tasks.empty() && q->tasks.front().valid()) {
            task = std::move(q->tasks.front());
            if (!q->serial) {
              q->tasks.pop_front();
              left = q->tasks.size();
            }
          }
        } catch (const std::exception& e) {
          logException(e, 647);
        }
        if (task.valid()) {
          worker* w = q->pinned ? q->pinned : idleWorker();
          if (!w) {
            if (q->priority > -254 || pool_.size() < cap) {
              if (thread_limit() < pool_.size() + 1) {
                ++limitFailures_;
                putBack(*q, std::move(task));
                throw std::system_error(EAGAIN, std::system_category(), kLimitText);
              }
              try {
                pool_.emplace_back();
                pool_.back().pool = true;
                pool_.back().start("VX::async::worker");
              } catch (...) {
                if (!pool_.empty() && !pool_.back().thread.joinable()) pool_.pop_back();
                ++limitFailures_;
                putBack(*q, std::move(task));
                throw;
              }
              pool_count.store(pool_.size());
              limitFailures_ = 0;
              w = &pool_.back();
            } else {
              // Announce the want before looking again, so that a worker
              // going idle now either is found here or asks for a pass.
              starved_tasks.store(true);
              w = idleWorker();
              if (!w) {
                try {
                  putBack(*q, std::move(task));
                } catch (const std::exception& e) {
                  logException(e, 647);
                }
                q->starved = true;
                continue;
              }
            }
          }
          handOut(q, *w, std::move(task));
          ++handed;
        }
        if (handed >= cap) {
          full = true;
          break;
        }
        total += left;
      }
      sweep = !full && total > 0;
    }
  } catch (const std::exception& e) {
    logException(e, 760);
  } catch (...) {
    logUnknownException(760);
  }

  dispatchPending_.store(false);
  int64_t pending = 0;
  for (auto it = queues_.begin(); it != queues_.end();) {
    qshuttle& q = **it;
    bool remove = false;
    {
      std::lock_guard<spinlock> guard(q.lock);
      if (q.suspension > 0) {
      } else if (!q.tasks.empty()) {
        if (q.tasks.front().valid() && !q.starved) pending += static_cast<int64_t>(q.tasks.size());
      } else if (q.inFlight.load() == 0) {
        q.drained.signal();
        remove = q.zombie;
      }
    }
    q.starved = false;
    it = remove ? queues_.erase(it) : std::next(it);
  }

  if (pending > 0) {
    if (limitFailures_ >= 5) {
      std::system_error err(EAGAIN, std::system_category(), kLimitText);
      std::fprintf(stderr, "%s\n", err.what());
      std::abort();
    }
    if (limitFailures_ >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requestDispatch();
    return;
  }
  if (pool_.size() > cap && running_tasks.load() == 0) retireOne();
}

void manager::retireOne() {
  for (auto it = pool_.begin(); it != pool_.end(); ++it) {
    if (!it->idle()) continue;
    it->stop.store(true);
    it->wake.signal();
    it->thread.join();
    pool_.erase(it);
    pool_count.store(pool_.size());
    return;
  }
}

}  // namespace VX::async
