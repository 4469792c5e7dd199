// The link's own log: every refusal, malformed frame and death is one line.
// It goes to a sink the program sets (the backend points it at its engine
// log, tests capture it); the default writes to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace sklink {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink for the whole process; an empty one restores stderr.
void set_log_sink(LogSink sink);

// printf-style; the line gets the prefix "link: " and no newline is needed.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sklink
