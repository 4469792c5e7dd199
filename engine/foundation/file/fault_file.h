// A failing medium for tests and benchmarks: a virtual file that serves the
// bytes of a backing image under a registered name, with failing byte
// ranges (EIO), slow or held reads, and counters. Open it like any medium:
//
//   FaultFile *ff = faultfile_new("fault:disk0", "/tmp/disk.img");
//   faultfile_add_error(ff, 4096, 8192, -1);      // always EIO there
//   faultfile_add_delay(ff, 0, INT64_MAX, 20);    // every read 20 ms late
//   File *f = file_open("fault:disk0", "r", 3);   // type 1 or 3
//   ... file_read(f, ...) ...
//   file_free(&f);
//   faultfile_free(&ff);                          // after its Files
//
// A read fails (-1, last error EIO, code 480, the log line of a descriptor
// read) when it overlaps an error range with failures left; otherwise it
// returns the image's bytes from the File's position (short at the image's
// end). Writes go to the image through the File's own type. Reads of a type
// 3 File bypass its window (written blocks are flushed first), so every
// read reaches the fault rules and the counters.
#pragma once

#include <cstdint>

struct FaultFile;

// Registers name for image_path (which must exist). NULL when the image
// cannot be opened or memory is short.
FaultFile *faultfile_new(const char *name, const char *image_path);
// Releases held reads, unregisters the name and frees; its Files must be
// freed first.
void faultfile_free(FaultFile **ff);
const char *faultfile_name(const FaultFile *ff);

// Reads overlapping [start, end) fail: `times` times, or always when
// times < 0. 0 or -1.
int faultfile_add_error(FaultFile *ff, int64_t start, int64_t end, int32_t times);
// Reads overlapping [start, end) wait ms milliseconds first (the longest
// matching delay applies); ms < 0 holds them until faultfile_release. 0 or -1.
int faultfile_add_delay(FaultFile *ff, int64_t start, int64_t end, int32_t ms);
// Drops every error and delay range (counters stay).
void faultfile_clear(FaultFile *ff);
// Lets every read held now go on; reads that arrive later hold again.
void faultfile_release(FaultFile *ff);
// Reads waiting in a hold right now.
int32_t faultfile_held(const FaultFile *ff);

// Makes the medium look like a device: Files opened afterwards get the
// slow-read watchdog (when a slow-read callback is installed) around every
// read, delays included, and type 3 Files use block_size (0 keeps 512).
void faultfile_set_device(FaultFile *ff, int32_t block_size);

struct FaultFileCounts {
    int64_t reads;    // read calls that reached the medium
    int64_t failed;   // of them, failed with EIO
    int64_t bytes;    // bytes returned
    int64_t delayed;  // of them, delayed or held
};
FaultFileCounts faultfile_counts(const FaultFile *ff);
void faultfile_reset_counts(FaultFile *ff);

// Called after every read with its offset, length and result (on the
// reading thread); NULL removes it.
typedef void (*faultfile_observer_fn)(void *data, int64_t offset, int32_t length, int32_t result);
void faultfile_set_observer(FaultFile *ff, faultfile_observer_fn fn, void *data);
