// Cloning a failing medium onto a target device or image file, as
// completely as the source still allows. The source range is read in pieces
// of copy_size bytes in the order of the chosen strategy; a piece that cannot
// be read is read again block by block and only the blocks that still fail
// are written as the fill byte and counted, so the target always
// holds every byte of the range and the totals say exactly how much of it
// came from the source. Only the first min(source length, target length)
// bytes of each range are copied; nothing outside the target range is
// written and an existing target is never truncated.
//
// Settings, group "Clone" (clone_register_prefs): clone_strategy (3),
// clone_segments (64), copy_size (0x20000), fill_byte (0).
//
// Status block: block (source offset / 512 of the piece being read),
// progress (bytes handled), max_progress (bytes to copy), v[0] good bytes,
// v[1] bad bytes, progress_fmt, progress1_fmt, summary_fmt; the abort flag
// stops the clone and is cleared by it.
#pragma once

#include <cstdint>

struct File;
struct Media;
struct MemBuf;

enum : int32_t {
    CLONE_STRAIGHT = 0,
    CLONE_REVERSE = 1,
    CLONE_BISECT = 2,
    CLONE_SEGMENT = 3,  // the default; any other value acts as this one
};

// Results of a clone.
enum {
    CLONE_DONE = 0,
    CLONE_ERR_OPEN = -1,      // a device could not be opened, or nothing to copy
    CLONE_ERR_WRITE = -3,     // the target did not take every byte
    CLONE_ERR_NOMEM = -10,    // no copy buffer
    CLONE_ERR_SAME = -12,     // target and source share bytes, or the target may not be written
    CLONE_STOPPED = -5,       // stopped by the user
    CLONE_SOURCE_GONE = -30,  // stopped because the source drive was removed
};

// One clone (allocated zeroed, freed at the end).
struct CloneCtx {
    Media *source_media;  // the source record (NULL for a bare path)
    const char *source;   // its path
    const char *target;   // the target path
    MemBuf *copy_buffer;  // the pooled "copy" buffer
    uint8_t *buf;         // copy_size bytes inside it, block-aligned
    int32_t copy_size;
    int32_t strategy;
    int32_t segments;
    uint8_t fill_byte;
    int64_t source_start, source_end;
    int64_t target_start, target_end;
    File *source_file;  // opened "r"
    File *target_file;  // opened for writing, never truncated
    int32_t read_errors;
    int32_t write_errors;
    int32_t slow_reads;
    int32_t retry_block;  // a piece that failed is read again in these
    int64_t length;       // bytes to copy: the shorter of the two ranges
    int64_t good, bad;    // bytes read, bytes filled
    int64_t unwritten;    // bytes the target did not take
};

// The clone settings as they will be used: a copy size or segment count of
// 0 or less and a fill byte outside 0..255 fall back to their defaults
// (logged); strategies other than 0..2 are the segment strategy.
struct CloneSettings {
    int32_t strategy;
    int32_t segments;
    int32_t copy_size;
    uint8_t fill_byte;
};
CloneSettings clone_read_settings();
void clone_register_prefs();

// Localised "straight", "reverse", "bisect" or "segment" (any other value).
const char *clone_strategy_name(int32_t strategy);

// Copies [source_start, source_end) of the source medium to [target_start,
// target_end) of the target path, which is created when missing (given to
// the real user) and otherwise written in place. The source is read through
// a File of its own on the medium's path. CLONE_DONE, or a negative CLONE_*
// result (CLONE_ERR_OPEN also for an empty range or a record without a
// path); the final report "Clone copied %s good, skipped %s bad" is sent
// whenever the copy ran.
int media_clone(Media *source, int64_t source_start, int64_t source_end, const char *target,
                int64_t target_start, int64_t target_end);
// The same for a source given by its path (a device, a file or a
// virtual-file name).
int clone_path(const char *source, int64_t source_start, int64_t source_end, const char *target,
               int64_t target_start, int64_t target_end);

// 1 when the bytes of the target range, followed through partitions and
// loop-device backings to the file or disk that holds them, meet those of
// the source range (a loop device over the source image is the source).
int clone_ranges_meet(const char *source, int64_t source_start, int64_t source_end,
                      const char *target, int64_t target_start, int64_t target_end);

// Copies length bytes from source offset s to target offset t in pieces,
// returning after the first piece that had a read error or was slow (a read
// of more than 5 s) with the bytes handled so far, that piece included; the
// whole length when every piece went well. -1 for a length of 0 or less, -5
// when the abort flag was set (it is cleared).
int64_t clone_copy_segment(CloneCtx *ctx, int64_t s, int64_t t, int64_t length);

// Called with the raw whole-disk path of a removed device: 1 when a clone
// runs (busy code 11) and its source lies on that disk: the clone stops with
// CLONE_SOURCE_GONE. Otherwise 0. Any thread.
int clone_device_removed(const char *whole_disk_path);
