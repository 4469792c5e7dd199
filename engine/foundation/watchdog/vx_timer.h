// Watchdog timer: started before a read and stopped after it, it calls its
// callback on a thread of its own every `threshold` milliseconds while the
// read lasts, with the time elapsed since the start (so a hung read is
// reported again and again with growing times). A read shorter than the
// threshold gets no call. stop does not return while a call of the same
// timer runs (unless the callback itself stops its timer).
#pragma once

#include <cstdint>

struct vx_timer;

typedef void (*vx_timer_fn)(vx_timer *timer, void *user, int32_t elapsed_ms);

// NULL for a null callback, a threshold <= 0 or short memory.
vx_timer *vx_timer_create(int32_t threshold_ms, vx_timer_fn callback, void *user);
// Start and stop alternate, beginning with start; free may follow either.
// A null timer is ignored.
void vx_timer_start(vx_timer *timer);
void vx_timer_stop(vx_timer *timer);
void vx_timer_free(vx_timer *timer);

// The one back end here: a thread per timer waiting on a condition
// variable. Number 0, named "pthread".
int vx_timer_backend();
const char *vx_timer_backend_name();
