#include "engine/foundation/notify/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Names are process-wide: each test uses its own.
std::string unique_name(const char *what) {
    static int serial = 0;
    return std::string("test.") + what + "." + std::to_string(++serial);
}

struct Calls {
    std::mutex m;
    std::vector<std::string> log;  // "name:object:user"
    void add(const char *name, void *object, void *user) {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(std::string(name) + ":" + std::to_string(reinterpret_cast<intptr_t>(object)) +
                      ":" + std::to_string(reinterpret_cast<intptr_t>(user)));
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return log.size();
    }
};

Calls *g_calls = nullptr;

void record(const char *name, void *object, void *user) {
    g_calls->add(name, object, user);
}
void record_other(const char *name, void *object, void *user) {
    g_calls->add((std::string("other/") + name).c_str(), object, user);
}

void *ptr(intptr_t v) {
    return reinterpret_cast<void *>(v);
}
std::string call(const std::string &name, intptr_t object, intptr_t user) {
    return name + ":" + std::to_string(object) + ":" + std::to_string(user);
}

class NotifyTest : public ::testing::Test {
  protected:
    void SetUp() override { g_calls = &calls; }
    void TearDown() override {
        notify_unobserve(nullptr, record, nullptr);
        for (intptr_t u = 1; u <= 3; ++u) notify_unobserve(nullptr, record, ptr(u));
        notify_unobserve(nullptr, record_other, nullptr);
        g_calls = nullptr;
    }
    Calls calls;
};

}  // namespace

TEST_F(NotifyTest, RegistrationsAreKeptOncePerNameCallbackAndUserData) {
    const std::string a = unique_name("a"), b = unique_name("b"), quiet = unique_name("quiet");
    notify_post(quiet.c_str(), ptr(9));  // nobody observes it: nothing is called
    EXPECT_EQ(calls.size(), 0u);

    EXPECT_EQ(notify_observe(a.c_str(), record, ptr(1)), 0);
    EXPECT_EQ(notify_observe(a.c_str(), record, ptr(1)), 0);
    EXPECT_EQ(notify_observe(a.c_str(), record, ptr(2)), 0);
    EXPECT_EQ(notify_observe(a.c_str(), record_other, ptr(1)), 0);
    EXPECT_EQ(notify_observe(b.c_str(), record, ptr(1)), 0);
    notify_post(a.c_str(), ptr(7));
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{call(a, 7, 1), call(a, 7, 2), call("other/" + a, 7, 1)}));

    // Without a name the callback and user data go for every name.
    calls.log.clear();
    EXPECT_EQ(notify_unobserve(nullptr, record, ptr(1)), 0);
    notify_post(a.c_str(), ptr(0));
    notify_post(b.c_str(), ptr(0));
    EXPECT_EQ(calls.log, (std::vector<std::string>{call(a, 0, 2), call("other/" + a, 0, 1)}));

    // With a name only that name's observer goes.
    calls.log.clear();
    notify_unobserve(a.c_str(), record_other, ptr(1));
    notify_unobserve(unique_name("never").c_str(), record, ptr(2));
    notify_post(a.c_str(), ptr(0));
    EXPECT_EQ(calls.log, (std::vector<std::string>{call(a, 0, 2)}));
}

namespace {

std::string g_self_name, g_other_name;

void post_self_and_other(const char *name, void *object, void *user) {
    g_calls->add(name, object, user);
    if (g_self_name == name) {
        notify_post(g_self_name.c_str(), ptr(5));   // dropped: no loop
        notify_post(g_other_name.c_str(), ptr(6));  // delivered at once, before we return
        g_calls->add("back", nullptr, nullptr);
    }
}

}  // namespace

TEST_F(NotifyTest, ObserverPostingDuringDeliveryOnTheSameThread) {
    g_self_name = unique_name("self");
    g_other_name = unique_name("other");
    notify_observe(g_self_name.c_str(), post_self_and_other, nullptr);
    notify_observe(g_other_name.c_str(), record, nullptr);
    notify_post(g_self_name.c_str(), ptr(1));
    EXPECT_EQ(calls.log, (std::vector<std::string>{call(g_self_name, 1, 0),
                                                   call(g_other_name, 6, 0), "back:0:0"}));
    // The name is free again afterwards.
    calls.log.clear();
    notify_post(g_self_name.c_str(), ptr(2));
    EXPECT_EQ(calls.log.size(), 3u);
    notify_unobserve(nullptr, post_self_and_other, nullptr);
}

