#include "fslib/notify/notification_center.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using VX::NotificationCenter;

NotificationCenter& centre() { return NotificationCenter::defaultCenter(); }

TEST(NotificationCenter, ObserversRunInRegistrationOrderWithTheSamePayload) {
  std::vector<std::string> calls;
  auto first = centre().observe("order.test", [&](const std::string& name, const boost::any& payload) {
    calls.push_back("first:" + name + ":" + boost::any_cast<std::string>(payload));
  });
  auto second = centre().observe("order.test", [&](const boost::any& payload) {
    calls.push_back("second:" + boost::any_cast<std::string>(payload));
  });
  centre().post("order.test", boost::any(std::string("item")));
  centre().post("nobody.listens", boost::any(1));
  EXPECT_EQ(calls, (std::vector<std::string>{"first:order.test:item", "second:item"}));
}

TEST(NotificationCenter, ADroppedTokenMeansNoCall) {
  int calls = 0;
  (void)centre().observe("dropped.test", [&](const boost::any&) { ++calls; });
  centre().post("dropped.test", boost::any());
  EXPECT_EQ(calls, 0);

  auto kept = centre().observe("dropped.test", [&](const boost::any&) { ++calls; });
  centre().post("dropped.test", boost::any());
  EXPECT_EQ(calls, 1);
  kept = NotificationCenter::ObserverToken();
  centre().post("dropped.test", boost::any());
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, IdsFollowOneAnotherAndAreNeverReused) {
  auto a = centre().observe("ids.test", [](const boost::any&) {});
  auto b = centre().observe("ids.test", [](const boost::any&) {});
  EXPECT_EQ(b.id(), a.id() + 1);
  uint64_t removed = b.id();
  b = NotificationCenter::ObserverToken();
  auto c = centre().observe("ids.test", [](const boost::any&) {});
  EXPECT_EQ(c.id(), removed + 1);
  EXPECT_GE(a.id(), 1u);
}

TEST(NotificationCenter, ObserveOnceFiresOnceUnderConcurrentPosts) {
  for (int round = 0; round < 200; ++round) {
    const std::string name = "once.test." + std::to_string(round);
    std::atomic<int> calls{0};
    std::atomic<int> bareCalls{0};
    centre().observeOnce(name, [&](const boost::any& payload) { calls += boost::any_cast<int>(payload); });
    centre().observeOnce(name, [&] { ++bareCalls; });
    std::barrier start(2);
    auto poster = [&] {
      start.arrive_and_wait();
      centre().post(name, boost::any(1));
    };
    std::thread t1(poster), t2(poster);
    t1.join();
    t2.join();
    centre().post(name, boost::any(1));
    ASSERT_EQ(calls.load(), 1) << "round " << round;
    ASSERT_EQ(bareCalls.load(), 1) << "round " << round;
  }
}

TEST(NotificationCenter, AThrowingObserverDoesNotStopTheOthers) {
  std::vector<int> ran;
  auto a = centre().observe("throw.test", [&](const boost::any&) {
    ran.push_back(1);
    throw std::runtime_error("observer failed");
  });
  auto b = centre().observe("throw.test", [&](const boost::any&) {
    ran.push_back(2);
    throw 7;
  });
  auto c = centre().observe("throw.test", [&](const boost::any&) { ran.push_back(3); });
  testing::internal::CaptureStdout();
  centre().post("throw.test", boost::any());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception @ 119: observer failed\nUnknown exception @ 119\n");
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(NotificationCenter, RefusedArguments) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"empty name", [] { (void)centre().observe("", [](const boost::any&) {}); },
       "NotificationCenter cannot add an empty observer."},
      {"empty function", [] { (void)centre().observe("x", NotificationCenter::Observer()); },
       "NotificationCenter cannot add an empty observer."},
      {"empty once function", [] { centre().observeOnce("x", std::function<void()>()); },
       "NotificationCenter cannot add an empty observer."},
      {"empty post", [] { centre().post("", boost::any()); },
       "NotificationCenter cannot post an empty notification."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(NotificationCenter, ObserversMayObservePostAndDropDuringAPost) {
  int lateCalls = 0, nestedCalls = 0;
  NotificationCenter::ObserverToken late, self;
  auto nested = centre().observe("nested.test", [&](const boost::any&) { ++nestedCalls; });
  self = centre().observe("reentry.test", [&](const boost::any&) {
    // Added during this post: not called by it.
    late = centre().observe("reentry.test", [&](const boost::any&) { ++lateCalls; });
    centre().post("nested.test", boost::any());
    self = NotificationCenter::ObserverToken();
  });
  centre().post("reentry.test", boost::any());
  EXPECT_EQ(lateCalls, 0);
  EXPECT_EQ(nestedCalls, 1);
  centre().post("reentry.test", boost::any());
  EXPECT_EQ(lateCalls, 1);
}

TEST(NotificationCenter, NotifyPostsFromATaskQueue) {
  auto& normal = VX::async::global_queue(0);
  std::thread::id ranOn;
  auto token = centre().observe("notify.test", [&](const boost::any&) { ranOn = std::this_thread::get_id(); });
  centre().notify(normal, "notify.test", boost::any(), true);
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_THROW(centre().notify(normal, "", boost::any(), true), std::invalid_argument);
}

TEST(NotificationCenter, NotifyAndWaitOnMainReturnsAfterTheMainThreadRanTheObservers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* onMain = new std::atomic<int>(0);
        static auto token = centre().observe("main.test", [=](const boost::any&) {
          if (gettid() == getpid()) *onMain = 1;
        });
        std::thread other([=] {
          centre().notify(VX::async::main_queue(), "main.test", boost::any(), true);
          std::_Exit(onMain->load() == 1 ? 0 : 3);
        });
        other.detach();
        VX::async::run_main();
      },
      testing::ExitedWithCode(0), ".*");
}

class LocalCentre : public NotificationCenter {};

TEST(NotificationCenter, ATokenThatOutlivesItsCentreDoesNothing) {
  NotificationCenter::ObserverToken token;
  {
    LocalCentre local;
    int calls = 0;
    token = local.observe("local.test", [&](const boost::any&) { ++calls; });
    local.post("local.test", boost::any());
    EXPECT_EQ(calls, 1);
  }
  token = NotificationCenter::ObserverToken();
  SUCCEED();
}

}  // namespace
