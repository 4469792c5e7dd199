// Runs the staged vxbackup program as a child, optionally behind a prefix
// such as setpriv or ionice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace bkrun {

inline std::string programPath() { return std::string(SKARVEL_BINARY_DIR) + "/stage/lib/skarvel/Helpers/vxbackup"; }

using Run = sktest::ProgramRun;

struct Invocation {
  std::vector<std::string> args;    // after the program
  std::vector<std::string> prefix;  // before the program
  // Called with the output so far; answering true sends SIGTERM once.
  std::function<bool(const std::string&)> signalWhen;
  int seconds = 120;
};

inline Run run(const Invocation& call) {
  std::vector<std::string> argv = call.prefix;
  argv.push_back(programPath());
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  return sktest::run_program(argv, call.seconds, {}, call.signalWhen);
}

inline Run run(const std::vector<std::string>& args) { return run(Invocation{args, {}, {}, 120}); }

}  // namespace bkrun
