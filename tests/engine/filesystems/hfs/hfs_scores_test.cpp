#include "tests/engine/filesystems/hfs/hfs_fixture.h"

#include "engine/media/media/media.h"

#include <unistd.h>

using namespace sktest;

namespace {

constexpr uint32_t kDay = 86400;

// The first 512 bytes of the header at byte 1024 of a volume made by a real
// formatter; empty when the tool is missing.
std::vector<uint8_t> formatted_header(const std::string &image, const std::string &cmd) {
    { std::ofstream f(image, std::ios::binary | std::ios::trunc); }
    if (truncate(image.c_str(), 8 << 20) != 0 || run(cmd + " " + image) != 0) return {};
    auto all = read_file_bytes(image);
    if (all.size() < 1536) return {};
    return {all.begin() + 1024, all.begin() + 1536};
}

struct Packed {
    int points, possible;
};
Packed unpack(uint32_t s) {
    return {hfs_points(s), hfs_possible(s)};
}

// A zero-filled medium of size bytes (a sparse file); NULL when it cannot be made.
Media *sparse_medium(const std::string &image, int64_t size) {
    { std::ofstream f(image, std::ios::binary | std::ios::trunc); }
    if (truncate(image.c_str(), size) != 0) return nullptr;
    return media_new(image.c_str(), "medium", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
}

}  // namespace

TEST_F(HfsTest, VolumeHeaderScoresOnFormattedHeadersPatchedFieldByField) {
    auto hx = formatted_header(path("hx.img"), "mkfs.hfsplus -s -v Test");
    auto wrapped = formatted_header(path("w.img"), "mkfs.hfsplus -w -v Test");
    if (hx.empty()) GTEST_SKIP() << "mkfs.hfsplus not usable here";
    ASSERT_EQ(hx[0], 'H');
    ASSERT_EQ(hx[1], 'X');

    struct Case {
        const char *what;
        void (*patch)(std::vector<uint8_t> &);
        int points;
    };
    const Case cases[] = {
        {"as formatted", [](std::vector<uint8_t> &) {}, 56},
        {"attributes bit 8 only", [](std::vector<uint8_t> &b) { put32(b, 4, 0x100); }, 56},
        {"unknown last-mounted version", [](std::vector<uint8_t> &b) { memcpy(&b[8], "ABCD", 4); },
         -4},
        {"journaled by the system", [](std::vector<uint8_t> &b) { memcpy(&b[8], "HFSJ", 4); }, 56},
        {"checked", [](std::vector<uint8_t> &b) { memcpy(&b[8], "fsck", 4); }, 56},
        {"version 6", [](std::vector<uint8_t> &b) { put16(b, 2, 6); }, 34},
        {"version 4 in H+",
         [](std::vector<uint8_t> &b) {
             b[1] = '+';
             put16(b, 2, 4);
         },
         56},
        {"bad signature", [](std::vector<uint8_t> &b) { b[0] = 'B'; }, 26},
        {"attribute bit 24", [](std::vector<uint8_t> &b) { put32(b, 4, 0x01000100); }, 49},
        {"attribute bit 16", [](std::vector<uint8_t> &b) { put32(b, 4, 0x00010100); }, 48},
    };
    for (const Case &c : cases) {
        auto b = hx;
        c.patch(b);
        const Packed s = unpack(hfsp_vh_score(b.data()));
        EXPECT_EQ(s.points, c.points) << c.what;
        EXPECT_EQ(s.possible, 56) << c.what;
    }
    if (!wrapped.empty()) {
        // With the wrapper the block at 1024 is the MDB, not an HFS+ header.
        EXPECT_EQ(unpack(hfs_mdb_score(wrapped.data())).points, 41);
        EXPECT_LT(unpack(hfsp_vh_score(wrapped.data())).points, 0);
    }
}

TEST_F(HfsTest, MdbScoresOnAFormattedMdb) {
    auto mdb = formatted_header(path("hfs.img"), "hformat -l Old");
    if (mdb.empty()) GTEST_SKIP() << "hformat not usable here";
    ASSERT_EQ(mdb[0], 'B');
    struct Case {
        const char *what;
        uint32_t block_size;  // 0: as formatted
        bool drop_signature;
        int points, possible;
    } const cases[] = {
        {"as formatted", 0, false, 41, 41},
        {"1536-byte blocks", 1536, false, 41, 41},
        {"256-byte blocks", 256, false, 23, 41},
        {"no signature", 0, true, 0, 0},
    };
    for (const Case &c : cases) {
        auto b = mdb;
        if (c.block_size) put32(b, 20, c.block_size);
        if (c.drop_signature) b[0] = 0;
        const Packed s = unpack(hfs_mdb_score(b.data()));
        EXPECT_EQ(s.points, c.points) << c.what;
        EXPECT_EQ(s.possible, c.possible) << c.what;
    }
}

TEST(HfsDates, PointsAgainstAFixedNow) {
    const uint32_t now = 3'900'000'000u, dmin = 2'600'000'000u;
    struct Case {
        const char *what;
        uint32_t date;
        int hfsp_points, hfsp_possible, mdb_points, mdb_possible;
    } const cases[] = {
        {"zero", 0, 0, 0, 0, 0},
        {"an hour ago", now - 3600, 24, 24, 24, 24},
        {"six days ago", now - 6 * kDay, 24, 24, 24, 24},
        {"a month ago", now - 30 * kDay, 12, 24, 12, 24},
        {"three days ahead", now + 3 * kDay, 12, 24, 12, 24},
        {"five years ago", now - 5 * 365 * kDay, 0, 0, 0, 0},
        {"ten days ahead", now + 10 * kDay, 0, 0, 0, 0},
        {"twenty years ago", now - 20 * 365 * kDay, -24, 24, 12, 24},
        {"before 1985", dmin - 1, -24, 24, 0, 0},
        {"a month ahead", now + 30 * kDay, -24, 24, 12, 24},
    };
    for (const Case &c : cases) {
        const Packed p = unpack(hfs_date_points(c.date, now, dmin, 0));
        const Packed m = unpack(hfs_date_points(c.date, now, dmin, 1));
        EXPECT_EQ(p.points, c.hfsp_points) << c.what;
        EXPECT_EQ(p.possible, c.hfsp_possible) << c.what;
        EXPECT_EQ(m.points, c.mdb_points) << c.what;
        EXPECT_EQ(m.possible, c.mdb_possible) << c.what;
    }
}

TEST_F(HfsTest, SizeCheckAgainstTheMedium) {
    const int64_t d = 64 << 20;
    Media *m = sparse_medium(path("medium.img"), d);
    ASSERT_NE(m, nullptr);
    HfsFs fs(root_);
    fs->fs.media = m;
    struct Case {
        const char *what;
        int64_t size, pos;
        int alternate, ncc, expect;
    } const cases[] = {
        {"whole medium", d, 0, 0, 0, 0},
        {"more than half", d / 2 + 4096, 0, 0, 0, 0},
        {"a third and more", d / 3 + 4096, 0, 0, 0, -1},
        {"a quarter", d / 4, 0, 0, 0, -2},
        {"tiny", 999, 0, 0, 0, -128},
        {"larger than the medium", d + 512, 0, 0, 0, -128},
        {"runs past the end", d - 1024, 4096, 0, 0, -128},
        {"alternate at the end", d, d - 1024, 1, 0, 0},
        {"during the chain check", d / 4, 0, 0, 1, 128},
    };
    for (const Case &c : cases) {
        fs->doing_ncc = c.ncc;
        EXPECT_EQ(hfs_vol_size_check(fs.get(), c.size, c.pos, c.alternate), c.expect) << c.what;
    }
    fs->fs.media = nullptr;
    EXPECT_EQ(hfs_vol_size_check(fs.get(), d, 0, 0), 0) << "no medium";
    media_free(&m);
}

// The start test skips a header's full score when its volume size is
// refused: only where the size check refuses it without a log line, so the
// score it leaves out would have had no points.
TEST_F(HfsTest, SizeRefusalMatchesTheFullScores) {
    const int64_t d = 64 << 20;
    Media *m = sparse_medium(path("medium.img"), d);
    ASSERT_NE(m, nullptr);
    HfsFs fs(root_);
    fs->fs.media = m;
    std::vector<uint8_t> vh(512, 0), mdb(512, 0);
    vh[0] = 'H';
    vh[1] = '+';
    put16(vh, 2, 4);
    memcpy(&vh[8], "10.0", 4);
    mdb[0] = 'B';
    mdb[1] = 'D';
    put16(mdb, 14, 3);
    struct Case {
        const char *what;
        uint32_t block_size, blocks;  // the MDB's count is 16 bits
        bool refused;
    } const cases[] = {
        {"whole medium", 4096, uint32_t(d / 4096), false},
        {"more than half", 512, uint32_t(d / 1024 + 8), false},
        {"smallest size taken", 1000, 1, false},
        {"one byte too small", 999, 1, true},
        {"no blocks", 4096, 0, true},
        {"one block past the medium", 512, uint32_t(d / 512 + 1), true},
        {"largest fields", 0xFFFFFFFF, 0xFFFF, true},
    };
    for (const int debug : {0, 2}) {
        fs->fs.debug = debug;
        const int64_t limit = hfs_quiet_size_limit(fs.get());
        EXPECT_EQ(limit, debug < 2 ? d : 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (debug ? ", logging" : ""));
            put32(vh, 40, c.block_size);
            put32(vh, 44, c.blocks);
            EXPECT_EQ(hfsp_vh_size_refused(vh.data(), limit), c.refused && debug < 2);
            if (c.refused) {
                EXPECT_LE(hfs_points(hfsp_vh_full_score(fs.get(), vh.data(), 1024, 0)), 0);
            }
            if (c.blocks > 0xFFFF) continue;
            put32(mdb, 20, c.block_size);
            put16(mdb, 18, uint16_t(c.blocks));
            EXPECT_EQ(hfs_mdb_size_refused(mdb.data(), limit), c.refused && debug < 2);
            if (c.refused) {
                EXPECT_LE(hfs_points(hfs_mdb_full_score(fs.get(), mdb.data(), 1024, 0)), 0);
            }
        }
    }
    fs->fs.debug = 0;
    fs->fs.media = nullptr;
    EXPECT_EQ(hfs_quiet_size_limit(fs.get()), 0) << "no medium: every size is taken";
    media_free(&m);
}

