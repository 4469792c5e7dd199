#include "engine/media/rawdisk/vx_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The tests below run in this order: the last one installs a logger for good.

TEST(VxLog, WithoutALoggerLinesGoToStandardOutputUpToTheLevel) {
    struct Case {
        int32_t setLevel, level;
        const char *expect;
    };
    const Case cases[] = {
        {4, 2, "[2] disk /dev/loop1: 512 blocks\n"},
        {4, 4, "[4] disk /dev/loop1: 512 blocks\n"},
        {4, 5, ""},
        {6, 5, "[5] disk /dev/loop1: 512 blocks\n"},
        {1, 2, ""},
    };
    for (const Case &c : cases) {
        VX::setLogLevel(c.setLevel);
        EXPECT_EQ(VX::logLevel(), c.setLevel);
        testing::internal::CaptureStdout();
        VX::log(c.level, "disk %s: %d blocks", "/dev/loop1", 512);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expect);
    }
    VX::setLogLevel(4);
}

TEST(VxLog, LinesOfManyThreadsStayWhole) {
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) VX::log(3, "thread %d line %d %s", t, i, "0123456789");
        });
    }
    for (auto &th : threads) th.join();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::string line;
    int lines = 0;
    while (std::getline(out, line)) {
        int t, i;
        char tail[16];
        ASSERT_EQ(sscanf(line.c_str(), "[3] thread %d line %d %15s", &t, &i, tail), 3) << line;
        EXPECT_STREQ(tail, "0123456789");
        ++lines;
    }
    EXPECT_EQ(lines, 8 * 200);
}

class Recorder : public VX::Logger {
public:
    void log(int32_t level, const char *format, va_list args) override {
        char text[256];
        vsnprintf(text, sizeof text, format, args);
        lines.push_back(std::to_string(level) + ":" + text);
    }
    void setLevel(int32_t level) override { levels.push_back(level); }
    std::vector<std::string> lines;
    std::vector<int32_t> levels;
};

// A program whose logger writes the protocol lines on standard output.
class ProtocolLogger : public VX::Logger {
public:
    void log(int32_t, const char *format, va_list args) override {
        char text[256];
        vsnprintf(text, sizeof text, format, args);
        printf("LINE,%s\n", text);
        fflush(stdout);
    }
    void setLevel(int32_t) override {}
};

struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { VX::log(2, "closing at exit"); }
};

TEST(VxLog, AfterALoggerIsInstalledNothingElseReachesStandardOutputEvenAtExit) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        static LogsWhenDestroyed late;  // destroyed after the logger is released
        VX::setLogger(std::make_shared<ProtocolLogger>());
        VX::log(2, "while running");
        exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "LINE,while running\n");
}

TEST(VxLog, AnInstalledLoggerTakesEveryLineAndStandardOutputStaysClean) {
    try {
        VX::setLogger(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "init null logger!");
    }
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    VX::setLogger(first);
    VX::setLogger(second);
    EXPECT_EQ(first.use_count(), 1) << "the replaced logger is released";

    testing::internal::CaptureStdout();
    VX::log(2, "%s: Failed to get drive block counts: %u, %llu", "/dev/sdz", 0u, 12ull);
    VX::log(5, "dropped");
    VX::setLogLevel(5);
    VX::log(5, "kept %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(second->lines, (std::vector<std::string>{
                                 "2:/dev/sdz: Failed to get drive block counts: 0, 12",
                                 "5:kept 5"}));
    EXPECT_EQ(second->levels, std::vector<int32_t>{5});
    EXPECT_TRUE(first->lines.empty());
}

}  // namespace
