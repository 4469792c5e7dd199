#pragma once
// Named task queues served by one scheduler thread and a pool of workers.
// A serial queue runs one task at a time in submission order; a concurrent
// queue hands its tasks to idle workers in order and lets them overlap.
// "_main" is serial and runs on the main thread once it calls run_main().
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace VX::async {

struct qshuttle;
struct worker;
class manager;

class queue {
 public:
  queue(const std::string& name, bool serial, int priority);
  // Ends the queue: no further submits; waits for its tasks (only for the
  // others when called from one of its own tasks).
  ~queue();
  queue(const queue&) = delete;
  queue& operator=(const queue&) = delete;

  // Throws std::runtime_error "invalid task!" or "zombie queue!".
  void submit(std::packaged_task<void()>&& task);
  // Blocks until no task waits or runs. Throws std::runtime_error
  // "wait on suspended queue!"; never call it from a task of this queue.
  void wait();

  const std::string& name() const;
  bool serial() const;
  int priority() const;
  const std::shared_ptr<qshuttle>& shuttle() const { return shuttle_; }

 private:
  friend struct globals;
  queue(const std::string& name, bool serial, int priority, worker* pinned);
  std::shared_ptr<qshuttle> shuttle_;
};

// Calls fn(0) .. fn(count - 1) as tasks on q and returns when all have run.
// On a concurrent queue with batched set, at most max(2, cores) run per batch.
// Throws std::invalid_argument "invalid args" for count 0 or an empty fn.
void apply(size_t count, queue& q, std::function<void(size_t)> fn, bool batched);

// 2 "_high", -2 "_low", -254 "_bg", anything else "_normal".
queue& global_queue(int priority);
queue& main_queue();
// Hands the main thread to the "_main" queue; never returns.
[[noreturn]] void run_main();

// Largest number of pool threads allowed (half the hard RLIMIT_NPROC).
unsigned thread_limit();
// The machine's core count, read once (or the injected value).
unsigned hardware_concurrency();

namespace detail {
// Replaces the core count that the scheduler sizes itself by; 0 restores
// the machine's value. For tests that need a fixed machine shape.
void override_hardware_concurrency(unsigned n);
// Number of workers in the pool now (a diagnostic snapshot).
size_t pool_size();
}  // namespace detail

}  // namespace VX::async