TEST_F(HfsTest, HeaderNodeSizes) {
    // A header node: descriptor kind 1, three records, the offsets of a
    // node of size t.
    auto header_node = [](std::vector<uint8_t> &b, size_t t) {
        b[8] = 1;
        put16(b, 10, 3);
        put16(b, t - 2, 14);
        put16(b, t - 4, 120);
        put16(b, t - 6, 248);
        put16(b, t - 8, uint32_t(t - 8));
    };
    // Without a fitting offset table a node scores above 0 only while the
    // read is too short to hold the table at its nodeSize.
    struct Case {
        const char *what;
        std::vector<size_t> layouts;
        uint32_t node_size;  // the header record's nodeSize
        int points, possible, nodesize;
    } const cases[] = {
        {"4096 only", {4096}, 4096, 56, 56, 4096},
        {"512 only", {512}, 512, 56, 56, 512},
        {"4096 and 8192", {4096, 8192}, 4096, 56, 56, 0},
        {"none, nodeSize 8192 read whole", {}, 8192, 0, 24, 0},
        {"none, nodeSize 4096 read whole", {}, 4096, 0, 24, 0},
        {"none, no valid nodeSize", {}, 0, 0, 24, 0},
        {"none, nodeSize 3000", {}, 3000, 0, 24, 0},
        {"none, nodeSize 16384 beyond the read", {}, 16384, 8, 24, 0},
    };
    for (const Case &c : cases) {
        HfsFs fs(root_);
        fs->nodesize = 0;
        std::vector<uint8_t> node(8192, 0);
        for (size_t t : c.layouts) header_node(node, t);
        if (c.layouts.empty()) {
            node[8] = 1;
            put16(node, 10, 3);
        }
        put16(node, 32, c.node_size);
        const Packed s = unpack(hfs_btree_header_score(fs.get(), node.data(), node.size()));
        EXPECT_EQ(s.points, c.points) << c.what;
        EXPECT_EQ(s.possible, c.possible) << c.what;
        EXPECT_EQ(fs->nodesize, c.nodesize) << c.what;
    }
    // Links and height in the first bytes cost 8 points each: a header that
    // falls to 0 or below is refused whatever its sizes, and leaves the node
    // size alone.
    for (const int marked : {6, 7, 8}) {
        HfsFs fs(root_);
        fs->nodesize = 0;
        std::vector<uint8_t> node(8192, 0);
        header_node(node, 4096);
        for (int i = 0; i < marked; ++i) node[i] = 0x5A;
        const Packed s = unpack(hfs_btree_header_score(fs.get(), node.data(), node.size()));
        const bool taken = marked == 6;
        EXPECT_EQ(s.points > 0, taken) << marked;
        if (taken) {
            EXPECT_EQ(s.points, 8) << marked;
        }
        EXPECT_EQ(fs->nodesize, taken ? 4096 : 0) << marked;
    }
    // Every link byte that is not zero costs its 8, whichever bits it holds
    // (the start test counts them in one word).
    for (int at = 0; at < 8; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> node(4096, 0);
            header_node(node, 4096);
            node[size_t(at)] = uint8_t(1 << bit);
            node[size_t(7 - at)] |= 0x80;
            const int marked = at == 7 - at ? 1 : 2;
            HfsFs tested(root_);
            EXPECT_EQ(unpack(hfs_btree_header_score(tested.get(), node.data(), node.size())).points,
                      56 - 8 * marked)
                << at << " " << bit;
            EXPECT_EQ(hfs_header_descriptor_points(node.data()), 24 - 8 * marked)
                << at << " " << bit;
        }
    }
    // The start test's early stop on the link bytes answers as the full
    // count, over every set of the descriptor's 14 bytes gone wrong.
    for (uint32_t wrong = 0; wrong < (1u << 14); ++wrong) {
        uint8_t d[14] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0};
        for (int i = 0; i < 14; ++i)
            if (wrong >> i & 1) d[i] ^= uint8_t(0x80 >> (i % 8));
        ASSERT_EQ(hfs_header_descriptor_may_pass(d), hfs_header_descriptor_points(d) + 32 > 0)
            << wrong;
    }
    // A short read only tests the sizes it holds.
    std::vector<uint8_t> small(1024, 0);
    header_node(small, 512);
    HfsFs fs(root_);
    EXPECT_EQ(unpack(hfs_btree_header_score(fs.get(), small.data(), small.size())).points, 56);
    EXPECT_EQ(fs->nodesize, 512);
    // The first sector of a 4096-byte header node, as the check after a
    // journal reads it: its table lies beyond the read.
    std::vector<uint8_t> node(4096, 0);
    header_node(node, 4096);
    put16(node, 32, 4096);
    EXPECT_EQ(unpack(hfs_btree_header_score(fs.get(), node.data(), 512)).points, 8);
}

