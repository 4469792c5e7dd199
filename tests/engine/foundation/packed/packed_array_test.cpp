#include "engine/foundation/packed/packed_array.h"

#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sktest::Bytes;

struct Node {
    TempFiles *t;
    ~Node() { tf_free(&t); }
};

class PackedArrayTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string path(const char *name = "table") const { return (dir.path() / name).string(); }
    void write(const Bytes &b, const char *name = "table") const {
        sktest::write_bytes(path(name), b);
    }
    Bytes bytes(const char *name = "table") const { return sktest::read_bytes(path(name)); }
    sktest::TempDir dir{"skpa"};
};

TEST_F(PackedArrayTest, Fat12Layout) {
    write({0x01, 0x23, 0x45});
    PackedArray *a = parray_open(path().c_str(), "r+", FILE_TYPE_STDIO, 0, 12, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(parray_get(a, 0), 0x301);
    EXPECT_EQ(parray_get(a, 1), 0x452);
    EXPECT_EQ(parray_set(a, 1, 0xABC), 0);
    EXPECT_EQ(parray_get(a, 1), 0xABC);
    EXPECT_EQ(parray_get(a, 0), 0x301);
    EXPECT_EQ(parray_set(a, 0, 0xF123), 0);  // only the low 12 bits
    EXPECT_EQ(parray_get(a, 0), 0x123);
    EXPECT_EQ(parray_get(a, 1), 0xABC);
    parray_free(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(bytes(), (Bytes{0x23, 0xC1, 0xAB}));
}

TEST_F(PackedArrayTest, EntryLayoutsByWidthAndOrder) {
    const Bytes data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case {
        int bits;
        int big;
        int64_t index;
        int64_t want;
    } cases[] = {
        {12, 1, 0, 0x012},  {12, 1, 1, 0x345},      {12, 0, 2, 0x967},
        {12, 0, 3, 0xAB8},  {8, 0, 5, 0xAB},        {16, 0, 1, 0x6745},
        {16, 1, 1, 0x4567}, {32, 0, 1, 0xEFCDAB89}, {32, 1, 0, 0x01234567},
    };
    for (const Case &c : cases) {
        write(data);
        File *f = file_open(path().c_str(), "r+", FILE_TYPE_FD);
        ASSERT_NE(f, nullptr);
        PackedArray *a = parray_new_on_file(f, 0, c.bits, 0);
        ASSERT_NE(a, nullptr);
        parray_set_big_endian(a, c.big);
        EXPECT_EQ(parray_get(a, c.index), c.want) << c.bits << " " << c.big << " " << c.index;
        // Written back, the same value lands in the same bytes.
        EXPECT_EQ(parray_set(a, c.index, uint64_t(c.want)), 0);
        parray_free(&a);
        file_free(&f);
        EXPECT_EQ(bytes(), data) << c.bits << " " << c.big << " " << c.index;
    }
}

TEST_F(PackedArrayTest, TwoBitEntriesThroughTheCache) {
    Node ws{tf_new(nullptr, fs::canonical(dir.path()).c_str())};
    PackedArray *a = parray_new_in_dir(ws.t, "map", 2, 400);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fs::file_size(path("map")), 100u);
    const int values[] = {1, 2, 3, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(parray_set(a, i, uint64_t(values[i])), 0);
    EXPECT_EQ(parray_set(a, 5, 7), 0);  // 3 stored
    // Nothing is written while the cache holds the window.
    EXPECT_EQ(bytes("map")[0], 0);
    // Entry 64 lies in the next 16-byte window: the dirty cache goes first.
    EXPECT_EQ(parray_get(a, 64), 0);
    EXPECT_EQ(a->cache_offset, 16);
    EXPECT_EQ(bytes("map")[0], 0x39);
    EXPECT_EQ(bytes("map")[1], 0x0C);
    EXPECT_EQ(parray_set(a, 399, 2), 0);
    EXPECT_EQ(parray_get(a, 0), 1);
    EXPECT_EQ(parray_get(a, 5), 3);
    parray_free(&a);
    const Bytes b = bytes("map");
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ(b[0], 0x39);
    EXPECT_EQ(b[99], 0x80);

    a = parray_open_in_dir(ws.t, "map", "r", FILE_TYPE_STDIO, 0, 2, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 400);
    EXPECT_EQ(parray_get(a, 2), 3);
    EXPECT_EQ(parray_get(a, 399), 2);
    EXPECT_EQ(parray_delete(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(fs::exists(path("map")));
}

TEST_F(PackedArrayTest, BoundsWidthsAndSequence) {
    write({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
    PackedArray *a = parray_open(path().c_str(), "r", FILE_TYPE_STDIO, 2, 8, 10);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(parray_get(a, 10), -1);
    EXPECT_EQ(parray_get(a, -5), -1);
    EXPECT_EQ(parray_set(a, 10, 1), -1);
    EXPECT_EQ(parray_get(a, 9), 21);
    EXPECT_EQ(parray_get_next(a), 12);
    EXPECT_EQ(parray_get_next(a), 13);
    EXPECT_EQ(parray_get(a, -1), 0);
    EXPECT_EQ(parray_get_next(a), 12);
    for (int i = 1; i < 10; i++) parray_get_next(a);
    EXPECT_EQ(parray_get_next(a), -1);  // past the count
    parray_free(&a);

    File *f = file_open(path().c_str(), "r", FILE_TYPE_STDIO);
    for (int bits : {0, 1, 4, 24, 33})
        EXPECT_EQ(parray_new_on_file(f, 0, bits, 0), nullptr) << bits;
    a = parray_new_on_file(f, 0, 40, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(parray_get(a, 1), 0);  // no reader for this width
    EXPECT_EQ(parray_set(a, 1, 0), -1);
    uint8_t buf[16] = {};
    int32_t partial = -1;
    // Entry 2 would need bytes 10 to 14; two of them are there.
    EXPECT_EQ(parray_read_range(a, 1, buf, 2, &partial), 1);
    EXPECT_EQ(partial, 2);
    EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{15, 16, 17, 18, 19, 20, 21}));
    // Not its file: deleting leaves file and array alone.
    EXPECT_EQ(parray_delete(&a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(fs::exists(path()));
    parray_free(&a);
    a = parray_new_on_file(f, 0, 72, 0);
    EXPECT_EQ(parray_get(a, 0), -1);  // wider than any value
    parray_free(&a);
    file_free(&f);
    // An array that opened its file frees it also when the width is refused.
    EXPECT_EQ(parray_open(path().c_str(), "r", FILE_TYPE_STDIO, 0, 24, 0), nullptr);
}

TEST_F(PackedArrayTest, RangedTransfers) {
    write({1, 0, 0, 0, 2, 0, 0, 0, 3, 0});
    PackedArray *a = parray_open(path().c_str(), "r+", FILE_TYPE_STDIO, 0, 32, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 2);  // whole entries only
    uint32_t v[4] = {};
    int32_t partial = -1;
    a->count = 0;
    EXPECT_EQ(parray_read_range(a, 0, v, 4, &partial), 2);
    EXPECT_EQ(partial, 2);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 2u);
    const uint32_t w[2] = {7, 8};
    EXPECT_EQ(parray_write_range(a, 1, w, 2, &partial), 2);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(parray_get(a, 2), 8);
    EXPECT_EQ(parray_read_range(a, -1, v, 1, nullptr), 0);
    EXPECT_EQ(parray_read_range(a, -2, v, 1, nullptr), -1);
    parray_free(&a);

    // Entries that are not whole bytes have no ranged form.
    for (int bits : {2, 12}) {
        a = parray_open(path().c_str(), "r", FILE_TYPE_STDIO, 0, bits, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(parray_read_range(a, 0, v, 1, nullptr), -1) << bits;
        parray_free(&a);
    }
}

TEST_F(PackedArrayTest, ReadErrorsComeBackNegative) {
    write(Bytes(64, 0x55));
    FaultFile *ff = faultfile_new("fault:parray", path().c_str());
    ASSERT_NE(ff, nullptr);
    faultfile_add_error(ff, 32, 48, -1);
    for (int bits : {2, 8, 12, 16, 32}) {
        PackedArray *a = parray_open("fault:parray", "r", FILE_TYPE_FD, 0, bits, 0);
        ASSERT_NE(a, nullptr) << bits;
        const int64_t bad = 40 * 8 / bits;  // an entry inside the failing bytes
        EXPECT_GE(parray_get(a, 0), 0) << bits;
        EXPECT_LT(parray_get(a, bad), 0) << bits;
        parray_free(&a);
    }
    faultfile_free(&ff);

    // Past the end of a table on the medium: a short read, not a zero entry.
    write({0x01});
    PackedArray *a = parray_open(path().c_str(), "r", FILE_TYPE_STDIO, 0, 16, 0);
    ASSERT_NE(a, nullptr);
    a->count = 0;
    EXPECT_LT(parray_get(a, 0), 0);
    parray_free(&a);
}

}  // namespace
