// VX::ByteStreamDiskImage: an image's decoded sectors as a flat, read-only
// run of bytes, so the copy to a disk reads any image like a raw file.
#pragma once

#include "tools/vxdiskimager/diskimage/disk_image.h"

namespace VX {

class ByteStreamDiskImage : public ByteStream {
  public:
    // Open it with ByteStream::open(kRead) before reading.
    explicit ByteStreamDiskImage(std::shared_ptr<DiskImage> image);

    const std::shared_ptr<DiskImage> &image() const { return image_; }

  protected:
    uint64_t doLength() override;
    uint32_t blockSize() override { return sectorSize_; }
    // Whole sectors at sector-aligned positions only.
    uint32_t ioAlignment() override { return sectorSize_; }
    bool doSeek(uint64_t position) override;
    // Whole sectors from the current position; -1 when any sector fails.
    int64_t doRead(void *dest, uint64_t count) override;

  private:
    bool validatePosition(uint64_t position);

    std::shared_ptr<DiskImage> image_;
    uint32_t sectorSize_;
};

}  // namespace VX
