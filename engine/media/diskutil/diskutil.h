// Erasing a disk or one of its volumes, the two verbs the format commands
// use. A whole disk gets a GUID partition table with one partition of the
// requested size and a journaled HFS+ volume in it; a volume is formatted in
// place. Volumes are unmounted first. Partitions without a device node of
// their own (kernels that make none for loop devices) are formatted through
// a loop device over their range.
//
// Each verb answers 0 on success, -1 when a step or tool failed and -12
// when the request is refused before anything is written; what the tools
// printed and the reason of a failure are appended to output.
#pragma once

#include <cstdint>

struct MemBuf;

inline constexpr char kDiskutilJournaledHFS[] = "Journaled HFS+";
inline constexpr char kDiskutilGPT[] = "GPTFormat";

// Answers non-zero when a scan or another running command reads from the
// disk of raw_path; such a disk is not erased. Set once at start-up.
typedef int (*diskutil_in_use_fn)(const char *raw_path);
void diskutil_set_in_use_check(diskutil_in_use_fn fn);

// 0 when the disk of raw_path may be erased; -12 with the reason in output
// when it carries "/", the workspace, or something that is being scanned.
int diskutil_check_erasable(const char *raw_path, MemBuf *output);
// The same without the in-use check: 0 unless raw_path is no disk or its
// disk carries "/" or the workspace (a clone target that shares a disk with
// a scanned source is asked about, not refused).
int diskutil_check_system(const char *raw_path, MemBuf *output);

// partitionDisk: disk_path is a whole disk; scheme kDiskutilGPT, format
// kDiskutilJournaledHFS; size "100%" or a byte count followed by "b". An
// empty name leaves the formatter's default.
int diskutil_partition_disk(const char *disk_path, const char *scheme, const char *format,
                            const char *name, const char *size, MemBuf *output);

// eraseVolume of a partition device.
int diskutil_erase_volume(const char *format, const char *name, const char *volume_path,
                          MemBuf *output);

// eraseVolume of the partition of disk_path that spans exactly start to
// start + size (bytes) in the disk's partition map; any other range is
// refused.
int diskutil_erase_partition(const char *format, const char *name, const char *disk_path,
                             uint64_t start, uint64_t size, MemBuf *output);
