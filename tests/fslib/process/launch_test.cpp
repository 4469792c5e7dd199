/*
 * Checks vxlaunch against real programs: the wait status it answers, the spawn error for a program
 * that cannot start, and what the child inherits. FdCapture redirects a descriptor of the test
 * process itself, so output from vxlaunch and from a child that inherited the descriptor both land
 * in a file. launch() turns a list of strings into the null-terminated vector that vxlaunch takes.
 */
#include "fslib/process/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using process_test::readFile;
using process_test::TempDir;

// Points descriptor fd at a file while it lives and keeps what was written.
class FdCapture {
 public:
  FdCapture(int fd, const std::string& path) : fd_(fd), path_(path) {
    saved_ = dup(fd);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, fd);
    close(f);
  }
  ~FdCapture() { restore(); }
  std::string text() {
    restore();
    return readFile(path_);
  }

 private:
  void restore() {
    // text() and the destructor both come here; saved_ at -1 makes the second call do nothing.
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::string path_;
  int saved_ = -1;
};

int launch(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return vxlaunch(args[0] == "env" ? "/usr/bin/env" : args[0].c_str(), argv.data());
}

const char* const kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

TEST(VxLaunch, AnswersTheWaitStatusAndKeepsTheToolsOutputOffOurs) {
  TempDir dir;
  FdCapture out(1, dir.file("stdout")), err(2, dir.file("stderr"));
  int status = launch({"env", kPath, "sh", "-c", "echo x; echo y >&2; exit 3"});
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
  // The exit code sits in the second byte of a wait status, so exit 3 reads as 768.
  EXPECT_EQ(status, 3 << 8);
}

TEST(VxLaunch, WaitStatusesAsTheSystemReportsThem) {
  struct Case {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 1", 1 << 8},
      {"exit 255", 255 << 8},
  };
  for (const Case& c : cases) EXPECT_EQ(launch({"/bin/sh", "-c", c.script}), c.status) << c.script;

  int killed = launch({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGTERM) << killed;
}

TEST(VxLaunch, ANullVectorPassesThePathAlone) {
  EXPECT_EQ(vxlaunch("/bin/true", nullptr), 0);
  EXPECT_EQ(vxlaunch("/bin/false", nullptr), 1 << 8);
}

TEST(VxLaunch, AProgramThatCannotStartGivesTheSpawnErrorAndSaysSo) {
  TempDir dir;
  std::string plain = dir.file("not-executable");
  // A file made by ofstream has no execute bit, hence EACCES.
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {"/nonexistent/tool", ENOENT},
      {plain, EACCES},
  };
  for (const Case& c : cases) {
    FdCapture err(2, dir.file("stderr"));
    int status = launch({c.path});
    // A spawn error comes back unshifted: ENOENT is 2, while a tool's exit 2 would be 512.
    EXPECT_EQ(status, c.err) << c.path;
    EXPECT_EQ(err.text(),
              "vxlaunch: posix_spawn failed for " + c.path + " (" + std::to_string(c.err) + ")\n");
  }
}

TEST(VxLaunch, TheChildGetsOurInputAndNoOtherDescriptor) {
  TempDir dir;
  // A descriptor a careless open would hand on.
  int stray = open("/dev/null", O_RDONLY);
  // Were 0, 1 or 2 closed, open would fill that slot and the list below would prove nothing.
  ASSERT_GE(stray, 3);
  std::string list = dir.file("fds");
  EXPECT_EQ(launch({process_test::selfPath(), "--list-fds", list}), 0);
  // Only the first line counts, as the terminal line depends on how the tests were started.
  EXPECT_EQ(readFile(list).substr(0, readFile(list).find('\n')), "fds 0 1 2");

  std::string input = dir.file("input"), copy = dir.file("copy");
  std::ofstream(input) << "from the caller\n";
  int in = open(input.c_str(), O_RDONLY), saved = dup(0);
  dup2(in, 0);
  int status = launch({"/bin/sh", "-c", "cat > \"$1\"", "sh", copy});
  dup2(saved, 0);
  close(saved);
  close(in);
  close(stray);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(copy), "from the caller\n");
}

}  // namespace
