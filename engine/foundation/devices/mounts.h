// Mounted volumes, from /proc/self/mountinfo and statvfs.
#pragma once

#include "engine/foundation/devices/dev_names.h"

#include <cstddef>
#include <cstdint>

struct MemBuf;

// Mount flags as fs_flags answers them.
enum : uint32_t {
    FS_FLAG_RDONLY = 0x1,
    FS_FLAG_NOSUID = 0x8,
    FS_FLAG_HIDDEN = 0x100,  // "x-gvfs-hide": not shown to users browsing volumes
};

constexpr size_t kFsTypeSize = 64;

// One mounted file system.
struct MountRecord {
    uint64_t block_size;    // fundamental block size (statvfs f_frsize), 0 unknown
    uint64_t blocks_avail;  // blocks free for unprivileged users
    uint32_t flags;         // FS_FLAG_*
    uint32_t dev_major;     // st_dev of the file system
    uint32_t dev_minor;
    char fs_type[kFsTypeSize];  // "ext4", "hfsplus", "vfat", ...
    char mount_point[kDevPathSize];
    // "/dev/<kernel name>" for a file system on a block device, else the
    // mount source as the kernel tells it ("tmpfs", "server:/export").
    char device[kDevPathSize];
};

// The mountinfo file read by the functions below; tests point it at a copy.
void fs_set_mountinfo_path(const char *path);

// The volume that holds path: the path itself, or when it does not exist
// its nearest existing parent. 0, or -1 (another failure, nothing left).
int statfs_up(const char *path, MountRecord *out);

// The device of the volume holding path (raw form); a failure logs
// "Can't get fs stat for %s: %s" and leaves dest empty.
void fs_device_of_path(const char *path, char *dest, size_t size);
// fs_device_of_path into the next of four rotating buffers.
const char *fs_device_of_path_rotating(const char *path);
void boot_device(char *dest, size_t size);
// The device of "/" in a static buffer, or NULL ("Can't get boot drive
// stat: %s").
const char *boot_raw_device();

// File-system type of the volume holding path, in a static buffer, or NULL.
const char *fs_type_name(const char *path);
// 1 for HFS and HFS+ volumes.
int fs_is_hfs(const char *path);
// FS_FLAG_* of the volume holding path, or -1.
int64_t fs_flags(const char *path);
int fs_suid_allowed(const char *path);
// Bytes free for the user on the volume holding path; 0 on failure.
int64_t fs_free_bytes(const char *path);
int64_t fd_free_bytes(int fd);
int64_t fs_block_size(const char *path);

// The type of the file system mounted last (the visible one) exactly on
// mount_point, from the table alone: nothing is asked of the file system,
// so an automount point stays untriggered. 0, or -1 when none is mounted.
int fs_type_at_mount_point(const char *mount_point, char *dest, size_t size);

// Mount point of the volume holding path; 0 or -1.
int fs_mount_point(const char *path, char *dest, size_t size);
// Mount point of the file system on device (path or the same device node
// under another name); 0, or -1 when none is mounted.
int fs_mount_point_of_device(const char *device, char *dest, size_t size);
const char *fs_mount_point_of_device_static(const char *device);

// Fills mb with MountRecord elements, one per mounted file system (all of
// them, in mount order). 0, or -1 with mb empty.
int fs_mount_table(MemBuf *mb);
// A new pooled list of copies of all mount points (freed with the list).
MemBuf *fs_mount_points();
// Appends to list the devices of the file systems mounted at or below
// prefix (copies freed with the list). 0 or -1.
int fs_devices_under(const char *prefix, MemBuf *list);

// The mount points of every file system on the disk of raw_disk_path
// (directly or below a stacked device). Returns the count; when above 0,
// *list is one malloc'ed block of count pointers followed by the texts,
// which the caller frees. -1 for a non-device path or an unreadable table.
int dev_mounted_volumes(const char *raw_disk_path, char ***list);
