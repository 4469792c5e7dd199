#include "VXCommon/foundation/vx_process.h"
#include "VXCommon/foundation/vx_task.h"

#include "fslib/process/launch.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string readAll(int fd, int ms = 5000) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child side is closed
        out.append(buf, size_t(n));
    }
    return out;
}

TEST(VXTask, FeedsAndDrainsAtOnce) {
    // More than a pipe holds in both directions: a runner that writes all
    // input before reading would stall here.
    QByteArray big(1 << 20, '\0');
    for (int i = 0; i < big.size(); i++) big[i] = char(i * 31 + (i >> 9));
    int status = -1;
    QByteArray out;
    ASSERT_TRUE(VXTask::runTaskAtPath("/bin/cat", {}, big, &status, &out));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, big);

    ASSERT_TRUE(VXTask::runTaskAtPath("/bin/sh", {"-c", "exit 3"}, {}, &status, nullptr));
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(VXTask::runTaskAtPath("/nonexistent/program", {}, {}, &status, &out));
    EXPECT_TRUE(VXTask::outputDataForTaskAtPath("/nonexistent/program").isNull());
    EXPECT_EQ(VXTask::outputStringForTaskAtPath("/nonexistent/program"), "");

    EXPECT_EQ(VXTask::outputStringForTaskAtPath("/bin/sh", {"-c", "echo out; echo err >&2"}),
              "out\nerr\n");
    EXPECT_EQ(VXTask::outputStringForTaskAtPath("/bin/sh", {"-c", "echo out; echo err >&2"}, true),
              "out\n");
    // A program that stops reading: the rest of the input is dropped, the
    // run goes on.
    ASSERT_TRUE(VXTask::runTaskAtPath("/bin/sh", {"-c", "head -c 10 >/dev/null; echo done"}, big,
                                      &status, &out));
    EXPECT_EQ(out, "done\n");
}

TEST(VXLaunch, TerminalModesWaitAndArguments) {
    char *const stty[] = {const_cast<char *>("stty"), const_cast<char *>("-a"), nullptr};
    struct Case {
        unsigned flags;
        const char *icanon;
    } cases[] = {{0, "-icanon"}, {kLaunchCanonical, " icanon"}};
    for (const Case &c : cases) {
        pid_t pid = 0;
        int term = -1;
        ASSERT_EQ(vxlaunch("/bin/stty", stty, c.flags, &pid, &term), 0);
        EXPECT_GT(pid, 0);
        ASSERT_GE(term, 0);
        const std::string out = readAll(term);
        close(term);
        int ws = 0;
        waitpid(pid, &ws, 0);
        EXPECT_NE(out.find("-echo "), std::string::npos) << out;
        EXPECT_NE(out.find(c.icanon), std::string::npos) << out;
    }

    char *const exit5[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                           const_cast<char *>("exit 5"), nullptr};
    pid_t pid = 0;
    const int ws = vxlaunch("/bin/sh", exit5, kLaunchWait, &pid, nullptr);
    EXPECT_EQ(pid, -1);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 5);

    // A null argument list passes the path alone: "echo" prints a bare line.
    int term = -1;
    ASSERT_EQ(vxlaunch("/bin/echo", nullptr, 0, &pid, &term), 0);
    EXPECT_EQ(readAll(term), "\r\n");  // output processing kept on the terminal
    close(term);
    waitpid(pid, nullptr, 0);

    pid = 123;
    term = 77;
    EXPECT_EQ(vxlaunch("/nonexistent/x", nullptr, 0, &pid, &term), ENOENT);
    EXPECT_EQ(pid, 123);  // nothing handed out on failure
    EXPECT_EQ(term, 77);
}

TEST(VXProcessTest, NamesLocksAndEnding) {
    // This test program's own command name (cut to 15 characters).
    std::string comm = sktest::read_file("/proc/self/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    EXPECT_TRUE(VXProcess::isProcessRunning(QString::fromStdString(comm)));
    EXPECT_FALSE(VXProcess::isProcessRunning("no-such-process"));
    EXPECT_FALSE(VXProcess::isProcessRunning("abcdefghijklmnop"));  // 16 characters never match

    sktest::TempDir dir;
    VXProcess::setLockFolder(QString::fromStdString(dir.path().string()));
    EXPECT_FALSE(VXProcess::isAnotherCopyRunning());  // we take the lock
    VXProcess::setLockFolder(QString::fromStdString(dir.path().string()));  // and let it go
    // A child holds the lock: it is the other copy.
    const std::string lock = dir.path().string() + "/Skarvel.lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        flock(fd, LOCK_EX);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_TRUE(VXProcess::isAnotherCopyRunning());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_FALSE(VXProcess::isAnotherCopyRunning());
    VXProcess::setLockFolder(QString());

    // kill: ends a child by name, also one that ignores SIGTERM.
    const pid_t named = fork();
    if (named == 0) {
        signal(SIGTERM, SIG_IGN);
        FILE *f = fopen("/proc/self/comm", "w");
        if (f) {
            fputs("skvx-ending", f);
            fclose(f);
        }
        for (;;) pause();
    }
    for (int i = 0; i < 200 && !VXProcess::isProcessRunning("skvx-ending"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(VXProcess::isProcessRunning("skvx-ending"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(VXProcess::kill("skvx-ending"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_FALSE(VXProcess::isProcessRunning("skvx-ending"));
    EXPECT_FALSE(VXProcess::kill("skvx-ending"));
}

TEST(VXRandom, BytesFromTheKernel) {
    unsigned char a[64] = {}, b[64] = {};
    VX::random_bytes(a, sizeof a);
    VX::random_bytes(b, sizeof b);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    unsigned char untouched[4] = {1, 2, 3, 4};
    VX::random_bytes(untouched, 0);
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(VX::executable_path().find("test_VXCommon_foundation") != std::string::npos, true);
}

}  // namespace
