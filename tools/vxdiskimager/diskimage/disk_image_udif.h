// VX::DiskImageUDIF: UDIF images (a "koly" trailer in the last 512 bytes, an
// XML property list whose "blkx" array holds "mish" block tables of zero,
// raw, ignored, zlib and bzip2 chunks).
#pragma once

#include "tools/vxdiskimager/buffer/buffer.h"
#include "tools/vxdiskimager/diskimage/disk_image.h"

#include <vector>

namespace VX {

class DiskImageUDIF : public DiskImage {
  public:
    // Caps that keep a hostile file from making the reader allocate more.
    // The property list (its parsed tree costs a few times its size).
    static constexpr uint64_t kMaxXmlLength = 64ull << 20;
    // One "mish" table: 800,000 chunk entries.
    static constexpr uint64_t kMaxTableLength = 32ull << 20;
    // Sectors of one raw, zlib or bzip2 chunk (128 MiB decoded).
    static constexpr uint64_t kMaxChunkSectors = 0x40000;

    static constexpr size_t kTableHeaderSize = 204;
    static constexpr size_t kChunkEntrySize = 40;

    enum ChunkType : uint32_t {
        kZeroFill = 0x00000000,
        kRaw = 0x00000001,
        kIgnored = 0x00000002,
        kADC = 0x80000004,
        kZlib = 0x80000005,
        kBzip2 = 0x80000006,
        kComment = 0x7FFFFFFE,
        kEndOfTable = 0xFFFFFFFF,
    };

    explicit DiskImageUDIF(std::shared_ptr<ByteStream> stream);

    uint32_t sectorSize() override { return 512; }
    uint64_t sectorCount() override { return sectorCount_; }
    uint64_t imageSize() override { return imageSize_; }
    bool verifyChecksum() override { return false; }
    bool readSector(uint64_t sector, void *buffer, uint64_t length) override;

    // The block tables as decoded, numbers in host order.
    const std::vector<std::shared_ptr<Buffer>> &tables() const { return tables_; }

  private:
    struct Table {
        uint64_t firstSector, sectorCount, dataOffset;
        uint32_t chunkCount;
    };
    struct Chunk {
        uint32_t type;
        uint64_t firstSector, sectorCount, compressedOffset, compressedLength;
    };
    static Table tableAt(const Buffer &table);
    static Chunk chunkAt(const Buffer &table, uint32_t index);

    void convertTable(Buffer &table, uint64_t streamLength);
    void buildIndex();
    bool find(uint64_t sector, uint32_t &table, uint32_t &chunk) const;
    bool loadChunk(const Table &table, const Chunk &chunk);

    std::shared_ptr<ByteStream> stream_;
    uint64_t sectorCount_ = 0;
    uint64_t imageSize_ = 0;
    std::vector<std::shared_ptr<Buffer>> tables_;
    Buffer chunk_;
    bool remembered_ = false;
    uint32_t rememberedTable_ = 0;
    uint32_t rememberedChunk_ = 0;

    // When no two tables' ranges overlap and no two chunks of a table do,
    // the first match in file order is the only one, and a binary search
    // over ranges sorted by start finds it; otherwise the search walks.
    struct Range {
        uint64_t start, end;
        uint32_t index;
    };
    bool disjoint_ = false;
    std::vector<Range> tableIndex_;
    std::vector<std::vector<Range>> chunkIndex_;
};

}  // namespace VX
