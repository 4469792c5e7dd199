// PartitionTable: the partitions of a medium that matter for recovery, in
// bytes. Kept inside every Media record and stored byte for byte in scan
// archives (item "partition_table"), so the layout is a file format:
// little-endian, 776 bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are stored as laid out");

enum : int32_t {
    PT_TYPE_APPLE = 1,
    PT_TYPE_GPT = 2,
    PT_TYPE_MBR = 3,
    // Content types of a Media record beyond the map kinds.
    PT_TYPE_VOLUME_ONLY = 4,  // a drive with a volume and no partition map
    PT_TYPE_FILE = 5,
};

enum : int32_t {
    PART_KIND_OTHER = 0,  // a RAID member, for instance
    PART_KIND_HFS = 3,    // HFS or hidden HFS
    PART_KIND_MBR = 4,
};

constexpr int kPartitionTableEntries = 32;

struct Part {
    int32_t kind;    // PART_KIND_*
    int32_t number;  // 1-based, as the map reader counts them
    int64_t start;   // bytes
    int64_t size;    // bytes
};
static_assert(sizeof(Part) == 24);
static_assert(offsetof(Part, number) == 4);
static_assert(offsetof(Part, start) == 8);
static_assert(offsetof(Part, size) == 16);

struct PartitionTable {
    int32_t type;   // PT_TYPE_*
    int32_t count;  // 0..32
    Part entries[kPartitionTableEntries];
};
static_assert(sizeof(PartitionTable) == 776);
static_assert(offsetof(PartitionTable, count) == 4);
static_assert(offsetof(PartitionTable, entries) == 8);
