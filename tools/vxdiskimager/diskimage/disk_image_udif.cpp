/*
 * Opens a UDIF image from the trailer in its last 512 bytes, which leads to a property list whose
 * blkx entries hold the chunk tables. Each table is checked and converted to host byte order in
 * place, then indexed by sector. A read finds the table and chunk that hold the sector, decodes
 * the whole chunk into memory and copies 512 bytes out. The last decoded chunk is remembered, so
 * neighbouring sectors don't decode it again.
 */
#include "tools/vxdiskimager/diskimage/disk_image_udif.h"

#include "engine/media/rawdisk/vx_log.h"
#include "tools/vxdiskimager/plist/property_list.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace VX {

using namespace diskimage;

namespace {

constexpr uint64_t kSector = 512;

// Rewrites a big-endian field in place in host order. It must run once per field: on a
// little-endian host a second pass would swap the bytes back. The copies through memcpy here and
// below avoid unaligned access.
void putHost64(uint8_t *p) {
    const uint64_t v = be64(p);
    memcpy(p, &v, 8);
}
void putHost32(uint8_t *p) {
    const uint32_t v = be32(p);
    memcpy(p, &v, 4);
}
uint64_t host64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
uint32_t host32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Valid only once convertTable has put the header fields in host order; the same holds for chunkAt
// and the entries.
DiskImageUDIF::Table DiskImageUDIF::tableAt(const Buffer &table) {
    const uint8_t *p = table.data();
    return {host64(p + 8), host64(p + 16), host64(p + 24), host32(p + 200)};
}

DiskImageUDIF::Chunk DiskImageUDIF::chunkAt(const Buffer &table, uint32_t index) {
    const uint8_t *p = table.data() + kTableHeaderSize + size_t(index) * kChunkEntrySize;
    return {host32(p), host64(p + 8), host64(p + 16), host64(p + 24), host64(p + 32)};
}

DiskImageUDIF::DiskImageUDIF(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)) {
    if (!stream_) reject();
    const uint64_t length = stream_->length();
    if (length < 512) reject();
    uint8_t trailer[512];
    if (!readExactAt(*stream_, length - 512, trailer, sizeof trailer)) reject();
    if (memcmp(trailer, "koly", 4) != 0 || be32(trailer + 4) != 4 || be32(trailer + 8) != 512)
        reject();
    const uint64_t xmlOffset = be64(trailer + 0xD8);
    const uint64_t xmlLength = be64(trailer + 0xE0);
    const uint64_t sectors = be64(trailer + 0x1EC);
    if (xmlOffset == 0 || xmlLength == 0 || sectors == 0) reject();
    // The cap comes before the allocation below, so a length taken from the file can't ask for
    // more memory than that.
    if (xmlLength > kMaxXmlLength || !inside(xmlOffset, xmlLength, length)) reject();
    // The image stream's byte length must fit in 64 bits.
    if (sectors > UINT64_MAX / kSector) reject();

    Buffer xml(xmlLength);
    if (!readExactAt(*stream_, xmlOffset, xml.data(), xmlLength)) reject();
    const PropertyList plist(xml.data(), xml.count());
    if (!plist.isDictionary()) reject();
    const PropertyList fork = plist.valueForKey("resource-fork");
    if (!fork.isDictionary()) reject();
    const PropertyList blkx = fork.valueForKey("blkx");
    // The stored type is tested before the value is taken as an array; the same is done for each
    // Data buffer below.
    if (blkx.value.type() != typeid(std::shared_ptr<PropertyList::Array>)) reject();

    tables_.clear();
    for (const PropertyList &element : *blkx.array()) {
        const PropertyList data = element.valueForKey("Data");
        if (data.value.type() != typeid(std::shared_ptr<Buffer>)) reject();
        std::shared_ptr<Buffer> table = data.buffer();
        convertTable(*table, length);
        tables_.push_back(std::move(table));
    }
    // Range and the remembered position keep table numbers in 32 bits.
    if (tables_.size() > UINT32_MAX) reject();
    sectorCount_ = sectors;
    imageSize_ = xmlOffset + xmlLength + 512;
    // Comes last because it reads the tables through tableAt and chunkAt, which need them
    // converted.
    buildIndex();
}

