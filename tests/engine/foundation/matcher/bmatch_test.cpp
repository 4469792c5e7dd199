#include "engine/foundation/matcher/bmatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// Feeds a stream in the given pieces the way callers do (the same buffer
// again after each hit, the next one after 0) and records every hit as
// (stream offset of the match end, reported match start).
std::vector<std::pair<int64_t, int64_t>> scan(
    const std::vector<std::string> &pieces,
    const std::function<int32_t(const std::string &)> &search,
    const std::function<int64_t()> &start) {
    std::vector<std::pair<int64_t, int64_t>> hits;
    int64_t base = 0;
    for (const std::string &piece : pieces) {
        for (int guard = 0; guard < 1000; ++guard) {
            const int32_t r = search(piece);
            if (r <= 0) break;
            hits.emplace_back(base + r, start());
        }
        base += static_cast<int64_t>(piece.size());
    }
    return hits;
}

using Hits = std::vector<std::pair<int64_t, int64_t>>;

}  // namespace

TEST(Bmatch, SinglePatternFirstCalls) {
    Bmatch8 *m = bmatch8_new();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(bmatch8_set_pattern(m, bytes("PK"), nullptr, 2), 0);
    const std::string buf = "xxPKyy";
    EXPECT_EQ(bmatch8_search(m, bytes(buf), 6), 4);
    EXPECT_EQ(bmatch8_match_offset(m), 2);
    EXPECT_EQ(bmatch8_search(m, bytes(buf), 6), 0);

    // Split across two reads: 0 for the first, 1 for the second.
    bmatch8_reset(m);
    EXPECT_EQ(bmatch8_search(m, bytes("xxP"), 3), 0);
    EXPECT_EQ(bmatch8_search(m, bytes("Kyy"), 3), 1);
    EXPECT_EQ(bmatch8_match_offset(m), 2);

    // A 12-byte pattern whose last 2 bytes begin the next buffer.
    ASSERT_EQ(bmatch8_set_pattern(m, bytes("0123456789AB"), nullptr, 12), 0);
    bmatch8_reset(m);
    EXPECT_EQ(bmatch8_search(m, bytes("xx0123456789"), 12), 0);
    ASSERT_NE(m->pending, nullptr);
    EXPECT_EQ(bmatch8_search(m, bytes("ABxx"), 4), 2);
    EXPECT_EQ(bmatch8_match_offset(m), 2);  // where the head began, not the buffer's start
    EXPECT_EQ(bmatch8_search(m, bytes("ABxx"), 4), 0);
    EXPECT_EQ(m->pending, nullptr);
    bmatch8_free(&m);
    EXPECT_EQ(m, nullptr);
}

