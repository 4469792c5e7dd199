#include "engine/foundation/misc/arith.h"

#include <cstdlib>

uint64_t gcd64(uint64_t a, uint64_t b) {
    while (b) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint64_t round_up(uint64_t multiple, uint64_t value) {
    if (!multiple) return value;
    return (value + multiple - 1) / multiple * multiple;
}

int is_power_of_two(uint32_t value) {
    return value && !(value & (value - 1));
}

int popcount32(uint32_t value) {
    return __builtin_popcount(value);
}

uint32_t bit_reverse32(uint32_t v) {
    v = (v >> 1 & 0x55555555u) | (v & 0x55555555u) << 1;
    v = (v >> 2 & 0x33333333u) | (v & 0x33333333u) << 2;
    v = (v >> 4 & 0x0F0F0F0Fu) | (v & 0x0F0F0F0Fu) << 4;
    return __builtin_bswap32(v);
}

uint8_t bit_reverse8(uint8_t v) {
    return uint8_t(bit_reverse32(v) >> 24);
}

namespace {

// random() gives 31 bits; wider draws join several.
uint64_t random_bits(int bits) {
    uint64_t r = 0;
    for (int have = 0; have < bits; have += 31) r = r << 31 | uint64_t(random());
    return bits >= 64 ? r : r & ((uint64_t(1) << bits) - 1);
}

// Uniform in [0, width) by masking to the smallest covering power of two and
// drawing again above the width.
uint64_t random_below(uint64_t width) {
    int bits = width <= 1 ? 0 : 64 - __builtin_clzll(width - 1);
    for (;;) {
        uint64_t r = random_bits(bits);
        if (r < width) return r;
    }
}

}  // namespace

int32_t random_range32(int32_t low, int32_t high) {
    if (low >= high) return low;
    uint64_t width = uint64_t(int64_t(high) - low);
    return int32_t(int64_t(low) + int64_t(random_below(width)));
}

int64_t random_range64(int64_t low, int64_t high) {
    if (low >= high) return low;
    uint64_t width = uint64_t(high) - uint64_t(low);
    return int64_t(uint64_t(low) + random_below(width));
}
