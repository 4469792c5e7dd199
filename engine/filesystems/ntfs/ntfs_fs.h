// The NTFS module: recognises NTFS volumes and reads their names from the
// $Volume record of the master file table. It builds no catalog and takes no
// part in content scans.
#pragma once

#include "engine/control/fs/file_system.h"
#include "engine/filesystems/volread/vol_read.h"

#include <cstdint>

struct MemBuf;

enum : int32_t { kNtfsFsType = 5, kNtfsWorkBytes = 32768 };
// Records are at most 64 KiB (a cluster of 128 sectors of 512 bytes).
enum : int32_t { kNtfsRecordMin = 512, kNtfsRecordMax = 65536 };

struct FileSystemNtfs {
    FileSystem common;
    MemBuf *work_buf;
    int64_t total_sectors;
    int64_t mft_offset;  // from the volume start; -1 when it cannot be
    int32_t sectors_per_cluster;
    int32_t bytes_per_sector;
    char vol_name[512];
    char mft_name[512];
    int32_t n_volumes;
    int32_t mft_record_size;  // 0 when the boot sector gives none usable
};

void ntfs_register(int phase, uint32_t fm_id);

// Packed score of a 512-byte boot sector; the geometry is stored whatever
// the points. Empties vol_name.
uint32_t ntfs_boot_sector_score(FileSystemNtfs *fs, const uint8_t *sector);
// Applies the update-sequence fix-ups of a record in place: 0, or -1 when
// the record's sequence array is out of bounds or a sector's check fails.
int ntfs_apply_fixups(uint8_t *record, int32_t size);
// 1 when the (fixed-up) record is a file record whose first attributes are
// the standard information and a file name, the name in mft_name; else 0.
int ntfs_mft_record_name(FileSystemNtfs *fs, const uint8_t *record, int32_t size);
// The volume in [start, end): its boot sector or the backup, the first four
// records of its master file table and the name in $Volume.
void ntfs_check_volume_in(FileSystemNtfs *fs, const VolReader *r, int64_t start, int64_t end);
int ntfs_find_volumes(FileSystemNtfs *fs);

int ntfs_recognise(FileSystem *fs);
int ntfs_recognise_loose(FileSystem *fs);
int ntfs_volume_name(FileSystem *fs, char *buf, int32_t size);
