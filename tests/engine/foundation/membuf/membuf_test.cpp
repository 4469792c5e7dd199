#include "engine/foundation/membuf/membuf.h"

#include "engine/foundation/errors/errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<int32_t> ints(const MemBuf *mb) {
    const int32_t *p = reinterpret_cast<const int32_t *>(mb->data);
    return std::vector<int32_t>(p, p + mb->count);
}

MemBuf *int_array(std::initializer_list<int32_t> values) {
    MemBuf *mb = membuf_alloc(0, 0);
    mb->element_size = 4;
    for (int32_t v : values) membuf_push(mb, &v);
    return mb;
}

int compare_int(const void *key, const void *element) {
    int32_t a, b;
    memcpy(&a, key, 4);
    memcpy(&b, element, 4);
    return a < b ? -1 : a > b;
}

}  // namespace

TEST(MemBufGrowth, FreshBufferAllocatesOneQuantumOnFirstByte) {
    MemBuf *mb = membuf_alloc(0, 0);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->capacity, 0);
    EXPECT_EQ(mb->data, nullptr);
    EXPECT_EQ(mb->quantum, 128);
    EXPECT_EQ(mb->element_size, 1);
    EXPECT_EQ(mb->flags, 0u);
    ASSERT_NE(membuf_append(mb, "x", 1), nullptr);
    EXPECT_EQ(mb->capacity, 128);
    membuf_destroy(&mb);
    EXPECT_EQ(mb, nullptr);
}

TEST(MemBufGrowth, QuantaAndQuarterRule) {
    struct Case {
        int32_t start, quantum;
        int64_t wanted;
        int exact;
        int32_t capacity;
    };
    const Case cases[] = {
        {512, 0, 513, 0, 640},  // 4 quanta: the quarter adds nothing extra
        {512, 0, 513, 1, 640},
        {1280, 0, 1281, 0, 1536},  // 10 quanta grow by 10/4 = 2
        {1280, 0, 1281, 1, 1408},
        {512, 0, 2000, 0, 2048},  // a request beyond the quarter is taken whole
        {1000, 100, 1001, 0, 1200},
        {0, 0, 300, 1, 384},
        {1280, 0, 1000, 1, 1280},  // already large enough: never shrinks
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.wanted << " exact " << c.exact);
        MemBuf *mb = membuf_alloc(c.start, c.quantum);
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(mb->capacity, c.start);
        if (c.start) memset(mb->data, 0x5a, size_t(c.start));
        ASSERT_EQ(membuf_extend(mb, c.wanted, c.exact), 0);
        EXPECT_EQ(mb->capacity, c.capacity);
        EXPECT_EQ(mb->capacity % mb->quantum, 0);
        for (int32_t i = 0; i < c.start; i++) ASSERT_EQ(mb->data[i], 0x5a);
        membuf_free(mb);
    }
}

TEST(MemBufGrowth, SizesBeyondThirtyTwoBitsFailAndKeepTheBuffer) {
    clear_engine_errors();
    MemBuf *mb = membuf_alloc(0, 0);
    membuf_append(mb, "keep", 4);
    char *data = mb->data;
    EXPECT_EQ(membuf_reserve(mb, int64_t(3) << 30), -1);
    EXPECT_EQ(membuf_reserve_zeroed(mb, int64_t(1) << 40), -1);
    mb->element_size = 1 << 20;
    mb->count = 0;
    EXPECT_EQ(membuf_append(mb, nullptr, 4096), nullptr);
    EXPECT_EQ(mb->data, data);
    EXPECT_EQ(mb->capacity, 128);
    EXPECT_EQ(memcmp(mb->data, "keep", 4), 0);
    EXPECT_STREQ(engine_errors_string_or_null(), "[3*538]");
    membuf_free(mb);
}

TEST(MemBufGrowth, ReserveZeroedClearsOnlyTheNewPart) {
    MemBuf *mb = membuf_alloc(128, 0);
    memset(mb->data, 0xff, 128);
    ASSERT_EQ(membuf_reserve_zeroed(mb, 1000), 0);
    EXPECT_EQ(mb->capacity, 1024);
    EXPECT_EQ(uint8_t(mb->data[127]), 0xff);
    for (int i = 128; i < 1024; i++) ASSERT_EQ(mb->data[i], 0);
    membuf_wipe(mb);
    EXPECT_EQ(mb->count, 0);
    EXPECT_EQ(mb->data[0], 0);
    EXPECT_EQ(mb->capacity, 1024);
    membuf_free(mb);
}

