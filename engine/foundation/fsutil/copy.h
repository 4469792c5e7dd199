// Whole-file copies and comparison, in pieces of the copy size.
#pragma once

#include <cstdint>

// Called with percent 0 first, then whenever the percentage changes
// (remainder: the rest of bytes x 100 / total). Non-zero stops the copy and
// becomes its result.
typedef int (*copy_progress_fn)(void *data, int32_t percent, int64_t remainder);

// 0, or: -4 source not opened, make_dirs' code, -10 no buffer, -1
// destination not opened, -34 a read of the source failed, -3 a short
// write, or the callback's answer.
int copy_file_ex(const char *source, const char *destination, int make_parents,
                 copy_progress_fn progress, void *data, int append);
int copy_file(const char *source, const char *destination, int make_parents, int append);
// Bytes [start, end) of source into a new destination: 0, -1, -3, -4, -10
// or -34 (a piece could not be read whole).
int copy_range(const char *source, const char *destination, int64_t start, int64_t end);
// 0 when both files hold the same bytes; -1 when they differ or cannot be
// read; -10 without buffers.
int file_compare(const char *a, const char *b);
