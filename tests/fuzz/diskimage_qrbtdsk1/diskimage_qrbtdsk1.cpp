// Opens the input as an image of one format and reads its sectors through
// the image stream, as the copy to a disk would.
#include "tests/tools/vxdiskimager/memory_stream.h"
#include "tools/vxdiskimager/diskimage/byte_stream_disk_image.h"
#include "tools/vxdiskimager/diskimage/disk_image_quorbit.h"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto stream = std::make_shared<sktest::MemoryStream>(data, size);
    if (!stream->open(VX::ByteStream::kRead)) return 0;
    std::shared_ptr<VX::DiskImage> image;
    try {
        image = std::make_shared<VX::DiskImageQuorbit>(stream);
    } catch (...) {
        return 0;
    }
    image->verifyChecksum();
    // The first sectors in 64 KiB reads, then a few spread over the rest.
    VX::ByteStreamDiskImage view(image);
    if (!view.open(VX::ByteStream::kRead)) return 0;
    std::vector<uint8_t> piece(65536);
    for (int i = 0; i < 16 && view.readBuffered(piece.data(), piece.size()) > 0; ++i) {
    }
    const uint64_t count = image->sectorCount();
    std::vector<uint8_t> sector(image->sectorSize());
    for (uint64_t k = 1; k <= 64; ++k)
        image->readSector(count / 64 * k - (k == 64), sector.data(), sector.size());
    return 0;
}
