// The binary property-list walk over lists written by plistlib and
// plistutil, and over hand-made lists for the edge cases: the trailer ends
// the list, a wrong table offset or a broken list is refused, and the kind
// comes from the strings among the objects.
#include "engine/filemodules/builtin/bpl_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "tests/support/plist_samples.h"

#include <gtest/gtest.h>

namespace {

using sktest::Bytes;

struct Walked {
    int rc;
    BplWalk w;
};

uint8_t all_on[kBplKinds] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

Walked walk(const Bytes &b, const uint8_t *enabled = all_on, size_t pad = 4096,
            int64_t max = 10737418240) {
    Bytes m = b;
    m.resize(m.size() + pad, 0);
    const FmReader r = fmr_memory(m.data(), m.size(), 512);
    Walked out{};
    out.rc = bpl_walk(&r, 0, max, enabled, &out.w);
    return out;
}

// A list of 1-byte offsets and references: an array of n nulls.
Bytes nulls_list(int n, uint32_t table_offset_delta = 0) {
    Bytes b = sktest::text_bytes("bplist00", false);
    b.push_back(uint8_t(0xA0 | n));
    for (int i = 1; i <= n; ++i) b.push_back(uint8_t(i));
    std::vector<uint8_t> offsets = {8};
    for (int i = 0; i < n; ++i) {
        offsets.push_back(uint8_t(b.size()));
        b.push_back(0x00);
    }
    const size_t table = b.size();
    b.insert(b.end(), offsets.begin(), offsets.end());
    Bytes trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = uint8_t(n + 1);
    const uint32_t at = uint32_t(table) + table_offset_delta;
    for (int i = 0; i < 4; ++i) trailer[28 + i] = uint8_t(at >> (24 - 8 * i));
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

TEST(BplWalk, ListsOfBothWritersEndAfterTheirTrailer) {
    const std::string values[] = {
        "{'a': 1, 'b': 'text', 'c': [1.5, True, b'xyz'], 'd': {'e': 'f'}}",
        "['s%d' % i for i in range(400)]",                        // 2-byte offsets and references
        "{'k%d' % i: 'v' * (i % 300) for i in range(3000)}",      // wider offsets
        "[{'x': i, 'u': '\\u00e9t\\u00e9'} for i in range(20)]",  // Unicode strings
    };
    for (const std::string &v : values) {
        for (bool util : {false, true}) {
            const Bytes b = util ? sktest::plistutil_bytes(v) : sktest::plistlib_bytes(v);
            ASSERT_FALSE(b.empty()) << v;
            EXPECT_EQ(bpl_head_score(b.data(), 8), 0x400040u);
            const Walked a = walk(b);
            EXPECT_EQ(a.rc, 0) << v << (util ? " plistutil" : " plistlib");
            EXPECT_EQ(a.w.end, int64_t(b.size())) << v;
            EXPECT_EQ(a.w.flags, uint32_t(SPAN_END_FOUND));
            EXPECT_EQ(a.w.kind, 0);
        }
    }
}

TEST(BplWalk, KindFromTheStringsAndDisabledKindsRefused) {
    for (int32_t k = 1; k < kBplKinds; ++k) {
        const Bytes b = sktest::plistlib_bytes(std::string("{'x': 'a', 'y': '") +
                                               bpl_kind_marker(k) + " tail', 'z': [1, 2]}");
        const Walked a = walk(b);
        EXPECT_EQ(a.rc, 0) << k;
        EXPECT_EQ(a.w.kind, k);
        uint8_t off[kBplKinds];
        std::memcpy(off, all_on, sizeof off);
        off[k] = 0;
        EXPECT_EQ(walk(b, off).rc, 2) << k;
    }
    const Bytes bm = sktest::plistutil_bytes("{'WebBookmarkType': 'WebBookmarkTypeList', 'c': []}");
    const Walked a = walk(bm);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.kind, kBplWebBookmarks);
}

TEST(BplWalk, HandMadeEdgeCases) {
    // 1-byte offsets and references: accepted, ending right after the trailer.
    const Bytes eight = nulls_list(8);
    Walked a = walk(eight);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.end, int64_t(eight.size()));
    EXPECT_EQ(a.w.offset_size, 1);
    EXPECT_EQ(a.w.ref_size, 1);
    // Nine nulls in a row.
    EXPECT_EQ(walk(nulls_list(9)).rc, 2);
    // A table offset that does not match.
    EXPECT_EQ(walk(nulls_list(4, 1)).rc, 2);
    // A top-level string or integer.
    for (const char *top : {"bplist00\x53"
                            "abc",
                            "bplist00\x10\x05"}) {
        const Bytes b = sktest::text_bytes(top, false);
        EXPECT_EQ(walk(b).rc, 2) << top;
    }
    // Markers no list holds; a count over 2^31.
    Bytes odd = nulls_list(3);
    odd[13] = 0x70;
    EXPECT_EQ(walk(odd).rc, 2);
    const Bytes huge = sktest::text_bytes("bplist00\xAF\x12\x80\x00\x00\x00", false);
    EXPECT_EQ(walk(huge).rc, 2);
    // Cut before the trailer, or nothing after the table.
    EXPECT_EQ(walk(Bytes(eight.begin(), eight.end() - 20), all_on, 0).rc, 2);
    // A limit before the end.
    EXPECT_EQ(walk(eight, all_on, 4096, 20).rc, 2);
}

TEST(BplWalk, SplitListsAreRefused) {
    const Bytes b = sktest::plistlib_bytes("{'k%d' % i: 'WebMainResource' for i in range(200)}");
    ASSERT_GT(b.size(), 1000u);
    for (size_t at : {size_t(12), b.size() / 3, b.size() / 2, b.size() - 40}) {
        Bytes split(b.begin(), b.begin() + at);
        for (int i = 0; i < 4096; ++i) split.push_back(uint8_t(i * 37 + 11));
        split.insert(split.end(), b.begin() + at, b.end());
        EXPECT_EQ(walk(split).rc, 2) << at;
    }
}

}  // namespace
