/*
 * Presents a DiskImage as a byte stream by turning each byte range into a loop of readSector
 * calls. Seeks and reads pass through the same position check, and the sector size taken at
 * construction is the unit for length, alignment and copying.
 */
#include "tools/vxdiskimager/diskimage/byte_stream_disk_image.h"

#include "engine/media/rawdisk/vx_log.h"

#include <stdexcept>

namespace VX {

ByteStreamDiskImage::ByteStreamDiskImage(std::shared_ptr<DiskImage> image)
    : image_(std::move(image)) {
    if (!image_) throw std::invalid_argument("invalid disk image");
    sectorSize_ = image_->sectorSize();
}

// The readers refuse sector counts whose byte length would not fit.
uint64_t ByteStreamDiskImage::doLength() {
    return image_->sectorCount() * sectorSize_;
}

// The position just past the last sector is accepted, so a read there returns 0 as the end instead
// of -1. With 10 sectors of 512 bytes, 5120 passes and 5632 is refused.
bool ByteStreamDiskImage::validatePosition(uint64_t position) {
    if (position % sectorSize_ != 0) {
        log(2, "%s: Position is not sector aligned %llu", "dmgValidatePosition",
            static_cast<unsigned long long>(position));
        return false;
    }
    const uint64_t sector = position / sectorSize_;
    if (sector > image_->sectorCount()) {
        log(2, "%s: Out of range sector %llu for position %llu", "dmgValidatePosition",
            static_cast<unsigned long long>(sector), static_cast<unsigned long long>(position));
        return false;
    }
    return true;
}

bool ByteStreamDiskImage::doSeek(uint64_t position) {
    return validatePosition(position);
}

int64_t ByteStreamDiskImage::doRead(void *dest, uint64_t count) {
    if (!validatePosition(position_)) return -1;
    if (count % sectorSize_ != 0) return -1;
    const uint64_t n = count / sectorSize_;
    const uint64_t total = image_->sectorCount();
    uint8_t *out = static_cast<uint8_t *>(dest);
    uint64_t sector = position_ / sectorSize_;
    uint64_t done = 0;
    // Reading stops at the image's end: 2048 bytes asked at position 4096 of a 5120-byte image
    // copy sectors 8 and 9 and return 1024.
    for (; done < n && sector < total; ++done, ++sector) {
        // Sectors already copied are not reported: a partial count would pass
        // for the image's end.
        if (!image_->readSector(sector, out + done * sectorSize_, sectorSize_)) return -1;
    }
    return int64_t(done * sectorSize_);
}

}  // namespace VX
