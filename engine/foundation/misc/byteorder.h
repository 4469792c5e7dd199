// Integers of either byte order read from unaligned bytes.
#pragma once

#include <cstdint>

inline uint16_t get_u16_be(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint16_t(b[0] << 8 | b[1]);
}
inline uint32_t get_u24_be(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
}
inline uint32_t get_u32_be(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint64_t get_u64_be(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint64_t(get_u32_be(b)) << 32 | get_u32_be(b + 4);
}
inline uint16_t get_u16_le(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint16_t(b[1] << 8 | b[0]);
}
inline uint32_t get_u24_le(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}
inline uint32_t get_u32_le(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}
inline uint64_t get_u64_le(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return uint64_t(get_u32_le(b + 4)) << 32 | get_u32_le(b);
}
inline uint16_t get_u16_order(const void *p, int big_endian) {
    return big_endian ? get_u16_be(p) : get_u16_le(p);
}
inline uint32_t get_u32_order(const void *p, int big_endian) {
    return big_endian ? get_u32_be(p) : get_u32_le(p);
}

// count bits (1 to 31) starting at bit_offset of a big-endian bit string
// (bit 0 is the highest bit of byte 0).
uint32_t get_bits_be(const void *buffer, uint64_t bit_offset, int count);
