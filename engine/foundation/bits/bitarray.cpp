#include "engine/foundation/bits/bitarray.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int64_t kGrowStep = 8192;
}

BitArray *bitarray_new(int bits, uint32_t limit) {
    if (bits < 1 || bits > 4) return nullptr;
    auto *a = static_cast<BitArray *>(std::calloc(1, sizeof(BitArray)));
    if (!a) return nullptr;
    a->limit = limit;
    a->bits = bits;
    a->per_byte = 8 / bits;
    a->mask = (1u << bits) - 1;
    return a;
}

void bitarray_free(BitArray **array) {
    if (!array || !*array) return;
    std::free((*array)->data);
    std::free(*array);
    *array = nullptr;
}

uint32_t bitarray_get(const BitArray *a, int64_t index) {
    if (index < 0) return 0xFFFFFFFFu;
    int64_t byte = index / a->per_byte;
    if (byte >= a->allocated) return 0;
    int shift = int(index % a->per_byte) * a->bits;
    return (a->data[byte] >> shift) & a->mask;
}

int bitarray_set(BitArray *a, int64_t index, uint32_t value) {
    if (index < 0 || index > int64_t(a->limit)) return -1;
    int64_t byte = index / a->per_byte;
    if (byte >= a->allocated) {
        int64_t size = (byte / kGrowStep) * kGrowStep + kGrowStep;
        if (size > INT32_MAX) return -1;
        auto *grown = static_cast<uint8_t *>(std::realloc(a->data, size_t(size)));
        if (!grown) return -1;
        std::memset(grown + a->allocated, 0, size_t(size - a->allocated));
        a->data = grown;
        a->allocated = int32_t(size);
    }
    int shift = int(index % a->per_byte) * a->bits;
    a->data[byte] = uint8_t((a->data[byte] & ~(a->mask << shift)) | ((value & a->mask) << shift));
    return 0;
}
