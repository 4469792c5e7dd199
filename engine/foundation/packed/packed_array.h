// PackedArray: fixed-width unsigned integers that live in a file; every
// access reads or writes the entry's place in the file. Widths 2, 8, 12, 16
// and 32 bits by index (12 bits in the FAT12 layout); wider whole-byte
// entries through the ranged transfers only. 2-bit entries go through a
// 16-byte cache, written back when the window moves and by parray_free.
#pragma once

#include <cstdint>

struct File;
struct TempFiles;
struct PackedArray;

typedef int64_t (*parray_get_fn)(PackedArray *a, int64_t index);
typedef int (*parray_set_fn)(PackedArray *a, int64_t index, uint64_t value);

constexpr int kParrayCacheBytes = 16;

struct PackedArray {
    File *file;
    uint32_t owns_file;   // the array opened the file: freed with it
    int32_t bits;         // 2, 8, 12, 16, 32, or a multiple of 8 above 32
    uint8_t dirty;        // the 2-bit cache holds unwritten changes
    uint32_t big_endian;  // 0 little-endian; for 12 bits the other nibble order
    TempFiles *dir;       // folder the file was made in, or NULL
    uint64_t next_index;  // parray_get_next's position
    int64_t base;         // byte offset of entry 0
    int64_t count;        // entries; 0 unbounded
    parray_get_fn get;    // null for widths above 32
    parray_set_fn set;
    uint8_t cache[kParrayCacheBytes];
    int64_t cache_offset;  // -1 while the cache is empty
    uint64_t mask;         // the low bits bits
    int32_t cache_bytes;   // bytes of the window that the file holds or a set reached
};

// An array over a File the caller keeps; NULL for an unsupported width.
PackedArray *parray_new_on_file(File *f, int64_t base, int32_t bits, int64_t count);
PackedArray *parray_new_on_file_in_dir(TempFiles *dir, File *f, int64_t base, int32_t bits,
                                       int64_t count);
// file_open of path; the array owns the File (also freed when the width is
// refused). count 0: the whole entries between base and the file's end.
PackedArray *parray_open(const char *path, const char *mode, uint32_t io_type, int64_t base,
                         int32_t bits, int64_t count);
// NULL for a name with "/".
PackedArray *parray_open_in_workspace(const char *name, const char *mode, uint32_t io_type,
                                      int64_t base, int32_t bits, int64_t count);
PackedArray *parray_open_in_dir(TempFiles *dir, const char *name, const char *mode,
                                uint32_t io_type, int64_t base, int32_t bits, int64_t count);
// Creates name in dir (the workspace root for NULL) as an uncached stream
// with mode "w+", owned by the array, zero-filled for count entries.
PackedArray *parray_new_in_dir(TempFiles *dir, const char *name, int32_t bits, int64_t count);
PackedArray *parray_new_in_workspace(const char *name, int32_t bits, int64_t count);

void parray_set_big_endian(PackedArray *a, int flag);

// Index -1 rewinds parray_get_next and answers 0. -1 for a negative index,
// an index at or beyond a non-zero count or a width above 63; 0 for a width
// without a reader; a read error comes back negative.
int64_t parray_get(PackedArray *a, int64_t index);
// Stores the value's low bits: 0 or negative (-1 for a width without a writer).
int parray_set(PackedArray *a, int64_t index, uint64_t value);
int64_t parray_get_next(PackedArray *a);
// n whole-byte entries (widths that are multiples of 8) from first in one
// transfer: the entries transferred, or negative. partial, when given,
// receives the bytes of a last entry transferred only in part. first -1
// rewinds parray_get_next and answers 0.
int64_t parray_read_range(PackedArray *a, int64_t first, void *buf, int64_t n, int32_t *partial);
int64_t parray_write_range(PackedArray *a, int64_t first, const void *buf, int64_t n,
                           int32_t *partial);
// Zeroes for count entries at the file's current position.
int parray_fill_zero(PackedArray *a);
// Writes back a dirty cache, frees an owned File and the array; clears the
// pointer.
void parray_free(PackedArray **a);
// For an array that owns its file: unlinks the file, then parray_free. An
// array over a caller's File is left as it is.
int parray_delete(PackedArray **a);