// Converts the header first, since the chunk count is needed to check the buffer's size before any
// entry is touched. On success the sector sums and file offsets used later are known not to
// overflow, so buildIndex, find and loadChunk add without checks.
void DiskImageUDIF::convertTable(Buffer &table, uint64_t streamLength) {
    if (table.count() < kTableHeaderSize || table.count() > kMaxTableLength) reject();
    uint8_t *p = table.data();
    if (memcmp(p, "mish", 4) != 0) reject();
    putHost64(p + 8);
    putHost64(p + 16);
    putHost64(p + 24);
    putHost32(p + 200);
    const Table t = tableAt(table);
    // An exact match, so the loop below can't run past the buffer and no bytes are left over
    // behind the last entry.
    if (table.count() != kTableHeaderSize + uint64_t(t.chunkCount) * kChunkEntrySize) reject();
    uint64_t tableEnd;
    if (!addChecked(t.firstSector, t.sectorCount, tableEnd)) reject();

    for (uint32_t i = 0; i < t.chunkCount; ++i) {
        uint8_t *e = p + kTableHeaderSize + size_t(i) * kChunkEntrySize;
        // The type is converted ahead of the other fields because it decides whether the entry is
        // accepted at all.
        putHost32(e);
        const uint32_t type = host32(e);
        switch (type) {
            case kZeroFill:
            case kRaw:
            case kIgnored:
            case kZlib:
            case kBzip2:
            // Comment and end entries are let through here, but readSector serves no data from
            // them.
            case kComment:
            case kEndOfTable:
                break;
            case kADC:
                log(2, "UDIF: ADC compression images not supported");
                reject();
            default:
                log(2, "UDIF: Unknown type 0x%08X", type);
                reject();
        }
        // The rest of an entry is 64-bit fields from byte 8 on; bytes 4 to 7 stay as they are, and
        // chunkAt doesn't read them.
        for (size_t f = 8; f < kChunkEntrySize; f += 8) putHost64(e + f);
        const Chunk c = chunkAt(table, i);
        uint64_t start, end;
        if (!addChecked(t.firstSector, c.firstSector, start) ||
            !addChecked(start, c.sectorCount, end))
            reject();
        // Zero-filled and ignored chunks skip these checks: they take no memory and no file bytes,
        // however many sectors they span.
        if (type == kRaw || type == kZlib || type == kBzip2) {
            // Decoded whole into memory: bounded, and its bytes must lie in the file.
            uint64_t offset;
            if (c.sectorCount > kMaxChunkSectors) reject();
            if (!addChecked(t.dataOffset, c.compressedOffset, offset)) reject();
            if (!inside(offset, c.compressedLength, streamLength)) reject();
        }
    }
}

// Builds sorted ranges of absolute sectors, one list of tables and one list of chunks per table,
// for the binary search in find. If any list overlaps, both indexes are dropped and find scans in
// table order, where the first match wins.
void DiskImageUDIF::buildIndex() {
    disjoint_ = true;
    tableIndex_.clear();
    chunkIndex_.assign(tables_.size(), {});
    auto sortedDisjoint = [](std::vector<Range> &ranges) {
        std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
            return a.start != b.start ? a.start < b.start : a.index < b.index;
        });
        // Ranges may touch, as the end is exclusive: [0, 8) and [8, 16) pass, while [0, 8) and [4,
        // 16) count as overlapping.
        for (size_t i = 1; i < ranges.size(); ++i)
            if (ranges[i].start < ranges[i - 1].end) return false;
        return true;
    };
    for (uint32_t ti = 0; ti < tables_.size(); ++ti) {
        const Table t = tableAt(*tables_[ti]);
        // Empty ranges hold no sector, so they are left out of the search.
        if (t.sectorCount)
            tableIndex_.push_back({t.firstSector, t.firstSector + t.sectorCount, ti});
        std::vector<Range> &chunks = chunkIndex_[ti];
        for (uint32_t ci = 0; ci < t.chunkCount; ++ci) {
            const Chunk c = chunkAt(*tables_[ti], ci);
            const uint64_t start = t.firstSector + c.firstSector;
            if (c.sectorCount) chunks.push_back({start, start + c.sectorCount, ci});
        }
        if (!sortedDisjoint(chunks)) disjoint_ = false;
    }
    if (!sortedDisjoint(tableIndex_)) disjoint_ = false;
    if (!disjoint_) {
        tableIndex_.clear();
        chunkIndex_.clear();
    }
}

