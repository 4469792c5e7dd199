// The media the clone and erase commands may act on. A partition-slice
// record (a partition the kernel made no device node for, cut from its
// drive's map) is never marked attached itself: it is there exactly while
// its drive's record is.
#pragma once

#include <cstdint>

struct Media;

// 1 when m is attached, or is a slice record whose drive is attached.
int cmd_medium_present(const Media *m);
// The present record of id, or null.
Media *cmd_find_present(int32_t id);
// The present slice record of partition number `slice` of the drive at
// disk_path, or null.
Media *cmd_find_present_slice(const char *disk_path, int32_t slice);
