#include "fslib/process/tool_runner.h"

#include <cstdio>

#include "fslib/process/system_tool_runner.h"

namespace VX {

namespace {

bool isAbsolute(const std::string& text) { return !text.empty() && text[0] == '/'; }

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::mutex& runnerMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<ToolRunner>& runnerSlot() {
  static std::shared_ptr<ToolRunner> runner = std::make_shared<SystemToolRunner>();
  return runner;
}

}  // namespace

std::string toolName(const std::string& program) {
  size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::string ToolRunner::toolOf(const std::string& program, const std::vector<std::string>& argv) {
  if (toolName(program) != "env") return toolName(program);
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].find('=') == std::string::npos) return toolName(argv[i]);
  }
  return "env";
}

int ToolRunner::refuse(ToolWay way, std::shared_ptr<Error>* error, const std::string& what,
                       const std::string& text) {
  auto err = Error::make(ErrorDomain::system(), EINVAL, quorbit::u8string(what.c_str(), 0));
  err->addUserInfo("vx.process.argument", text);
  setError(error, err);
  return way == ToolWay::launch ? EINVAL : -1;
}

// Nothing that could change what the call does gets through: the program is
// an absolute path, no text holds a NUL byte (it would cut the argument),
// every path argument is absolute, and env is given no options of its own
// (-S would split a text into more arguments).
bool ToolRunner::check(ToolWay way, const std::string& program, const ToolArgs& args,
                       std::shared_ptr<Error>* error, int& status) {
  if (!isAbsolute(program) || hasNul(program)) {
    status = refuse(way, error, "The program is not an absolute path.", program);
    return false;
  }
  // A launch vector starts with the child's own argv[0].
  const size_t first = way == ToolWay::launch ? 1 : 0;
  bool beforeTool = toolName(program) == "env";
  for (size_t i = 0; i < args.size(); ++i) {
    const ToolArg& a = args[i];
    if (hasNul(a.text())) {
      status = refuse(way, error, "An argument holds a NUL byte.", a.text());
      return false;
    }
    if (a.isPath() && !isAbsolute(a.text())) {
      status = refuse(way, error, "A path argument is not an absolute path.", a.text());
      return false;
    }
    if (beforeTool && i >= first) {
      if (!a.text().empty() && a.text()[0] == '-') {
        status = refuse(way, error, "An option for env is not accepted.", a.text());
        return false;
      }
      if (a.text().find('=') == std::string::npos) beforeTool = false;
    }
  }
  return true;
}

int ToolRunner::launch(const std::string& program, const ToolArgs& argv, std::shared_ptr<Error>* error) {
  int status = 0;
  if (!check(ToolWay::launch, program, argv, error, status)) return status;
  ToolCall call;
  call.way = ToolWay::launch;
  call.program = program;
  if (argv.empty()) call.argv.push_back(program);
  for (const ToolArg& a : argv) call.argv.push_back(a.text());
  call.tool = toolOf(program, call.argv);
  status = doLaunch(call);
  if (status == kToolNotRun && !canRun(call.tool)) {
    setError(error, Error::make(ErrorDomain::system(), kToolNotRun,
                                quorbit::u8string("The tool is not available on this system.", 0)));
  }
  return status;
}

int ToolRunner::launchTool(const std::string& tool, const ToolArgs& args, std::shared_ptr<Error>* error) {
  if (tool.empty() || tool[0] == '-' || tool.find_first_of("/=") != std::string::npos) {
    return refuse(ToolWay::launch, error, "The tool name is not a plain name.", tool);
  }
  ToolArgs argv = {"env", kToolSearchPath, tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return launch("/usr/bin/env", argv, error);
}

int ToolRunner::run(const std::string& program, const ToolArgs& args, const Process::OutputFunction& output,
                    std::shared_ptr<Error>* error) {
  int status = 0;
  if (!check(ToolWay::terminal, program, args, error, status)) {
    output("", 0);
    return status;
  }
  ToolCall call;
  call.way = ToolWay::terminal;
  call.program = program;
  call.argv.push_back(program);
  for (const ToolArg& a : args) call.argv.push_back(a.text());
  call.tool = toolOf(program, call.argv);
  status = doRun(call, output);
  if (status == kToolNotRun && !canRun(call.tool)) {
    setError(error, Error::make(ErrorDomain::system(), kToolNotRun,
                                quorbit::u8string("The tool is not available on this system.", 0)));
  }
  return status;
}

int ToolRunner::run(const std::string& program, const ToolArgs& args, std::string& output,
                    std::shared_ptr<Error>* error) {
  return run(
      program, args,
      [&output](const char* data, size_t n) {
        output.append(data, n);
        return true;
      },
      error);
}

std::shared_ptr<ToolRunner> toolRunner() {
  std::lock_guard<std::mutex> lock(runnerMutex());
  return runnerSlot();
}

std::shared_ptr<ToolRunner> setToolRunner(std::shared_ptr<ToolRunner> runner) {
  if (!runner) throw std::invalid_argument("no tool runner");
  std::lock_guard<std::mutex> lock(runnerMutex());
  std::swap(runnerSlot(), runner);
  return runner;
}

}  // namespace VX
