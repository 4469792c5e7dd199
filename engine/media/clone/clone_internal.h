// Pieces of the clone shared by its strategies.
#pragma once

#include "engine/media/clone/clone.h"

#include <cstdint>

// A read at least this long counts as slow (microseconds); tests lower it.
extern int64_t clone_slow_read_us;

// One strategy: runs the whole range of ctx; 0, or a negative result.
struct CloneStrategy {
    const char *name;  // shown (localised) in the summary
    int (*run)(CloneCtx *ctx);
};
const CloneStrategy *clone_strategy(int32_t strategy);

struct ClonePiece {
    int32_t got;  // bytes read from the source
    bool failed;  // the read fell short: the rest is the fill byte
    bool slow;    // the read took clone_slow_read_us or more
};

// Reads length bytes (at most copy_size) at source offset s and writes them
// at target offset t; a read shorter than min_read counts as nothing read.
// Updates the counters and the status block's block, v[0] and v[1].
ClonePiece clone_piece(CloneCtx *ctx, int64_t s, int64_t t, int32_t length, int32_t min_read);

// The clone of media_clone and clone_path: media may be NULL.
int clone_run(Media *media, const char *source, int64_t source_start, int64_t source_end,
              const char *target, int64_t target_start, int64_t target_end);

// The bytes [start, end) of a path as bytes of the storage that holds them:
// a partition is followed to its disk and a loop device to its backing
// file, each at its offset and clipped to its size. false for a path that
// is not there or a range left empty.
struct CloneExtent {
    uint64_t dev;  // the device number of a device, else the file's file system
    uint64_t ino;  // the file's inode, 0 for a device
    bool block;
    uint64_t start, end;
};
bool clone_extent(const char *path, int64_t start, int64_t end, CloneExtent *out);
bool clone_extents_meet(const CloneExtent &a, const CloneExtent &b);

// 0 when the target range may be written; -12 (logged) when the target is a
// disk that may not be erased (it holds "/" or the workspace, or a scan
// reads it), when its range shares bytes with the source range, or when a
// mounted volume lies in it.
int clone_check_target(const char *source, int64_t source_start, int64_t source_end,
                       const char *target, int64_t target_start, int64_t target_end);
// -12 (logged) when, between devices, the whole target range (not only the
// part written) meets the whole source range: a partition cloned onto the
// disk that holds it overwrites the disk's map or its other volumes even
// where the bytes written miss the partition itself. 0 otherwise.
int clone_target_holds_source(const char *source, int64_t source_start, int64_t source_end,
                              const char *target, int64_t target_start, int64_t target_end);

// Takes the abort flag: 1 when it was set (it is then cleared).
int clone_take_abort();
