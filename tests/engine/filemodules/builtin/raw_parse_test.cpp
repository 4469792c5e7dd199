// The X3F, MRW and CRW walks on synthetic files laid out from the
// structures the modules check.
#include "engine/filemodules/builtin/raw_parse.h"
#include "tests/support/raw_samples.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using sktest::Bytes;

int x3f(const Bytes &b, int64_t limit, int64_t next, int64_t *end) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    return x3f_walk(&r, 0, limit, next, end);
}

TEST(X3fWalk, HeaderLengthsAndDirectoryEnd) {
    const struct {
        uint8_t major, minor;
        int32_t length;
    } table[] = {{2, 1, 232}, {2, 2, 232}, {2, 3, 264}, {2, 0, 40}, {2, 4, 0},
                 {1, 0, 40},  {1, 2, 40},  {1, 3, 0},   {3, 1, 0}};
    for (const auto &t : table)
        EXPECT_EQ(x3f_header_length(t.major, t.minor), t.length) << int(t.major) << int(t.minor);
    for (const auto &t : table) {
        const Bytes f = sktest::make_x3f(t.major, t.minor, 1000, 3);
        const Bytes medium = sktest::cat({f, Bytes(2048, 0)});
        int64_t end = 0;
        const int res = x3f(medium, 1 << 20, -1, &end);
        if (t.length == 0) {
            // The walk starts at the header and meets two unknown tags.
            EXPECT_EQ(res, kRawNotThis);
        } else {
            EXPECT_EQ(res, 0) << int(t.major) << int(t.minor);
            EXPECT_EQ(end, int64_t(f.size()));
        }
    }
}

TEST(X3fWalk, NextStartsAndLimits) {
    const Bytes f = sktest::make_x3f(2, 3, 5000, 4);
    const Bytes medium = sktest::cat({f, f, Bytes(1024, 0)});
    int64_t end = 0;
    // A file followed straight by the next is kept, and so is the last one.
    EXPECT_EQ(x3f(medium, 1 << 20, int64_t(f.size()), &end), 0);
    EXPECT_EQ(end, int64_t(f.size()));
    EXPECT_EQ(x3f(medium, 1 << 20, -1, &end), 0);
    // A next start inside the file, a limit below its end, max_file_size 0.
    EXPECT_EQ(x3f(medium, 1 << 20, int64_t(f.size()) - 4, &end), kRawNotThis);
    EXPECT_EQ(x3f(medium, int64_t(f.size()) - 1, -1, &end), kRawNotThis);
    EXPECT_EQ(x3f(medium, 0, -1, &end), kRawNotThis);
    // Two unknown section tags.
    Bytes bad = f;
    bad[264] = 'X';
    EXPECT_EQ(x3f(bad, 1 << 20, -1, &end), kRawNotThis);
    // A SECi without a data size is measured by searching for the next tag.
    Bytes searched = f;
    const size_t seci = 264 + 56;
    for (int i = 0; i < 4; ++i) searched[seci + 24 + size_t(i)] = 0;
    searched[seci + 16] = 4, searched[seci + 17] = 0;  // 4 columns x 32 rows / 4 = 32
    EXPECT_EQ(x3f(searched, 1 << 20, -1, &end), 0);
    EXPECT_EQ(end, int64_t(f.size()));
}

