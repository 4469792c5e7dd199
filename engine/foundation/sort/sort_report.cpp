#include "engine/foundation/sort/sort_report.h"

#include "engine/foundation/log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void log_report(const char *text) { log_printf("%s", text); }

std::atomic<sort_report_fn> report_hook{log_report};

}  // namespace

sort_report_fn sort_set_report_hook(sort_report_fn hook) {
    return report_hook.exchange(hook ? hook : log_report);
}

void sort_report(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    report_hook.load()(text);
}
