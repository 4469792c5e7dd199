// Integer helpers: divisors, rounding, bit counts and random ranges.
#pragma once

#include <cstdint>

uint64_t gcd64(uint64_t a, uint64_t b);
// value rounded up to a multiple (value itself for multiple 0).
uint64_t round_up(uint64_t multiple, uint64_t value);
// 1 when the value is one of 1, 2, 4 ... 2^31.
int is_power_of_two(uint32_t value);
int popcount32(uint32_t value);
uint32_t bit_reverse32(uint32_t value);
uint8_t bit_reverse8(uint8_t value);

// Uniform in [low, high); low when low >= high. Drawn from random().
int32_t random_range32(int32_t low, int32_t high);
int64_t random_range64(int64_t low, int64_t high);

// Two's-complement sum: totals of sizes read from a medium can be anything,
// and a wrapped total still returns to its start when the same sizes are
// taken away again.
inline int64_t wrap_add64(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrap_sub64(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
