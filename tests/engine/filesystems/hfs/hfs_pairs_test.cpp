// After the block pass: header pairing, header-node matching, the block-size
// histograms and the analysis of the starts every module found.
#include "tests/engine/filesystems/hfs/hfs_deep_fixture.h"

#include <functional>

#include "engine/foundation/membuf/membuf.h"

namespace sktest {
namespace {

constexpr const char *kVolume = R"({"volume": {"name": "Pairs", "size": "8M"},
  "entries": [{"path": "a.txt", "data": "alpha\n"}]})";

// Splits a packed score for the checks: hfs_pack(40, 100) gives 40 points here and 100 from
// possible.
int points(uint32_t s) {
    return hfs_points(s);
}
int possible(uint32_t s) {
    return hfs_possible(s);
}

}  // namespace

// Builds one 8 MB volume per test and derives from it the header records that the tests feed in.
// The block pass is not relied on for input: tests write the side files themselves, so positions,
// scores and order are under their control.
class HfsPairsTest : public HfsDeepTest {
  protected:
    void SetUp() override {
        HfsDeepTest::SetUp();
        img_ = path("pairs.img");
        ASSERT_TRUE(build("pairs.img", kVolume));
        // In the volume header at 1024, the block size is at 40 and the block count at 44, both
        // big-endian. Their product is the volume's size, so the alternate header lies at size_ -
        // 1024. One factor is widened first to keep the product in 64 bits.
        size_ = int64_t(be32_at(img_, 1024 + 40)) * be32_at(img_, 1024 + 44);
        // Offset 288 holds the start block of the catalog's first extent; times the block size it
        // gives the byte position of the catalog's header node, as the volume starts at 0.
        catalog_ = int64_t(be32_at(img_, 1024 + 288)) * be32_at(img_, 1024 + 40);
        primary_ = record(1024, hfs_pack(40, 100));
        alternate_ = record(size_ - 1024, hfs_pack(30, 90));
        // The pairing tests rest on this: the primary must point exactly at the position where the
        // alternate is recorded.
        ASSERT_EQ(primary_.alt_pos, alternate_.pos);
    }
    // The header found at from, as if it lay at pos.
    HfsVhRecord record(int64_t pos, uint32_t score, const std::vector<uint8_t> &patch = {},
                       size_t patch_at = 0, int64_t from = -1) {
        // A negative from means the bytes are read at pos itself. The patch changes this copy and
        // never the image, so a test can make a variant header without disturbing the others.
        auto b = bytes_at(img_, from < 0 ? pos : from, 512);
        std::copy(patch.begin(), patch.end(), b.begin() + long(patch_at));
        HfsVhRecord r;
        EXPECT_TRUE(hfs_fill_vh_record(&r, b.data(), pos, score, 0));
        return r;
    }
    HfsHdrNodeRecord node_at(int64_t pos) {
        HfsHdrNodeRecord n{};
        n.pos = pos;
        // Byte 8 of a B-tree node is its kind, and 1 marks a header node.
        n.node[8] = 1;
        n.score = hfs_pack(56, 56);
        return n;
    }
    // The side files as the block pass would have left them, then scan_end.
    void run_scan_end(const std::vector<HfsVhRecord> &plus, const std::vector<HfsVhRecord> &mdbs,
                      const std::vector<HfsHdrNodeRecord> &nodes,
                      const std::function<void(AblTable *)> &earlier = nullptr) {
        // begin and end come first so that the files written next replace what they left, and are
        // what hfs_scan_end finds.
        ASSERT_TRUE(begin(img_));
        end();
        write_side("hfsp_vh", plus);
        write_side("hfs_vh", mdbs);
        write_side("bt_hnodes", nodes);
        // Only what the pairing adds: the preliminary quick scan's go.
        abl_clear(hfs()->fs.abl_table);
        // Runs after the clearing, otherwise the candidates it adds would be wiped before the
        // pairing could merge with them.
        if (earlier) earlier(hfs()->fs.abl_table);
        // The counts are set by hand because the records did not come through the block pass; they
        // have to agree with the number of records in the side files.
        hfs()->n_hfsp_vhs = int32_t(plus.size());
        hfs()->n_hfs_vhs = int32_t(mdbs.size());
        hfs()->n_hdr_nodes = int32_t(nodes.size());
        hfs_scan_end(mod(), 0);
    }

    std::string img_;
    int64_t size_ = 0, catalog_ = 0;
    HfsVhRecord primary_{}, alternate_{};
};

