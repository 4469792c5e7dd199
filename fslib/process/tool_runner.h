#pragma once
// The one way the tools start other programs. A call is an argument vector,
// never a shell line; the runner decides whether the named tool really runs
// (the system runner) or answers from a script (the test runner). Callers
// build the whole call as if the tool were there and follow the status.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fslib/error/error.h"
#include "fslib/process/process.h"

namespace VX {

// One argument. A path argument must be absolute, so that no path can be
// taken for an option; callers resolve paths from outside input first.
class ToolArg {
 public:
  ToolArg(std::string text) : text_(std::move(text)) {}
  ToolArg(const char* text) : text_(text) {}
  static ToolArg path(std::string path) {
    ToolArg a(std::move(path));
    a.isPath_ = true;
    return a;
  }
  const std::string& text() const { return text_; }
  bool isPath() const { return isPath_; }

 private:
  std::string text_;
  bool isPath_ = false;
};
using ToolArgs = std::vector<ToolArg>;

// launch: as vxlaunch, output on /dev/null, answered with the wait status.
// terminal: as Process::run, on a pseudo-terminal, answered 0-255 or -1.
enum class ToolWay { launch, terminal };

struct ToolCall {
  ToolWay way = ToolWay::launch;
  std::string program;
  std::vector<std::string> argv;  // the whole vector, the child's argv[0] first
  std::string tool;               // the name the runner looked up
  int status = 0;                 // what the call answered
};

// The search path system tools are started with.
constexpr const char* kToolSearchPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The status of a call whose tool cannot run on this system.
constexpr int kToolNotRun = ENOSYS;

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;

  // program with argv as its whole vector (argv[0] first). Answers the wait
  // status, a spawn error number, kToolNotRun, or EINVAL for a refused call.
  int launch(const std::string& program, const ToolArgs& argv,
             std::shared_ptr<Error>* error = nullptr);
  // The system tool named tool, found on kToolSearchPath by env: launches
  // "/usr/bin/env" with "env", kToolSearchPath, tool, then args. A tool
  // name holding "/" or "=" or beginning with "-" is refused (EINVAL).
  int launchTool(const std::string& tool, const ToolArgs& args, std::shared_ptr<Error>* error = nullptr);
  // program with program itself as argv[0], then args, on a terminal.
  // Answers 0-255, kToolNotRun, or -1 (not started, not ended normally, or
  // refused).
  int run(const std::string& program, const ToolArgs& args, const Process::OutputFunction& output,
          std::shared_ptr<Error>* error = nullptr);
  // The same, appending all output to output.
  int run(const std::string& program, const ToolArgs& args, std::string& output,
          std::shared_ptr<Error>* error = nullptr);

  // Whether a call naming tool ("diskutil", "sgdisk", or a program path)
  // really runs here.
  virtual bool canRun(const std::string& tool) const = 0;

  // The tool a call names: behind "env" and its NAME=VALUE arguments the
  // first other argument, otherwise the program's last path component.
  static std::string toolOf(const std::string& program, const std::vector<std::string>& argv);

 protected:
  // A checked call; call.status is set by the caller of these.
  virtual int doLaunch(const ToolCall& call) = 0;
  virtual int doRun(const ToolCall& call, const Process::OutputFunction& output) = 0;

 private:
  int refuse(ToolWay way, std::shared_ptr<Error>* error, const std::string& what, const std::string& text);
  bool check(ToolWay way, const std::string& program, const ToolArgs& args, std::shared_ptr<Error>* error,
             int& status);
};

// The last path component of a program path: the name tools are known by.
std::string toolName(const std::string& program);

// The process-wide runner: a SystemToolRunner until one is set. Setting
// answers the runner it replaces (tests put it back).
std::shared_ptr<ToolRunner> toolRunner();
std::shared_ptr<ToolRunner> setToolRunner(std::shared_ptr<ToolRunner> runner);

}  // namespace VX
