// The engine's text log "ScanEngineLog.txt": one process-wide log, guarded by
// one mutex, written line by line with a time stamp and context prefixes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define LOG_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))

// Program path printed in the log header (first 1023 bytes).
void log_set_program(const char *path);
// Sets the log path and creates its folder when missing; an open stream stays
// open. Lines written while no path is set are dropped.
void log_set_path(const char *path);
// Moves an existing log at path aside before it is reused, keeping `keep`
// old logs (0, 1 or 2) as <name>-1<ext> and <name>-2<ext>. Always 0.
int log_rotate(const char *path, int keep);
// Closes the stream, copies the started log to new_path, then uses new_path.
void log_move(const char *new_path);
// Closes and reopens an open stream so that everything is on disk.
void log_flush();
// Closes the stream; the next line opens it again.
void log_close();
// Truncates the log and writes a new header.
void log_restart();
// Autoflush (on at start) closes the stream after every line.
void log_set_autoflush(int32_t flag);
// The folder part of the log path ("." when it has no "/"); returns out.
char *log_get_dir(char *out, size_t size);
// n == 0: the log path; n >= 1: the name of old log n (shared buffer).
const char *log_get_filename(int n);
void log_set_level(int32_t level);

// One line: time since the header, the prefixes, the text.
void log_printf(const char *fmt, ...) LOG_PRINTF_LIKE(1, 2);
// As log_printf, followed by ": " and the text of the caller's errno when set.
void log_printf_errno(const char *fmt, ...) LOG_PRINTF_LIKE(1, 2);
// The text and a newline, without time stamp or prefixes.
void log_printf_raw(const char *fmt, ...) LOG_PRINTF_LIKE(1, 2);
void log_vprintf(const char *fmt, va_list ap) LOG_PRINTF_LIKE(1, 0);
void log_vprintf_errno(const char *fmt, va_list ap) LOG_PRINTF_LIKE(1, 0);
void log_vprintf_raw(const char *fmt, va_list ap) LOG_PRINTF_LIKE(1, 0);
// log_printf when the level is above 0 / above 1 / at least min_level.
void log_debug(const char *fmt, ...) LOG_PRINTF_LIKE(1, 2);
void log_verbose(const char *fmt, ...) LOG_PRINTF_LIKE(1, 2);
void log_level_printf(int32_t min_level, const char *fmt, ...) LOG_PRINTF_LIKE(2, 3);

// Context prefixes (at most 6). The text is borrowed: keep it alive while it
// is pushed. A push beyond 6 is ignored; a pop with none held does nothing.
void log_push_prefix(const char *text);
void log_pop_prefix();
// Makes text the prefix at depth (0..5) and the innermost one.
void log_set_prefix(int depth, const char *text);
int log_prefix_count();

// A title line, then rows of 16 bytes labelled from label_start.
void log_hex_dump_at(const char *title, const void *data, uint64_t label_start, size_t length);
void log_hex_dump(const char *title, const void *data, size_t length);
