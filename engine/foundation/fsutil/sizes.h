// Sizes of files and devices. A device's size is its logical block size
// times its block count (BLKSSZGET, BLKGETSIZE64).
#pragma once

#include <cstdint>

// Bytes, 0 on failure ("Can't get size for %s"). Devices and folders are
// measured by their block size and count ("Can't get block size and count
// for %s" when that fails, e.g. for a folder).
int64_t path_size(const char *path);
int64_t path_size_in_dir(const char *folder, const char *name);
// The same on an open descriptor, which stays open.
int64_t fd_size(int fd);

// Logical block size and block count of a device, or -1 (also for -1 and
// for anything but a block device).
int64_t fd_block_size(int fd);
int64_t fd_block_count(int fd);
// The device's physical block size (BLKPBSZGET), or -1.
int64_t fd_physical_block_size(int fd);
// The same for a path, opened read-only and closed again.
int64_t dev_block_size(const char *path);
int64_t dev_block_count(const char *path);
int64_t dev_physical_block_size(const char *path);
