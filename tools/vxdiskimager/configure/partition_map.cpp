/*
 * Reads MBR and GPT partition tables from a byte stream into plain lists, and names partition
 * devices. The readers treat the disk's numbers as unproven: offsets are checked for overflow and
 * against the stream's length before a read, and unusable entries are skipped. Both append to the
 * caller's list without clearing it, so a caller starts with an empty one. readMBRPartitions also
 * walks the chain of logical partitions; readGPTPartitions needs a header the caller has already
 * read.
 */
#include "tools/vxdiskimager/configure/partition_map.h"

#include "engine/media/gpt/vx_text.h"

#include <utf8cpp/utf8.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <set>

namespace VX {

namespace {

constexpr uint64_t kMBRSize = kMBRSectorSize;
constexpr uint8_t kExtendedType = 5;

struct MBRSector {
    uint8_t bytes[kMBRSize];
    // The index must be 0 to 3, and the reference points into this sector's buffer, so it ends
    // with the MBRSector.
    const MBRPartitionRecord &entry(int i) const {
        return *reinterpret_cast<const MBRPartitionRecord *>(bytes + kMBRTableOffset + 16 * i);
    }
};

bool readSector(ByteStream &stream, uint64_t offset, MBRSector &out) {
    const uint64_t length = stream.length();
    // Comparing the offset first keeps the subtraction from wrapping, where offset + size could
    // overflow.
    if (offset > length || length - offset < kMBRSize) return false;
    if (stream.readAt(offset, out.bytes, kMBRSize) != int64_t(kMBRSize)) return false;
    return out.bytes[510] == 0x55 && out.bytes[511] == 0xAA;
}

bool usable(const MBRPartitionRecord &e) {
    return (e.status == 0x00 || e.status == 0x40 || e.status == 0x80) && e.firstLBA != 0 &&
           e.sectorCount != 0;
}

bool insideDisk(uint64_t first, uint64_t count, uint64_t diskSectors) {
    // A disk size of 0 sectors means unknown and lets the entry pass. Otherwise first 2048 with
    // count 100 needs at least 2148 sectors; both come from 32-bit values, so the sum cannot wrap.
    return diskSectors == 0 || first + count <= diskSectors;
}

// The logical partitions of the extended partition starting at base.
void readExtendedChain(ByteStream &stream, uint64_t base, uint64_t sector, uint64_t diskSectors,
                       std::vector<MBRPartition> &list) {
    std::set<uint64_t> seen;
    uint64_t record = base;
    // A record seen before ends the walk, so a chain that links back to itself stops, and the
    // record limit bounds a long one.
    while (seen.size() < size_t(kMaxExtendedRecords) && seen.insert(record).second) {
        MBRSector ebr;
        uint64_t offset;
        // An unreadable record ends the chain quietly; the partitions found so far stay in the
        // list.
        if (__builtin_mul_overflow(record, sector, &offset) || !readSector(stream, offset, ebr))
            return;
        bool next = false;
        uint64_t nextRecord = 0;
        for (int i = 0; i < 4; ++i) {
            const MBRPartitionRecord &e = ebr.entry(i);
            if (!usable(e)) continue;
            if (e.type == kExtendedType) {
                // Links count from the start of the extended partition, not from the current
                // record, and only the first link is followed. With base 10,000 a link of 5,000
                // leads to 15,000.
                if (!next) nextRecord = base + e.firstLBA;
                next = true;
                continue;
            }
            // Logical partitions count from their own record: first LBA 63 in the record at 15,000
            // gives 15,063.
            const uint64_t first = record + e.firstLBA;
            if (first > UINT32_MAX || !insideDisk(first, e.sectorCount, diskSectors)) continue;
            list.push_back({e.type, uint32_t(first), e.sectorCount});
        }
        if (!next) return;
        record = nextRecord;
    }
}

}  // namespace

bool readMBRPartitions(ByteStream &stream, uint64_t offset, std::vector<MBRPartition> &list) {
    MBRSector mbr;
    if (!readSector(stream, offset, mbr)) return false;
    const uint64_t sector = stream.effectiveBlockSize();
    const uint64_t diskSectors = stream.length() / sector;
    bool kept = false;
    for (int i = 0; i < 4; ++i) {
        const MBRPartitionRecord &e = mbr.entry(i);
        if (!usable(e) || !insideDisk(e.firstLBA, e.sectorCount, diskSectors)) continue;
        list.push_back({e.type, e.firstLBA, e.sectorCount});
        // True needs at least one usable primary entry; a valid signature over an empty table
        // returns false.
        kept = true;
        // The extended partition itself is already in the list, ahead of its logical ones.
        if (e.type == kExtendedType)
            readExtendedChain(stream, e.firstLBA, sector, diskSectors, list);
    }
    return kept;
}

bool readGPTPartitions(uint32_t sectorSize, ByteStream &stream, const GPTHeaderRecord &header,
                       std::vector<GPTPartition> &list) {
    // Larger entries are accepted: entrySize is the step from one to the next, and only the
    // leading part is copied.
    if (header.entrySize < sizeof(GPTEntryRecord)) return false;
    const uint64_t bytes = uint64_t(header.entryCount) * header.entrySize;
    // Checked before the vector is allocated, so a huge count in the header cannot demand that
    // much memory. The 64-bit product of two 32-bit fields cannot overflow.
    if (bytes > kMaxGPTEntryArrayBytes) return false;
    uint64_t offset;
    if (__builtin_mul_overflow(uint64_t(sectorSize), header.entryArrayLBA, &offset)) return false;
    const uint64_t length = stream.length();
    if (offset >= length || length - offset < bytes) return false;
    std::vector<uint8_t> array(bytes);
    if (bytes && stream.readAt(offset, array.data(), bytes) != int64_t(bytes)) return false;
    // The checksum covers the whole array, unused entries included, so it is taken before entries
    // are skipped.
    const uint32_t crc = uint32_t(crc32_z(crc32_z(0, nullptr, 0), array.data(), array.size()));
    if (crc != header.entryArrayCRC) return false;
    for (uint64_t i = 0; i < header.entryCount; ++i) {
        GPTEntryRecord r;
        memcpy(&r, array.data() + i * header.entrySize, sizeof r);
        // Skipped entries leave no gap in the list, so a list position can differ from the entry's
        // number in the table.
        if (r.firstLBA == 0 || r.firstLBA > r.lastLBA) continue;
        // A name that fills all 36 UTF-16 units has no terminator, so the count stops there; "EFI"
        // gives 3 units, 6 bytes.
        int64_t units = 0;
        while (units < 36 && r.name[units] != 0) ++units;
        // A lone surrogate comes back as bytes that are no UTF-8: no name.
        std::string name = stringFromBytes(r.name, kTextUTF16LE, units * 2);
        if (!utf8::is_valid(name.begin(), name.end())) name.clear();
        list.push_back(
            {Guid(r.typeGUID, 16), Guid(r.uniqueGUID, 16), r.firstLBA, r.lastLBA, std::move(name)});
    }
    return true;
}

std::string partitionPath(const std::string &diskPath, unsigned number) {
    // Linux puts a "p" between a disk name ending in a digit and the partition number: "/dev/sdb"
    // and 3 give "/dev/sdb3", "/dev/nvme0n1" and 3 give "/dev/nvme0n1p3".
    const bool digit = !diskPath.empty() && isdigit(static_cast<unsigned char>(diskPath.back()));
    return diskPath + (digit ? "p" : "") + std::to_string(number);
}

}  // namespace VX