TEST(Bmatch, Bmatch8Streams) {
    struct Case {
        const char *name;
        std::string pattern;
        std::vector<uint8_t> care;  // empty: exact
        std::vector<std::string> pieces;
        Hits hits;
    };
    const std::string a20(20, 'a');
    const Case cases[] = {
        {"short", "PK", {}, {"xxPKyyPK"}, {{4, 2}, {8, 6}}},
        {"overlapping", "aa", {}, {"aaaa"}, {{2, 0}, {3, 1}, {4, 2}}},
        {"head across", "ABCDEFGH", {}, {"xxABC", "DEFGHyy"}, {{10, 2}}},
        {"tail over three buffers",
         "0123456789ABCDEF",
         {},
         {"xx012345678", "9A", "BCDEFz"},
         {{18, 2}}},
        {"tail mismatch next buffer", "0123456789AB", {}, {"xx0123456789", "AZ"}, {}},
        {"tail in one buffer",
         "0123456789AB",
         {},
         {"--0123456789AB--0123456789AB"},
         {{14, 2}, {28, 16}}},
        {"overlapping tails",
         std::string(10, 'a'),
         {},
         {std::string(12, 'a')},
         {{10, 0}, {11, 1}, {12, 2}}},
        // Two heads pending at the end of the first buffer; only one completes.
        {"two pending",
         a20,
         {},
         {"x" + std::string(9, 'a'), std::string(11, 'a') + "x"},
         {{21, 1}}},
        {"any byte", "A?C", {1, 0, 1}, {"AxC-AyC-AxD"}, {{3, 0}, {7, 4}}},
        // The tail's care bytes are bit masks: 0xDF ignores the ASCII case bit.
        {"tail mask",
         "HEADER!!a",
         {1, 1, 1, 1, 1, 1, 1, 1, 0xDF},
         {"HEADER!!A HEADER!!", "a"},
         {{9, 0}, {19, 10}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bmatch8 *m = bmatch8_new();
        ASSERT_EQ(bmatch8_set_pattern(m, bytes(c.pattern), c.care.empty() ? nullptr : c.care.data(),
                                      static_cast<int32_t>(c.pattern.size())),
                  0);
        const Hits hits = scan(
            c.pieces,
            [&](const std::string &p) {
                return bmatch8_search(m, bytes(p), static_cast<int32_t>(p.size()));
            },
            [&] { return bmatch8_match_offset(m); });
        EXPECT_EQ(hits, c.hits);
        for (const auto &[end, start] : hits)
            EXPECT_EQ(end - start, static_cast<int64_t>(c.pattern.size()));
        bmatch8_free(&m);
    }
}

TEST(Bmatch, Bmatch16) {
    Bmatch16 *m = bmatch16_new();
    ASSERT_NE(m, nullptr);
    const std::string seventeen(17, 'z');
    EXPECT_EQ(bmatch16_set_pattern(m, bytes(seventeen), nullptr, 17), -1);
    EXPECT_EQ(bmatch16_set_pattern(m, bytes(seventeen), nullptr, 16), 0);

    const std::string pattern = "abcdefghijkl";
    ASSERT_EQ(bmatch16_set_pattern(m, bytes(pattern), nullptr, 12), 0);
    const Hits hits = scan(
        {"..abcdef", "ghijkl..abcdefghijkl"},
        [&](const std::string &p) {
            return bmatch16_search(m, bytes(p), static_cast<int32_t>(p.size()));
        },
        [&] { return bmatch16_match_offset(m); });
    EXPECT_EQ(hits, (Hits{{14, 2}, {28, 16}}));

    // After a reset the prefix seen before it does not count.
    bmatch16_reset(m);
    EXPECT_EQ(bmatch16_search(m, bytes("abcdefghijk"), 11), 0);
    bmatch16_reset(m);
    EXPECT_EQ(bmatch16_search(m, bytes("l"), 1), 0);
    EXPECT_EQ(bmatch16_search(m, bytes("abcdefghijk"), 11), 0);
    EXPECT_EQ(bmatch16_search(m, bytes("l"), 1), 1);
    EXPECT_EQ(bmatch16_match_offset(m), 1);
    bmatch16_free(&m);
    EXPECT_EQ(m, nullptr);
}

TEST(Bmatch, SetsLimits) {
    EXPECT_EQ(bmatch32_new(0), nullptr);
    EXPECT_EQ(bmatch32_new(33), nullptr);
    EXPECT_EQ(bmatch64_new(65), nullptr);
    Bmatch64 *s = bmatch64_new(16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lane, 4);
    EXPECT_EQ(bmatch64_add_pattern(s, bytes("abcde"), nullptr, 5), -1);
    EXPECT_EQ(bmatch64_add_pattern(s, bytes(""), nullptr, 0), -1);
    for (int i = 0; i < 16; ++i) {
        const std::string p = "p" + std::string(1, char('a' + i));
        EXPECT_EQ(bmatch64_add_pattern(s, bytes(p), nullptr, 2), i);
    }
    EXPECT_EQ(bmatch64_add_pattern(s, bytes("zz"), nullptr, 2), -1);
    const std::string text = "xpkx";
    EXPECT_EQ(bmatch64_search(s, bytes(text), 4), 3);
    int idx[64];
    int64_t off[64];
    ASSERT_EQ(bmatch64_get_matches(s, idx, off), 1);
    EXPECT_EQ(idx[0], 10);
    EXPECT_EQ(off[0], 1);
    bmatch64_free(&s);
    EXPECT_EQ(s, nullptr);
}

TEST(Bmatch, SetsReportEveryPatternEndingAtAHit) {
    struct Case {
        const char *name;
        int n;
        std::vector<std::string> patterns;
        std::vector<std::string> pieces;
        // per hit: stream end, then (pattern, start) pairs in bit order
        std::vector<std::pair<int64_t, std::vector<std::pair<int, int64_t>>>> hits;
    };
    std::vector<std::string> singles;  // one-byte patterns filling the whole word
    for (int i = 0; i < 64; ++i) singles.push_back(std::string(1, char(0x40 + i)));
    const Case cases[] = {
        {"ab and b", 2, {"ab", "b"}, {"xab"}, {{3, {{1, 2}, {0, 1}}}}},
        {"across buffers",
         2,
         {"PK\x03\x04", "Rar!"},
         {"..PK", "\x03\x04..Rar", "!"},
         {{6, {{0, 2}}}, {12, {{1, 8}}}}},
        {"one-byte lanes", 64, singles, {"..", "\x45-\x7f"}, {{3, {{5, 2}}}, {5, {{63, 4}}}}},
        {"one-byte lanes 32",
         32,
         std::vector<std::string>(singles.begin(), singles.begin() + 32),
         {"\x5f!"},
         {{1, {{31, 0}}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int width : {32, 64}) {
            if (c.n > width) continue;
            SCOPED_TRACE(width);
            Bmatch32 *s32 = width == 32 ? bmatch32_new(c.n) : nullptr;
            Bmatch64 *s64 = width == 64 ? bmatch64_new(c.n) : nullptr;
            for (size_t j = 0; j < c.patterns.size(); ++j) {
                const std::string &p = c.patterns[j];
                const int32_t len = static_cast<int32_t>(p.size());
                const int got = s32 ? bmatch32_add_pattern(s32, bytes(p), nullptr, len)
                                    : bmatch64_add_pattern(s64, bytes(p), nullptr, len);
                ASSERT_EQ(got, static_cast<int>(j));
            }
            std::vector<std::pair<int64_t, std::vector<std::pair<int, int64_t>>>> hits;
            int64_t base = 0;
            for (const std::string &piece : c.pieces) {
                const int32_t len = static_cast<int32_t>(piece.size());
                for (;;) {
                    const int32_t r = s32 ? bmatch32_search(s32, bytes(piece), len)
                                          : bmatch64_search(s64, bytes(piece), len);
                    if (r <= 0) break;
                    int idx[64];
                    int64_t off[64];
                    const int n = s32 ? bmatch32_get_matches(s32, idx, off)
                                      : bmatch64_get_matches(s64, idx, off);
                    std::vector<std::pair<int, int64_t>> found;
                    for (int k = 0; k < n; ++k) found.emplace_back(idx[k], off[k]);
                    hits.emplace_back(base + r, found);
                }
                base += len;
            }
            EXPECT_EQ(hits, c.hits);
            bmatch32_free(&s32);
            bmatch64_free(&s64);
        }
    }
}

TEST(Bmatch, SetAnyByteAndReset) {
    Bmatch32 *s = bmatch32_new(4);
    const uint8_t care[] = {1, 0, 1};
    ASSERT_EQ(bmatch32_add_pattern(s, bytes("A?C"), care, 3), 0);
    EXPECT_EQ(bmatch32_search(s, bytes("AzC"), 3), 3);
    bmatch32_reset(s);
    EXPECT_EQ(bmatch32_search(s, bytes("Az"), 2), 0);
    bmatch32_reset(s);
    EXPECT_EQ(bmatch32_search(s, bytes("C"), 1), 0);
    EXPECT_EQ(s->total, 1u);
    bmatch32_free(&s);
}

TEST(Bmatch, WrongKindOrNoMatcher) {
    Bmatch8 *m = bmatch8_new();
    m->kind = 4;
    EXPECT_EQ(bmatch8_search(m, bytes("x"), 1), -1);
    EXPECT_EQ(bmatch8_match_offset(m), -1);
    EXPECT_EQ(bmatch8_set_pattern(m, bytes("x"), nullptr, 1), -1);
    m->kind = 1;
    EXPECT_EQ(bmatch8_search(m, bytes("xyz"), 3), 0);  // no pattern yet: nothing matches
    bmatch8_free(&m);

    Bmatch64 *s = bmatch64_new(2);
    s->kind = 4;
    int idx[2];
    int64_t off[2];
    EXPECT_EQ(bmatch64_search(s, bytes("x"), 1), -1);
    EXPECT_EQ(bmatch64_get_matches(s, idx, off), -1);
    s->kind = 8;
    bmatch64_free(&s);
    EXPECT_EQ(bmatch16_search(nullptr, bytes("x"), 1), -1);
    EXPECT_EQ(bmatch32_search(nullptr, bytes("x"), 1), -1);
    bmatch8_free(nullptr);
}
