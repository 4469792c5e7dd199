#include "engine/foundation/watchdog/sre.h"
#include "engine/foundation/watchdog/vx_timer.h"

#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/file/file.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Ticks {
    std::mutex m;
    std::vector<int32_t> elapsed;
    std::atomic<bool> in_callback{false};
    std::atomic<bool> callback_done{false};
    std::chrono::milliseconds hold{0};
    size_t count() {
        std::lock_guard<std::mutex> l(m);
        return elapsed.size();
    }
};

void on_tick(vx_timer *, void *user, int32_t ms) {
    Ticks *t = static_cast<Ticks *>(user);
    t->in_callback = true;
    {
        std::lock_guard<std::mutex> l(t->m);
        t->elapsed.push_back(ms);
    }
    std::this_thread::sleep_for(t->hold);
    t->callback_done = true;
}

// Waits up to five seconds for pred; whether it came true.
template <typename Pred>
bool wait_until(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int64_t ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// The times a busy machine lets pass are measured, never assumed: a run
// counts as short only when it was, and the elapsed times reported are
// bounded by the runs' measured lengths.
TEST(Timer, TicksWithGrowingTimesWhileARunLasts) {
    using Clock = std::chrono::steady_clock;
    EXPECT_STREQ(vx_timer_backend_name(), "pthread");
    EXPECT_EQ(vx_timer_create(20, nullptr, nullptr), nullptr);
    EXPECT_EQ(vx_timer_create(0, on_tick, nullptr), nullptr);
    Ticks t;
    vx_timer *timer = vx_timer_create(20, on_tick, &t);
    ASSERT_NE(timer, nullptr);
    vx_timer_start(timer);
    EXPECT_TRUE(wait_until([&] { return t.count() >= 3; }));
    vx_timer_stop(timer);
    size_t n = t.count();
    ASSERT_GE(n, 3u);
    EXPECT_GE(t.elapsed[0], 20);
    for (size_t i = 1; i < n; i++) EXPECT_GT(t.elapsed[i], t.elapsed[i - 1]);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(t.count(), n);  // nothing after stop

    // A run shorter than the threshold is never reported.
    int short_runs = 0;
    for (int i = 0; i < 50 && short_runs < 5; i++) {
        const size_t before = t.count();
        const auto begun = Clock::now();
        vx_timer_start(timer);
        std::this_thread::sleep_for(2ms);
        vx_timer_stop(timer);
        if (ms_between(begun, Clock::now()) >= 20) continue;  // preempted: not short
        short_runs++;
        EXPECT_EQ(t.count(), before) << "run " << i;
    }
    EXPECT_GT(short_runs, 0);
    n = t.count();

    // A new start counts from its own beginning, not from the first start.
    const auto begun = Clock::now();
    vx_timer_start(timer);
    EXPECT_TRUE(wait_until([&] { return t.count() > n; }));
    const int64_t run_ms = ms_between(begun, Clock::now());
    vx_timer_stop(timer);
    ASSERT_GT(t.count(), n);
    EXPECT_GE(t.elapsed[n], 20);
    EXPECT_LE(t.elapsed[n], run_ms);  // well below the time since the first start
    vx_timer_free(timer);  // stopped
    vx_timer_free(nullptr);
    vx_timer_start(nullptr);
    vx_timer_stop(nullptr);
}

TEST(Timer, StopWaitsForARunningTick) {
    Ticks t;
    t.hold = 150ms;
    vx_timer *timer = vx_timer_create(10, on_tick, &t);
    vx_timer_start(timer);
    for (int i = 0; i < 5000 && !t.in_callback; i++) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(t.in_callback);
    vx_timer_stop(timer);
    EXPECT_TRUE(t.callback_done);
    vx_timer_start(timer);
    vx_timer_free(timer);  // running: freed as well
}

TEST(SimulatedErrors, RangesAndCounts) {
    SreList *l = sre_new(100, 200, 2);
    ASSERT_NE(l, nullptr);
    struct Case {
        int64_t offset, length;
        int hit;
    };
    const Case cases[] = {
        {0, 100, 0},                               // ends where the range starts
        {200, 50, 0},                              // starts where it ends
        {150, 10, 1}, {150, 10, 1}, {150, 10, 0},  // twice, then no more
    };
    for (const Case &c : cases) EXPECT_EQ(sre_hit(l, c.offset, c.length), c.hit) << c.offset;
    sre_add(l, 1000, 2000, 1);
    sre_add(l, 5000, 6000, 1);  // a third range is ignored
    EXPECT_EQ(l->count, 2);
    EXPECT_EQ(sre_hit(l, 5500, 1), 0);
    EXPECT_EQ(sre_hit(l, 0, 1500), 1);  // the first range with failures left
    EXPECT_EQ(sre_hit(l, 0, 1500), 0);
    sre_init(l, 10, 20, 1);
    EXPECT_EQ(l->count, 1);
    sre_clear(l);
    EXPECT_EQ(sre_hit(l, 0, 100), 0);
    sre_free(&l);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(sre_hit(nullptr, 0, 1), 0);
}

// [100, 200) fails three times, whatever the File's type; reads elsewhere
// never fail and a failed read leaves the File where it was.
TEST(SimulatedErrors, FileReadsFailExactlyTheGivenTimes) {
    sktest::TempDir dir("sre");
    std::string path = (dir.path() / "medium").string();
    std::ofstream(path) << std::string(8192, 'm');
    for (uint32_t type : {1u, 2u, 3u}) {
        SCOPED_TRACE(type);
        File *f = file_open(path.c_str(), "r", type);
        file_set_sre(f, sre_new(100, 200, 3));
        char buf[64];
        int failures = 0;
        for (int i = 0; i < 6; i++) {
            ASSERT_EQ(file_seek_force(f, 150), 0);
            int32_t n = file_read(f, buf, 10);
            if (n < 0) {
                failures++;
                EXPECT_EQ(file_get_error(f), EIO);
                EXPECT_EQ(file_tell(f), 150);
            } else {
                EXPECT_EQ(n, 10);
                EXPECT_EQ(buf[0], 'm');
            }
        }
        EXPECT_EQ(failures, 3);
        if (type != 3) {  // windows load whole blocks, which do overlap
            file_set_sre(f, sre_new(100, 200, 3));
            EXPECT_EQ(file_read_at(f, buf, 50, 50), 50);
            EXPECT_EQ(file_read_at(f, buf, 10, 200), 10);
        }
        file_free(&f);
    }
}

struct SlowReads {
    std::mutex m;
    std::vector<std::pair<int64_t, int32_t>> calls;
};
SlowReads *slow_reads = nullptr;

void on_slow_read(File *, int64_t position, int32_t ms) {
    std::lock_guard<std::mutex> l(slow_reads->m);
    slow_reads->calls.push_back({position, ms});
}

class Watchdog : public ::testing::Test {
  protected:
    void SetUp() override { slow_reads = &reads_; }
    void TearDown() override {
        file_set_slow_read_callback(nullptr);
        file_set_slow_read_ms(-1);
        slow_reads = nullptr;
    }
    size_t calls() {
        std::lock_guard<std::mutex> l(reads_.m);
        return reads_.calls.size();
    }
    SlowReads reads_;
};

// A read of a terminal device that nobody writes to hangs like a failing
// disk until the other side answers.
TEST_F(Watchdog, FiresOnAHeldReadOfADevice) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::string tty = ttyname(slave);

    File *before = file_open(tty.c_str(), "r", 1);
    file_set_slow_read_ms(25);
    file_set_slow_read_callback(on_slow_read);
    File *f = file_open(tty.c_str(), "r", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->watchdog, nullptr);
    EXPECT_EQ(before->watchdog, nullptr);  // opened before the callback
    sktest::TempDir dir("wd");
    std::string plain = (dir.path() / "plain").string();
    std::ofstream(plain) << "x";
    File *regular = file_open(plain.c_str(), "r", 1);
    EXPECT_EQ(regular->watchdog, nullptr);  // not a device

    char buf[4];
    std::atomic<int32_t> got{-100};
    std::thread reader([&] { got = file_read(f, buf, 4); });
    for (int i = 0; i < 2500 && calls() < 3; i++) std::this_thread::sleep_for(2ms);
    size_t while_held = calls();
    ASSERT_EQ(write(master, "data", 4), 4);
    reader.join();
    EXPECT_EQ(got.load(), 4);
    ASSERT_GE(while_held, 3u);
    {
        std::lock_guard<std::mutex> l(reads_.m);
        for (size_t i = 0; i < reads_.calls.size(); i++) {
            EXPECT_EQ(reads_.calls[i].first, 0);
            if (i) {
                EXPECT_GT(reads_.calls[i].second, reads_.calls[i - 1].second);
            }
        }
    }
    size_t after = calls();
    ASSERT_EQ(write(master, "more", 4), 4);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(file_read(f, buf, 4), 4);  // a quick read goes unreported
    if (ms_between(t0, std::chrono::steady_clock::now()) < 25) {
        EXPECT_EQ(calls(), after);
    }
    file_free(&f);
    file_free(&before);
    file_free(&regular);
    close(master);
    close(slave);
}

TEST_F(Watchdog, FaultFileStandingForADeviceIsWatchedToo) {
    sktest::TempDir dir("wdff");
    std::string image = (dir.path() / "image").string();
    std::ofstream(image) << std::string(1 << 16, 'i');
    FaultFile *ff = faultfile_new("fault:watched", image.c_str());
    ASSERT_NE(ff, nullptr);
    faultfile_set_device(ff, 4096);
    faultfile_add_delay(ff, 8192, 8193, -1);
    file_set_slow_read_ms(20);
    file_set_slow_read_callback(on_slow_read);
    File *f = file_open("fault:watched", "r", 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_get_block_size(f), 4096);
    char buf[16];
    std::thread reader([&] { EXPECT_EQ(file_read_at(f, buf, 16, 8190), 16); });
    for (int i = 0; i < 2500 && calls() < 2; i++) std::this_thread::sleep_for(2ms);
    EXPECT_GE(calls(), 2u);
    faultfile_release(ff);
    reader.join();
    ASSERT_GE(calls(), 1u);
    {
        std::lock_guard<std::mutex> l(reads_.m);
        EXPECT_EQ(reads_.calls[0].first, 8190);
    }
    file_free(&f);
    faultfile_free(&ff);
}

}  // namespace
