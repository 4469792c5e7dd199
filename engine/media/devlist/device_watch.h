// Arrivals and removals of whole disks. A watcher thread listens to the
// kernel's device events (a netlink socket) and also looks again on a timer,
// since events may not reach this process (a container, a full socket
// buffer). Each look compares the disks that hold a medium with the previous
// look: a disk that left, or whose medium changed, is reported removed; a
// disk that came, or holds a new medium, is reported added.
#pragma once

#include <cstdint>

struct DevWatch;

// Called on the watcher thread with added 1 or 0 and the disk's raw path
// ("/dev/loop3").
typedef void (*devwatch_fn)(int added, const char *raw_path, void *user);

// Takes the first look now; with report_present the disks already there are
// reported as added before the call returns. poll_ms 0 means 2000. NULL when
// the thread cannot be started.
DevWatch *devwatch_start(devwatch_fn fn, void *user, int report_present, int32_t poll_ms);
// Stops and joins the thread; clears the pointer. NULL does nothing.
void devwatch_stop(DevWatch **watch);
// 1 when kernel events are being received, 0 when only the timer looks.
int devwatch_has_events(const DevWatch *watch);
