// Whether recovered files may be written into a folder, judged against the
// medium they come from.
#pragma once

#include <cstdint>

enum : int32_t {
    kPrecheckOK = 0,
    kPrecheckNoPath = 1,
    kPrecheckInWorkspace = 2,
    kPrecheckNotWritable = 3,
    kPrecheckSameFile = 4,
    kPrecheckSameVolume = 5,
    kPrecheckSameDrive = 6,
};

// path: the folder (it may not exist yet: its nearest existing parent is
// judged); source: the source's device path or image file, or null. 0 when
// the folder may be written, else the first rule it breaks: 1 no path, 2 in
// or at a temporary storage folder, 4 the source file itself, 5 on the
// source volume or a device stacked over it, 6 on the source's drive, 3
// not a folder the effective user may write. The device rules are the
// backend's own (dest_on_source): an image's drive is a loop device over it
// (5 on the loop device, 6 on one of its partitions), beside an image is
// allowed, a volume reached through a loop is 6; volumes that are not
// mounted from a device (network, tmpfs) pass them.
int32_t write_precheck_path(const char *path, const char *source);