TEST(MrwWalk, BlocksTagsAndEnds) {
    const std::vector<std::pair<uint32_t, uint32_t>> blocks = {
        {0x00505244, 24}, {0x00574247, 12}, {0x00524946, 20}, {0x00545457, 300}};
    const Bytes f = sktest::make_mrw(blocks, 4000);
    const Bytes medium = sktest::cat({f, Bytes(8192, 0)});
    const FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    int64_t end = 0;
    uint32_t unknown = 0;
    EXPECT_EQ(mrw_walk(&r, 0, 1 << 20, int64_t(f.size()), &end, &unknown), 0);
    EXPECT_EQ(end, int64_t(f.size()));
    // No next start: the smaller of the limit and the medium's end.
    EXPECT_EQ(mrw_walk(&r, 0, 1 << 20, -1, &end, &unknown), 0);
    EXPECT_EQ(end, int64_t(medium.size()));
    EXPECT_EQ(mrw_walk(&r, 0, 6000, -1, &end, &unknown), 0);
    EXPECT_EQ(end, 6000);
    // The block reaching the next start, max_file_size 0, an unknown tag.
    EXPECT_EQ(mrw_walk(&r, 0, 1 << 20, 100, &end, &unknown), kRawNotThis);
    EXPECT_EQ(mrw_walk(&r, 0, 0, -1, &end, &unknown), kRawNotThis);
    const Bytes odd = sktest::make_mrw({{0x00505244, 24}, {0x00414243, 8}}, 100);
    const FmReader ro = fmr_memory(odd.data(), odd.size(), 512);
    EXPECT_EQ(mrw_walk(&ro, 0, 1 << 20, -1, &end, &unknown), kRawNotThis);
    EXPECT_EQ(unknown, 0x00414243u);
    uint8_t flags[256];
    mrw_start_bytes(0, flags);
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags['M']);
}

int crw(const Bytes &b, CrwWalk *w) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    return crw_find_end(&r, 0, w);
}

TEST(CrwWalk, RootHeapEnds) {
    const Bytes f = sktest::make_crw(700 * 1024, 3000, 2000);
    EXPECT_EQ(crw_head_score(f.data(), int64_t(f.size())), kCrwScore);
    CrwWalk w;
    const Bytes medium = sktest::cat({f, Bytes(20000, 0)});
    EXPECT_EQ(crw(medium, &w), 0);
    EXPECT_EQ(w.end, int64_t(f.size()));
    EXPECT_EQ(w.width, 3000u);
    EXPECT_EQ(w.height, 2000u);
    // Under 640 KiB the heap end lies in the untested words.
    const Bytes small = sktest::cat({sktest::make_crw(500 * 1024, 3000, 2000), Bytes(20000, 0)});
    EXPECT_EQ(crw(small, &w), kRawNotThis);
    EXPECT_EQ(w.found, 0);
    // A second root directory within 12 KiB ends the file there.
    const Bytes twice = sktest::make_crw(700 * 1024, 3000, 2000, false, 4000);
    EXPECT_EQ(crw(sktest::cat({twice, Bytes(20000, 0)}), &w), 0);
    EXPECT_EQ(w.end, int64_t(twice.size()));
    const Bytes far = sktest::make_crw(700 * 1024, 3000, 2000, false, 14000);
    EXPECT_EQ(crw(sktest::cat({far, Bytes(20000, 0)}), &w), 0);
    EXPECT_EQ(w.end, int64_t(f.size()));
}

TEST(CrwWalk, SelfReferencingHeapAndHostileHeaders) {
    const auto t0 = std::chrono::steady_clock::now();
    CrwWalk w;
    const Bytes loop =
        sktest::cat({sktest::make_crw(700 * 1024, 3000, 2000, true), Bytes(20000, 0)});
    EXPECT_EQ(crw(loop, &w), kRawNotThis);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    Bytes bad = sktest::make_crw(1000, 1, 1);
    bad[6] = 'X';
    EXPECT_EQ(crw_head_score(bad.data(), int64_t(bad.size())), kCrwRefused);
    bad[0] = 'X';
    EXPECT_EQ(crw(bad, &w), kRawNotThis);
    uint8_t flags[8][256];
    for (int i = 0; i < 8; ++i) crw_start_bytes(i, flags[i]);
    EXPECT_TRUE(flags[0]['I'] && flags[0]['M'] && flags[2][0x1A] && flags[2][0] && flags[3][0]);
    EXPECT_FALSE(flags[3][0x1A] || flags[6]['E'] || flags[0][0]);
}

}  // namespace
