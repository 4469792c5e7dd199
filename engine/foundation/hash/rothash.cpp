// The rotating table hash kept beside lookup3.
#include "engine/foundation/hash/hash_table.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kRothashStart = 0x31415926u;

// The first eight values are fixed; the rest are a well-mixed fixed
// sequence (nothing stores these hashes).
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{0x62927721u, 0x43B3CF79u, 0x3662ADDBu, 0xECA2128Cu,
                                0x8FD20C59u, 0xDF01CC5Du, 0xA09F8A96u, 0x7CD98E52u};
    uint32_t state = 0x9E3779B9u;
    for (size_t i = 8; i < t.size(); i++) {
        state += 0x9E3779B9u;
        uint32_t z = state;
        z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
        z = (z ^ (z >> 13)) * 0xC2B2AE35u;
        t[i] = z ^ (z >> 16);
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t rothash_bytes(const void *bytes, int64_t n) {
    uint32_t h = kRothashStart;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (int64_t i = 0; p && i < n; i++) h = ((h << 1) | (h >> 31)) ^ kTable[p[i]];
    return h;
}

uint32_t rothash_string(const char *str) {
    if (!str) return kRothashStart;
    const size_t len = strlen(str);
    if (len > 2147483646u) return kRothashStart;
    return rothash_bytes(str, int64_t(len) + 1);
}
