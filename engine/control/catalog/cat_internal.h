// Shared by the catalog's storage and sorting files.
#pragma once

#include "engine/control/catalog/cat_records.h"

#include <cstdint>

struct File;
struct FileSystem;
struct SortSample;

// Raw stored name bytes of a key (no conversion), bounded by the entry's
// length byte and the end of "names": length, or -1.
int cat_read_raw_name(File *names, int64_t offset, uint8_t *dst /* 256 bytes */);
// The extra record of a key without touching the static slots: 0 or -1.
int cat_read_extra_into(FileSystem *fs, const CatKey *key, CatExtra *out);
// Records in a catalog file of fixed-size records (whole records only).
int64_t cat_file_records(FileSystem *fs, const char *name, int32_t record_size);
// Reopens "extents" for reading after a sort replaced it, when the catalog
// is open for reading.
void cat_reopen_extents(FileSystem *fs);
// Of samples with s[0].key < value <= s[n - 1].key, the first whose key is
// not below value, moved back over samples with equal keys.
int64_t cat_first_sample_not_below(const SortSample *s, int64_t n, int64_t value);
// Start of the first resource extent: -1 for kinds 4 and 5, the 64-bit
// extent form, or no resource extents.
int64_t cat_rsrc_start(const CatKey *k, const CatExtra *e);
