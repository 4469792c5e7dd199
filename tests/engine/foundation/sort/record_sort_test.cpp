#include "engine/foundation/sort/record_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Records of `size` bytes whose first 4 bytes are the key; the rest repeat
// the record's original position so that moved records stay whole.
struct Table {
    int32_t size;
    std::vector<uint8_t> bytes;
};

Table make(const std::vector<uint32_t> &keys, int32_t size) {
    Table t{size, std::vector<uint8_t>(keys.size() * size_t(size))};
    for (size_t i = 0; i < keys.size(); i++) {
        uint8_t *r = t.bytes.data() + i * size_t(size);
        for (int32_t b = 0; b < size; b++) r[b] = uint8_t(i * 31 + size_t(b));
        memcpy(r, &keys[i], std::min<size_t>(4, size_t(size)));
    }
    return t;
}

uint32_t key_at(const uint8_t *r, int32_t size) {
    uint32_t k = 0;
    memcpy(&k, r, std::min<size_t>(4, size_t(size)));
    return k;
}

int32_t by_key(void *size, const void *a, const void *b) {
    const int32_t s = *static_cast<int32_t *>(size);
    const uint32_t x = key_at(static_cast<const uint8_t *>(a), s);
    const uint32_t y = key_at(static_cast<const uint8_t *>(b), s);
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(RecordSort, OrdersEveryShapeOfInputAndKeepsRecordsWhole) {
    std::mt19937 rng(9);
    struct Shape {
        const char *name;
        uint32_t (*key)(size_t i, size_t n, std::mt19937 &rng);
    };
    const Shape shapes[] = {
        {"random", [](size_t, size_t, std::mt19937 &r) { return uint32_t(r()); }},
        {"sorted", [](size_t i, size_t, std::mt19937 &) { return uint32_t(i); }},
        {"reversed", [](size_t i, size_t n, std::mt19937 &) { return uint32_t(n - i); }},
        {"equal", [](size_t, size_t, std::mt19937 &) { return 7u; }},
        {"few", [](size_t, size_t, std::mt19937 &r) { return uint32_t(r() % 3); }},
        {"organ pipe",
         [](size_t i, size_t n, std::mt19937 &) { return uint32_t(i < n / 2 ? i : n - i); }},
    };
    for (int32_t size : {1, 4, 7, 144}) {
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(17), size_t(1000), size_t(4000)}) {
            for (const Shape &shape : shapes) {
                SCOPED_TRACE(testing::Message() << shape.name << " n=" << n << " size=" << size);
                std::vector<uint32_t> keys(n);
                for (size_t i = 0; i < n; i++) keys[i] = shape.key(i, n, rng);
                if (size == 1) {
                    for (auto &k : keys) k &= 0xFF;
                }
                Table t = make(keys, size);
                const Table before = t;
                std::vector<uint8_t> scratch(2 * size_t(size));
                int32_t s = size;
                record_sort(t.bytes.data(), int64_t(n), size, by_key, &s, scratch.data());
                // The same records, each whole, now in key order.
                std::vector<std::string> got, want;
                for (size_t i = 0; i < n; i++) {
                    got.emplace_back(reinterpret_cast<char *>(t.bytes.data()) + i * size_t(size),
                                     size_t(size));
                    want.emplace_back(
                        reinterpret_cast<const char *>(before.bytes.data()) + i * size_t(size),
                        size_t(size));
                    if (i > 0) {
                        ASSERT_LE(key_at(t.bytes.data() + (i - 1) * size_t(size), size),
                                  key_at(t.bytes.data() + i * size_t(size), size));
                    }
                }
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                EXPECT_TRUE(got == want);
            }
        }
    }
}

TEST(RecordSort, EntriesOrderRecordsAsTheRecordsThemselvesSort) {
    // Equal keys differ in their other bytes: only the same compares and
    // moves put them in the same places. A coarse prefix leaves ties to the
    // comparison, a whole one decides alone.
    struct Prefix {
        const char *name;
        sort_prefix_fn fn;
    };
    const Prefix prefixes[] = {
        {"coarse",
         [](const void *r, uint64_t w[2]) {
             w[0] = key_at(static_cast<const uint8_t *>(r), 144) >> 3;
             w[1] = 0;
         }},
        {"whole",
         [](const void *r, uint64_t w[2]) {
             w[0] = 0;
             w[1] = key_at(static_cast<const uint8_t *>(r), 144);
         }},
    };
    std::mt19937 rng(5);
    for (const Prefix &prefix : prefixes) {
        for (uint32_t spread : {3u, 50u, 0xFFFFFFFFu}) {
            for (size_t n : {size_t(1), size_t(2), size_t(17), size_t(5000)}) {
                SCOPED_TRACE(testing::Message()
                             << prefix.name << " spread=" << spread << " n=" << n);
                std::vector<uint32_t> keys(n);
                for (auto &k : keys) k = uint32_t(rng() % (uint64_t(spread) + 1));
                const Table input = make(keys, 144);
                Table sorted = input;
                std::vector<uint8_t> scratch(2 * 144);
                int32_t s = 144;
                record_sort(sorted.bytes.data(), int64_t(n), 144, by_key, &s, scratch.data());
                std::vector<SortEntry> e(n + 2);
                record_sort_entries(input.bytes.data(), int64_t(n), 144, by_key, &s, prefix.fn,
                                    e.data());
                std::vector<uint8_t> gathered;
                for (size_t i = 0; i < n; i++) {
                    const uint8_t *r = input.bytes.data() + size_t(e[i].index) * 144;
                    gathered.insert(gathered.end(), r, r + 144);
                }
                EXPECT_TRUE(gathered == sorted.bytes);
            }
        }
    }
}

// An adversary that fixes the order of records only as the sort asks about
// them, steering a plain quicksort into quadratic work; the sort must still
// finish in n log n comparisons.
struct Adversary {
    std::vector<uint32_t> value;
    uint32_t gas;
    uint32_t solid = 0;
    int64_t candidate = -1;
    int64_t comparisons = 0;
};

int32_t adversary_compare(void *data, const void *a, const void *b) {
    Adversary *adv = static_cast<Adversary *>(data);
    uint32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    adv->comparisons++;
    auto &v = adv->value;
    if (v[x] == adv->gas && v[y] == adv->gas) {
        if (int64_t(x) == adv->candidate)
            v[x] = adv->solid++;
        else
            v[y] = adv->solid++;
    }
    if (v[x] == adv->gas)
        adv->candidate = x;
    else if (v[y] == adv->gas)
        adv->candidate = y;
    return v[x] < v[y] ? -1 : v[x] > v[y] ? 1 : 0;
}

TEST(RecordSort, StaysNLogNAgainstAnAdversary) {
    const uint32_t n = 20000;
    std::vector<uint32_t> ids(n);
    for (uint32_t i = 0; i < n; i++) ids[i] = i;
    Adversary adv{std::vector<uint32_t>(n, n), n};
    uint8_t scratch[8];
    record_sort(ids.data(), n, 4, adversary_compare, &adv, scratch);
    for (uint32_t i = 1; i < n; i++) ASSERT_LE(adv.value[ids[i - 1]], adv.value[ids[i]]);
    EXPECT_LT(adv.comparisons, int64_t(8 * n * std::log2(double(n))));
}

}  // namespace
