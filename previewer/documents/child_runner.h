// Converters run on recovered files, which are hostile input: a crafted
// document may send one into a loop, make it allocate without end or print
// gigabytes. Each runs as a bounded child so that it costs the previewer
// nothing: an argument vector (never a shell), a private home folder, fixed
// limits and a deadline.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace skfp {

struct ChildLimits {
    uint32_t cpu_seconds = 10;
    uint64_t address_space = uint64_t(1) << 30;
    uint64_t written = uint64_t(64) << 20;  // largest file the child may write
    uint32_t wall_ms = 15000;
    uint64_t output = uint64_t(16) << 20;  // bytes read before the child is killed
};

struct ChildRun {
    // argv[0] is the absolute path of the program.
    std::vector<std::string> argv;
    // The file given on standard input ("" for /dev/null), from input_offset
    // on; input_length bytes of it when input_length is not -1.
    std::string input_path;
    uint64_t input_offset = 0;
    int64_t input_length = -1;
    // When not "", the private folder, the child's working folder, holds a
    // link of this fixed name to link_target, so that the program is only
    // ever told that name.
    std::string link_name;
    std::string link_target;
    ChildLimits limits;
};

enum class ChildOutcome {
    Exited,       // exit_code holds its status
    Signalled,    // ended by signal (a crash or a resource limit)
    TimedOut,     // killed at the deadline
    OutputCut,    // killed once limits.output bytes were read; output holds them
    StartFailed,  // not started (no program, no private folder, bad input)
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::StartFailed;
    int exit_code = -1;
    int signal = 0;
    std::string output;  // its standard output
    std::string log;     // one line saying how it ended, for the log
    bool succeeded() const { return outcome == ChildOutcome::Exited && exit_code == 0; }
};

// Runs the child to its end and collects its standard output. Its
// environment is PATH, LANG and HOME, HOME being a new private folder that is
// removed afterwards (and, should the previewer be killed first, at the next
// run by any previewer of the same user); it runs in a process group of its
// own, which is killed when it ends, and it dies with the calling thread
// (PR_SET_PDEATHSIG).
ChildResult run_child(const ChildRun &run);

}  // namespace skfp
