#include "tests/engine/filesystems/hfs/hfs_fixture.h"

#include "engine/filesystems/hfs/hfs_deep.h"

using namespace sktest;

namespace {

std::vector<uint8_t> hfsp_ext_key(uint32_t file_id, uint8_t fork) {
    std::vector<uint8_t> k(12 + 64, 0);
    put16(k, 0, 10);
    k[2] = fork;
    put32(k, 4, file_id);
    return k;
}

struct Packed {
    int points, possible;
};
Packed unpack(uint32_t s) {
    return {hfs_points(s), hfs_possible(s)};
}

}  // namespace

TEST_F(HfsTest, LeafScoreKindsAndConflicts) {
    const auto root = cat(hfsp_key(1, u"Volume"), hfsp_folder_rec(2));
    const auto file = cat(hfsp_key(2, u"a.txt"), hfsp_file_rec(20));
    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> records;
        int points, possible, node_code;
    } const cases[] = {
        {"catalog leaf with the root", {root, file}, 32, 32, 1},
        {"extents leaf", {hfsp_ext_key(20, 0), hfsp_ext_key(20, 0xFF)}, 32, 32, 3},
        {"catalog and extents mixed", {file, hfsp_ext_key(20, 0)}, -16, 16, 1},
        {"garbage record", {std::vector<uint8_t>(40, 0xEE)}, -16, 16, 6},
    };
    for (const Case &c : cases) {
        HfsFs fs(root_);
        fs->nodesize = 0;
        NodeBuilder node(4096);
        for (const auto &r : c.records) node.add(r);
        const Packed s = unpack(hfs_leaf_score(fs.get(), node.bytes().data(), 4096));
        EXPECT_EQ(s.points, c.points) << c.what;
        EXPECT_EQ(s.possible, c.possible) << c.what;
        EXPECT_EQ(fs->node_code, c.node_code) << c.what;
        if (c.points > 0) {
            EXPECT_EQ(fs->nodesize, 4096) << c.what;
        }
    }
    HfsFs fs(root_);
    NodeBuilder node(4096);
    node.add(root);
    hfs_leaf_score(fs.get(), node.bytes().data(), 4096);
    EXPECT_EQ(fs->n_hfsp_root_folders, 1);
    const auto name = utf16be(u"Volume");
    EXPECT_EQ(fs->hfsp_vol_name[1], 6);
    EXPECT_EQ(0, memcmp(fs->hfsp_vol_name + 2, name.data(), name.size()));
}

TEST_F(HfsTest, LeafScoreTakesTheFirstSizeThatFits) {
    // Offsets written for both 4096 and 8192 in an 8192-byte buffer.
    NodeBuilder node(8192);
    node.add(cat(hfsp_key(2, u"x"), hfsp_file_rec(30)));
    auto &b = node.bytes();
    put16(b, 4096 - 2, 14);
    put16(b, 4096 - 4, 14 + 10 + 248);
    HfsFs fs(root_);
    EXPECT_EQ(unpack(hfs_leaf_score(fs.get(), b.data(), b.size())).points, 32);
    EXPECT_EQ(fs->nodesize, 4096);
}

TEST_F(HfsTest, LeafScoreStaysInsideTheNode) {
    // Offsets, key lengths and name lengths that point past the node (ASan
    // finds a read outside the vector).
    struct Case {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &);
    } const cases[] = {
        {"key length to the end", [](std::vector<uint8_t> &b) { put16(b, 14, 4096 - 16); }},
        {"key length past the node", [](std::vector<uint8_t> &b) { put16(b, 14, 0xFFF0); }},
        {"record offset at the end", [](std::vector<uint8_t> &b) { put16(b, 4096 - 4, 4095); }},
        {"huge record count", [](std::vector<uint8_t> &b) { put16(b, 10, 0xFFFF); }},
        {"root name longer than the key",
         [](std::vector<uint8_t> &b) {
             put16(b, 14, 516);
             put16(b, 14 + 6, 0xFFFF);
         }},
    };
    for (const Case &c : cases) {
        NodeBuilder node(4096);
        node.add(cat(hfsp_key(1, u"Volume"), hfsp_folder_rec(2)));
        c.spoil(node.bytes());
        // Exactly the node, nothing beyond it.
        std::vector<uint8_t> exact(node.bytes().begin(), node.bytes().end());
        HfsFs fs(root_);
        hfs_leaf_score(fs.get(), exact.data(), exact.size());
        std::vector<uint8_t> tail(exact.end() - 600, exact.end());
        hfs_leaf_score(fs.get(), tail.data(), tail.size());
        SUCCEED() << c.what;
    }
}

