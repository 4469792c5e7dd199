// VX::DiskImageDC42: DiskCopy 4.2 floppy images (an 84-byte big-endian
// header, the disk's data, then tag bytes that are never read).
#pragma once

#include "tools/vxdiskimager/diskimage/disk_image.h"

namespace VX {

class DiskImageDC42 : public DiskImage {
  public:
    static constexpr uint64_t kHeaderSize = 84;

    explicit DiskImageDC42(std::shared_ptr<ByteStream> stream);

    uint32_t sectorSize() override { return 512; }
    uint64_t sectorCount() override { return sectorCount_; }
    uint64_t imageSize() override { return imageSize_; }
    // The format's rotating 16-bit-word sum over every data sector.
    bool verifyChecksum() override;
    bool readSector(uint64_t sector, void *buffer, uint64_t length) override;

    // The checksum of whole sectors of data, as the header stores it.
    static uint32_t checksum(uint32_t sum, const uint8_t *sector);

  private:
    std::shared_ptr<ByteStream> stream_;
    uint64_t sectorCount_ = 0;
    uint64_t imageSize_ = 0;
    uint32_t dataChecksum_ = 0;
};

}  // namespace VX
