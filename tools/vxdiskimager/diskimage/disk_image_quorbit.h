// VX::DiskImageQuorbit: QRBTDSK1 block images (a 16-byte header, blocks
// stored as zeros-by-omission, compressed or plain, and a table of block
// entries with the sector and block counts at the end; little-endian).
#pragma once

#include "tools/vxdiskimager/diskimage/disk_image.h"

#include <vector>

namespace VX {

class DiskImageQuorbit : public DiskImage {
  public:
    // Caps that keep a hostile file from making the reader allocate more:
    // a block (its two buffers take three times this) and the table.
    static constexpr uint32_t kMaxBlockSize = 16u << 20;
    static constexpr uint32_t kMaxBlockCount = 1u << 24;

    static constexpr uint64_t kHeaderSize = 16;
    static constexpr uint64_t kTrailerSize = 12;

    enum Kind : uint32_t { kZero = 0, kCompressed = 1, kStored = 2 };

    explicit DiskImageQuorbit(std::shared_ptr<ByteStream> stream);

    uint32_t sectorSize() override { return sectorSize_; }
    uint64_t sectorCount() override { return sectorCount_; }
    uint64_t imageSize() override { return imageSize_; }
    bool verifyChecksum() override { return false; }
    // Copies length (at least 512) bytes from the sector on, inside its block.
    bool readSector(uint64_t sector, void *buffer, uint64_t length) override;

    // Where block i's bytes start in the file.
    uint64_t blockOffset(uint32_t block) const { return blocks_.at(block).offset; }

  private:
    struct Block {
        uint32_t entry;
        uint64_t offset;
    };
    bool load(uint32_t index);

    std::shared_ptr<ByteStream> stream_;
    uint32_t blockSize_ = 0;
    uint32_t compressor_ = 0;
    uint32_t sectorSize_ = 512;
    uint32_t sectorsPerBlock_ = 0;
    uint64_t sectorCount_ = 0;
    uint64_t imageSize_ = 0;
    std::vector<Block> blocks_;
    std::vector<uint8_t> readBuffer_;
    std::vector<uint8_t> blockBuffer_;
    // Bytes of the cached block that were really stored or decoded.
    uint64_t valid_ = 0;
    bool cached_ = false;
    uint32_t cachedBlock_ = 0;
};

}  // namespace VX
