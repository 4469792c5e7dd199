// VX::MBR: the DOS partition table of a disk read through a byte stream,
// with every extended partition replaced by the logical partitions of its
// chain, and the protective MBR that goes in front of a GUID partition table.
//
// A disk without a usable table gives an invalid map (isValid false, no
// entries) and lastError says why; a broken extended chain simply ends the
// chain. Nothing throws for what is on the disk.
#pragma once

#include "engine/media/bytestream/byte_stream.h"
#include "engine/media/bytestream/byte_stream_range.h"
#include "fslib/error/error.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace VX {

// One 16-byte entry of a partition table sector, as on disk (little-endian).
struct __attribute__((packed)) MBRPartitionRecord {
    uint8_t status;  // 0x80 bootable, 0x00 inactive
    uint8_t firstCHS[3];
    uint8_t type;
    uint8_t lastCHS[3];
    uint32_t firstLBA;
    uint32_t sectorCount;
};
static_assert(sizeof(MBRPartitionRecord) == 16);
static_assert(offsetof(MBRPartitionRecord, type) == 4);
static_assert(offsetof(MBRPartitionRecord, firstLBA) == 8);
static_assert(offsetof(MBRPartitionRecord, sectorCount) == 12);
static_assert(std::endian::native == std::endian::little, "on-disk records are read in place");

constexpr uint32_t kMBRTableOffset = 446;
constexpr uint32_t kMBRSectorSize = 512;

class MBR {
  public:
    struct Entry {
        uint8_t type = 0;
        uint32_t start = 0;  // sectors; absolute also for logical partitions
        uint32_t count = 0;
        // The partition ran past the end of the stream (an image cut short)
        // and count was cut to what the stream holds.
        bool clipped = false;
        bool operator==(const Entry &) const = default;
    };

    // Most partition tables followed along one disk's extended chains.
    static constexpr size_t kMaxExtendedTables = 256;

    // Reads the table now. With checkBounds, entries that start past the
    // stream's last whole block are dropped and entries that end past it are
    // clipped to it and marked; a stream shorter than one block has no
    // table. Extended containers of type 0x05, 0x0F and 0x85 are followed.
    // A null stream is a programming error (std::invalid_argument).
    MBR(std::shared_ptr<ByteStream> stream, bool checkBounds);

    bool isValid() const { return valid_; }
    std::vector<Entry> entries() const { return entries_; }
    // Why the map is invalid or why an extended chain was cut short; empty
    // when the whole table was read.
    std::shared_ptr<Error> lastError() const { return lastError_; }

    // A window of the stream over the entry's sectors, counted in the
    // stream's block size.
    static std::shared_ptr<ByteStreamRange> makeEntryStream(
        const std::shared_ptr<ByteStream> &stream, const Entry &entry);
    // Writes a protective MBR (one 0xEE entry over the whole disk) at the
    // stream's position; the caller seeks to 0 first.
    static bool writeProtectiveMBR(ByteStream &stream);

  private:
    bool parse(bool checkBounds);
    void readExtended(uint64_t base, uint64_t tableSector);
    void appendLogical(const Entry &entry, uint64_t tableSector);
    void appendBounded(uint8_t type, uint32_t start, uint32_t count);
    void chainError(int code, const char *format, uint64_t sector);

    std::shared_ptr<ByteStream> stream_;
    bool valid_ = false;
    std::vector<Entry> entries_;
    std::vector<uint64_t> visited_;  // table sectors read, sector 0 first
    uint64_t limit_ = 0;             // whole blocks of the stream when bounds are checked, else 0
    std::shared_ptr<Error> lastError_;
};

}  // namespace VX
