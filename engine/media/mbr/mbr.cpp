#include "engine/media/mbr/mbr.h"

#include "engine/media/bytestream/block_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace VX {

namespace {

constexpr uint8_t kTypeExtended = 0x05;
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
static TableRead readEntries(ByteStream &stream, uint64_t offset, uint64_t limit,
                             std::vector<MBR::Entry> &out) {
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
        if (r.firstLBA == 0 || r.sectorCount == 0) continue;
        if (limit && uint64_t(r.firstLBA) + r.sectorCount > limit) continue;
        out.push_back({r.type, r.firstLBA, r.sectorCount});
        taken = true;
    }
    return taken ? TableRead::kTaken : TableRead::kNoEntries;
}

bool MBR::parse(bool checkBounds) {
    limit_ = checkBounds ? stream_->length() / stream_->effectiveBlockSize() : 0;
    std::vector<Entry> primary;
    switch (readEntries(*stream_, 0, limit_, primary)) {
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
        if (e.type == kTypeExtended) {
            readExtended(e.start, e.start);
        } else {
            entries_.push_back(e);
        }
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
    const TableRead r = readEntries(*stream_, offset, limit_, scratch);
    if (r == TableRead::kShort) {
        chainError(EIO, "extended partition table at sector %llu could not be read", tableSector);
        return;
    }
    for (const Entry &e : scratch) {
        if (e.type == kTypeExtended) {
            readExtended(base, base + e.start);
        } else {
            appendLogical(e, tableSector);
        }
    }
}

// A logical partition's start counts from its table sector. One that cannot
// be given as an absolute 32-bit sector, or (with bounds) ends past the
// stream, would name the wrong sectors and is dropped.
void MBR::appendLogical(const Entry &entry, uint64_t tableSector) {
    const uint64_t start = tableSector + entry.start;
    if (start > UINT32_MAX) return;
    if (limit_ && start + entry.count > limit_) return;
    entries_.push_back({entry.type, uint32_t(start), entry.count});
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
