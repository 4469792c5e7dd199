#pragma once
// One-line reports of the catch-all handlers. Each catching site passes a
// fixed small number of its own so that the output names the site.
#include <exception>

namespace VX {

// "Exception @ <line>: <what>\n" on standard output, flushed.
void logException(const std::exception& e, int line);
// "Unknown exception @ <line>\n" on standard output, flushed.
void logUnknownException(int line);

}  // namespace VX
