#pragma once
// Runs the tools this system has; a tool that exists only on the platform
// the tools were first written for is not run: its call is kept in the
// record and answered kToolNotRun, so that the caller's failure path follows.
#include <mutex>

#include "fslib/process/tool_runner.h"

namespace VX {

class SystemToolRunner : public ToolRunner {
 public:
  // True for a tool that is never run here (bless, diskutil, ...).
  static bool isForeignTool(const std::string& tool);

  // Not a foreign tool, and installed: an absolute path that can be
  // executed, or a name found in /usr/sbin, /usr/bin, /sbin or /bin.
  bool canRun(const std::string& tool) const override;

  // The calls that were not run, oldest first.
  std::vector<ToolCall> record() const;

 protected:
  int doLaunch(const ToolCall& call) override;
  int doRun(const ToolCall& call, const Process::OutputFunction& output) override;

 private:
  bool keepIfForeign(const ToolCall& call);

  mutable std::mutex mutex_;
  std::vector<ToolCall> record_;
};

}  // namespace VX
