#include "engine/media/report/media_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<void (*)(const char *)> status_hook{nullptr};
std::atomic<void (*)(const char *, int64_t, uint32_t)> slow_read_hook{nullptr};

}  // namespace

void media_report_set_hooks(const MediaReportHooks *hooks) {
    status_hook.store(hooks ? hooks->status : nullptr);
    slow_read_hook.store(hooks ? hooks->slow_media_read : nullptr);
}

void media_report_status(const char *fmt, ...) {
    auto hook = status_hook.load();
    if (!hook || !fmt) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    hook(text);
}

void media_report_slow_read(const char *device, int64_t offset, uint32_t duration_ms) {
    auto hook = slow_read_hook.load();
    if (hook) hook(device ? device : "", offset, duration_ms);
}
