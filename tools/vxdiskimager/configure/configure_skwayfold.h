// Turns a freshly written GUID-partitioned disk into the recovery drive: the
// first partition becomes the EFI system partition, the second the recovery
// boot partition, and two HFS+ partitions are added behind them, the
// destination (volume headers cleared) and the storage partition that fills
// the rest, which is erased as the journaled HFS+ "Skarvel Storage".
#pragma once

#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "fslib/error/error.h"
#include "tools/vxdiskimager/claimer/disk_claimer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VX {

inline constexpr char kRecoveryBootName[] = "com.quorbitlabs.recoveryboot";
inline constexpr char kRecoveryDestName[] = "com.quorbitlabs.recoverydest";
inline constexpr char kStorageVolumeName[] = "Skarvel Storage";
// Sectors left free before each new partition, and the destination's size.
inline constexpr uint64_t kRecoveryGap = 0x43000;
inline constexpr uint64_t kRecoveryDestSectors = 0x400000;
// The storage partition ends this many blocks before the disk's end.
inline constexpr uint64_t kStorageTailBlocks = 0x43041;
// Most partitions of the written image kept beside the two new ones.
inline constexpr size_t kMaxKeptPartitions = 126;

// Works on the open disk stream of the claimed disk. The whole new table is
// checked before anything is written (every entry inside the usable blocks,
// none overlapping). On success the stream is closed, the claim released and
// the storage volume erased.
bool ConfigureSKWayfold(const std::shared_ptr<ByteStreamRawDisk> &disk, DiskClaimer &claimer,
                        std::shared_ptr<Error> *error);

}  // namespace VX
