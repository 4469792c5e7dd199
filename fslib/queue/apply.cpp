#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "fslib/error/exception_log.h"
#include "fslib/queue/queue.h"
#include "fslib/queue/scheduler.h"

namespace VX::async {

namespace {

void serial_apply(size_t count, queue& q, const std::function<void(size_t)>& fn) {
  auto call = std::make_shared<std::function<void(size_t)>>(fn);
  qshuttle& s = *q.shuttle();
  {
    std::lock_guard<spinlock> guard(s.lock);
    ++s.suspension;
  }
  // Hold the queue while the whole range goes in, so it runs as one block.
  std::exception_ptr failure;
  try {
    for (size_t i = 0; i < count; ++i) {
      q.submit(std::packaged_task<void()>([call, i] { runReporting(509, [&] { (*call)(i); }); }));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  bool resumed = false;
  {
    std::lock_guard<spinlock> guard(s.lock);
    if (s.suspension > 0) resumed = --s.suspension == 0;
  }
  if (resumed) manager::instance().requestDispatch();
  q.wait();
  if (failure) std::rethrow_exception(failure);
}

struct counting_semaphore {
  std::mutex mutex;
  std::condition_variable condition;
  size_t counter = 0;

  void release(size_t n) {
    std::lock_guard<std::mutex> guard(mutex);
    size_t old = counter;
    counter -= std::min(n, counter);
    if (old <= n) condition.notify_all();
  }
  void wait_zero() {
    std::unique_lock<std::mutex> guard(mutex);
    condition.wait(guard, [this] { return counter == 0; });
  }
};

}  // namespace

void apply(size_t count, queue& q, std::function<void(size_t)> fn, bool batched) {
  if (count == 0 || !fn) throw std::invalid_argument("invalid args");
  if (!batched && count >= thread_limit()) batched = true;
  if (q.serial()) return serial_apply(count, q, fn);

  const size_t batch = batched ? capacity() : count;
  auto call = std::make_shared<std::function<void(size_t)>>(std::move(fn));
  auto sem = std::make_shared<counting_semaphore>();
  for (size_t first = 0; first < count;) {
    const size_t n = std::min(count - first, batch);
    {
      std::lock_guard<std::mutex> guard(sem->mutex);
      sem->counter = n;
    }
    size_t submitted = 0;
    try {
      for (; submitted < n; ++submitted) {
        const size_t index = first + submitted;
        q.submit(std::packaged_task<void()>([call, sem, index] {
          runReporting(551, [&] { (*call)(index); });
          sem->release(1);
        }));
      }
    } catch (...) {
      // Let the tasks already in finish before the refusal goes up.
      sem->release(n - submitted);
      sem->wait_zero();
      throw;
    }
    sem->wait_zero();
    first += n;
  }
}

}  // namespace VX::async