TEST(MemBufElements, AppendStopsAtTheLimit) {
    struct Case {
        int32_t count, limit, n, appended;
        bool result;
    };
    const Case cases[] = {
        {5, 8, 10, 3, true},
        {8, 8, 10, 0, false},
        {5, 0, 10, 10, true},
        {5, 8, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "+" << c.n << " limit " << c.limit);
        MemBuf *mb = membuf_alloc(0, 0);
        mb->element_size = 4;
        for (int32_t i = 0; i < c.count; i++) membuf_push(mb, &i);
        mb->limit = c.limit;
        std::vector<int32_t> src(size_t(std::max(c.n, 1)), 77);
        void *p = membuf_append(mb, src.data(), c.n);
        EXPECT_EQ(p != nullptr, c.result);
        if (p) {
            EXPECT_EQ(p, mb->data + 4 * c.count);
        }
        EXPECT_EQ(mb->count, c.count + c.appended);
        membuf_free(mb);
    }
}

TEST(MemBufElements, InsertDropsWhatIsPushedPastTheLimit) {
    MemBuf *mb = int_array({0, 1, 2, 3, 4, 5});
    mb->limit = 8;
    const int32_t added[] = {10, 11, 12, 13};
    int32_t *p = static_cast<int32_t *>(membuf_insert(mb, added, 2, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, reinterpret_cast<int32_t *>(mb->data) + 2);
    EXPECT_EQ(ints(mb), (std::vector<int32_t>{0, 1, 10, 11, 12, 13, 2, 3}));
    // Nothing fits past the limit, and the gap may not lie beyond the count.
    EXPECT_EQ(membuf_insert(mb, added, 6, 4), nullptr);
    mb->limit = 0;
    EXPECT_EQ(membuf_insert(mb, added, 9, 1), nullptr);
    EXPECT_EQ(membuf_insert(mb, added, -1, 1), nullptr);
    ASSERT_NE(membuf_insert(mb, nullptr, 8, 2), nullptr);
    ASSERT_NE(membuf_insert(mb, added, 0, 1), nullptr);
    EXPECT_EQ(ints(mb), (std::vector<int32_t>{10, 0, 1, 10, 11, 12, 13, 2, 3, 0, 0}));
    membuf_free(mb);
}

TEST(MemBufElements, InsertAndAppendFromTheBufferItself) {
    // Sources inside the buffer survive the reallocation that the growth makes.
    MemBuf *mb = membuf_alloc(0, 0);
    mb->element_size = 4;
    for (int32_t i = 0; i < 32; i++) membuf_push(mb, &i);
    ASSERT_EQ(mb->capacity, 128);
    ASSERT_NE(membuf_dup_element(mb, 3), nullptr);
    ASSERT_NE(membuf_insert(mb, mb->data, 1, 2), nullptr);
    std::vector<int32_t> v = ints(mb);
    ASSERT_EQ(v.size(), 35u);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[34], 3);
    EXPECT_EQ(membuf_dup_element(mb, 35), nullptr);
    membuf_free(mb);
}

TEST(MemBufElements, RemovePopAndSet) {
    struct Case {
        int32_t index, n, removed;
        std::vector<int32_t> left;
    };
    const Case cases[] = {
        {3, 10, 2, {0, 1, 2}},      {0, 1, 1, {1, 2, 3, 4}},    {-1, 1, 0, {0, 1, 2, 3, 4}},
        {2, 0, 0, {0, 1, 2, 3, 4}}, {5, 1, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "remove " << c.n << " at " << c.index);
        MemBuf *mb = int_array({0, 1, 2, 3, 4});
        int32_t out[5] = {};
        EXPECT_EQ(membuf_remove(mb, out, c.index, c.n), c.removed);
        EXPECT_EQ(ints(mb), c.left);
        for (int32_t i = 0; i < c.removed; i++) EXPECT_EQ(out[i], c.index + i);
        membuf_free(mb);
    }
    MemBuf *mb = int_array({7, 8});
    int32_t last = 0;
    EXPECT_EQ(membuf_pop(mb, &last), 1);
    EXPECT_EQ(last, 8);
    EXPECT_EQ(membuf_set_element(mb, nullptr, 1), nullptr);
    ASSERT_NE(membuf_set_element(mb, nullptr, 0), nullptr);
    EXPECT_EQ(ints(mb), std::vector<int32_t>{0});
    EXPECT_EQ(membuf_pop(mb, nullptr), 1);
    EXPECT_EQ(membuf_pop(mb, &last), 0);
    EXPECT_EQ(membuf_push_ptr(mb, 1), nullptr);  // not a pointer list
    mb->element_size = 8;
    uint64_t *p = static_cast<uint64_t *>(membuf_push_ptr(mb, 0x1122334455667788ull));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0x1122334455667788ull);
    membuf_free(mb);
}

