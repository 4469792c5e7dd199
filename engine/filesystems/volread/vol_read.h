// Reads for the recognisers of foreign volumes (FAT, exFAT, NTFS): bounded
// reads at byte offsets of a medium's file or of bytes in memory, the range a
// medium occupies in its file, the volumes to look at on it, and label text
// cut to a buffer without splitting a UTF-8 character.
#pragma once

#include <cstddef>
#include <cstdint>

struct File;
struct Media;

// Reads length bytes at offset: 0, or -1 when not all of them came back.
typedef int (*vr_read_fn)(void *ctx, void *buf, int32_t length, int64_t offset);

struct VolReader {
    File *file;            // read through when set
    const uint8_t *bytes;  // else these bytes
    int64_t size;          // length of bytes
    vr_read_fn read;       // else this (media laid out by a harness)
    void *ctx;
};

VolReader vr_for_file(File *f);
VolReader vr_for_bytes(const uint8_t *bytes, size_t size);
VolReader vr_for_function(vr_read_fn read, void *ctx);
// 0 when all length bytes at offset came back; -1 for a negative offset, an
// offset whose end overflows, a short or failed read.
int vr_read(const VolReader *r, void *buf, int32_t length, int64_t offset);

struct VolRange {
    int64_t start, end;  // byte offsets in the medium's file, end exclusive
};
enum : int32_t { kVolRangesMax = 33 };

// Where the medium lies in its file: a partition slice is a range of its
// drive's file, everything else starts at 0. The end is the size as found,
// else the file's size.
VolRange vr_medium_range(const Media *m, File *f);
// The volumes to check: a volume medium's recorded partitions as they are;
// otherwise the partition map is read into the medium's list and its
// entries are taken. No entry: the whole medium. Returns the count.
int vr_medium_volumes(Media *m, File *f, VolRange out[kVolRangesMax]);

// Copies at most size-1 bytes of the len bytes of UTF-8 text into dst
// (NUL-terminated), cut before a character that would not fit whole;
// trailing spaces of the result are removed.
void vr_copy_text(char *dst, size_t size, const char *text, size_t len);
