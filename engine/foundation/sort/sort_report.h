// Where the sort sends its status texts ("<title>, pass <n>"). The engine's
// report bridge installs its status function at start-up; until then the
// texts go to the engine log.
#pragma once

typedef void (*sort_report_fn)(const char *text);

// NULL restores the default (a log line). Answers the previous hook.
sort_report_fn sort_set_report_hook(sort_report_fn hook);
// Formats and sends one status text through the hook.
void sort_report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
