#include "engine/media/rawdisk/eintr_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }

// Interrupts the calling thread every 20 ms; after `interrupts` signals it
// sends "ok" through `feed` so the blocked call can finish.
class Interrupter {
public:
    Interrupter(int feed, int interrupts) {
        struct sigaction sa {};
        sa.sa_handler = count_signal;  // no SA_RESTART
        sigaction(SIGUSR1, &sa, &old_);
        g_signals = 0;
        pthread_t target = pthread_self();
        thread_ = std::thread([=, this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (stop_) break;
                if (g_signals.load() >= interrupts) {
                    if (feed >= 0 && !fed_) fed_ = write(feed, "ok", 2) == 2;
                } else {
                    pthread_kill(target, SIGUSR1);
                }
            }
        });
    }
    ~Interrupter() {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
    std::atomic<bool> stop_{false};
    bool fed_ = false;
    std::thread thread_;
};

using Reader = std::function<ssize_t(int, void *, size_t)>;

struct ReaderCase {
    const char *name;
    Reader read;
};

const ReaderCase kReaders[] = {
    {"read", [](int fd, void *b, size_t n) { return eintr_read(fd, b, n); }},
    {"recv", [](int fd, void *b, size_t n) { return eintr_recv(fd, b, n, 0); }},
};

TEST(EintrIo, InterruptedCallsAreRepeatedUntilTheyComplete) {
    for (const ReaderCase &c : kReaders) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        char buf[8] = {};
        ssize_t r;
        {
            Interrupter interrupter(sv[1], 3);
            r = c.read(sv[0], buf, sizeof buf);
        }
        EXPECT_EQ(r, 2);
        EXPECT_EQ(std::string(buf, 2), "ok");
        EXPECT_GE(g_signals.load(), 3);
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(EintrIo, ASetCancelFlagStopsTheRepeating) {
    for (const ReaderCase &c : kReaders) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int32_t flag = 1;
        eintr_set_cancel_flag(&flag);
        char buf[8];
        ssize_t r;
        int err;
        {
            Interrupter interrupter(-1, 1);
            r = c.read(sv[0], buf, sizeof buf);
            err = errno;
        }
        eintr_set_cancel_flag(nullptr);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(err, EINTR);
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(EintrIo, OtherFailuresAndResultsPassThrough) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int32_t flag = 0;  // installed but clear: still repeats
    eintr_set_cancel_flag(&flag);
    EXPECT_EQ(eintr_write(p[1], "abc", 3), 3);
    char buf[8];
    EXPECT_EQ(eintr_pread(p[0], buf, 3, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(eintr_read(p[0], buf, sizeof buf), 3);
    EXPECT_EQ(eintr_pwrite(p[1], "x", 1, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(eintr_send(p[1], "x", 1, 0), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(eintr_read(p[0], buf, 1), -1);
    EXPECT_EQ(errno, EBADF);
    eintr_set_cancel_flag(nullptr);
}

}  // namespace