TEST_F(NotifyTest, HeldPostingsAreQueuedOnceAndPostedByTheLastRelease) {
    const std::string prefs = unique_name("prefs"), media = unique_name("media");
    notify_observe(prefs.c_str(), record, nullptr);
    notify_observe(media.c_str(), record, nullptr);
    notify_hold();
    notify_hold();
    for (int i = 0; i < 3; ++i) notify_post(prefs.c_str(), nullptr);
    notify_post(media.c_str(), ptr(1));
    notify_post(media.c_str(), ptr(2));
    notify_post(media.c_str(), ptr(1));
    notify_post(std::string(prefs).c_str(), nullptr);  // equal text, other pointer: still one
    notify_release();
    EXPECT_EQ(calls.size(), 0u);
    notify_release();
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{call(prefs, 0, 0), call(media, 1, 0), call(media, 2, 0)}));
    // Extra releases do nothing; posting is immediate again.
    notify_release();
    calls.log.clear();
    notify_post(prefs.c_str(), nullptr);
    EXPECT_EQ(calls.size(), 1u);
}

namespace {

// Blocks the first delivery until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};
Gate *g_gate = nullptr;

void blocking_observer(const char *name, void *object, void *user) {
    g_calls->add(name, object, user);
    std::unique_lock<std::mutex> lock(g_gate->m);
    g_gate->entered = true;
    g_gate->cv.notify_all();
    g_gate->cv.wait(lock, [] { return g_gate->open; });
}

}  // namespace

TEST_F(NotifyTest, PostingFromAnotherThreadDuringDeliveryIsDeliveredAfterIt) {
    const struct {
        const char *what;
        std::vector<intptr_t> posts;     // from the second thread, during the delivery
        std::vector<intptr_t> expected;  // objects delivered, in order
    } cases[] = {
        {"one", {2}, {1, 2}},
        {"same object twice", {2, 2}, {1, 2}},
        {"two objects", {2, 3}, {1, 2, 3}},
        {"the delivered object again", {1}, {1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        calls.log.clear();
        Gate gate;
        g_gate = &gate;
        const std::string name = unique_name("threads");
        notify_observe(name.c_str(), blocking_observer, nullptr);
        std::thread deliverer([&] { notify_post(name.c_str(), ptr(1)); });
        {
            std::unique_lock<std::mutex> lock(gate.m);
            gate.cv.wait(lock, [&] { return gate.entered; });
        }
        // The second poster does not wait for the running delivery.
        std::thread poster([&] {
            for (intptr_t o : c.posts) notify_post(name.c_str(), ptr(o));
        });
        poster.join();
        EXPECT_EQ(calls.size(), 1u);
        {
            std::lock_guard<std::mutex> lock(gate.m);
            gate.open = true;
        }
        gate.cv.notify_all();
        deliverer.join();
        std::vector<std::string> expected;
        for (intptr_t o : c.expected) expected.push_back(call(name, o, 0));
        EXPECT_EQ(calls.log, expected);
        notify_unobserve(name.c_str(), blocking_observer, nullptr);
        g_gate = nullptr;
    }
}

namespace {

std::string g_churn_name;

void unobserve_self(const char *name, void *object, void *user) {
    g_calls->add(name, object, user);
    notify_unobserve(g_churn_name.c_str(), unobserve_self, nullptr);
    notify_observe(g_churn_name.c_str(), record, nullptr);
}

}  // namespace

TEST_F(NotifyTest, ObserverChangesDuringDeliveryTakeEffectFromTheNextPosting) {
    g_churn_name = unique_name("churn");
    notify_observe(g_churn_name.c_str(), unobserve_self, nullptr);
    notify_post(g_churn_name.c_str(), ptr(1));
    EXPECT_EQ(calls.log, (std::vector<std::string>{call(g_churn_name, 1, 0)}));
    notify_post(g_churn_name.c_str(), ptr(2));
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{call(g_churn_name, 1, 0), call(g_churn_name, 2, 0)}));
}

TEST_F(NotifyTest, ConcurrentPostersAndObserversStayConsistent) {
    const std::string name = unique_name("busy");
    notify_observe(name.c_str(), record, nullptr);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            notify_observe(name.c_str(), record, ptr(3));
            notify_unobserve(name.c_str(), record, ptr(3));
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) notify_post(name.c_str(), nullptr);
        });
    for (auto &t : posters) t.join();
    stop = true;
    churn.join();
    // Postings that met a running delivery were delivered after it, so the
    // permanent observer saw at least one call and never lost the name.
    size_t permanent = 0;
    for (const auto &line : calls.log)
        if (line == call(name, 0, 0)) ++permanent;
    EXPECT_GE(permanent, 1u);
    calls.log.clear();
    notify_post(name.c_str(), nullptr);
    EXPECT_EQ(calls.log, (std::vector<std::string>{call(name, 0, 0)}));
}
