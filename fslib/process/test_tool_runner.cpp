#include "fslib/process/test_tool_runner.h"

#include <algorithm>

namespace VX {

void TestToolRunner::script(int status, std::string output) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back({status, std::move(output)});
}

std::vector<ToolCall> TestToolRunner::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t TestToolRunner::unplayed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.size();
}

void TestToolRunner::setRunnable(const std::string& tool, bool runnable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (runnable) {
    notRunnable_.erase(tool);
  } else {
    notRunnable_.insert(tool);
  }
}

bool TestToolRunner::canRun(const std::string& tool) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notRunnable_.count(tool) == 0;
}

// Taken and recorded under one lock, so that calls from several threads each
// get their own answer.
TestToolRunner::Reply TestToolRunner::next(const ToolCall& call, size_t& index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reply reply{kToolNotRun, std::string()};
  if (!script_.empty()) {
    reply = std::move(script_.front());
    script_.pop_front();
  }
  index = calls_.size();
  calls_.push_back(call);
  calls_.back().status = reply.status;
  return reply;
}

int TestToolRunner::doLaunch(const ToolCall& call) {
  size_t index;
  return next(call, index).status;
}

int TestToolRunner::doRun(const ToolCall& call, const Process::OutputFunction& output) {
  size_t index;
  Reply reply = next(call, index);
  int status = reply.status;
  const std::string& out = reply.output;
  for (size_t at = 0; at < out.size(); at += Process::kPieceSize) {
    size_t n = std::min(Process::kPieceSize, out.size() - at);
    // A program told to stop ends on the signal.
    if (!output(out.data() + at, n)) {
      status = -1;
      std::lock_guard<std::mutex> lock(mutex_);
      calls_[index].status = status;
      break;
    }
  }
  output("", 0);
  return status;
}

}  // namespace VX
