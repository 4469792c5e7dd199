// Growable in-memory arrays of 1- to 4-bit values: per-block or per-cluster
// marks that cost a fraction of a byte each.
#pragma once

#include <cstdint>

struct BitArray {
    uint8_t *data;      // none until the first store
    int32_t allocated;  // bytes in data
    uint32_t limit;     // largest index that may be stored
    int32_t bits;       // element width, 1 to 4
    int32_t per_byte;   // 8 / bits (a 3-bit array leaves the top 2 bits unused)
    uint32_t mask;      // (1 << bits) - 1
};

// A new empty array, or NULL for a width outside 1..4 or when memory runs out.
BitArray *bitarray_new(int bits, uint32_t limit);
// Frees the data and the array and clears the caller's pointer.
void bitarray_free(BitArray **array);

// The element's value; 0xFFFFFFFF for a negative index, 0 beyond the stored bytes.
uint32_t bitarray_get(const BitArray *array, int64_t index);
// 0, or -1 for a negative index, an index above the limit or when growing
// fails (the array is then unchanged). Only the low bits of value are kept.
int bitarray_set(BitArray *array, int64_t index, uint32_t value);
