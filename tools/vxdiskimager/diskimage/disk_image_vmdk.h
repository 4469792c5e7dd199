// VX::DiskImageVMDK: a hosted sparse VMDK extent (header, optional embedded
// descriptor, grain directory, grain tables and grains) in the one file it
// is given; extents in other files are not followed.
#pragma once

#include "tools/vxdiskimager/diskimage/disk_image.h"

#include <string>
#include <vector>

namespace VX {

class DiskImageVMDK : public DiskImage {
  public:
    // Caps that keep a hostile file from making the reader allocate more:
    // a grain (32 MiB), the embedded descriptor (1 MiB) and the directory
    // (its tables take 2 KiB each, 128 MiB in all, and together no more
    // than the file's length).
    static constexpr uint64_t kMaxGrainSize = 0x10000;
    static constexpr uint64_t kMaxDescriptorSectors = 2048;
    static constexpr uint64_t kMaxDirectoryEntries = 65536;
    static constexpr uint32_t kEntriesPerTable = 512;

    struct Extent {
        uint64_t capacity = 0;
        uint64_t grainSize = 0;
        uint32_t entriesPerTable = 0;
        // One per directory entry; empty for an entry of 0 (no table: its
        // grains read as zeros).
        std::vector<std::vector<uint32_t>> tables;
        std::shared_ptr<ByteStream> stream;
        bool grainCached = false;
        uint32_t cachedGrain = 0;
        std::vector<uint8_t> grain;
    };

    explicit DiskImageVMDK(std::shared_ptr<ByteStream> stream);

    uint32_t sectorSize() override { return 512; }
    uint64_t sectorCount() override { return sectorCount_; }
    uint64_t imageSize() override { return imageSize_; }
    bool verifyChecksum() override { return false; }
    bool readSector(uint64_t sector, void *buffer, uint64_t length) override;

    const std::vector<Extent> &extents() const { return extents_; }

    // The descriptor's lines: an extent line of an unknown kind throws;
    // false without a sparse "createType" or an extent line.
    static bool descriptorAccepted(const std::string &text);

  private:
    uint64_t sectorCount_ = 0;
    uint64_t imageSize_ = 0;
    std::vector<Extent> extents_;
};

}  // namespace VX