TEST(MemBufElements, AppendAligned) {
    MemBuf *mb = membuf_alloc(0, 0);
    membuf_append(mb, "ab", 2);
    char *p = static_cast<char *>(membuf_append_aligned(mb, "xyz", 3, 8));
    ASSERT_EQ(p, mb->data + 8);
    EXPECT_EQ(mb->count, 11);
    EXPECT_EQ(std::string(mb->data, 11), std::string("ab\0\0\0\0\0\0xyz", 11));
    ASSERT_NE(membuf_append_aligned(mb, "q", 1, 0), nullptr);
    EXPECT_EQ(mb->count, 12);
    mb->limit = 12;  // not applied here
    ASSERT_NE(membuf_append_aligned(mb, "r", 1, 4), nullptr);
    EXPECT_EQ(mb->count, 13);
    EXPECT_EQ(membuf_append_aligned(mb, "r", 1, -4), nullptr);
    mb->element_size = 2;
    EXPECT_EQ(membuf_append_aligned(mb, "r", 1, 4), nullptr);
    membuf_free(mb);
}

TEST(MemBufElements, CopiesKeepElementSizeAndPooling) {
    MemBuf *src = int_array({4, 5, 6});
    MemBuf *dup = membuf_dup(src);
    MemBuf *pooled = membuf_new_copy(src);
    for (MemBuf *mb : {dup, pooled}) {
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(mb->element_size, 4);
        EXPECT_EQ(ints(mb), (std::vector<int32_t>{4, 5, 6}));
        EXPECT_NE(mb->data, src->data);
    }
    EXPECT_EQ(dup->flags & MEMBUF_POOLED, 0u);
    EXPECT_EQ(pooled->flags & MEMBUF_POOLED, MEMBUF_POOLED);
    EXPECT_EQ(membuf_copy(src, src), 0);
    EXPECT_EQ(src->count, 3);
    membuf_free(dup);
    membuf_free(pooled);
    membuf_free(src);
}

TEST(MemBufSorted, FindOrInsertKeepsOrder) {
    MemBuf *mb = int_array({1, 3, 5});
    mb->compare = compare_int;
    int32_t key = 4;
    EXPECT_EQ(membuf_find_or_insert(mb, &key), mb->data + 2 * 4);
    EXPECT_EQ(ints(mb), (std::vector<int32_t>{1, 3, 4, 5}));
    key = 3;
    EXPECT_EQ(membuf_find_or_insert(mb, &key), mb->data + 1 * 4);
    EXPECT_EQ(mb->count, 4);
    key = 9;
    EXPECT_EQ(membuf_find_or_insert(mb, &key), mb->data + 4 * 4);
    key = 0;
    membuf_find_or_insert(mb, &key);
    EXPECT_EQ(ints(mb), (std::vector<int32_t>{0, 1, 3, 4, 5, 9}));
    EXPECT_EQ(membuf_find_or_insert(mb, nullptr), nullptr);

    for (int32_t k : {0, 1, 3, 4, 5, 9})
        EXPECT_EQ(ints(mb)[size_t(membuf_bsearch_index(mb, &k))], k);
    key = 2;
    EXPECT_EQ(membuf_bsearch_index(mb, &key), -1);
    key = 4;
    EXPECT_EQ(membuf_sorted_remove(mb, &key), 3);
    EXPECT_EQ(membuf_sorted_remove(mb, &key), -1);
    EXPECT_EQ(ints(mb), (std::vector<int32_t>{0, 1, 3, 5, 9}));

    key = 3;
    EXPECT_EQ(membuf_find_or_append(mb, &key), mb->data + 2 * 4);
    key = 2;
    EXPECT_EQ(membuf_find_or_append(mb, &key), mb->data + 5 * 4);
    mb->count = 0;
    EXPECT_EQ(membuf_bsearch_index(mb, &key), -1);
    membuf_free(mb);
}

