#include "tools/vxdiskimager/diskimage/disk_image.h"

#include "fslib/error/exception_log.h"
#include "tools/vxdiskimager/diskimage/disk_image_dc42.h"
#include "tools/vxdiskimager/diskimage/disk_image_quorbit.h"
#include "tools/vxdiskimager/diskimage/disk_image_udif.h"
#include "tools/vxdiskimager/diskimage/disk_image_vmdk.h"

#include <stdexcept>

namespace VX {

namespace diskimage {

void reject() {
    throw std::invalid_argument("invalid disk image");
}

bool readExactAt(ByteStream &stream, uint64_t position, void *dest, uint64_t count) {
    if (!stream.seek(position)) return false;
    return count == 0 || stream.readBuffered(dest, count) == int64_t(count);
}

}  // namespace diskimage

namespace {

template <class Reader>
std::shared_ptr<DiskImage> tryReader(const std::shared_ptr<ByteStream> &stream) {
    try {
        return std::make_shared<Reader>(stream);
    } catch (const std::exception &) {
        // "invalid disk image": the stream is of another format.
        return nullptr;
    } catch (...) {
        // Refused all the same, but not by the reader's own checks.
        logUnknownException(1531);
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<DiskImage> DiskImage::open(const std::shared_ptr<ByteStream> &stream) noexcept {
    if (!stream) return nullptr;
    // The order decides for a file that two formats would accept.
    if (auto image = tryReader<DiskImageUDIF>(stream)) return image;
    if (auto image = tryReader<DiskImageDC42>(stream)) return image;
    if (auto image = tryReader<DiskImageQuorbit>(stream)) return image;
    return tryReader<DiskImageVMDK>(stream);
}

}  // namespace VX
