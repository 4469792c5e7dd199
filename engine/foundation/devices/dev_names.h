// Device names. A device is named by its block-device path "/dev/<name>"
// (sda, sda1, nvme0n1p2, mmcblk0p1, loop7, md0, dm-0). Linux has no separate
// raw form: the raw path of a device is its block path. Whole disks and their
// partitions are told apart by sysfs (class/block/<name>/partition and the
// parent folder of the partition), never by a name prefix, so sda and sdaa,
// loop3 and loop30 are different disks. A name that sysfs does not know (a
// device that is gone) falls back to the kernel's naming families.
//
// This is the one place that knows Linux device-name rules.
#pragma once

#include <cstddef>

constexpr size_t kDevPathSize = 1024;

// The sysfs root ("/sys"); tests point it at a fake tree. Not thread-safe:
// set it before devices are looked at.
void dev_set_sysfs_root(const char *root);
const char *dev_sysfs_root();

// The raw form of a device path (the block path itself) in a static buffer,
// or NULL when the path does not begin with "/dev/".
const char *dev_block_path(const char *raw_path);
// Copies a "/dev/..." path into dest (the raw form is the block form); any
// other path logs "Unknown device name format: %s" and leaves dest empty.
void dev_raw_path(const char *path, char *dest, size_t size);
// dev_raw_path into a static buffer.
const char *dev_raw_path_static(const char *path);

// 1 when path is "/dev/<name>" and name is a block device that sysfs knows or
// that one of the kernel's naming families describes.
int dev_is_disk_path(const char *path);

// Replaces a partition path by the path of its whole disk ("/dev/nvme0n1p2"
// becomes "/dev/nvme0n1"); whole disks and other paths stay.
void dev_whole_disk_path(char *path, size_t size);
// As dev_whole_disk_path for partitions: 1 when path named a partition and
// now names its disk, else 0 and path unchanged.
int dev_strip_slice(char *path, size_t size);
// 1 when the name ("sda1" or "/dev/sda1") is a partition.
int dev_is_slice_name(const char *name);

// A number for the whole disk of the path (its kernel device number, the
// same for all its partitions), or -1 for null, non-device paths and devices
// that sysfs does not know.
int dev_disk_number(const char *path);
// The partition number, or -1 for a whole disk or a non-device path.
int dev_slice_number(const char *path);

// 1 when both paths lie on the same whole disk; 1 also when neither is a
// device path; 0 otherwise and for a null argument.
int dev_same_disk(const char *a, const char *b);
// 1 when both name the same partition of the same disk.
int dev_same_slice(const char *a, const char *b);
// 1 when b is a itself, or a is a whole disk and b one of its partitions.
int dev_is_within(const char *a, const char *b);
// 1 when the whole disk of path carries the volume mounted at "/" (directly,
// or under a stacked device such as dm or md).
int dev_is_boot_disk(const char *path);

// 1 when the disk of path carries the device other (directly, or below a
// stacked device: dm-0 over sda2 is carried by sda).
int dev_disk_carries(const char *disk_path, const char *other);

// The backing file of a loop device (or of a partition of one) from sysfs;
// 0, or -1 when path is no loop device with a backing file.
int dev_loop_backing_file(const char *path, char *dest, size_t size);

// Resolves a device path once: "/dev/<kernel name>" of the node it names (a
// link below /dev followed) and that device's number as sysfs gives it. A
// caller that checks and then opens uses this path, never the one it was
// given, and compares the opened node's st_rdev with the number. 0, or -1
// for a device sysfs does not know.
int dev_resolve_node(const char *path, char *dest, size_t size, unsigned *major, unsigned *minor);
// "/dev/<name>" of the block device with kernel number major:minor
// (sysfs dev/block), 0 or -1.
int dev_path_of_number(unsigned major, unsigned minor, char *dest, size_t size);

// Appends "/dev/<name>" of every partition of the whole disk of path, in
// order (copies freed with the list). The count, or -1.
struct MemBuf;
int dev_list_partitions(const char *path, MemBuf *list);
