#include "platform/link/log.h"

#include <cstdarg>
#include <cstdio>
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
}  // namespace

void set_log_sink(LogSink s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

void log_line(const char *fmt, ...) {
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "link: ");
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + n, sizeof buf - size_t(n), fmt, ap);
    va_end(ap);
    std::lock_guard lock(sink_mutex());
    if (sink())
        sink()(buf);
    else
        fprintf(stderr, "%s\n", buf);
}

}  // namespace sklink