namespace {

// The range holding sector in ranges sorted by start and disjoint, or null.
template <class R>
const R *findRange(const std::vector<R> &ranges, uint64_t sector) {
    // Finds the first range that starts after the sector; the one before it is the only candidate.
    // With [0, 8) and [16, 24), sector 10 steps back to [0, 8) and, being past its end, gives
    // null.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), sector,
                               [](uint64_t s, const R &r) { return s < r.start; });
    if (it == ranges.begin()) return nullptr;
    --it;
    return sector < it->end ? &*it : nullptr;
}

}  // namespace

bool DiskImageUDIF::find(uint64_t sector, uint32_t &table, uint32_t &chunk) const {
    if (disjoint_) {
        const Range *t = findRange(tableIndex_, sector);
        if (t == nullptr) return false;
        // chunkIndex_ is in table order while tableIndex_ is sorted by sector, so the table's own
        // number is used, not its place in the sorted list.
        const Range *c = findRange(chunkIndex_[t->index], sector);
        if (c == nullptr) return false;
        table = t->index;
        chunk = c->index;
        return true;
    }
    for (uint32_t ti = 0; ti < tables_.size(); ++ti) {
        const Table t = tableAt(*tables_[ti]);
        if (sector < t.firstSector || sector - t.firstSector >= t.sectorCount) continue;
        for (uint32_t ci = 0; ci < t.chunkCount; ++ci) {
            const Chunk c = chunkAt(*tables_[ti], ci);
            const uint64_t start = t.firstSector + c.firstSector;
            if (sector >= start && sector - start < c.sectorCount) {
                table = ti;
                chunk = ci;
                return true;
            }
        }
        // The first table that covers the sector decides: a gap between its chunks is a failure,
        // and later tables aren't tried.
        return false;
    }
    return false;
}

