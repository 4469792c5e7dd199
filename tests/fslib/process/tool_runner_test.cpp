/*
 * Checks the layer that starts system tools, with SystemToolRunner running real programs or
 * recording those it does not run, and TestToolRunner playing back scripted results. Both offer a
 * launch form, which takes the whole argument vector and answers a wait status, and a run form,
 * which takes the arguments without argv[0], delivers output and answers a plain exit code.
 * Arguments are checked first: in the scripted runner a refused call uses up no result and leaves
 * no trace. ToolArg::path marks arguments that must be absolute paths.
 */
#include "fslib/process/tool_runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "fslib/process/launch.h"
#include "fslib/process/system_tool_runner.h"
#include "fslib/process/test_tool_runner.h"

namespace {

using process_test::readFile;
using process_test::TempDir;
using VX::Process;
using VX::SystemToolRunner;
using VX::TestToolRunner;
using VX::ToolArg;
using VX::ToolArgs;
using VX::ToolCall;
using VX::ToolWay;

const char* const kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// Passed as one argument it must stay one; a shell that parsed it as text would split the words,
// drop the quotes, run id and expand the star.
const std::string kHostile = "two  words 'single' \"double\" ; $(id) `id` \\ * \n next line";

// The child writes its first argument to the file named by its second.
const char* const kWriteArg = "printf %s \"$1\" > \"$2\"";

TEST(ToolArguments, ReachTheChildByteForByteEveryWay) {
  TempDir dir;
  std::string target = dir.file("arg");
  SystemToolRunner runner;
  struct Way {
    const char* name;
    std::function<int()> call;
    int success;
  } ways[] = {
      {"vxlaunch",
       [&] {
         // kWriteArg sees sh as $0, kHostile as $1 and target as $2; printf %s adds no line feed,
         // so the file can be compared byte for byte.
         std::vector<std::string> args = {"env", kPath, "sh", "-c", kWriteArg, "sh", kHostile, target};
         std::vector<char*> argv;
         for (auto& a : args) argv.push_back(a.data());
         argv.push_back(nullptr);
         return vxlaunch("/usr/bin/env", argv.data());
       },
       0},
      {"Process::run",
       [&] {
         std::string out;
         return Process::run("/bin/sh", {"-c", kWriteArg, "sh", kHostile, target}, out);
       },
       0},
      {"runner launch",
       [&] {
         return runner.launch("/usr/bin/env", {"env", kPath, "sh", "-c", kWriteArg, "sh", kHostile,
                                               ToolArg::path(target)});
       },
       0},
      {"runner run",
       [&] {
         std::string out;
         return runner.run("/bin/sh", {"-c", kWriteArg, "sh", kHostile, ToolArg::path(target)}, out);
       },
       0},
  };
  for (const Way& w : ways) {
    // Without this the file from the previous way would satisfy the check even if this one wrote
    // nothing.
    std::remove(target.c_str());
    EXPECT_EQ(w.call(), w.success) << w.name;
    EXPECT_EQ(readFile(target), kHostile) << w.name;
  }
  // The record holds calls that were not run, so the two real runs through the runner leave it
  // empty.
  EXPECT_TRUE(runner.record().empty());
}

TEST(SystemToolRunner, RunsAPresentToolBothWays) {
  SystemToolRunner runner;
  // launch answers the wait status, 3 << 8 = 768, while run below answers the exit code 4 itself.
  EXPECT_EQ(runner.launch("/usr/bin/env", {"env", kPath, "sh", "-c", "echo hidden; exit 3"}), 3 << 8);
  std::string out;
  EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo shown; exit 4"}, out), 4);
  EXPECT_EQ(out, "shown\n");
  EXPECT_TRUE(runner.record().empty());
}

TEST(SystemToolRunner, RecordsAForeignToolInsteadOfRunningIt) {
  SystemToolRunner runner;
  std::shared_ptr<VX::Error> err;
  // The tool judged is diskutil, not env, although env exists and is the program named.
  EXPECT_EQ(runner.launch("/usr/bin/env", {"env", kPath, "diskutil", "enableOwnership",
                                           ToolArg::path("/mnt/dest")},
                          &err),
            VX::kToolNotRun);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), ENOSYS);

  std::vector<std::string> pieces;
  int status = runner.run("/usr/sbin/asr", {"restore", "-s", ToolArg::path("/tmp/image.dmg")},
                          [&pieces](const char* d, size_t n) {
                            pieces.emplace_back(d, n);
                            return true;
                          });
  EXPECT_EQ(status, 38);
  EXPECT_EQ(pieces, std::vector<std::string>{""});

  std::vector<ToolCall> record = runner.record();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].way, ToolWay::launch);
  EXPECT_EQ(record[0].program, "/usr/bin/env");
  EXPECT_EQ(record[0].tool, "diskutil");
  EXPECT_EQ(record[0].argv,
            (std::vector<std::string>{"env", kPath, "diskutil", "enableOwnership", "/mnt/dest"}));
  EXPECT_EQ(record[0].status, 38);
  EXPECT_EQ(record[1].way, ToolWay::terminal);
  EXPECT_EQ(record[1].tool, "asr");
  // The terminal form gets its arguments without argv[0]; the record puts the program path there.
  EXPECT_EQ(record[1].argv,
            (std::vector<std::string>{"/usr/sbin/asr", "restore", "-s", "/tmp/image.dmg"}));
  EXPECT_EQ(record[1].status, 38);
}

