#pragma once
// Runs a program on a pseudo-terminal of its own and hands its output on as
// it comes.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace VX {

class Process {
 public:
  // Bytes and their count; false asks the program to stop (SIGTERM, and
  // SIGKILL 5 seconds later when it is still running).
  using OutputFunction = std::function<bool(const char*, size_t)>;

  // Largest piece handed to an output function.
  static constexpr size_t kPieceSize = 1023;

  // Starts path (no search of PATH) with path itself as argv[0], then args,
  // in the caller's environment, on a new terminal that is its standard
  // input, output and error, with echo, line editing and output processing
  // off (a line feed arrives as written, not as CR LF); the program
  // inherits no other descriptor. Output reaches output in pieces of at most
  // kPieceSize bytes, then in one call with no bytes ("", 0). Answers the exit status
  // (0-255), or -1 when the program could not be started or did not exit
  // normally. An argument holding a NUL byte cannot be passed: -1, nothing
  // started.
  static int run(const std::string& path, const std::vector<std::string>& args,
                 const OutputFunction& output);
  // The same, appending all output to output.
  static int run(const std::string& path, const std::vector<std::string>& args,
                 std::string& output);
};

}  // namespace VX
