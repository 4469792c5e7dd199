#include "engine/foundation/misc/byteorder.h"

uint32_t get_bits_be(const void *buffer, uint64_t bit_offset, int count) {
    if (count <= 0) return 0;
    if (count > 31) count = 31;
    auto *b = static_cast<const uint8_t *>(buffer) + bit_offset / 8;
    const int skip = int(bit_offset % 8);
    // skip + count <= 38 bits: five bytes cover them, but only the bytes that
    // hold a wanted bit are read.
    const int nbytes = (skip + count + 7) / 8;
    uint64_t v = 0;
    for (int i = 0; i < nbytes; ++i) v = v << 8 | b[i];
    v <<= 8 * (8 - nbytes);  // left-align in 64 bits
    return uint32_t((v << skip) >> (64 - count));
}
