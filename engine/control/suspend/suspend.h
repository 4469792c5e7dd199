// Suspend and resume by named checkpoints. A long loop asks at a point from
// which it can restart; the first loop that sees the user's request stores
// its checkpoint name and unwinds with -21. On resume every loop runs again
// from the start of its work and skips ahead to the checkpoint with that
// name. One context is installed at a time: the running scan's.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t { SR_IDLE = 0, SR_SUSPENDING = 1, SR_RESUMING = 2 };

// Kept inside the scan context and archived as "suspend_context".
struct SuspendContext {
    int32_t state;
    char scan_name[64];
    char checkpoint[32];
};
static_assert(sizeof(SuspendContext) == 100);
static_assert(offsetof(SuspendContext, scan_name) == 4);
static_assert(offsetof(SuspendContext, checkpoint) == 68);

// 0, or -15 when another context is installed (that one stays).
int sr_set_context(SuspendContext *context, const char *name);
SuspendContext *sr_get_context();
int sr_begin_resume();
// Uninstalls (state 0, no checkpoint) and clears the status block's suspend flag.
void sr_clear_context();
int sr_is_resuming();
int sr_is_suspending();
int sr_state();
const char *sr_checkpoint_name();
int sr_checkpoint_is(const char *name);

// Loop checkpoint: 1 take the request and stop, 2 while resuming, 0 go on.
int sr_checkpoint(const char *name);
// 1 when the caller must stop now.
int sr_suspend_point(const char *name);
// 1 while resuming (the resume ends at the point with the stored name).
int sr_resume_point(const char *name);
// A checkpoint that also saves one int when it stops (-1) and gives it back
// once while resuming.
int sr_checkpoint_value(int32_t *saved, int32_t value, const char *name);
