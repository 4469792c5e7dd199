// Runs the staged vxdiskimager program as a child and collects what it
// wrote on standard output and standard error and its exit status. A run
// that outlives its deadline is killed and reads as status -2.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace sktest {

inline std::string imager_path() {
    return std::string(SKARVEL_BINARY_DIR) + "/stage/lib/skarvel/Helpers/vxdiskimager";
}

using ImagerRun = ProgramRun;

inline ImagerRun run_imager(const std::vector<std::string> &args, int seconds = 300,
                            const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv{imager_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, seconds, env);
}

}  // namespace sktest
