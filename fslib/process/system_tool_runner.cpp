#include "fslib/process/system_tool_runner.h"

#include <unistd.h>

#include <cstring>

#include "engine/foundation/command/cmd.h"
#include "fslib/process/launch.h"

namespace VX {

namespace {

// Tools the backup and imaging steps call that have no counterpart here.
// Callers that need the work done use the local tool (umount, sgdisk,
// mkfs.hfsplus) by its own name; these names are only ever recorded, even
// when something of that name happens to be installed.
const char* const kForeignTools[] = {"asr", "bless", "diskutil", "kextcache", "vsdbutil"};

}  // namespace

bool SystemToolRunner::isForeignTool(const std::string& tool) {
  std::string name = toolName(tool);
  for (const char* t : kForeignTools) {
    if (name == t) return true;
  }
  return false;
}

bool SystemToolRunner::canRun(const std::string& tool) const {
  if (tool.empty() || isForeignTool(tool)) return false;
  if (tool.find('/') != std::string::npos) return tool[0] == '/' && access(tool.c_str(), X_OK) == 0;
  return !cmd_tool_path(tool.c_str()).empty();
}

std::vector<ToolCall> SystemToolRunner::record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

bool SystemToolRunner::keepIfForeign(const ToolCall& call) {
  if (!isForeignTool(call.tool)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  record_.push_back(call);
  record_.back().status = kToolNotRun;
  return true;
}

int SystemToolRunner::doLaunch(const ToolCall& call) {
  if (keepIfForeign(call)) return kToolNotRun;
  std::vector<char*> argv;
  argv.reserve(call.argv.size() + 1);
  for (const std::string& a : call.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return vxlaunch(call.program.c_str(), argv.data());
}

int SystemToolRunner::doRun(const ToolCall& call, const Process::OutputFunction& output) {
  if (keepIfForeign(call)) {
    output("", 0);
    return kToolNotRun;
  }
  std::vector<std::string> args(call.argv.begin() + 1, call.argv.end());
  return Process::run(call.program, args, output);
}

}  // namespace VX
