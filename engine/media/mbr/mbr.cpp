#include "engine/media/mbr/mbr.h"

#include "engine/media/bytestream/block_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace VX {

namespace {

// Extended containers: CHS (0x05), LBA (0x0F, what Windows writes) and the
// Linux one (0x85).
bool isExtended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}
constexpr uint8_t kTypeProtective = 0xEE;

enum class TableRead { kTaken, kShort, kNoSignature, kNoEntries };

std::shared_ptr<Error> systemError(int code, const char *text) {
    return Error::make(ErrorDomain::system(), code, quorbit::u8string(text));
}

}  // namespace

MBR::MBR(std::shared_ptr<ByteStream> stream, bool checkBounds) : stream_(std::move(stream)) {
    if (!stream_) throw std::invalid_argument("MBR needs a stream");
    valid_ = parse(checkBounds);
    if (!valid_) entries_.clear();
}

// The four entries of the table sector at offset that look like partitions.
static TableRead readEntries(ByteStream &stream, uint64_t offset, std::vector<MBR::Entry> &out) {
    uint8_t sector[kMBRSectorSize];
    if (stream.readAt(offset, sector, sizeof sector) != int64_t(sizeof sector)) {
        return TableRead::kShort;
    }
    // Either signature byte is enough, so one damaged byte does not hide a table.
    if (sector[510] != 0x55 && sector[511] != 0xAA) return TableRead::kNoSignature;
    bool taken = false;
    for (int i = 0; i < 4; ++i) {
        MBRPartitionRecord r;
        memcpy(&r, sector + kMBRTableOffset + 16 * i, sizeof r);
        if (r.status != 0x00 && r.status != 0x40 && r.status != 0x80) continue;
        // Type 0 marks an unused slot, whatever else it holds.
        if (r.type == 0 || r.firstLBA == 0 || r.sectorCount == 0) continue;
        out.push_back({r.type, r.firstLBA, r.sectorCount});
        taken = true;
    }
    return taken ? TableRead::kTaken : TableRead::kNoEntries;
}

bool MBR::parse(bool checkBounds) {
    limit_ = checkBounds ? stream_->length() / stream_->effectiveBlockSize() : 0;
    if (checkBounds && limit_ == 0) {
        lastError_ = systemError(EINVAL, "the medium is shorter than one block");
        return false;
    }
    std::vector<Entry> primary;
    switch (readEntries(*stream_, 0, primary)) {
        case TableRead::kTaken:
            break;
        case TableRead::kShort:
            lastError_ = systemError(EIO, "the partition table sector could not be read");
            return false;
        case TableRead::kNoSignature:
            lastError_ = systemError(EINVAL, "no partition table signature in sector 0");
            return false;
        case TableRead::kNoEntries:
            lastError_ = systemError(ENOENT, "the partition table has no usable entry");
            return false;
    }
    visited_.assign(1, 0);
    for (const Entry &e : primary) {
        if (isExtended(e.type)) {
            readExtended(e.start, e.start);
        } else {
            appendBounded(e.type, e.start, e.count);
        }
    }
    if (entries_.empty()) {
        if (!lastError_)
            lastError_ = systemError(ENOENT, "no partition of the table lies on the medium");
        return false;
    }
    return true;
}

void MBR::chainError(int code, const char *format, uint64_t sector) {
    if (lastError_) return;  // the first break explains the rest
    char text[160];
    snprintf(text, sizeof text, format, static_cast<unsigned long long>(sector));
    lastError_ = systemError(code, text);
}

// Follows one link of an extended chain. Every table sector is read at most
// once and at most kMaxExtendedTables are read in all, which also bounds the
// depth of this recursion: a chain that loops or never ends stops there.
void MBR::readExtended(uint64_t base, uint64_t tableSector) {
    if (std::find(visited_.begin(), visited_.end(), tableSector) != visited_.end()) {
        chainError(ELOOP, "the extended partition chain comes back to sector %llu; chain ended",
                   tableSector);
        return;
    }
    if (visited_.size() > kMaxExtendedTables) {
        chainError(EMLINK, "too many extended partition tables; chain ended at sector %llu",
                   tableSector);
        return;
    }
    visited_.push_back(tableSector);
    uint64_t offset;
    if (__builtin_mul_overflow(tableSector, uint64_t(stream_->effectiveBlockSize()), &offset)) {
        chainError(EINVAL, "extended partition table at sector %llu lies past any disk",
                   tableSector);
        return;
    }
    std::vector<Entry> scratch;
    const TableRead r = readEntries(*stream_, offset, scratch);
    if (r == TableRead::kShort) {
        chainError(EIO, "extended partition table at sector %llu could not be read", tableSector);
        return;
    }
    for (const Entry &e : scratch) {
        if (isExtended(e.type)) {
            readExtended(base, base + e.start);
        } else {
            appendLogical(e, tableSector);
        }
    }
}

// A logical partition's start counts from its table sector. One that cannot
// be given as an absolute 32-bit sector would name the wrong sectors and is
// dropped.
void MBR::appendLogical(const Entry &entry, uint64_t tableSector) {
    const uint64_t start = tableSector + entry.start;
    if (start > UINT32_MAX) return;
    appendBounded(entry.type, uint32_t(start), entry.count);
}

// With bounds, a partition that starts past the stream holds nothing of it
// and is dropped; one that only ends past it (an image of a failing disk
// cut short) keeps what the stream has of it.
void MBR::appendBounded(uint8_t type, uint32_t start, uint32_t count) {
    if (limit_ && start >= limit_) return;
    const bool clipped = limit_ && uint64_t(start) + count > limit_;
    entries_.push_back({type, start, clipped ? uint32_t(limit_ - start) : count, clipped});
}

std::shared_ptr<ByteStreamRange> MBR::makeEntryStream(const std::shared_ptr<ByteStream> &stream,
                                                      const Entry &entry) {
    const uint64_t b = stream->effectiveBlockSize();
    return std::make_shared<ByteStreamRange>(stream, ByteRange{entry.start * b, entry.count * b});
}

bool MBR::writeProtectiveMBR(ByteStream &stream) {
    const uint64_t blocks = stream.length() / stream.effectiveBlockSize();
    uint8_t sector[kMBRSectorSize] = {};
    MBRPartitionRecord r = {};
    r.status = 0x00;
    memset(r.firstCHS, 0xFF, sizeof r.firstCHS);
    r.type = kTypeProtective;
    memset(r.lastCHS, 0xFF, sizeof r.lastCHS);
    r.firstLBA = 1;
    r.sectorCount = uint32_t(blocks ? std::min<uint64_t>(blocks - 1, UINT32_MAX) : 0);
    memcpy(sector + kMBRTableOffset, &r, sizeof r);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return writeBytesAt(stream, stream.position(), sector, sizeof sector);
}

}  // namespace VX
