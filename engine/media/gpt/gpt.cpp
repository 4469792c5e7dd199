#include "engine/media/gpt/gpt.h"

#include "engine/media/bytestream/block_write.h"
#include "engine/media/bytestream/byte_buffer.h"
#include "engine/media/gpt/vx_text.h"
#include "engine/media/mbr/mbr.h"

#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace VX {

namespace {

constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr uint32_t kRevision = 0x00010000;
constexpr uint32_t kHeaderSize = sizeof(GPTHeaderRecord);
constexpr uint32_t kEntrySize = sizeof(GPTEntryRecord);
constexpr uint32_t kNameUnits = 36;

uint32_t crc32Of(const void *data, uint64_t count) {
    return uint32_t(
        crc32_z(crc32_z(0, nullptr, 0), static_cast<const Bytef *>(data), size_t(count)));
}

uint32_t headerCRC(GPTHeaderRecord header) {
    header.headerCRC = 0;
    return crc32Of(&header, sizeof header);
}

std::shared_ptr<Error> systemError(int code, const std::string &text) {
    return Error::make(ErrorDomain::system(), code, quorbit::u8string(text));
}

// The name as UTF-16 units, cut to the field without splitting a pair.
std::u16string nameUnits(const std::string &name) {
    std::u16string units = quorbit::u8string(name).to_u16string();
    if (units.size() > kNameUnits) {
        size_t n = kNameUnits;
        if (units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
        units.resize(n);
    }
    return units;
}

}  // namespace

uint64_t GPT::entryArrayBlocks(uint32_t blockSize) {
    return (uint64_t(kEntryArrayBytes) + blockSize - 1) / blockSize;
}

GPT::GPT(std::shared_ptr<ByteStream> stream) {
    if (!stream) throw std::invalid_argument("GPT needs a stream");
    blockSize_ = stream->effectiveBlockSize();
    valid_ = readPrimary(stream);
    alternateValid_ = readAlternate(stream);
}

bool GPT::fail(int code, std::string text) {
    if (!lastError_) lastError_ = systemError(code, text);
    return false;
}

bool GPT::hasProtectiveMBR(const std::shared_ptr<ByteStream> &stream) {
    uint8_t sector[kMBRSectorSize];
    if (stream->readAt(0, sector, sizeof sector) != int64_t(sizeof sector)) return false;
    // As for any MBR, one damaged signature byte does not hide the table.
    if (sector[510] != 0x55 && sector[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        MBRPartitionRecord r;
        memcpy(&r, sector + kMBRTableOffset + 16 * i, sizeof r);
        if (r.type == 0xEE && r.firstLBA == 1) return true;
    }
    return false;
}

bool GPT::readHeaderAt(ByteStream &stream, uint64_t lba, Header &out) {
    const uint64_t b = stream.effectiveBlockSize();
    if (lba >= stream.length() / b) {
        return fail(EINVAL, stringPrintf("GPT header LBA %llu lies past the end of the disk",
                                         static_cast<unsigned long long>(lba)));
    }
    uint8_t block[512];
    if (stream.readAt(lba * b, block, sizeof block) != int64_t(sizeof block)) {
        return fail(EIO, stringPrintf("the block at LBA %llu could not be read",
                                      static_cast<unsigned long long>(lba)));
    }
    Header h;
    memcpy(&h, block, sizeof h);
    if (memcmp(h.signature, kSignature, sizeof kSignature) != 0 || h.revision != kRevision ||
        h.headerSize < kHeaderSize) {
        return fail(EINVAL, stringPrintf("no GPT header at LBA %llu",
                                         static_cast<unsigned long long>(lba)));
    }
    out = h;
    return true;
}

bool GPT::readPrimary(const std::shared_ptr<ByteStream> &stream) {
    primary_.clear();
    primaryHeader_ = {};
    havePrimaryHeader_ = false;
    if (!hasProtectiveMBR(stream)) return fail(EINVAL, "the disk has no protective MBR");
    Header h;
    if (!readHeaderAt(*stream, 1, h)) return false;
    if (h.entryArrayLBA != 2) {
        return fail(EINVAL, stringPrintf("the primary GPT entry array is at LBA %llu, not 2",
                                         static_cast<unsigned long long>(h.entryArrayLBA)));
    }
    primaryHeader_ = h;
    havePrimaryHeader_ = true;
    return readEntries(*stream, h, primary_);
}

bool GPT::readAlternate(const std::shared_ptr<ByteStream> &stream) {
    alternate_.clear();
    alternateHeader_ = {};
    // Without a primary header the alternate one is where it belongs, in the
    // last block: that copy is what a damaged disk still has.
    uint64_t lba = primaryHeader_.alternateLBA;
    if (!havePrimaryHeader_) {
        const uint64_t blocks = stream->length() / stream->effectiveBlockSize();
        if (blocks == 0) return fail(EINVAL, "the disk is empty");
        lba = blocks - 1;
    }
    Header h;
    if (!readHeaderAt(*stream, lba, h)) return false;
    alternateHeader_ = h;
    return readEntries(*stream, h, alternate_);
}

bool GPT::readEntries(ByteStream &stream, const Header &header, std::vector<Entry> &out) {
    out.clear();
    const uint64_t count = header.entryCount, size = header.entrySize;
    if (size < kEntrySize) {
        return fail(EINVAL,
                    stringPrintf("GPT entries of %u bytes are too small", header.entrySize));
    }
    const uint64_t bytes = count * size;
    if (bytes > kMaxEntryArrayBytes) {
        return fail(EFBIG, stringPrintf("a GPT entry array of %u entries of %u bytes is too large",
                                        header.entryCount, header.entrySize));
    }
    const uint64_t b = stream.effectiveBlockSize();
    const uint64_t length = stream.length();
    if (header.entryArrayLBA > length / b || bytes > length - header.entryArrayLBA * b) {
        return fail(EINVAL, "the GPT entry array lies past the end of the disk");
    }
    ByteBuffer array(bytes);
    if (bytes && stream.readAt(header.entryArrayLBA * b, array.data(), bytes) != int64_t(bytes)) {
        return fail(EIO, "the GPT entry array could not be read");
    }
    if (crc32Of(array.data(), bytes) != header.entryArrayCRC) {
        return fail(EINVAL, stringPrintf("the GPT entry array at LBA %llu fails its checksum",
                                         static_cast<unsigned long long>(header.entryArrayLBA)));
    }
    std::vector<Entry> found;
    for (uint64_t i = 0; i < count; ++i) {
        GPTEntryRecord r;
        memcpy(&r, array.data() + i * size, sizeof r);
        if (r.firstLBA < 1 || r.firstLBA > r.lastLBA) continue;
        uint32_t units = 0;
        while (units < kNameUnits && r.name[units] != 0) ++units;
        found.push_back({Guid(r.typeGUID, 16), Guid(r.uniqueGUID, 16), r.firstLBA, r.lastLBA,
                         stringFromBytes(r.name, kTextUTF16LE, int64_t(units) * 2)});
    }
    out = std::move(found);
    return true;
}

std::shared_ptr<ByteStreamRange> GPT::makeEntryStream(const std::shared_ptr<ByteStream> &stream,
                                                      const Entry &entry) const {
    uint64_t start, length;
    if (entry.last < entry.first || entry.last - entry.first == UINT64_MAX ||
        __builtin_mul_overflow(entry.first, uint64_t(blockSize_), &start) ||
        __builtin_mul_overflow(entry.last - entry.first + 1, uint64_t(blockSize_), &length)) {
        return nullptr;
    }
    return std::make_shared<ByteStreamRange>(stream, ByteRange{start, length});
}

std::vector<GPT::Extent> GPT::freeExtents(const std::vector<Entry> &entries,
                                          const Geometry &geometry) {
    std::vector<Extent> out;
    if (geometry.blockSize == 0) return out;
    const uint64_t r = entryArrayBlocks(geometry.blockSize);
    const uint64_t firstUsable = r + 2;
    if (geometry.totalBlocks < 2 * r + 4) return out;
    const uint64_t lastUsable = geometry.totalBlocks - r - 2;

    std::vector<Entry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry &a, const Entry &b) { return a.first < b.first; });
    // Everything before cursor is taken, so overlapping or nested entries
    // never leave a gap inside a partition.
    uint64_t cursor = firstUsable;
    for (const Entry &e : sorted) {
        if (cursor > lastUsable) break;
        if (e.first > cursor) out.push_back({cursor, std::min(e.first - 1, lastUsable)});
        if (e.last == UINT64_MAX) return out;
        cursor = std::max(cursor, e.last + 1);
    }
    if (cursor <= lastUsable) out.push_back({cursor, lastUsable});
    return out;
}

