#pragma once
// One-line reports of the catch-all handlers. Each catching site passes a
// fixed small number of its own so that the output names the site.
#include <exception>

namespace VX {

// "Exception @ <line>: <what>\n" on standard output, flushed.
void logException(const std::exception& e, int line);
// "Unknown exception @ <line>\n" on standard output, flushed.
void logUnknownException(int line);

// Runs fn; whatever it throws is reported with line and goes no further.
template <class F>
void runReporting(int line, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    logException(e, line);
  } catch (...) {
    logUnknownException(line);
  }
}

}  // namespace VX
