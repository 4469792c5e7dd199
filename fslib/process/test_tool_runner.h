#pragma once
// A runner for tests: every call is recorded and answered, in order, with
// the scripted statuses and output; nothing is started.
#include <deque>
#include <mutex>
#include <set>

#include "fslib/process/tool_runner.h"

namespace VX {

class TestToolRunner : public ToolRunner {
 public:
  // The answer of the next unanswered call. A launch call answers status as
  // a wait status and drops the output (it would go to /dev/null); a
  // terminal call hands output on in pieces as Process::run does. A call
  // with nothing scripted answers kToolNotRun.
  void script(int status, std::string output = std::string());

  // Every call, oldest first, with what it answered.
  std::vector<ToolCall> calls() const;
  // Scripted answers not yet used.
  size_t unplayed() const;

  // Every tool can run until told otherwise.
  void setRunnable(const std::string& tool, bool runnable);
  bool canRun(const std::string& tool) const override;

 protected:
  int doLaunch(const ToolCall& call) override;
  int doRun(const ToolCall& call, const Process::OutputFunction& output) override;

 private:
  struct Reply {
    int status;
    std::string output;
  };
  Reply next(const ToolCall& call, size_t& index);

  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<ToolCall> calls_;
  std::set<std::string> notRunnable_;
};

}  // namespace VX
