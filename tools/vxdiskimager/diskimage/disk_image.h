// VX::DiskImage: a reader of one disk-image format, serving the image's
// sectors one at a time. VX::DiskImage::open picks the reader for a stream.
//
// An image file is outside input: every reader checks each length, offset
// and count it takes from the file before using it, refuses at opening what
// would make it allocate beyond its stated caps, and never serves bytes it
// did not decode.
#pragma once

#include "engine/media/bytestream/byte_stream.h"

#include <cstdint>
#include <memory>

namespace VX {

class DiskImage {
  public:
    virtual ~DiskImage() = default;

    virtual uint32_t sectorSize() = 0;
    virtual uint64_t sectorCount() = 0;
    // Bytes of the image's file as the format describes it.
    virtual uint64_t imageSize() = 0;
    // The image's own checksum over its data (false where it has none).
    virtual bool verifyChecksum() = 0;
    // Copies the sector into buffer, whose size is length. False for a null
    // buffer, a length the reader does not take, a sector past the end, or
    // any failed read or decode.
    virtual bool readSector(uint64_t sector, void *buffer, uint64_t length) = 0;

    // The reader of the first format (UDIF, DiskCopy 4.2, QRBTDSK1, VMDK)
    // that accepts the stream, or empty. Moves the stream's position.
    static std::shared_ptr<DiskImage> open(const std::shared_ptr<ByteStream> &stream) noexcept;
};

namespace diskimage {

// Thrown by a reader's constructor for a stream that holds no valid image of
// its format.
[[noreturn]] void reject();

// Seeks (refused past the stream's cached length and in append mode) and
// reads exactly count bytes.
bool readExactAt(ByteStream &stream, uint64_t position, void *dest, uint64_t count);

// a + b, false when it overflows.
inline bool addChecked(uint64_t a, uint64_t b, uint64_t &out) {
    return !__builtin_add_overflow(a, b, &out);
}
inline bool mulChecked(uint64_t a, uint64_t b, uint64_t &out) {
    return !__builtin_mul_overflow(a, b, &out);
}
// [offset, offset + count) lies inside a stream of length bytes.
inline bool inside(uint64_t offset, uint64_t count, uint64_t length) {
    return offset <= length && count <= length - offset;
}

inline uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t *p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
inline uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t *p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

}  // namespace diskimage
}  // namespace VX
