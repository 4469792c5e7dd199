#include "engine/media/rawdisk/aio_read.h"

#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool wait_for_no_live_reads(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (aio_live_count() > 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return aio_live_count() == 0;
}

TEST(AioRead, AReadThatNeverCompletesTimesOutAndNeverWritesTheCallersBuffer) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char buf[16];
    memset(buf, 'x', sizeof buf);
    const timespec limit{1, 0};
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(aio_read_with_timeout(p[0], buf, sizeof buf, 0, &limit, nullptr), -1);
    EXPECT_EQ(errno, EIO);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(3));
    // The abandoned read lives on in its own buffer; feed it and let it end.
    EXPECT_EQ(aio_live_count(), 1);
    ASSERT_EQ(write(p[1], "late data", 9), 9);
    EXPECT_TRUE(wait_for_no_live_reads(std::chrono::seconds(3)));
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
    close(p[0]);
    close(p[1]);
}

TEST(AioRead, CompletedReadsGiveTheirBytes) {
    sktest::TempDir dir("aio");
    const std::string path = (dir.path() / "f.bin").string();
    std::vector<uint8_t> bytes = sktest::pattern_bytes(10000);
    sktest::write_whole_file(path, bytes);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        off_t offset;
        size_t count;
        int64_t expect;
    };
    const timespec limit{5, 0};
    for (Case c : {Case{0, 4096, 4096}, Case{123, 1000, 1000}, Case{9990, 100, 10},
                   Case{10000, 50, 0}}) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> dest(c.count, 0xEE);
        ASSERT_EQ(aio_read_with_timeout(fd, dest.data(), c.count, c.offset, &limit, nullptr),
                  c.expect);
        EXPECT_EQ(memcmp(dest.data(), bytes.data() + c.offset, size_t(c.expect)), 0);
        // Past a short result the destination holds zeros, not old contents.
        for (size_t i = size_t(c.expect); i < c.count; ++i) ASSERT_EQ(dest[i], 0) << i;
    }
    EXPECT_EQ(aio_live_count(), 0);
    close(fd);
}

TEST(AioRead, FailuresCarryTheirErrno) {
    char buf[8];
    errno = 0;
    EXPECT_EQ(aio_read_with_timeout(0, buf, sizeof buf, 0, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    const timespec limit{2, 0};
    int fd = open("/dev/null", O_RDONLY);
    close(fd);  // a descriptor that is no longer open
    errno = 0;
    EXPECT_EQ(aio_read_with_timeout(fd, buf, sizeof buf, 0, &limit, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }

TEST(AioRead, AnInterruptedWaitWithTheCancelFlagSetGivesEintr) {
    struct sigaction sa {};
    sa.sa_handler = count_signal;  // no SA_RESTART: the wait is interrupted
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread poker([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) pthread_kill(self, SIGUSR1);
        }
    });
    int32_t cancel = 1;
    char buf[4];
    const timespec limit{4, 0};
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(aio_read_with_timeout(p[0], buf, sizeof buf, 0, &limit, &cancel), -1);
    int err = errno;
    done = true;
    poker.join();
    EXPECT_EQ(err, EINTR);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(write(p[1], "data", 4), 4);
    EXPECT_TRUE(wait_for_no_live_reads(std::chrono::seconds(3)));
    close(p[0]);
    close(p[1]);
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(AioRead, CloseWaitsForLiveTransfers) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char buf[4];
    const timespec limit{1, 0};
    ASSERT_EQ(aio_read_with_timeout(p[0], buf, sizeof buf, 0, &limit, nullptr), -1);
    // Timed from before the feeder starts: its write comes 300 ms after this
    // at the earliest, however late this thread gets to run meanwhile.
    auto start = Clock::now();
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(p[1], "data", 4), 4);
    });
    int other = open("/dev/null", O_RDONLY);
    EXPECT_EQ(aio_close(other), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(aio_live_count(), 0);
    feeder.join();
    close(p[0]);
    close(p[1]);
}

}  // namespace