// The start test leaves out the leaf and index tests where no node size
// ends in a first-record offset: only there, and with the leaf test's marks
// as it would leave them.
TEST_F(HfsTest, NoNodeEndLeavesWhatTheLeafTestWould) {
    const auto file = cat(hfsp_key(2, u"a.txt"), hfsp_file_rec(20));
    struct Case {
        const char *what;
        size_t node, length;  // a leaf of node bytes (0: none) in a read of length
        bool none;
    } const cases[] = {
        {"leaf of 512", 512, 4096, false},
        {"leaf of 32768", 32768, 32768, false},
        {"leaf of 4096, read of 2048", 4096, 2048, true},
        {"no node", 0, 32768, true},
        {"short read", 0, 300, true},
        {"too short to test", 0, 13, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b(32768, 0xEE);
        if (c.node) {
            NodeBuilder node(c.node);
            node.add(file);
            std::copy(node.bytes().begin(), node.bytes().end(), b.begin());
        }
        HfsFs tested(root_), scored(root_);
        for (FileSystemHfs *fs : {tested.get(), scored.get()}) {
            fs->node_code = 5;
            fs->hfs_root_folder_flag = fs->hfsp_root_folder_flag = 1;
        }
        ASSERT_EQ(hfs_no_node_end(tested.get(), b.data(), c.length), c.none);
        if (!c.none) continue;
        EXPECT_LE(hfs_points(hfs_leaf_score(scored.get(), b.data(), c.length)), 0);
        EXPECT_LE(hfs_index_map_points(scored.get(), b.data(), c.length, 0), 0);
        EXPECT_EQ(tested->node_code, scored->node_code);
        EXPECT_EQ(tested->hfs_root_folder_flag, scored->hfs_root_folder_flag);
        EXPECT_EQ(tested->hfsp_root_folder_flag, scored->hfsp_root_folder_flag);
    }
}

// The marks carried from block to block answer as the plain check: node
// ends planted at random, walked as a scan walks (to the medium's end, with
// skips, half steps, short views at a ring's end and a scan over again).
TEST_F(HfsTest, CarriedNodeEndMarksAnswerAsThePlainCheck) {
    constexpr size_t kMedium = 1 << 20;
    std::vector<uint8_t> medium(kMedium, 0xEE);
    uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // One block end in 40 a first record's offset: some blocks see none of
    // the seven; a few offsets off the block ends too.
    for (size_t t = 512; t <= kMedium; t += 512)
        if (next() % 40 == 0) medium[t - 2] = 0, medium[t - 1] = 14;
    for (int i = 0; i < 2000; ++i) {
        const size_t at = next() % (kMedium - 1);
        medium[at] = 0, medium[at + 1] = 14;
    }
    const auto walk = [&](int64_t from, int64_t to, int64_t step, size_t length) {
        std::vector<NodeEndStep> w;
        for (int64_t p = from; p < to; p += step) w.push_back({p, length});
        return w;
    };
    struct Case {
        const char *what;
        std::vector<NodeEndStep> steps;
    };
    std::vector<Case> cases = {
        {"every block to the medium's end", walk(0, kMedium, 512, 32768)},
        {"blocks off the sector grid", walk(100, kMedium, 512, 32768)},
        {"half steps", walk(0, 1 << 18, 256, 32768)},
        {"every other block", walk(0, 1 << 18, 1024, 32768)},
        {"views longer than the largest node", walk(0, 1 << 18, 512, 65536)},
    };
    Case mixed{"skips, short views and a scan over again", {}};
    for (int64_t p = 0; p + 32768 < int64_t(kMedium) && mixed.steps.size() < 3000;) {
        const uint32_t r = next() % 100;
        size_t length = 32768;
        if (r < 5) length = 14 + next() % 32754;  // the ring's end
        mixed.steps.push_back({p, length});
        p += r < 90 ? 512 : r < 95 ? 512 * (2 + next() % 70) : -512 * int64_t(next() % 70);
        if (p < 0) p = 0;
    }
    cases.push_back(mixed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int ends = 0;
        EXPECT_EQ(node_end_differences(root_, medium, c.steps, &ends), 0);
        EXPECT_GT(ends, 0);
        EXPECT_LT(ends, int(c.steps.size()));
    }
}

// A quiet run holds only blocks the start test refuses, whatever its state,
// and ends at the first block the view does not show refused: walked as the
// block pass walks with the run's carried marks, over node ends and header
// sizes planted at random, each skipped block checked the plain way.
TEST_F(HfsTest, QuietRunsHoldOnlyBlocksTheStartTestRefuses) {
    constexpr size_t kMedium = 1 << 21, kView = 102400;
    constexpr int64_t kLimit = int64_t(1) << 30;
    std::vector<uint8_t> medium(kMedium, 0xEE);
    uint32_t seed = 11;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const auto put = [&](size_t at, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i, v >>= 8) medium[at + size_t(i)] = uint8_t(v);
    };
    for (size_t b = 0; b + 512 <= kMedium; b += 512) {
        const uint32_t r = next() % 400;
        if (r < 2) put(b + 510, 14, 2);          // a node end
        else if (r < 3) put(b + 40, uint64_t(4096) << 32 | 1000, 8);  // an HFS+ size
        else if (r < 4) put(b + 18, uint64_t(100) << 32 | 512, 6);    // an HFS size
        else if (r < 5) put(b + 40, uint64_t(1) << 32 | 999, 8);      // too small
    }
    HfsFs carried(root_, "carried"), plain(root_, "plain");
    carried->end_bits_pos = -1;
    const auto refused = [&](size_t p) {
        const uint8_t *b = medium.data() + p;
        return hfs_no_node_end(plain.get(), b, 32768) && hfsp_vh_size_refused(b, kLimit) &&
               hfs_mdb_size_refused(b, kLimit);
    };
    int runs = 0, differ = 0;
    int64_t skipped = 0;
    for (size_t p = 0; p + 32768 <= kMedium;) {
        const size_t view = std::min(kView, kMedium - p);
        const uint8_t *b = medium.data() + p;
        const bool no_end = hfs_no_node_end_at(carried.get(), b, 32768, p);
        if (no_end != hfs_no_node_end(plain.get(), b, 32768) && ++differ <= 5)
            ADD_FAILURE() << "marks differ at " << p;
        if (!no_end || !hfsp_vh_size_refused(b, kLimit) || !hfs_mdb_size_refused(b, kLimit)) {
            p += 512;
            continue;
        }
        const int64_t end = hfs_quiet_end(carried.get(), b, view, int64_t(p), kLimit);
        ASSERT_EQ((end - int64_t(p)) % 512, 0);
        if (end == int64_t(p)) {
            p += 512;
            continue;
        }
        ++runs;
        for (size_t q = p + 512; q < size_t(end); q += 512, ++skipped)
            if (!refused(q) && ++differ <= 5) ADD_FAILURE() << "block " << q << " skipped";
        // The run ends at a block not refused, or where the view ends.
        if (size_t(end) + 32768 <= p + view && refused(size_t(end)) && ++differ <= 5)
            ADD_FAILURE() << "run from " << p << " stops early at " << end;
        p = size_t(end);
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(runs, 20);
    EXPECT_GT(skipped, int64_t(kMedium / 512 / 2));
}

// The edges: the sizes' bounds, views and limits that leave no run.
TEST_F(HfsTest, QuietRunEdges) {
    constexpr int64_t kPos = 4096;
    struct Case {
        const char *what;
        size_t at;       // a field written at this offset of the view (0: none)
        uint64_t value;  // big-endian, `bytes` long
        int bytes;
        size_t view;
        int64_t limit;
        int64_t blocks;  // the run's end, in blocks after kPos (0: no run)
    } const cases[] = {
        {"nothing in the view", 0, 0, 0, 102400, 1 << 30, 137},
        {"a node end 100 blocks in", 100 * 512 - 2, 14, 2, 102400, 1 << 30, 36},
        {"a node end 40 blocks in", 40 * 512 - 2, 14, 2, 102400, 1 << 30, 8},
        {"a first record's offset off the node ends", 40 * 512 - 3, 14, 2, 102400, 1 << 30, 137},
        {"an HFS+ size at the limit", 5 * 512 + 40, uint64_t(4096) << 32 | 1000, 8, 102400, 4096000, 5},
        {"an HFS+ size above it", 5 * 512 + 40, uint64_t(4096) << 32 | 1000, 8, 102400, 4095999, 137},
        {"an HFS size of 1000", 7 * 512 + 18, uint64_t(2) << 32 | 500, 6, 102400, 1 << 30, 7},
        {"an HFS size of 999", 7 * 512 + 18, uint64_t(1) << 32 | 999, 6, 102400, 1 << 30, 137},
        {"the next block taken", 512 + 40, uint64_t(4096) << 32 | 1000, 8, 102400, 1 << 30, 0},
        {"a view without a whole block after", 0, 0, 0, 32768 + 511, 1 << 30, 0},
        {"the shortest view with one", 0, 0, 0, 32768 + 512, 1 << 30, 2},
        {"no limit (sizes logged)", 0, 0, 0, 102400, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> view(c.view, 0xEE);
        for (int i = c.bytes - 1, v = 0; i >= 0; --i, ++v)
            view[c.at + size_t(i)] = uint8_t(c.value >> (8 * v));
        const int64_t end = hfs_quiet_end(nullptr, view.data(), view.size(), kPos, c.limit);
        EXPECT_EQ(end, c.blocks ? kPos + 512 * c.blocks : kPos);
    }
}

TEST(HfsCatRecord, ScoreOfASingleRecord) {
    struct Case {
        const char *what;
        std::u16string name;
        uint16_t type;
        int points, possible;
    } const cases[] = {
        {"plain folder name", u"Documents", 1, 12, 12},
        {"plain file name", u"a.txt", 2, 12, 12},
        {"one character", u"a", 2, 4, 8},
        {"long name", std::u16string(40, u'x'), 2, 8, 12},
        {"mostly not ASCII", u"\u30d5\u30a1\u30a4\u30eb", 2, 8, 8},
        {"thread record", u"abc", 3, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b(512, 0);
        auto k = hfsp_key(2, c.name);
        memcpy(b.data(), k.data(), k.size());
        put16(b, k.size(), c.type);
        int type = 0;
        const uint8_t *rec = nullptr;
        const uint32_t s = hfs_cat_record_score(b.data(), b.size(), &type, &rec);
        EXPECT_EQ(hfs_points(s), c.points) << c.what;
        EXPECT_EQ(hfs_possible(s), c.possible) << c.what;
        if (c.possible) {
            EXPECT_EQ(type, c.type) << c.what;
            EXPECT_EQ(rec, b.data() + k.size()) << c.what;
        }
    }
    // A key as long as allowed in a block too short for its record type.
    std::vector<uint8_t> b(512, 0);
    put16(b, 0, 516);
    put16(b, 6, 255);
    EXPECT_EQ(hfs_cat_record_score(b.data(), b.size(), nullptr, nullptr), 0u);
}
