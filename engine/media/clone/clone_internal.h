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

// Takes the abort flag: 1 when it was set (it is then cleared).
int clone_take_abort();
