// The FAT module: recognises FAT12, FAT16, FAT32 and exFAT volumes and reads
// their labels, so a medium is listed by its name. It builds no catalog: its
// file system has no quick or deleted-files scan, and the module is kept
// disabled for content scans.
#pragma once

#include "engine/control/fs/file_system.h"
#include "engine/filesystems/volread/vol_read.h"

#include <cstdint>

struct MemBuf;

enum : int32_t { FAT_TYPE_FAT12 = 1, FAT_TYPE_FAT16 = 2, FAT_TYPE_FAT32 = 3, FAT_TYPE_EXFAT = 4 };
enum : int32_t { kFatFsType = 4, kFatWorkBytes = 32768 };

struct FileSystemFat {
    FileSystem common;
    MemBuf *work_buf;
    int32_t bytes_per_sector;
    int32_t sectors_per_cluster;
    int64_t root_dir_offset;  // from the volume start
    int32_t fat_type;         // FAT_TYPE_*
    char vol_label[16];       // UTF-8, no trailing spaces; empty when none
    int32_t n_volumes;
};

// Registers "fat " and file-system kind 4 (phase 0 only).
void fat_register(int phase, uint32_t fm_id);

// Packed score of a 512-byte boot sector: 0x200020 when accepted (layout
// stored in fs), else the possible points with 0 earned. Empties vol_label.
uint32_t fat_boot_sector_score(FileSystemFat *fs, const uint8_t *sector);
// Checks the volume at start: the boot sector or a backup, then the label in
// the root directory. Counts an accepted volume in n_volumes.
void fat_check_volume_in(FileSystemFat *fs, const VolReader *r, int64_t start);
// Over the medium's volumes: 0 when one was accepted, -1 none, -7 the medium
// could not be opened.
int fat_find_volumes(FileSystemFat *fs);

int fat_recognise(FileSystem *fs);
int fat_recognise_loose(FileSystem *fs);
int fat_volume_name(FileSystem *fs, char *buf, int32_t size);
