// Mount, unmount and eject requests for a disk and its volumes. They run
// udisksctl when the udisks2 service answers, else mount(8), umount(8) and
// eject, always with an argument vector and never through a shell.
#pragma once

#include <fcntl.h>

// Unmounts every volume of the disk (stacked devices included): 0 when none
// is mounted afterwards, -1 otherwise (a busy volume) or for a path that is
// no device.
int dev_unmount_disk(const char *raw_disk_path);
// Unmounts the disk's volumes and ejects it (a loop device is detached): 0
// or -1 as dev_unmount_disk.
int dev_eject(const char *raw_disk_path);
// Mounts the disk's partitions (the disk itself when it has none) that are
// not mounted yet, under "/media/skarvel/<name>" when mount(8) is used: 0
// when volumes of the disk are mounted afterwards and answer, else -1.
int dev_mount_disk(const char *raw_disk_path);
// One volume: a partition's path unmounts or mounts that partition only (its
// neighbours stay as they are); a whole disk's path acts as dev_unmount_disk
// and dev_mount_disk. 0 when the partition ends unmounted (mounted), else -1.
int dev_unmount_volume(const char *raw_path);
int dev_mount_volume(const char *raw_path);
// Opens the whole disk exclusively, read-only unless access says O_RDWR (the
// kernel then refuses mounts of it until the descriptor is closed). A disk
// that stays busy a few seconds after its volumes were unmounted gives -1
// with errno EBUSY.
int dev_claim_disk(const char *whole_disk_path, int access = O_RDONLY);
