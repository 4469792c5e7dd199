/*
 * Finds entries of one type by stepping from header to header through a reader callback, so that a
 * file and a block of memory share one walk. Matching data is read whole and offered to accept,
 * whose refusal lets the walk go on. A bad length ends the walk at once, even in an entry of
 * another type.
 */
#include "VXCommon/controls/icns/vx_icns_parse.h"

#include <cstring>
#include <new>

namespace {

uint32_t be32(const uint8_t *p) {
    // Widened before shifting: a byte of 0x80 or more, promoted to int, would not fit after a
    // shift by 24. The bytes of "ic08" give 0x69633038.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

VXICNSResult VXICNSFindEntry(const VXICNSReader &reader, uint32_t wanted_type,
                             const std::function<bool(std::vector<uint8_t> &data)> &accept) {
    uint8_t header[8];
    if (reader.size < 4 || !reader.read(0, header, 4) || std::memcmp(header, "icns", 4) != 0)
        return VXICNSResult::InvalidMagic;
    // The stored total length is not trusted: the walk is bounded by the
    // file's real size.
    uint64_t offset = 8;
    // Testing offset first keeps the subtraction from wrapping. A tail of fewer than 8 bytes ends
    // the walk as NotFound.
    while (offset <= reader.size && reader.size - offset >= 8) {
        if (!reader.read(offset, header, 8)) return VXICNSResult::CouldNotSeek;
        const uint32_t type = be32(header);
        const uint64_t length = be32(header + 4);
        // A length below 8 would underflow data_length, and 0 would hold the walk in place
        // forever. With size 100 and offset 8, lengths up to 92 pass.
        if (length < 8 || length > reader.size - offset) return VXICNSResult::CouldNotSeek;
        if (type == wanted_type) {
            const uint64_t data_length = length - 8;
            if (data_length > kVXICNSMaxEntryLength) return VXICNSResult::CouldNotAllocate;
            std::vector<uint8_t> data;
            try {
                data.resize(size_t(data_length));
            } catch (const std::bad_alloc &) {
                return VXICNSResult::CouldNotAllocate;
            }
            if (data_length && !reader.read(offset + 8, data.data(), data.size()))
                return VXICNSResult::CouldNotSeek;
            if (accept(data)) return VXICNSResult::Found;
        }
        offset += length;
    }
    return VXICNSResult::NotFound;
}

VXICNSResult VXICNSFindEntryInBytes(const uint8_t *bytes, size_t size, uint32_t wanted_type,
                                    const std::function<bool(std::vector<uint8_t> &data)> &accept) {
    VXICNSReader reader;
    reader.size = size;
    reader.read = [bytes, size](uint64_t offset, uint8_t *buffer, size_t length) {
        // Compared by subtraction because offset + length could wrap.
        if (offset > size || length > size - offset) return false;
        if (length) std::memcpy(buffer, bytes + offset, length);
        return true;
    };
    return VXICNSFindEntry(reader, wanted_type, accept);
}

const char *VXICNSResultMessage(VXICNSResult result) {
    switch (result) {
        case VXICNSResult::Found:
            return nullptr;
        case VXICNSResult::InvalidMagic:
            return "ICNS: Invalid magic.";
        case VXICNSResult::CouldNotSeek:
            return "ICNS: Couldn't seek file.";
        case VXICNSResult::CouldNotAllocate:
            return "ICNS: Couldn't allocate memory.";
        case VXICNSResult::NotFound:
            return "ICNS: Couldn't find image.";
    }
    return nullptr;
}
