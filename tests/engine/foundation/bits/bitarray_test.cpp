#include "engine/foundation/bits/bitarray.h"
#include "engine/foundation/bits/byte_span.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct ArrayPtr {
    BitArray *a;
    explicit ArrayPtr(BitArray *p) : a(p) {}
    ~ArrayPtr() { bitarray_free(&a); }
};

TEST(BitArray, OnlyWidthsOneToFour) {
    for (int bits : {0, 5, -1, 8}) EXPECT_EQ(bitarray_new(bits, 100), nullptr) << bits;
    const int per_byte[] = {0, 8, 4, 2, 2};
    for (int bits = 1; bits <= 4; ++bits) {
        ArrayPtr p(bitarray_new(bits, 100));
        ASSERT_NE(p.a, nullptr);
        EXPECT_EQ(p.a->per_byte, per_byte[bits]);
        EXPECT_EQ(p.a->mask, (1u << bits) - 1);
        EXPECT_EQ(p.a->data, nullptr);
        EXPECT_EQ(bitarray_get(p.a, 0), 0u);
        EXPECT_EQ(bitarray_get(p.a, 99), 0u);
        EXPECT_EQ(bitarray_get(p.a, -1), 0xFFFFFFFFu);
    }
}

TEST(BitArray, ElementsSitAtTheirBitsAndKeepNeighbours) {
    ArrayPtr p(bitarray_new(2, 1000));
    ASSERT_EQ(bitarray_set(p.a, 5, 3), 0);
    EXPECT_EQ(p.a->data[1], 0x0C);  // bits 2 and 3 of byte 1
    EXPECT_EQ(bitarray_get(p.a, 4), 0u);
    EXPECT_EQ(bitarray_get(p.a, 6), 0u);
    EXPECT_EQ(bitarray_get(p.a, 5), 3u);
    ASSERT_EQ(bitarray_set(p.a, 4, 1), 0);
    ASSERT_EQ(bitarray_set(p.a, 5, 2), 0);
    EXPECT_EQ(bitarray_get(p.a, 4), 1u);
    EXPECT_EQ(bitarray_get(p.a, 5), 2u);

    ArrayPtr t(bitarray_new(3, 1000));
    ASSERT_EQ(bitarray_set(t.a, 1, 9), 0);  // only the low 3 bits are kept
    EXPECT_EQ(bitarray_get(t.a, 1), 1u);
    EXPECT_EQ(t.a->data[0], 0x08);
    ASSERT_EQ(bitarray_set(t.a, 0, 7), 0);
    ASSERT_EQ(bitarray_set(t.a, 2, 7), 0);  // next byte: 2 elements per byte
    EXPECT_EQ(t.a->data[0], 0x0F);
    EXPECT_EQ(t.a->data[1], 0x07);
}

TEST(BitArray, WholeRangeRoundTrips) {
    for (int bits = 1; bits <= 4; ++bits) {
        const int n = 40000;
        ArrayPtr p(bitarray_new(bits, n));
        for (int i = 0; i < n; ++i) ASSERT_EQ(bitarray_set(p.a, i, uint32_t(i * 7 + i / 3)), 0);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(bitarray_get(p.a, i), uint32_t(i * 7 + i / 3) & p.a->mask)
                << bits << " " << i;
    }
}

TEST(BitArray, GrowsInSteps) {
    ArrayPtr p(bitarray_new(2, 1u << 20));
    ASSERT_EQ(bitarray_set(p.a, 0, 1), 0);
    EXPECT_EQ(p.a->allocated, 8192);
    ASSERT_EQ(bitarray_set(p.a, 8192 * 4 - 1, 1), 0);
    EXPECT_EQ(p.a->allocated, 8192);
    ASSERT_EQ(bitarray_set(p.a, 8192 * 4, 2), 0);  // first element of byte 8192
    EXPECT_EQ(p.a->allocated, 16384);
    EXPECT_EQ(bitarray_get(p.a, 0), 1u);
    EXPECT_EQ(bitarray_get(p.a, 8192 * 4 + 1), 0u);
    EXPECT_EQ(bitarray_get(p.a, 8192 * 4), 2u);
    EXPECT_EQ(bitarray_get(p.a, 16384 * 4), 0u);  // beyond the stored bytes

    ASSERT_EQ(bitarray_set(p.a, 100000, 3), 0);  // a jump grows straight to its step
    EXPECT_EQ(p.a->allocated, 32768);
    EXPECT_EQ(bitarray_get(p.a, 70000), 0u);  // new bytes are zero
}

TEST(BitArray, RefusesOutsideTheLimit) {
    ArrayPtr p(bitarray_new(1, 100));
    EXPECT_EQ(bitarray_set(p.a, 101, 1), -1);
    EXPECT_EQ(bitarray_set(p.a, -1, 1), -1);
    EXPECT_EQ(p.a->data, nullptr);
    EXPECT_EQ(bitarray_set(p.a, 100, 1), 0);
    EXPECT_EQ(bitarray_get(p.a, 100), 1u);
}

TEST(ByteSpan, ZeroReleaseFree) {
    auto *s = static_cast<ByteSpan *>(std::malloc(sizeof(ByteSpan)));
    s->length = 16;
    s->data = static_cast<uint8_t *>(std::malloc(16));
    std::memset(s->data, 0xAB, 16);
    span_zero(s);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s->data[i], 0);
    span_release(s);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->length, 16u);
    span_release(s);  // again: frees nothing (free of NULL)

    ByteSpan empty{nullptr, 0};
    span_zero(&empty);
    span_release(&empty);

    s->data = static_cast<uint8_t *>(std::malloc(4));
    s->length = 4;
    span_free(s);  // the sanitizer run sees a leak or a double free here
}

}  // namespace
