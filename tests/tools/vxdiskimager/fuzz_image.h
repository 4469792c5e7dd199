// The body of the image readers' fuzz targets: the input opened as an image
// of one format over a stream in memory, then read through the image stream
// as the copy to a disk would, plus a few sectors spread over the rest.
#pragma once

#include "tests/tools/vxdiskimager/memory_stream.h"
#include "tools/vxdiskimager/diskimage/byte_stream_disk_image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sktest {

template <class Reader>
int fuzz_image(const uint8_t *data, size_t size) {
    auto stream = std::make_shared<MemoryStream>(data, size);
    if (!stream->open(VX::ByteStream::kRead)) return 0;
    std::shared_ptr<VX::DiskImage> image;
    try {
        image = std::make_shared<Reader>(stream);
    } catch (...) {
        return 0;
    }
    image->verifyChecksum();
    VX::ByteStreamDiskImage view(image);
    if (!view.open(VX::ByteStream::kRead)) return 0;
    std::vector<uint8_t> piece(65536);
    for (int i = 0; i < 16 && view.readBuffered(piece.data(), piece.size()) > 0; ++i) {
    }
    const uint64_t count = image->sectorCount();
    std::vector<uint8_t> sector(image->sectorSize());
    for (uint64_t k = 0; k < 64; ++k) image->readSector(count / 64 * k + k % 3, sector.data(), sector.size());
    image->readSector(count - 1, sector.data(), sector.size());
    return 0;
}

}  // namespace sktest
