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

struct Spec {
  std::vector<std::string> args;    // after the program
  std::vector<std::string> prefix;  // before the program
  // Called with the output so far; answering true sends SIGTERM once.
  std::function<bool(const std::string&)> signalWhen;
  int seconds = 120;
};

inline Run run(const Spec& spec) {
  std::vector<std::string> argv = spec.prefix;
  argv.push_back(programPath());
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  return sktest::run_program(argv, spec.seconds, {}, spec.signalWhen);
}

inline Run run(const std::vector<std::string>& args) { return run(Spec{args, {}, {}, 120}); }

}  // namespace bkrun
