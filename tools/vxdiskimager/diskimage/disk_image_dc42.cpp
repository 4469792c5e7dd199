/*
 * Accepts a stream by checking its header's sizes, checksum field and format word, then serves
 * sectors straight from the file with no cache. The checksum is computed on request by reading
 * each sector through readSector.
 */
#include "tools/vxdiskimager/diskimage/disk_image_dc42.h"

namespace VX {

using namespace diskimage;

DiskImageDC42::DiskImageDC42(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)) {
    if (!stream_) reject();
    uint8_t h[kHeaderSize];
    if (!readExactAt(*stream_, 0, h, sizeof h)) reject();
    const uint32_t dataSize = be32(h + 64);
    const uint32_t tagSize = be32(h + 68);
    const uint32_t dataChecksum = be32(h + 72);
    if (h[0] > 63) reject();
    if (dataSize != 409600 && dataSize != 737280 && dataSize != 819200 && dataSize != 1474560)
        reject();
    if (tagSize != 0 && tagSize != 9600 && tagSize != 19200) reject();
    if (dataChecksum == 0 || be16(h + 82) != 0x0100) reject();
    sectorCount_ = dataSize / 512;
    // An 819200-byte disk with 19200 tag bytes gives 1600 sectors and an image size of 838484.
    imageSize_ = kHeaderSize + dataSize + tagSize;
    dataChecksum_ = dataChecksum;
}

bool DiskImageDC42::readSector(uint64_t sector, void *buffer, uint64_t length) {
    if (buffer == nullptr || length != 512 || sector >= sectorCount_) return false;
    return readExactAt(*stream_, kHeaderSize + 512 * sector, buffer, 512);
}

uint32_t DiskImageDC42::checksum(uint32_t sum, const uint8_t *sector) {
    for (int i = 0; i < 512; i += 2) {
        sum += be16(sector + i);
        // Rotates right by one bit, so the lowest bit returns at the top: a sum of 0 plus the word
        // 0x0001 becomes 0x80000000.
        sum = sum >> 1 | sum << 31;
    }
    return sum;
}

bool DiskImageDC42::verifyChecksum() {
    uint32_t sum = 0;
    uint8_t sector[512];
    for (uint64_t s = 0; s < sectorCount_; ++s) {
        if (!readSector(s, sector, sizeof sector)) return false;
        // The sum carries over from sector to sector, and the rotation makes it depend on their
        // order.
        sum = checksum(sum, sector);
    }
    return sum == dataChecksum_;
}

}  // namespace VX
