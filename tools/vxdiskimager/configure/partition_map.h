// The partition maps of a written disk as the recovery drive configuration
// reads them: the MBR's entries with the chain of extended boot records, and
// the GPT entries behind a header. Every length and offset taken from the
// disk is bounded before anything is read or allocated.
#pragma once

#include "engine/media/bytestream/byte_stream.h"
#include "engine/media/gpt/gpt.h"
#include "engine/media/gpt/guid.h"
#include "engine/media/mbr/mbr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VX {

struct MBRPartition {
    uint8_t type = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    bool operator==(const MBRPartition &) const = default;
};

struct GPTPartition {
    Guid type;
    Guid unique;
    uint64_t firstLBA = 0;
    uint64_t lastLBA = 0;  // inclusive
    std::string name;      // UTF-8
    bool operator==(const GPTPartition &) const = default;
};

// Most extended boot records followed; each is read at most once, so a
// chain that points back ends there.
constexpr int kMaxExtendedRecords = 256;
// Largest entry array read from a header (number x size of entries).
constexpr uint64_t kMaxGPTEntryArrayBytes = GPT::kMaxEntryArrayBytes;

// The MBR at byte offset: entries of status 0x00, 0x40 or 0x80 with a first
// sector and a count, inside the disk's sectors; an entry of type 5 is
// followed through its chain of extended boot records. Appends to list;
// true when at least one entry was kept.
bool readMBRPartitions(ByteStream &stream, uint64_t offset, std::vector<MBRPartition> &list);

// The entries of the array that header describes, when its CRC-32 matches:
// those whose first LBA is not 0 and not past their last, in table order.
// Refused: an entry size below 128, an array above the cap, one that starts
// beyond the stream or cannot be read whole.
bool readGPTPartitions(uint32_t sectorSize, ByteStream &stream, const GPTHeaderRecord &header,
                       std::vector<GPTPartition> &list);

// "/dev/<disk><n>" the way the kernel names a partition: with "p" between
// when the disk's name ends in a digit (nvme0n1p4, loop0p4), else not (sdb4).
std::string partitionPath(const std::string &diskPath, unsigned number);

}  // namespace VX