TEST(MemBufSorted, SortUniqAndDuplicates) {
    MemBuf *mb = int_array({1, 1, 2, 2, 2, 3});
    membuf_uniq(mb);
    EXPECT_EQ(ints(mb), (std::vector<int32_t>{1, 2, 3}));

    MemBuf *s = int_array({30, -2, 7, 7, 1000, 0});
    s->compare = compare_int;
    membuf_sort(s);
    EXPECT_EQ(ints(s), (std::vector<int32_t>{-2, 0, 7, 7, 30, 1000}));

    // Without compare: whole elements in byte order.
    MemBuf *names = membuf_alloc(0, 0);
    names->element_size = 3;
    membuf_append(names,
                  "cab"
                  "aba"
                  "aaa"
                  "b\0",
                  4);
    membuf_sort(names);
    EXPECT_EQ(std::string(names->data, 12), std::string("aaaabab\0\0cab", 12));

    MemBuf *d = int_array({5, 6, 5, 7, 5});
    d->position = 0;
    EXPECT_EQ(membuf_next_duplicate(d), 2);
    EXPECT_EQ(membuf_next_duplicate(d), 4);
    EXPECT_EQ(membuf_next_duplicate(d), 0);
    EXPECT_EQ(d->position, 0);
    d->position = 1;
    EXPECT_EQ(membuf_next_duplicate(d), 0);
    d->position = 9;
    EXPECT_EQ(membuf_next_duplicate(d), 0);
    EXPECT_EQ(d->position, 9);
    for (MemBuf *m : {mb, s, names, d}) membuf_free(m);
}

TEST(MemBufPool, PooledBuffersComeBackClean) {
    int released = 0;
    static int *counter;
    counter = &released;
    MemBuf *mb = membuf_new();
    ASSERT_TRUE(mb->flags & MEMBUF_POOLED);
    EXPECT_EQ(mb->tag[0], 0);
    membuf_reserve(mb, 4000);
    membuf_append(mb, "abc", 3);
    mb->element_size = 4;
    mb->limit = 3;
    mb->position = 2;
    mb->error = -5;
    mb->compare = compare_int;
    mb->message = strdup("note");
    mb->release = [](MemBuf *) { ++*counter; };
    char *data = mb->data;
    membuf_free(mb);
    EXPECT_EQ(released, 1);

    // The head of the untagged pool is the buffer just returned.
    MemBuf *again = membuf_new();
    EXPECT_EQ(again, mb);
    EXPECT_EQ(again->data, data);
    EXPECT_EQ(again->capacity, 4096);
    EXPECT_EQ(again->count, 0);
    EXPECT_EQ(again->element_size, 1);
    EXPECT_EQ(again->limit, 0);
    EXPECT_EQ(again->position, 0);
    EXPECT_EQ(again->error, 0);
    EXPECT_EQ(again->compare, nullptr);
    EXPECT_EQ(again->release, nullptr);
    EXPECT_EQ(again->message, nullptr);
    membuf_destroy(&again);
    EXPECT_EQ(again, nullptr);
    membuf_free(nullptr);
    membuf_destroy(nullptr);
}

TEST(MemBufPool, TaggedBuffersKeepTheirAllocation) {
    MemBuf *t = membuf_tagged("reuse-test");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->tag, "reuse-test");
    ASSERT_EQ(membuf_reserve(t, 100000), 0);
    t->element_size = 16;
    membuf_append(t, nullptr, 5);
    EXPECT_EQ(membuf_tagged_find("reuse-test"), nullptr);  // in use elsewhere
    membuf_free(t);

    MemBuf *back = membuf_tagged_find("reuse-test");
    ASSERT_EQ(back, t);
    EXPECT_EQ(back->capacity, 100096);
    EXPECT_EQ(back->count, 0);
    EXPECT_EQ(back->element_size, 1);
    EXPECT_TRUE(back->flags & MEMBUF_POOLED);
    membuf_free(back);

    // Tags keep 15 characters; the long name still finds its buffer.
    MemBuf *longer = membuf_tagged("a-tag-of-twenty-chars");
    EXPECT_STREQ(longer->tag, "a-tag-of-twenty");
    membuf_free(longer);
    EXPECT_EQ(membuf_tagged("a-tag-of-twenty-chars"), longer);
    membuf_free(longer);
    MemBuf *plain = membuf_new_sized(0);
    membuf_free(plain);
    MemBuf *by_null = membuf_get_tagged(nullptr, 0);  // NULL tag: membuf_new
    EXPECT_EQ(by_null, plain);
    membuf_free(by_null);
}

