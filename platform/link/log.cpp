/*
 * Formats each log line into a fixed stack buffer and hands it to one process-wide sink, or to
 * stderr while none is set. One mutex guards both replacing the sink and calling it, so lines from
 * different threads come out one at a time. Limited lines pass a LogLimit first, before any
 * formatting.
 */
#include "platform/link/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace sklink {

namespace {
std::mutex &sink_mutex() {
    static std::mutex m;
    return m;
}
LogSink &sink() {
    static LogSink s;
    return s;
}

// The sink runs with the mutex held, so it must not log or replace the sink itself.
void write_line(const char *buf) {
    std::lock_guard lock(sink_mutex());
    if (sink())
        sink()(buf);
    else
        fprintf(stderr, "%s\n", buf);
}

void format_line(char *buf, size_t size, const char *fmt, va_list ap) {
    const int n = snprintf(buf, size, "link: ");
    vsnprintf(buf + n, size - size_t(n), fmt, ap);
}

}  // namespace

void set_log_sink(LogSink s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

void log_line(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    format_line(buf, sizeof buf, fmt, ap);
    va_end(ap);
    write_line(buf);
}

// With a burst of 20, 25 calls in one interval let 20 through and hold 5; the next interval's
// first call gets *held = 5. On false, *held is left untouched.
bool LogLimit::allow(uint64_t *held) {
    std::lock_guard lock(m_);
    const auto now = std::chrono::steady_clock::now();
    if (now - window_ >= interval_) {
        window_ = now;
        in_window_ = 0;
    }
    if (in_window_ >= burst_) {
        ++held_;
        return false;
    }
    ++in_window_;
    *held = held_;
    held_ = 0;
    return true;
}

void log_limited(LogLimit &limit, const char *fmt, ...) {
    uint64_t held = 0;
    if (!limit.allow(&held)) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    format_line(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (held) {
        const size_t n = strlen(buf);
        snprintf(buf + n, sizeof buf - n, " (and %llu more like it)", (unsigned long long)held);
    }
    write_line(buf);
}

}  // namespace sklink