bool GPT::writeGPT(const std::shared_ptr<ByteStream> &stream, const std::vector<Entry> &entries,
                   std::shared_ptr<Error> *error) {
    auto refuse = [error](int code, const std::string &text) {
        setError(error, systemError(code, text));
        return false;
    };
    const uint64_t b = stream->effectiveBlockSize();
    const uint64_t n = stream->length() / b;
    const uint64_t r = entryArrayBlocks(uint32_t(b));
    if (n < 2 * r + 3) return refuse(ENOSPC, "the disk is too small for a GUID partition table");
    if (entries.size() > kWrittenEntries) {
        return refuse(E2BIG, stringPrintf("a GUID partition table holds at most %u partitions",
                                          kWrittenEntries));
    }
    const uint64_t firstUsable = r + 2, lastUsable = n - r - 2;
    std::vector<const Entry *> order;
    for (const Entry &e : entries) {
        if (e.first < firstUsable || e.last > lastUsable || e.first > e.last) {
            return refuse(EINVAL,
                          stringPrintf("partition [%llu, %llu] lies outside blocks %llu to %llu",
                                       static_cast<unsigned long long>(e.first),
                                       static_cast<unsigned long long>(e.last),
                                       static_cast<unsigned long long>(firstUsable),
                                       static_cast<unsigned long long>(lastUsable)));
        }
        order.push_back(&e);
    }
    std::sort(order.begin(), order.end(),
              [](const Entry *x, const Entry *y) { return x->first < y->first; });
    for (size_t i = 1; i < order.size(); ++i) {
        if (order[i]->first <= order[i - 1]->last) {
            return refuse(EINVAL, stringPrintf("partitions starting at %llu and %llu overlap",
                                               static_cast<unsigned long long>(order[i - 1]->first),
                                               static_cast<unsigned long long>(order[i]->first)));
        }
    }

    ByteBuffer array(kEntryArrayBytes);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        GPTEntryRecord rec = {};
        memcpy(rec.typeGUID, e.type.bytes().data(), 16);
        const Guid unique = e.unique.isNull() ? Guid::random() : e.unique;
        memcpy(rec.uniqueGUID, unique.bytes().data(), 16);
        rec.firstLBA = e.first;
        rec.lastLBA = e.last;
        const std::u16string units = nameUnits(e.name);
        memcpy(rec.name, units.data(), units.size() * 2);
        memcpy(array.data() + i * kEntrySize, &rec, sizeof rec);
    }

    Header primary = {};
    memcpy(primary.signature, kSignature, sizeof kSignature);
    primary.revision = kRevision;
    primary.headerSize = kHeaderSize;
    primary.myLBA = 1;
    primary.alternateLBA = n - 1;
    primary.firstUsableLBA = firstUsable;
    primary.lastUsableLBA = lastUsable;
    const Guid disk = Guid::random();
    memcpy(primary.diskGUID, disk.bytes().data(), 16);
    primary.entryArrayLBA = 2;
    primary.entryCount = kWrittenEntries;
    primary.entrySize = kEntrySize;
    primary.entryArrayCRC = crc32Of(array.data(), array.size());
    primary.headerCRC = headerCRC(primary);

    Header alternate = primary;
    alternate.myLBA = n - 1;
    alternate.alternateLBA = 1;
    alternate.entryArrayLBA = n - 1 - r;
    alternate.headerCRC = headerCRC(alternate);

    ByteStream &s = *stream;
    const bool written = s.seek(0) && MBR::writeProtectiveMBR(s) &&
                         writeBytesAt(s, b, &primary, sizeof primary) &&
                         writeBytesAt(s, 2 * b, array.data(), array.size()) &&
                         writeBytesAt(s, (n - 1) * b, &alternate, sizeof alternate) &&
                         writeBytesAt(s, (n - 1 - r) * b, array.data(), array.size());
    if (!written) return refuse(EIO, "the GUID partition table could not be written");
    return true;
}

}  // namespace VX