TEST_F(HfsPairsTest, PrimaryAndAlternateMakeOnePair) {
    // The alternate is passed first on purpose. The pair must still come out with the header at
    // 1024 as its first, so the result follows position and not file order.
    run_scan_end({alternate_, primary_}, {}, {});
    EXPECT_EQ(hfs()->n_hfsp_pairs, 1);
    const auto pairs = side<HfsPairRecord>("hfsp_pairs");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first.pos, 1024);
    EXPECT_EQ(pairs[0].second.pos, size_ - 1024);
    // Points and possible points are added separately: 40 + 30 = 70 and 100 + 90 = 190.
    EXPECT_EQ(points(pairs[0].score), 70);
    EXPECT_EQ(possible(pairs[0].score), 190);
    const auto all = candidates();
    const Candidate *c = find(all, "One HFSP VH pair");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cls, ABL_CLASS_HFSP);
    EXPECT_EQ(c->block_size, be32_at(img_, 1024 + 40));
    EXPECT_EQ(c->offset, 0);
    EXPECT_EQ(c->num, 70);
    EXPECT_EQ(c->den, 190);
    EXPECT_EQ(find(all, "Unmatched"), nullptr);
}

// The pair's candidate carries both headers' scores added; merged into an
// equal earlier candidate (the Quick Scan's) the entry keeps the better ratio
// of the two, and one it refines takes the pair's: the table's merge rule,
// not a sum.
TEST_F(HfsPairsTest, APairMergesIntoEarlierCandidatesByTheTablesRule) {
    const uint32_t bs = be32_at(img_, 1024 + 40);
    // The pair stands at 70/190, about 0.37. An equal candidate at 9/10 is better and keeps its
    // score, one at 1/190 is worse and gives way. A candidate without an offset is refined by the
    // pair, so it takes 70/190 although 9/10 is the better ratio. The sources of both are listed
    // in each merged case.
    struct Case {
        const char *what;
        uint16_t flags;  // of the earlier candidate; 0: none
        int16_t num, den;
        int16_t want_num, want_den;
        const char *sources;
    } const cases[] = {
        {"alone", 0, 0, 0, 70, 190, "One HFSP VH pair"},
        {"equal, better ratio", ABL_SET_SIZE | ABL_SET_OFFSET, 9, 10, 9, 10,
         "One HFSP VH pair, Quick"},
        {"equal, worse ratio", ABL_SET_SIZE | ABL_SET_OFFSET, 1, 190, 70, 190,
         "One HFSP VH pair, Quick"},
        {"size only, refined", ABL_SET_SIZE, 9, 10, 70, 190, "One HFSP VH pair, Quick"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_scan_end({alternate_, primary_}, {}, {}, [&](AblTable *t) {
            // Flags of 0 stand for no earlier candidate, so the first case runs on an empty table.
            if (c.flags)
                abl_add(t, ABL_CLASS_HFSP, "Quick", abl_score(c.num, c.den), bs, 0, 0, c.flags);
        });
        const auto all = candidates();
        // One entry proves the merge; two would mean that the pair was added beside the earlier
        // candidate.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].source, c.sources);
        EXPECT_EQ(all[0].block_size, bs);
        EXPECT_EQ(all[0].offset, 0);
        EXPECT_EQ(all[0].num, c.want_num);
        EXPECT_EQ(all[0].den, c.want_den);
    }
}

TEST_F(HfsPairsTest, HeaderNodeMatchingAsATable) {
    // A second header whose catalog start is one block lower, 4096 bytes
    // further: both point at the one catalog header node.
    const uint32_t start = be32_at(img_, 1024 + 288);
    // Traced with 4096-byte blocks: a header at 5120 puts its volume at 4096, and 4096 + (start -
    // 1) * 4096 equals start * 4096, the primary's catalog position. The assertion below guards
    // this, as the case of two headers on one node means nothing without it.
    const HfsVhRecord twin = record(1024 + 4096, hfs_pack(20, 100), be32v(start - 1), 288, 1024);
    ASSERT_EQ(twin.cat_pos, primary_.cat_pos);
    // The eight bytes at 272 are the catalog's logical size. Its extents stay, so the header still
    // names a catalog position but claims an empty file.
    HfsVhRecord empty_catalog = record(1024, hfs_pack(40, 100), std::vector<uint8_t>(8, 0), 272);
    // A match adds 32 to both halves of the score, not the node's own 56: 40/100 becomes 72/132. A
    // catalog of size 0 costs 32 points while the possible points stay, so 40/100 becomes 8/100,
    // but just when a node is left to compare with. With one node and two headers, the header at
    // the lower position gains and the twin keeps 20/100.
    struct Case {
        const char *what;
        std::vector<HfsVhRecord> headers;
        std::vector<HfsHdrNodeRecord> nodes;
        std::vector<std::pair<int, int>> scores;  // by position order
    } cases[] = {
        {"catalog on a header node", {primary_}, {node_at(catalog_)}, {{72, 132}}},
        {"two headers, one node: the first gains",
         {twin, primary_},
         {node_at(catalog_)},
         {{72, 132}, {20, 100}}},
        {"node before the catalog is passed over",
         {primary_},
         {node_at(4096), node_at(catalog_)},
         {{72, 132}}},
        {"node elsewhere", {primary_}, {node_at(catalog_ + 4096)}, {{40, 100}}},
        {"catalog size 0 while nodes remain", {empty_catalog}, {node_at(size_ - 4096)}, {{8, 100}}},
        {"catalog size 0, no node left", {empty_catalog}, {}, {{40, 100}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(begin(img_));
        end();
        write_side("hfsp_vh", c.headers);
        write_side("bt_hnodes", c.nodes);
        // Called directly, without the rest of the scan end, so the scores seen are the work of
        // the matching alone.
        ASSERT_EQ(hfs_match_hdr_nodes(hfs(), "hfsp_vh", 0), 0);
        auto out = side<HfsVhRecord>("hfsp_vh");
        ASSERT_EQ(out.size(), c.scores.size());
        // Sorted here so that the expected scores can be listed by position, whatever order the
        // matching leaves in the file.
        std::sort(out.begin(), out.end(),
                  [](const HfsVhRecord &a, const HfsVhRecord &b) { return a.pos < b.pos; });
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(points(out[i].score), c.scores[i].first) << i;
            EXPECT_EQ(possible(out[i].score), c.scores[i].second) << i;
        }
    }
}

TEST_F(HfsPairsTest, CandidatesAsATable) {
    // MDB records of two volumes, each with its alternate.
    auto mdb = [](int64_t pos, int64_t alt, uint32_t score) {
        HfsVhRecord r{};
        r.score = score;
        r.pos = pos;
        r.alt_pos = alt;
        // The added 2048 gives the volume a start that differs from vol_start_alt, so the offset
        // check can tell which of the two was used. For m1 they are 2048 and 0.
        r.vol_start = pos - 1024 + 2048;
        r.vol_start_alt = alt - 0x100000;
        r.block_size = 1024;
        r.total_blocks = 900;
        r.signature = 0x4244;
        return r;
    };
    // With 1024-byte blocks, m2 lies 512 bytes after the alternate position of m1, which is within
    // one block, so they pair. m4 lies exactly where m3 points. m2 and m3 do not pair, as m2
    // points at 0x200000 and m3 lies at 0x300000.
    const HfsVhRecord m1 = mdb(1024, 0x100000, hfs_pack(30, 60)),
                      m2 = mdb(0x100000 + 512, 0x200000, hfs_pack(20, 60)),
                      m3 = mdb(0x300000, 0x400000, hfs_pack(25, 60)),
                      m4 = mdb(0x400000, 0x500000, hfs_pack(10, 60));
    // Keeps the primary's size and block count but neither lies at, nor points to, a place that
    // fits the primary, so the two stay unpaired. Its 10/100 is below the primary's 40/100, and
    // the primary's start, 0, is the offset expected of the first unmatched candidate.
    HfsVhRecord elsewhere = primary_;
    elsewhere.pos = 0x200000;
    elsewhere.alt_pos = 0x300000;
    elsewhere.vol_start = 0x200000 - 1024;
    elsewhere.score = hfs_pack(10, 100);
    // An unmatched_offset of -1 skips the offset check; otherwise the first name in present is the
    // candidate checked. A lone header in the second half is taken for an alternate, so its
    // candidate starts at vol_start_alt, while one in the first half uses vol_start. Two HFS pairs
    // are ambiguous and yield unmatched candidates, and even these are held back once an HFS+ pair
    // has been added.
    struct Case {
        const char *what;
        std::vector<HfsVhRecord> plus, hfs;
        std::vector<std::string> present, absent;
        int64_t unmatched_offset;
    } cases[] = {
        {"lone header in the second half", {alternate_}, {},
         {"Unmatched HFSP VH"}, {"Unmatched second HFSP VH", "pair"}, alternate_.vol_start_alt},
        {"lone header in the first half", {primary_}, {}, {"Unmatched HFSP VH"}, {"pair"}, 0},
        {"two headers without a pair", {primary_, elsewhere}, {},
         {"Unmatched HFSP VH", "Unmatched second HFSP VH"}, {"pair"}, 0},
        {"one HFS pair", {}, {m1, m2}, {"One HFS VH pair"}, {"Unmatched HFS VH"}, -1},
        {"two HFS pairs add only the unmatched", {}, {m1, m2, m3, m4},
         {"Unmatched HFS VH", "Unmatched second HFS VH"}, {"pair"}, m1.vol_start},
        {"... and only when nothing else was added", {alternate_, primary_}, {m1, m2, m3, m4},
         {"One HFSP VH pair"}, {"Unmatched", "HFS VH pair"}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_scan_end(c.plus, c.hfs, {});
        const auto all = candidates();
        for (const auto &p : c.present) EXPECT_NE(find(all, p), nullptr) << p;
        for (const auto &a : c.absent) EXPECT_EQ(find(all, a), nullptr) << a;
        if (c.unmatched_offset >= 0) {
            const Candidate *u = find(all, c.present[0]);
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->offset, c.unmatched_offset);
        }
    }
}

TEST_F(HfsPairsTest, PairsWithinOneBlockOfTheAlternate) {
    // The accepted shift is more than -4096 and at most 4096, so the window is open at its lower
    // end and closed at its upper one. A header at the exact position still fails to pair when its
    // block count differs by one.
    struct Case {
        const char *what;
        int64_t shift;  // of the alternate's position
        uint32_t other_total;
        int pairs;
    } cases[] = {
        {"exact", 0, 0, 1},
        {"one block after", 4096, 0, 1},
        {"beyond one block after", 4097, 0, 0},
        {"less than a block before", -4095, 0, 1},
        {"one block before", -4096, 0, 0},
        {"other total blocks", 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(begin(img_));
        end();
        HfsVhRecord b = alternate_;
        b.pos += c.shift;
        b.total_blocks += c.other_total;
        // Written with the later header first, so the pairing cannot count on an input already in
        // order.
        write_side<HfsVhRecord>("hfsp_vh", {b, primary_});
        EXPECT_EQ(hfs_find_vh_pairs(hfs(), "hfsp_vh", "hfsp_pairs"), c.pairs);
    }
    // One record is no file to sort.
    ASSERT_TRUE(begin(img_));
    end();
    write_side<HfsVhRecord>("hfsp_vh", {});
    EXPECT_EQ(hfs_sort_vh_file(hfs(), "hfsp_vh", "pvh0", hfs_vh_pos_compare, "t"), -1);
}

TEST_F(HfsPairsTest, StartsAnalysisAsATable) {
    // The 64 counters stand for start sectors modulo 64. Hits in each eighth counter mean 8 * 512
    // = 4096-byte blocks, and the first counter hit gives the alignment: counter 1 is 512 bytes,
    // counter 3 is 1536. An even spread gives the smallest size, 512. Hits in counter 0 alone
    // yield no candidate, and neither do three single starts, however regular.
    struct Case {
        const char *what;
        std::vector<int32_t> bins;  // counter i = bins[i % size]
        uint32_t block_size;        // 0: no candidate
        int32_t alignment;
    } cases[] = {
        {"spread evenly", {10}, 512, 0},
        {"all in counter 0", {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0, 0},
        {"every eighth sector", {50, 0, 0, 0, 0, 0, 0, 0}, 4096, 0},
        {"every eighth sector, one in", {0, 50, 0, 0, 0, 0, 0, 0}, 4096, 512},
        {"every fourth sector, three in", {0, 0, 0, 50}, 2048, 1536},
        {"too few starts", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(begin(img_));
        end();
        FileSystemCbr *cbr = pass().cbr();
        for (int i = 0; i < 64; ++i)
            cbr->start_bin[i] = c.bins[size_t(i) % c.bins.size()];
        // The list of 33 values would wrap around, and counter 33 would repeat the 1 of counter 0.
        // Clearing the tail leaves the three intended starts.
        if (c.bins.size() == 33)
            for (int i = 33; i < 64; ++i) cbr->start_bin[i] = 0;
        hfsp_analyze_starts(mod());
        const auto all = candidates();
        const Candidate *s = find(all, "hfsp_analyze_starts");
        if (c.block_size == 0) {
            EXPECT_EQ(s, nullptr);
            // Without a candidate there is nothing further to compare in this case.
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->cls, ABL_CLASS_HFSP);
        EXPECT_EQ(s->block_size, c.block_size);
        EXPECT_EQ(s->alignment, c.alignment);
        // The same answer is kept in the file system as well as in the table, and the two must
        // agree.
        EXPECT_EQ(hfs()->starts_block_size, int32_t(c.block_size));
        EXPECT_EQ(hfs()->starts_alignment, c.alignment);
    }
}

TEST_F(HfsPairsTest, StartGapEstimatesBecomeCandidates) {
    ASSERT_TRUE(begin(img_));
    end();
    FileSystemCbr *cbr = pass().cbr();
    MemBuf *gaps = membuf_new();
    ASSERT_NE(gaps, nullptr);
    // Set before the append, whose length is given in elements and not in bytes.
    gaps->element_size = sizeof(CbrGapEstimate);
    // Gaps are in sectors: 8 is 4096 bytes and 16 is 8192. 24 would be 12288, which is no power of
    // two, so it gives no candidate and its 5 votes are left out of the total.
    const CbrGapEstimate e[] = {{8, 30}, {16, 10}, {24, 5}};
    membuf_append(gaps, e, 3);
    // The old buffer is freed before the pointer is replaced. From here on the reconstruction owns
    // the new one, which is why the test does not free it.
    membuf_free(cbr->gap_estimates);
    cbr->gap_estimates = gaps;
    abl_clear(hfs()->fs.abl_table);
    hfsp_analyze_starts(mod());
    std::vector<Candidate> found;
    for (const Candidate &c : candidates())
        if (c.source.find("Starts gap analysis") != std::string::npos) found.push_back(c);
    ASSERT_EQ(found.size(), 2u);
    // The order in the table is not part of the check, so sorting by block size makes the indexes
    // below fixed.
    std::sort(found.begin(), found.end(),
              [](const Candidate &a, const Candidate &b) { return a.block_size < b.block_size; });
    EXPECT_EQ(found[0].cls, ABL_CLASS_HFS);
    EXPECT_EQ(found[0].block_size, 4096u);
    EXPECT_EQ(found[0].num, 30);
    // The denominator is the sum of the votes that count, 30 + 10 = 40, not the 45 of the whole
    // list.
    EXPECT_EQ(found[0].den, 40);
    EXPECT_EQ(found[1].block_size, 8192u);
    EXPECT_EQ(found[1].num, 10);
    EXPECT_EQ(found[1].den, 40);
}

// Fields are read by byte offset instead of by name, so a member that moves, grows or gains
// padding fails here even though the rest of the code would still compile.
TEST_F(HfsPairsTest, RecordLayoutsAreByteExact) {
    HfsVhRecord r = primary_;
    const auto *b = reinterpret_cast<const uint8_t *>(&r);
    auto le64 = [&](size_t at) {
        int64_t v;
        // memcpy is used because a cast pointer could break the alignment and aliasing rules.
        memcpy(&v, b + at, 8);
        return v;
    };
    EXPECT_EQ(le64(8), 1024);
    EXPECT_EQ(le64(16), size_ - 1024);
    EXPECT_EQ(le64(48), 0);
    EXPECT_EQ(le64(64), catalog_);
    // The number is stored low byte first, so 0x482B has 0x2B at 92 and 0x48 at 93. The two
    // characters at 95 and 96 keep the order they have on the medium.
    EXPECT_EQ(b[92] | b[93] << 8, 0x482B);
    EXPECT_EQ(b[95], 'H');
    EXPECT_EQ(b[96], '+');
    EXPECT_EQ(b[88], 1);
    HfsPairRecord pair{};
    pair.first = primary_;
    pair.second = alternate_;
    pair.score = 0x01020304;
    const auto *p = reinterpret_cast<const uint8_t *>(&pair);
    // The second header starts at 608, right after the first, and its position is 8 bytes in, as
    // in a lone record.
    EXPECT_EQ(memcmp(p + 608 + 8, &alternate_.pos, 8), 0);
    // The pair's score follows both headers: 2 * 608 = 1216, and the score sits at 1220 with its
    // low byte, 0x04, first.
    EXPECT_EQ(p[1220], 0x04);
    EXPECT_EQ(p[1223], 0x01);
    HfsHdrNodeRecord n = node_at(catalog_);
    n.trace = 1;
    const auto *q = reinterpret_cast<const uint8_t *>(&n);
    EXPECT_EQ(memcmp(q + 8, &catalog_, 8), 0);
    // The node's bytes begin at 16, so its kind byte is at 16 + 8. The trace value lies at 136.
    EXPECT_EQ(q[16 + 8], 1);
    EXPECT_EQ(q[136], 1);
}

}  // namespace sktest
