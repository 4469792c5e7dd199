/*
 * Tests the task queues through their public calls and through hooks that report the pool size and
 * override the core count. run_on submits a function and returns its future, Gate lets tasks and
 * the test wait for each other with a time limit, and hold_workers combines the two to keep a
 * given number of workers busy. The global queues share one pool within the process, so tests that
 * count workers fix the core count and settle or fill the pool first. Tests that end the process
 * or lower its thread limit do so in a child of their own.
 */
#include "fslib/queue/queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using VX::async::queue;

template <class F>
std::future<void> run_on(queue& q, F fn) {
  // The future is taken before the task is moved into the queue. Unlike one from std::async, it
  // does not block when dropped, so callers may ignore it.
  std::packaged_task<void()> task(std::move(fn));
  auto done = task.get_future();
  q.submit(std::move(task));
  return done;
}

// Counts arrivals; waiters give up after a deadline instead of hanging.
class Gate {
 public:
  void arrive() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
    condition_.notify_all();
  }
  // The count never goes down, so an arrival before the wait is not lost and an opened gate stays
  // open for later waiters.
  bool wait_for(int n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    return condition_.wait_for(guard, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int count_ = 0;
};

bool ready(std::future<void>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

// n tasks on q, each holding a worker until release opens; returns once
// all n run (false when they did not start in time).
bool hold_workers(queue& q, int n, Gate& release, std::vector<std::future<void>>* done = nullptr) {
  // started is shared because tasks may still arrive after a timeout has ended this function;
  // release is only referenced, so it must outlive the tasks.
  auto started = std::make_shared<Gate>();
  for (int i = 0; i < n; ++i) {
    auto f = run_on(q, [started, &release] {
      started->arrive();
      release.wait_for(1, 60000ms);
    });
    if (done) done->push_back(std::move(f));
  }
  return started->wait_for(n);
}

// Idle passes retire surplus workers down to the core count.
void settle_pool(queue& q, size_t cores) {
  for (int pass = 0; pass < 100 && VX::async::detail::pool_size() > cores; ++pass) q.wait();
}

struct CoresOverride {
  explicit CoresOverride(unsigned n) { VX::async::detail::override_hardware_concurrency(n); }
  ~CoresOverride() { VX::async::detail::override_hardware_concurrency(0); }
};

TEST(TaskQueue, SerialQueueRunsOneTaskAtATimeInOrder) {
  queue q("serial-order", true, 0);
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  // order has no lock: it relies on the very rule under test, that tasks do not overlap.
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    done.push_back(run_on(q, [&, i] {
      if (active.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      std::this_thread::sleep_for(200us);
      active.fetch_sub(1);
    }));
  }
  q.wait();
  for (auto& f : done) ASSERT_TRUE(ready(f, 0ms));
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(TaskQueue, ApplyRunsInBatchesOfTheCoreCount) {
  CoresOverride cores(4);
  struct Case {
    size_t count;
    bool batched;
    std::vector<size_t> batches;
  };
  // With 4 cores, 10 calls split into 4, 4 and 2; unbatched, all 10 must run at once although that
  // exceeds the cores.
  const Case cases[] = {
      {10, true, {4, 4, 2}},
      {10, false, {10}},
      {3, true, {3}},
      {1, false, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " batched " << c.batched);
    // For 4, 4, 2 this maps indexes 0 to 3 to batch 0, 4 to 7 to batch 1, and 8 and 9 to batch 2.
    std::vector<size_t> batchOf(c.count);
    std::vector<std::unique_ptr<Gate>> gates;
    size_t first = 0;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      gates.push_back(std::make_unique<Gate>());
      for (size_t i = 0; i < c.batches[b]; ++i) batchOf[first + i] = b;
      first += c.batches[b];
    }
    std::atomic<int> clock{0};
    std::vector<int> started(c.count, -1), ended(c.count, -1);
    std::atomic<bool> timedOut{false};
    VX::async::apply(c.count, VX::async::global_queue(0), [&](size_t i) {
      started[i] = clock.fetch_add(1);
      // Every member of the batch must be running at once.
      Gate& gate = *gates[batchOf[i]];
      gate.arrive();
      // A batch run with too few workers would wait here for good; the limit turns that into a
      // failed check.
      if (!gate.wait_for(static_cast<int>(c.batches[batchOf[i]]))) timedOut = true;
      ended[i] = clock.fetch_add(1);
    }, c.batched);
    EXPECT_FALSE(timedOut);
    // A batch starts only when the one before it has ended.
    for (size_t i = 0; i < c.count; ++i) {
      ASSERT_GE(started[i], 0) << i;
      for (size_t j = 0; j < c.count; ++j)
        if (batchOf[j] < batchOf[i]) {
          EXPECT_LT(ended[j], started[i]) << j << " before " << i;
        }
    }
  }
}

TEST(TaskQueue, ApplyOnASerialQueueKeepsIndexOrder) {
  queue q("serial-apply", true, 0);
  std::vector<size_t> seen;
  std::atomic<int> active{0};
  bool overlapped = false;
  VX::async::apply(25, q, [&](size_t i) {
    if (active.fetch_add(1) != 0) overlapped = true;
    seen.push_back(i);
    active.fetch_sub(1);
  }, false);
  ASSERT_EQ(seen.size(), 25u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(TaskQueue, RefusedArguments) {
  queue q("refusals", false, 0);
  auto expect_message = [](auto fn, const char* text) {
    try {
      fn();
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expect_message([&] { VX::async::apply(0, q, [](size_t) {}, false); }, "invalid args");
  expect_message([&] { VX::async::apply(3, q, std::function<void(size_t)>(), false); }, "invalid args");
  expect_message([&] { q.submit(std::packaged_task<void()>()); }, "invalid task!");
}

TEST(TaskQueue, ATaskThatThrowsReachesOnlyItsFuture) {
  queue q("throwing", true, 0);
  testing::internal::CaptureStdout();
  auto failed = run_on(q, [] { throw std::runtime_error("task failed"); });
  auto after = run_on(q, [] {});
  q.wait();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  // packaged_task stores the exception, and get() throws it again here.
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_NO_THROW(after.get());
}

TEST(TaskQueue, SerialQueueDestroyedFromItsOwnTask) {
  auto* q = new queue("self-ending-serial", true, 0);
  std::atomic<bool> laterRan{false};
  // The ender waits until the later task is queued: the handle must still
  // be alive for that submit.
  std::promise<void> submitted;
  auto queued = submitted.get_future().share();
  auto ender = run_on(*q, [q, queued] {
    queued.wait();
    delete q;
  });
  // Waiting tasks still run after the handle is gone.
  std::packaged_task<void()> later([&] { laterRan = true; });
  auto laterDone = later.get_future();
  // ender holds the serial queue until submitted is set, so later can only run after the delete.
  q->submit(std::move(later));
  submitted.set_value();
  ASSERT_TRUE(ready(ender, 5000ms)) << "destroying a queue from its own task deadlocked";
  ASSERT_TRUE(ready(laterDone, 5000ms));
  EXPECT_TRUE(laterRan);
}

TEST(TaskQueue, ConcurrentQueueDestroyedFromItsOwnTaskWaitsForTheOthers) {
  auto* q = new queue("self-ending-concurrent", false, 0);
  Gate slowStarted;
  std::atomic<bool> ending{false};
  std::atomic<int> slowDone{0};
  std::string refusal;
  std::vector<std::future<void>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(run_on(*q, [&, i] {
      slowStarted.arrive();
      while (!ending) std::this_thread::sleep_for(1ms);
      if (i == 0) {
        try {
          q->submit(std::packaged_task<void()>([] {}));
        } catch (const std::runtime_error& e) {
          refusal = e.what();
        }
      }
      // Keeps both tasks busy past the start of the delete, so a destructor that did not wait
      // would leave slowDone below 2.
      std::this_thread::sleep_for(50ms);
      slowDone.fetch_add(1);
    }));
  }
  int doneSeenByEnder = -1;
  auto ender = run_on(*q, [&] {
    // Both slow tasks must be running before the delete, or it would have nothing to wait for.
    ASSERT_TRUE(slowStarted.wait_for(2));
    ending = true;
    delete q;
    doneSeenByEnder = slowDone.load();
  });
  ASSERT_TRUE(ready(ender, 5000ms)) << "destroying a queue from its own task deadlocked";
  EXPECT_EQ(doneSeenByEnder, 2);
  EXPECT_EQ(refusal, "zombie queue!");
  for (auto& f : slow) EXPECT_TRUE(ready(f, 1000ms));
}

TEST(TaskQueue, MainQueueRunsOnTheMainThread) {
  // The threadsafe style starts the test binary afresh for the child, so it does not inherit a
  // pool whose threads a fork would lose.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // On Linux gettid equals getpid only on the main thread. The last task ends the child itself,
  // with 0 for the right thread and order and 3 otherwise; the joined submitter has queued all
  // five tasks before run_main starts.
  EXPECT_EXIT(
      {
        // Submitted from a worker, as progress reports are.
        auto* order = new std::vector<int>;
        auto* onMain = new std::atomic<bool>(true);
        std::thread submitter([=] {
          for (int i = 0; i < 5; ++i) {
            VX::async::main_queue().submit(std::packaged_task<void()>([=] {
              if (gettid() != getpid()) *onMain = false;
              order->push_back(i);
              if (i == 4) std::exit(*onMain && *order == std::vector<int>{0, 1, 2, 3, 4} ? 0 : 3);
            }));
          }
        });
        submitter.join();
        VX::async::run_main();
      },
      testing::ExitedWithCode(0), ".*");
}

TEST(TaskQueue, BackgroundQueueWaitsForAnIdleWorkerWithoutSpinning) {
  CoresOverride cores(2);
  auto& normal = VX::async::global_queue(0);
  auto& bg = VX::async::global_queue(-254);
  settle_pool(normal, 2);
  Gate release;
  std::vector<std::future<void>> blockers;
  ASSERT_TRUE(hold_workers(normal, 2, release, &blockers));
  // There must be exactly as many workers as cores, all of them held: an idle one could take the
  // background task at once.
  ASSERT_EQ(VX::async::detail::pool_size(), 2u);

  struct rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
  auto background = run_on(bg, [] {});
  EXPECT_FALSE(ready(background, 300ms)) << "a background task made the pool grow past the cores";
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const struct rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  // The limit is in microseconds: one thread spinning through the 300 ms would use about 300000.
  EXPECT_LT(cpu(after) - cpu(before), 150000L) << "the scheduler spun while the task waited";

  // A normal queue may always add a worker; once that worker is idle the
  // background task gets it.
  auto extra = run_on(normal, [] {});
  EXPECT_TRUE(ready(extra, 5000ms));
  EXPECT_TRUE(ready(background, 5000ms));
  release.arrive();
  // The tasks refer to release, which is local, so they have to end before this function does.
  for (auto& f : blockers) EXPECT_TRUE(ready(f, 5000ms));
}

TEST(TaskQueue, IdlePoolShrinksBackToTheCoreCount) {
  CoresOverride cores(2);
  auto& normal = VX::async::global_queue(0);
  Gate release;
  std::vector<std::future<void>> blockers;
  ASSERT_TRUE(hold_workers(normal, 6, release, &blockers));
  // Six tasks blocked at once need six workers, three times the core count; the pool may already
  // be larger.
  EXPECT_GE(VX::async::detail::pool_size(), 6u);
  release.arrive();
  for (auto& f : blockers) ASSERT_TRUE(ready(f, 5000ms));
  settle_pool(normal, 2);
  EXPECT_EQ(VX::async::detail::pool_size(), 2u);
  // The retired workers are gone; the rest still serve.
  auto after = run_on(normal, [] {});
  EXPECT_TRUE(ready(after, 5000ms));
}

}  // namespace

namespace {

// In a fresh process: the pool may hold 4 threads (half the hard limit of 8).
void limit_pool_to_four() {
  struct rlimit rl {};
  getrlimit(RLIMIT_NPROC, &rl);
  rl.rlim_max = 8;
  // setrlimit refuses a soft limit above the hard one, so both come down. An unprivileged process
  // cannot raise the hard limit again, which is why this belongs in a child.
  rl.rlim_cur = std::min<rlim_t>(rl.rlim_cur, 8);
  setrlimit(RLIMIT_NPROC, &rl);
}

TEST(TaskQueue, ATaskHeldBackByTheThreadLimitRunsOnceAWorkerIsFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes 4, 5 and 6 tell which step failed. With all four workers held, neither serial task
  // can start until release opens, and next also has to follow held. _Exit runs no destructors, so
  // nothing waits for the queue.
  EXPECT_EXIT(
      {
        limit_pool_to_four();
        if (VX::async::thread_limit() != 4) std::_Exit(4);
        auto& normal = VX::async::global_queue(0);
        auto* release = new Gate;
        if (!hold_workers(normal, 4, *release)) std::_Exit(5);
        queue serial("held-back", true, 0);
        auto held = run_on(serial, [] {});
        auto next = run_on(serial, [] {});
        std::this_thread::sleep_for(150ms);
        release->arrive();
        std::_Exit(ready(held, 5000ms) && ready(next, 5000ms) ? 0 : 6);
      },
      testing::ExitedWithCode(0), ".*");
}

TEST(TaskQueue, AThreadLimitThatNeverClearsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fifth task finds no worker, so hold_workers gives up after its 5 s; with the sleep the
  // process has about 10 s to end by itself with this message.
  EXPECT_DEATH(
      {
        limit_pool_to_four();
        auto& normal = VX::async::global_queue(0);
        auto* never = new Gate;
        hold_workers(normal, 5, *never);
        std::this_thread::sleep_for(5000ms);
      },
      "VX::async has hit its thread limit: Resource temporarily unavailable");
}

}  // namespace