TEST_F(HfsTest, FullScoresAddDatesBlockSizeAndTheWrapper) {
    HfsFs fs(root_);
    fs->doing_ncc = 1;  // no medium size counted
    std::vector<uint8_t> vh(512, 0);
    vh[0] = 'H';
    vh[1] = '+';
    put16(vh, 2, 4);
    memcpy(&vh[8], "10.0", 4);
    put32(vh, 40, 4096);
    put32(vh, 44, 2048);
    // No module registered: date_now is 0, dates of 0 count nothing.
    Packed s = unpack(hfsp_vh_full_score(fs.get(), vh.data(), 1024, 0));
    EXPECT_EQ(s.points, 56 + 29);
    EXPECT_EQ(s.possible, 56 + 29);
    put32(vh, 40, 1000);
    s = unpack(hfsp_vh_full_score(fs.get(), vh.data(), 1024, 0));
    EXPECT_EQ(s.points, 56 - 29);
    // Block size and count at their largest: the size does not overflow.
    put32(vh, 40, 0xFFFFFFFF);
    put32(vh, 44, 0xFFFFFFFF);
    s = unpack(hfsp_vh_full_score(fs.get(), vh.data(), 1024, 0));
    EXPECT_EQ(s.points, 56 - 29);

    std::vector<uint8_t> mdb(512, 0);
    mdb[0] = 'B';
    mdb[1] = 'D';
    put16(mdb, 14, 3);
    put32(mdb, 20, 4096);
    put16(mdb, 18, 1000);
    put16(mdb, 28, 16);
    put16(mdb, 124, 0x482B);
    put16(mdb, 126, 3);
    s = unpack(hfs_mdb_full_score(fs.get(), mdb.data(), 1024, 0));
    EXPECT_EQ(s.points, 41);
    EXPECT_EQ(fs->hfsp_embedded, 1);
    EXPECT_EQ(fs->hfsp_embedded_offset, 3 * 4096 + 16 * 512);
    put16(mdb, 124, 0);
    hfs_mdb_full_score(fs.get(), mdb.data(), 1024, 0);
    EXPECT_EQ(fs->hfsp_embedded, 0);
}

TEST(HfsExtents, SwapInPlace) {
    uint8_t e[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78, 0, 0, 1, 0};
    hfsp_swap_extents(e, 2);
    uint32_t v[4];
    memcpy(v, e, 16);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 2u);
    EXPECT_EQ(v[2], 0x12345678u);
    EXPECT_EQ(v[3], 256u);
}