// Decodes one raw, zlib or bzip2 chunk into chunk_, feeding it from the file in pieces of up to
// 512 bytes. It succeeds only when the output is exactly as long as the chunk's sectors.
bool DiskImageUDIF::loadChunk(const Table &table, const Chunk &chunk) {
    // The mask keeps the byte count below 2^32, so it fits the 32-bit output counters of zlib and
    // bzip2.
    const uint64_t decoded = (chunk.sectorCount & 0x7FFFFF) * kSector;
    chunk_.setCount(0);
    chunk_.reserve(decoded);
    // Forgotten before any decoding, so after a failure readSector can't take the half-filled
    // buffer for the old chunk.
    remembered_ = false;
    const uint64_t offset = table.dataOffset + chunk.compressedOffset;  // checked at opening
    if (!stream_->seek(offset)) return false;

    z_stream zs{};
    bz_stream bs{};
    if (chunk.type == kZlib && inflateInit(&zs) != Z_OK) return false;
    if (chunk.type == kBzip2 && BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
    int last = 0;
    bool ok = true;
    bool ended = false;
    uint8_t piece[512];
    uint8_t *const out = chunk_.data();
    uint64_t produced = 0;
    for (uint64_t left = chunk.compressedLength; left > 0 && ok && !ended;) {
        const uint64_t n = std::min<uint64_t>(left, sizeof piece);
        if (stream_->readBuffered(piece, n) != int64_t(n)) {
            // Leaves the loop instead of returning, so the decoder's state is still released
            // below.
            ok = false;
            break;
        }
        left -= n;
        if (chunk.type == kRaw) {
            if (n > decoded - produced) {
                ok = false;
                break;
            }
            memcpy(out + produced, piece, n);
            produced += n;
        } else if (chunk.type == kZlib) {
            zs.next_in = piece;
            zs.avail_in = uInt(n);
            // Output continues where the last piece stopped: for 8 sectors (4096 bytes) with 1500
            // produced, it goes to offset 1500 with 2596 bytes of room.
            zs.next_out = out + produced;
            zs.avail_out = uInt(decoded - produced);
            last = inflate(&zs, Z_NO_FLUSH);
            produced = decoded - zs.avail_out;
            if (last != Z_OK && last != Z_STREAM_END) ok = false;
            // Bytes after the stream's end are not part of it.
            ended = last == Z_STREAM_END;
        } else {
            bs.next_in = reinterpret_cast<char *>(piece);
            bs.avail_in = unsigned(n);
            bs.next_out = reinterpret_cast<char *>(out + produced);
            bs.avail_out = unsigned(decoded - produced);
            last = BZ2_bzDecompress(&bs);
            produced = decoded - bs.avail_out;
            if (last != BZ_OK && last != BZ_STREAM_END) ok = false;
            ended = last == BZ_STREAM_END;
        }
    }
    if (chunk.type == kZlib) {
        inflateEnd(&zs);
        // Running out of input isn't enough: a stream cut short still reports Z_OK. An empty
        // compressed chunk fails here too, as last is still 0.
        ok = ok && last == Z_STREAM_END;
    } else if (chunk.type == kBzip2) {
        BZ2_bzDecompressEnd(&bs);
        ok = ok && last == BZ_STREAM_END;
    }
    // A chunk that decodes to fewer bytes than its sectors would serve bytes
    // it never held.
    if (!ok || produced != decoded) return false;
    chunk_.setCount(decoded);
    return true;
}

// Tries the remembered chunk first and searches the tables only when it doesn't hold the sector.
// ti and ci name the chunk to copy from in both cases.
bool DiskImageUDIF::readSector(uint64_t sector, void *buffer, uint64_t length) {
    if (buffer == nullptr || length != kSector || sector >= sectorCount_) return false;
    uint32_t ti = rememberedTable_, ci = rememberedChunk_;
    bool cached = false;
    if (remembered_) {
        const Table t = tableAt(*tables_[ti]);
        const Chunk c = chunkAt(*tables_[ti], ci);
        const uint64_t start = t.firstSector + c.firstSector;
        // Subtracting after the lower bound is checked gives the distance into the range without
        // computing its end.
        cached = sector >= t.firstSector && sector - t.firstSector < t.sectorCount &&
                 sector >= start && sector - start < c.sectorCount;
    }
    if (!cached) {
        if (!find(sector, ti, ci)) return false;
        const Chunk c = chunkAt(*tables_[ti], ci);
        switch (c.type) {
            case kZeroFill:
            case kIgnored:
                // Zeros are written straight to the caller, leaving chunk_ and the remembered
                // chunk as they were for the next read.
                memset(buffer, 0, kSector);
                return true;
            case kRaw:
            case kZlib:
            case kBzip2:
                if (!loadChunk(tableAt(*tables_[ti]), c)) return false;
                break;
            default:
                return false;
        }
    }
    const Table t = tableAt(*tables_[ti]);
    const Chunk c = chunkAt(*tables_[ti], ci);
    // Chunk sectors count from the table's first: with a table at 100 and a chunk at 20, sector
    // 125 is the chunk's sixth, at byte 2560.
    const uint64_t offset = (sector - t.firstSector - c.firstSector) * kSector;
    if (chunk_.count() < offset + kSector) return false;
    memcpy(buffer, chunk_.data() + offset, kSector);
    // Set only once chunk_ is known to hold the sector, so the remembered numbers match the
    // buffer's contents.
    remembered_ = true;
    rememberedTable_ = ti;
    rememberedChunk_ = ci;
    return true;
}

}  // namespace VX