TEST(MemBufPool, EmptyUntaggedPoolHandsOutTaggedBuffers) {
    MemBuf *t = membuf_tagged("fallback-test");
    membuf_reserve(t, 3000);
    membuf_free(t);  // now the head of the tagged pool
    std::vector<MemBuf *> taken;
    MemBuf *mb;
    while ((mb = membuf_new())->tag[0] == 0) taken.push_back(mb);
    EXPECT_EQ(mb, t);
    EXPECT_STREQ(mb->tag, "fallback-test");
    EXPECT_EQ(mb->capacity, 3072);
    EXPECT_EQ(mb->count, 0);
    membuf_free(mb);
    EXPECT_EQ(membuf_tagged_find("fallback-test"), t);
    membuf_free(t);
    for (MemBuf *m : taken) membuf_free(m);
}

TEST(MemBufPool, NewSizedTakesTheClosestCapacity) {
    const int32_t sizes[] = {600000, 300000, 500000};
    MemBuf *made[3];
    for (int i = 0; i < 3; i++) {
        made[i] = membuf_new_sized(0);  // never a tagged one
        membuf_reserve(made[i], sizes[i]);
    }
    for (MemBuf *m : made) membuf_free(m);
    MemBuf *a = membuf_new_sized(390000);  // 300032 and 500096: the first is closer
    EXPECT_EQ(a, made[1]);
    MemBuf *b = membuf_new_sized(2000000);
    EXPECT_EQ(b, made[0]);
    EXPECT_EQ(b->capacity, 600064);
    EXPECT_TRUE(b->flags & MEMBUF_POOLED);
    membuf_free(a);
    membuf_free(b);
    // A tie goes to the first in pool order (the one freed last).
    MemBuf *c = membuf_new_sized(400064);
    EXPECT_EQ(c, made[1]);
    membuf_free(c);
}

TEST(MemBufPool, DumpCountsBothPools) {
    MemBuf *t = membuf_tagged("dump-test");
    membuf_reserve(t, 256);
    membuf_append(t, "12345", 5);
    membuf_free(t);
    testing::internal::CaptureStdout();
    membuf_pool_dump(1);
    std::string out = testing::internal::GetCapturedStdout();
    // Per pool: a title, one line per buffer, a total line.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 5u) << out;
    EXPECT_EQ(lines[0], "MemBuf _mb_pool:");
    size_t i = 1;
    while (i < lines.size() && lines[i].find(" data=") != std::string::npos) i++;
    int n = 0;
    long long na = 0, nu = 0;
    ASSERT_LT(i + 2, lines.size()) << out;
    EXPECT_EQ(sscanf(lines[i].c_str(), "  %d MemBufs, total na=%lld, nu=%lld", &n, &na, &nu), 3);
    EXPECT_EQ(size_t(n), i - 1);
    EXPECT_EQ(lines[i + 1], "MemBuf _mb_tagged_pool:");
    EXPECT_EQ(lines.back().rfind("  ", 0), 0u);
    EXPECT_EQ(sscanf(lines.back().c_str(), "  %d MemBufs, total na=%lld, nu=%lld", &n, &na, &nu),
              3);
    EXPECT_EQ(size_t(n), lines.size() - i - 3);
    EXPECT_GE(na, 256);
    EXPECT_GE(nu, 5);
    char line[128];
    snprintf(line, sizeof line, "  %p data=%p na=256 nu=5\n", static_cast<void *>(t),
             static_cast<void *>(t->data));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    membuf_free(membuf_tagged("dump-test"));
}

TEST(MemBufSortSettings, SizeAndProvider) {
    EXPECT_EQ(sort_set_buffer_size(1 << 20), 131072);
    EXPECT_EQ(sort_buffer_size(), 1 << 20);
    EXPECT_EQ(sort_set_buffer_size(131072), 1 << 20);
    EXPECT_EQ(sort_buffer_provider(), nullptr);
    sort_set_buffer_provider(membuf_new);
    EXPECT_EQ(sort_buffer_provider(), &membuf_new);
    sort_set_buffer_provider(nullptr);
    EXPECT_EQ(sort_buffer_provider(), nullptr);
}
