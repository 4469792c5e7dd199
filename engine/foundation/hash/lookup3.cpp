// lookup3's hashlittle: 12-byte blocks as three little-endian words, mixed,
// and a final mix over the zero-padded tail.
#include "engine/foundation/hash/hash_table.h"

#include <cstring>

namespace {

inline uint32_t rot(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

// clang-format off
inline void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

inline void final_mix(uint32_t &a, uint32_t &b, uint32_t &c) {
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}
// clang-format on

// Little-endian word from up to 4 bytes; reads never go past the key, so
// aligned and unaligned keys share one path.
inline uint32_t word(const uint8_t *p, size_t n) {
    uint32_t w = 0;
    for (size_t i = 0; i < n && i < 4; i++) w |= uint32_t(p[i]) << (8 * i);
    return w;
}

inline uint32_t full_word(const uint8_t *p) {
    uint32_t w;
    memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

}  // namespace

uint32_t htab_hashlittle(const void *key, size_t length, uint32_t initval) {
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + uint32_t(length) + initval;
    while (length > 12) {
        a += full_word(k);
        b += full_word(k + 4);
        c += full_word(k + 8);
        mix(a, b, c);
        length -= 12;
        k += 12;
    }
    if (length == 0) return c;
    a += word(k, length);
    if (length > 4) b += word(k + 4, length - 4);
    if (length > 8) c += word(k + 8, length - 8);
    final_mix(a, b, c);
    return c;
}
