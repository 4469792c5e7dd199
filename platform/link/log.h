// The link's own log: every refusal, malformed frame and death is one line.
// It goes to a sink the program sets (the backend points it at its engine
// log, tests capture it); the default writes to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace sklink {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink for the whole process; an empty one restores stderr.
void set_log_sink(LogSink sink);

// printf-style; the line gets the prefix "link: " and no newline is needed.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Lets a line that anyone can cause (a connection refused, a full descriptor
// table) through a few times per interval; the next line let through says
// how many were held back.
class LogLimit {
public:
    explicit LogLimit(std::chrono::milliseconds interval = std::chrono::seconds(1), unsigned burst = 20)
        : interval_(interval), burst_(burst) {}
    // True to write a line now; *held is how many were held back before it.
    bool allow(uint64_t *held);

private:
    std::mutex m_;
    std::chrono::milliseconds interval_;
    unsigned burst_;
    std::chrono::steady_clock::time_point window_{};
    unsigned in_window_ = 0;
    uint64_t held_ = 0;
};
void log_limited(LogLimit &limit, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sklink