TEST(SystemToolRunner, KnowsWhichToolsCanRun) {
  struct Case {
    const char* tool;
    bool can;
  } cases[] = {
      {"sh", true},           {"/bin/sh", true},       {"env", true},
      {"bless", false},       {"kextcache", false},    {"vsdbutil", false},
      {"diskutil", false},    {"/usr/sbin/diskutil", false}, {"asr", false},
      {"no-such-tool-here", false}, {"bin/sh", false}, {"", false},
  };
  SystemToolRunner runner;
  // Bare names and absolute paths are accepted; bin/sh has a slash but is relative, so it answers
  // false even though /bin/sh can run.
  for (const Case& c : cases) EXPECT_EQ(runner.canRun(c.tool), c.can) << c.tool;
}

TEST(ToolRunner, RefusesCallsThatCouldChangeWhatTheToolDoes) {
  // Whole vectors; the terminal way passes them without argv[0].
  struct Case {
    const char* why;
    std::string program;
    ToolArgs argv;
  } cases[] = {
      {"relative path", "/bin/sh", {"sh", "-c", "true", "sh", ToolArg::path("dest/file")}},
      {"path read as an option", "/bin/sh", {"sh", "-c", "true", "sh", ToolArg::path("-rf")}},
      {"empty path", "/bin/sh", {"sh", "-c", "true", "sh", ToolArg::path("")}},
      {"NUL byte", "/bin/sh", {"sh", "-c", std::string("true\0; reboot", 13)}},
      {"relative program", "bin/sh", {"sh", "-c", "true"}},
      {"env splitting its argument", "/usr/bin/env", {"env", "-S", "sh -c true"}},
      {"env option after an assignment", "/usr/bin/env", {"env", kPath, "-i", "sh"}},
  };
  // A path() argument must start with a slash, which also keeps -rf from being taken for an
  // option; the length 13 keeps the NUL inside the script text. For env, an option is refused
  // ahead of its tool name, even behind an assignment.
  for (const Case& c : cases) {
    TestToolRunner runner;
    // One result is queued so that unplayed() staying at 1 shows that neither call got as far as
    // the script.
    runner.script(0);
    std::shared_ptr<VX::Error> err;
    EXPECT_EQ(runner.launch(c.program, c.argv, &err), EINVAL) << c.why;
    ASSERT_TRUE(err) << c.why;
    EXPECT_EQ(err->code(), EINVAL) << c.why;
    std::string out;
    ToolArgs args(c.argv.begin() + 1, c.argv.end());
    EXPECT_EQ(runner.run(c.program, args, out), -1) << c.why;
    EXPECT_TRUE(runner.calls().empty()) << c.why;
    EXPECT_EQ(runner.unplayed(), 1u) << c.why;
  }
  // Options after env's tool belong to the tool.
  TestToolRunner runner;
  runner.script(0);
  EXPECT_EQ(runner.launch("/usr/bin/env", {"env", kPath, "umount", "-l", ToolArg::path("/mnt/x")}), 0);
}

TEST(TestToolRunner, PlaysBackScriptedCallsInOrderAndKeepsTheirArguments) {
  TestToolRunner runner;
  // Played back in pieces of at most 1023 bytes: 2500 = 1023 + 1023 + 454.
  std::string big(2500, 'z');
  runner.script(0, "Started erase on disk2\n");
  runner.script(1, big);

  std::string first;
  EXPECT_EQ(runner.run("/usr/sbin/diskutil", {"unmountDisk", ToolArg::path("/dev/disk2")}, first), 0);
  EXPECT_EQ(first, "Started erase on disk2\n");

  std::vector<std::string> pieces;
  EXPECT_EQ(runner.run("/usr/sbin/diskutil", {"eraseVolume", "JHFS+", "Skarvel Storage", "/dev/disk2s4"},
                       [&pieces](const char* d, size_t n) {
                         pieces.emplace_back(d, n);
                         return true;
                       }),
            1);
  EXPECT_EQ(pieces, (std::vector<std::string>{std::string(1023, 'z'), std::string(1023, 'z'),
                                              std::string(454, 'z'), ""}));

  std::vector<ToolCall> calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/sbin/diskutil", "unmountDisk", "/dev/disk2"}));
  EXPECT_EQ(calls[0].status, 0);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/usr/sbin/diskutil", "eraseVolume", "JHFS+",
                                                     "Skarvel Storage", "/dev/disk2s4"}));
  EXPECT_EQ(calls[1].status, 1);
  EXPECT_EQ(runner.unplayed(), 0u);

  // Past the script every call answers as a tool that is not there.
  EXPECT_EQ(runner.launch("/usr/bin/env", {"env", kPath, "bless", "--folder", ToolArg::path("/x")}),
            VX::kToolNotRun);
  // A call past the script is kept too, so a test can see what was asked for.
  EXPECT_EQ(runner.calls().back().tool, "bless");
}

