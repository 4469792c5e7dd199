/*
 * Runs real programs through Process::run and checks their output, exit status and running time.
 * The children are system programs, shell scripts or the test program itself, which reports its
 * descriptors and terminal. Output goes either to a function, which gets pieces and then one empty
 * closing call and can stop the program by answering false, or to a string that is appended to.
 * Pieces records the calls so that their sizes and order can be checked afterwards.
 */
#include "fslib/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

using process_test::readFile;
using process_test::TempDir;
using VX::Process;

// Every call the output function got, in order.
struct Pieces {
  std::vector<std::string> calls;
  Process::OutputFunction function() {
    // The function holds a pointer to this object, so a Pieces must outlive the run it is passed
    // to.
    return [this](const char* data, size_t n) {
      calls.emplace_back(data, n);
      return true;
    };
  }
  std::string joined() const {
    std::string all;
    for (const std::string& c : calls) all += c;
    return all;
  }
};

TEST(ProcessRun, OutputArrivesWholeInBoundedPiecesThenOneEmptyCall) {
  TempDir dir;
  // Line feeds and carriage returns among them arrive as written.
  std::string data;
  for (int i = 0; i < 40 * 1024; ++i) {
    char c = char('a' + i * 7 % 26);
    // At i = 5916 both conditions hold and the carriage return wins.
    if (i % 61 == 60) c = '\n';
    if (i % 97 == 96) c = '\r';
    data += c;
  }
  std::string file = dir.file("data");
  std::ofstream(file, std::ios::binary) << data;

  Pieces pieces;
  EXPECT_EQ(Process::run("/bin/cat", {file}, pieces.function()), 0);
  ASSERT_GE(pieces.calls.size(), 2u);
  EXPECT_EQ(pieces.calls.back(), "");
  // No piece before the last may be empty, because an empty call marks the end.
  for (size_t i = 0; i + 1 < pieces.calls.size(); ++i) {
    EXPECT_GE(pieces.calls[i].size(), 1u) << "piece " << i;
    EXPECT_LE(pieces.calls[i].size(), Process::kPieceSize) << "piece " << i;
  }
  EXPECT_TRUE(pieces.joined() == data) << pieces.joined().size() << " bytes of " << data.size();
}

TEST(ProcessRun, FalseFromTheOutputFunctionEndsTheProgram) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string script;
    seconds atLeast, below;
  } cases[] = {
      {"ends on SIGTERM", "echo started; sleep 60; echo late", seconds(0), seconds(5)},
      // Killed 5 s after the SIGTERM, with or without its terminal.
      {"ignores SIGTERM", "trap '' TERM; echo started; exec sleep 60", seconds(5), seconds(15)},
      {"ignores SIGTERM, terminal closed",
       "trap '' TERM; echo started; exec sleep 60 </dev/null >/dev/null 2>&1", seconds(5),
       seconds(15)},
  };
  for (const Case& c : cases) {
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    int status = Process::run("/bin/sh", {"-c", c.script}, [&calls](const char*, size_t) {
      ++calls;
      return false;
    });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, -1) << c.name;
    EXPECT_GE(took, c.atLeast) << c.name;
    EXPECT_LT(took, c.below) << c.name;
    EXPECT_GE(calls, 2) << c.name;  // "started", then the closing empty call
  }
}

TEST(ProcessRun, AnswersTheExitStatusOrMinusOne) {
  TempDir dir;
  std::string plain = dir.file("not-executable");
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  // Unlike vxlaunch, run answers the bare exit code: 7 stays 7 and is not shifted. The explicit
  // length 11 keeps the NUL inside the last argument.
  struct Case {
    std::string path;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"/bin/sh", {"-c", "exit 0"}, 0},
      {"/bin/sh", {"-c", "exit 7"}, 7},
      {"/bin/sh", {"-c", "exit 255"}, 255},
      {"/bin/sh", {"-c", "kill -KILL $$"}, -1},  // did not exit normally
      {"/nonexistent/tool", {}, -1},            // could not start
      {plain, {}, -1},
      {"", {}, -1},
      {"/bin/sh", {"-c", std::string("exit 0\0 nul", 11)}, -1},  // cannot be passed
  };
  for (const Case& c : cases) {
    Pieces pieces;
    EXPECT_EQ(Process::run(c.path, c.args, pieces.function()), c.status) << c.path;
    // Even a run that started nothing makes the closing call.
    ASSERT_FALSE(pieces.calls.empty()) << c.path;
    EXPECT_EQ(pieces.calls.back(), "") << c.path;
  }
}

TEST(ProcessRun, TheChildHasOnlyItsTerminalWithEchoAndLineEditingOff) {
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  std::string out;
  // An inherited stray would add its number to the fds line, and the comparison is exact.
  EXPECT_EQ(Process::run(process_test::selfPath(), {"--list-fds", "-"}, out), 0);
  close(stray);
  EXPECT_EQ(out, "fds 0 1 2\ntty 1 echo 0 icanon 0\n");
}

TEST(ProcessRun, AHelperLeftHoldingTheTerminalDoesNotHoldUpTheEnd) {
  std::string out;
  auto start = std::chrono::steady_clock::now();
  // The helper ignores the hang-up that the program's end sends it.
  EXPECT_EQ(Process::run("/bin/sh", {"-c", "trap '' HUP; sleep 20 & echo $!; exit 4"}, out), 4);
  // The sleep holds the terminal for 20 s, so returning within 10 s shows that run did not wait
  // for it to close.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  int helper = atoi(out.c_str());
  ASSERT_GT(helper, 0) << out;
  // Signal 0 sends nothing and only asks whether the process exists.
  EXPECT_EQ(kill(helper, 0), 0) << "the helper should still be running";
  kill(helper, SIGKILL);
}

TEST(ProcessRun, RunsFromManyThreadsKeepTheirTerminalsApart) {
  constexpr int kThreads = 8, kRuns = 6;
  // Each thread writes its own slot and the checks run after the joins, so no lock is needed.
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int r = 0; r < kRuns; ++r) {
        std::string out, want;
        // Odd runs echo a number unique to thread and run, such as 305 for thread 3, run 5; even
        // runs would show a descriptor leaked from a run beside them.
        if (r % 2) {
          Process::run("/bin/sh", {"-c", "echo \"$1\"", "sh", std::to_string(t * 100 + r)}, out);
          want = std::to_string(t * 100 + r) + "\n";
        } else {
          Process::run(process_test::selfPath(), {"--list-fds", "-"}, out);
          want = "fds 0 1 2\ntty 1 echo 0 icanon 0\n";
        }
        if (out != want) wrong[t] += "run " + std::to_string(r) + ": " + out + "\n";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

TEST(ProcessRun, TheStringFormAppends) {
  std::string out = "kept:";
  // Standard output and standard error both end up in the string, in the order written.
  EXPECT_EQ(Process::run("/bin/sh", {"-c", "printf one; printf two >&2"}, out), 0);
  EXPECT_EQ(out, "kept:onetwo");
}

}  // namespace
