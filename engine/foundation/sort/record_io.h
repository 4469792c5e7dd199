// Whole-buffer transfers of record files for the sort and the record tables.
#pragma once

#include <cstdint>

struct File;

// Reads until length bytes or the end: the bytes read, or -1 on an error.
int64_t record_read_fill(File *f, char *buf, int64_t length);
// Writes all of length bytes: 0 or -1.
int record_write_all(File *f, const char *data, int64_t length);