TEST(ToolRunner, LaunchesASystemToolThroughEnvOnTheFixedSearchPath) {
  TestToolRunner runner;
  // launchTool puts env, the fixed PATH and the tool name ahead of the arguments, so kPath here
  // must match the runner's own text exactly.
  runner.script(0);
  runner.script(0);
  EXPECT_EQ(runner.launchTool("kextcache", {"-update-volume", ToolArg::path("/mnt/dest"), "-quiet"}), 0);
  EXPECT_EQ(runner.launchTool("true", {}), 0);
  std::vector<ToolCall> calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "/usr/bin/env");
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"env", kPath, "kextcache", "-update-volume", "/mnt/dest", "-quiet"}));
  EXPECT_EQ(calls[0].tool, "kextcache");
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"env", kPath, "true"}));

  // env would take these for an assignment, an option or a program elsewhere.
  for (const char* bad : {"A=B", "-S", "/bin/sh", "sbin/x", ""}) {
    // Both scripted results are used up by now, so a name that got through would answer
    // kToolNotRun and not EINVAL.
    EXPECT_EQ(runner.launchTool(bad, {}), EINVAL) << bad;
  }
  EXPECT_EQ(runner.calls().size(), 2u);

  SystemToolRunner system;
  EXPECT_EQ(system.launchTool("sh", {"-c", "exit 6"}), 6 << 8);
  EXPECT_EQ(system.launchTool("vsdbutil", {"-a", ToolArg::path("/mnt/dest")}), VX::kToolNotRun);
  ASSERT_EQ(system.record().size(), 1u);
  EXPECT_EQ(system.record()[0].argv, (std::vector<std::string>{"env", kPath, "vsdbutil", "-a", "/mnt/dest"}));
}

TEST(TestToolRunner, AStoppedProgramEndsOnTheSignal) {
  TestToolRunner runner;
  runner.script(0, std::string(3000, 'p'));
  int calls = 0;
  EXPECT_EQ(runner.run("/usr/sbin/asr", {"restore"},
                       [&calls](const char*, size_t n) {
                         ++calls;
                         // Answers false for the first piece, so the rest of the 3000 bytes is
                         // never delivered; the scripted status 0 gives way to -1.
                         return n == 0;
                       }),
            -1);
  EXPECT_EQ(calls, 2);  // the first piece, then the closing empty call
  EXPECT_EQ(runner.calls().at(0).status, -1);

  runner.setRunnable("asr", false);
  EXPECT_FALSE(runner.canRun("asr"));
  // A tool that setRunnable has not named counts as present.
  EXPECT_TRUE(runner.canRun("sgdisk"));
}

TEST(ToolRunner, NamesTheToolACallRuns) {
  // Behind env the tool is the first argument that is not an assignment, cut to its last path
  // part: A=1 and B=2 are skipped and /usr/sbin/kextcache gives kextcache. With no tool after the
  // assignments, env itself is the answer.
  struct Case {
    std::string program;
    std::vector<std::string> argv;
    const char* tool;
  } cases[] = {
      {"/usr/bin/env", {"env", kPath, "diskutil", "enableJournal", "/v"}, "diskutil"},
      {"/usr/bin/env", {"env", "A=1", "B=2", "/usr/sbin/kextcache", "-update-volume"}, "kextcache"},
      {"/usr/bin/env", {"env", kPath}, "env"},
      {"/usr/sbin/diskutil", {"/usr/sbin/diskutil", "unmountDisk"}, "diskutil"},
      {"/tmp/pkg/script", {"/tmp/pkg/script", "/dev/sdb"}, "script"},
  };
  for (const Case& c : cases) EXPECT_EQ(VX::ToolRunner::toolOf(c.program, c.argv), c.tool) << c.program;
}

TEST(ToolRunner, TheProcessWideRunnerCanBeReplacedAndPutBack) {
  auto test = std::make_shared<TestToolRunner>();
  // setToolRunner hands back the runner it replaced; the test keeps it and must put it back,
  // because the runner is shared by the whole process.
  auto system = VX::setToolRunner(test);
  ASSERT_TRUE(std::dynamic_pointer_cast<SystemToolRunner>(system));
  // A scripted launch status is returned as it stands, here 5 and not 5 << 8.
  test->script(5);
  EXPECT_EQ(VX::toolRunner()->launch("/usr/bin/env", {"env", kPath, "sgdisk", "-Z", ToolArg::path("/dev/sdz")}),
            5);
  EXPECT_EQ(VX::setToolRunner(system), test);
  EXPECT_EQ(VX::toolRunner(), system);
  EXPECT_EQ(test->calls().size(), 1u);
}

}  // namespace
