// The scanning-oriented partition-map reader: recognises an Apple partition
// map (with its driver descriptor block), a GUID partition map or an MBR on
// a File and fills a PartitionTable with the partitions that matter for
// recovery (HFS volumes, RAID members, MBR partitions), in bytes. Sectors
// are the medium's own logical blocks, so GUID maps of 4096-byte-sector
// disks are found too.
#pragma once

#include "engine/include/partition_table.h"

#include <cstdint>

struct File;

// The caller clears the table's type first; the count becomes 0 and the
// type is set when a map is recognised. Unreadable blocks are skipped. 0.
int partition_map_read(File *f, PartitionTable *table);
// The localised name of a map kind (1 to 5), "Unknown partition map" else.
const char *partition_map_kind_name(int32_t type);
