// The HFS block test of a Deep Scan on real structures and hand-made nodes,
// and the parse of leaf spans.
#include "tests/engine/filesystems/hfs/hfs_deep_fixture.h"

#include "engine/control/scan/scan_context.h"

#include <algorithm>
#include <array>

namespace sktest {
namespace {

// There is no partition, so the volume begins at byte 0 of the image and its header at byte 1,024;
// the fixed offsets in the tests below rest on that.
constexpr const char *kSmallVolume = R"({"volume": {"name": "Deep", "size": "8M"},
  "entries": [{"path": "Docs", "type": "folder"}, {"path": "Docs/a.txt", "data": "alpha\n"},
              {"path": "Docs/b.txt", "data": "beta\n"}]})";

// Where the builder's catalog header node and first leaf lie.
struct Layout {
    int64_t catalog = 0, leaf = 0, size = 0;
    uint32_t block_size = 0, node_size = 0;
};
// Follows the on-disk fields: block size at +40, total blocks at +44 and the catalog's first start
// block at +288 of the volume header, then first leaf at +24 and node size at +32 of the catalog's
// header node. With 4,096-byte nodes and first leaf 1, the leaf lies 4,096 bytes after the
// catalog's start. This holds as long as that leaf is in the catalog's first extent.
Layout layout_of(HfsScanTest *t, const std::string &img) {
    Layout l;
    l.block_size = HfsScanTest::be32_at(img, 1024 + 40);
    l.catalog = int64_t(HfsScanTest::be32_at(img, 1024 + 288)) * l.block_size;
    l.node_size = HfsScanTest::be16_at(img, l.catalog + 32);
    l.leaf = l.catalog + int64_t(HfsScanTest::be32_at(img, l.catalog + 24)) * l.node_size;
    l.size = int64_t(HfsScanTest::be32_at(img, 1024 + 44)) * l.block_size;
    (void)t;
    return l;
}

// A counter without storage reads as 0, just like one that has not moved.
uint32_t counter(HfsCounter c) {
    const uint32_t *v = hfs_module()->counters[c];
    return v ? *v : 0;
}

}  // namespace

TEST_F(HfsDeepTest, BlockTestRecordsRealHeadersAndNodes) {
    const std::string img = path("deep.img");
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    const Layout l = layout_of(this, img);
    ASSERT_EQ(l.node_size, 4096u);
    ASSERT_TRUE(begin(img));
    const auto vh = bytes_at(img, 1024, 4096);
    EXPECT_EQ(feed(1024, vh), 1);
    // A header in the first 1,024 bytes: its volume would start before the
    // medium, so it is a span but no header record.
    EXPECT_EQ(feed(0, vh), 1);
    EXPECT_EQ(feed(l.catalog, bytes_at(img, l.catalog, 32768)), 1);
    EXPECT_EQ(feed(l.leaf, bytes_at(img, l.leaf, 32768)), 1);
    // The position is a whole number of nodes after the leaf, but zeroed bytes must not pass as a
    // node on position alone.
    EXPECT_EQ(feed(l.leaf + 8 * 4096, std::vector<uint8_t>(4096, 0)), 0);
    end();

    const auto s = spans();
    ASSERT_EQ(s.size(), 4u);
    // Spans come in the order the blocks were fed, not by position, hence 1024 before 0.
    const int64_t pos[] = {1024, 0, l.catalog, l.leaf};
    const uint16_t sub[] = {HFS_SPAN_VH, HFS_SPAN_VH, HFS_SPAN_HEADER_NODE, HFS_SPAN_LEAF};
    for (size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].start, pos[i]);
        EXPECT_EQ(s[i].end, pos[i]);
        EXPECT_EQ(s[i].fm_id, fm_code("hfs "));
        EXPECT_EQ(s[i].subtype, sub[i]);
        // The score is signed but read from an unsigned field; without the cast a negative one
        // would pass as a large positive number.
        EXPECT_GT(int16_t(s[i].achieved), 0);
    }
    EXPECT_EQ(payload(s[2], kHfsSpanNodeSize), 4096u);
    EXPECT_EQ(payload(s[3], kHfsSpanNodeSize), 4096u);
    EXPECT_EQ(payload(s[3], kHfsSpanNodeCode), 1u);
    EXPECT_EQ(payload(s[0], kHfsSpanNodeSize), 0u);

    const auto vhs = side<HfsVhRecord>("hfsp_vh");
    // Two header spans but one record: the header fed at position 0 is left out here.
    ASSERT_EQ(vhs.size(), 1u);
    const HfsVhRecord &r = vhs[0];
    EXPECT_EQ(r.pos, 1024);
    EXPECT_EQ(r.vol_start, 0);
    // The record works out both readings of a header found at 1,024. As the primary, its alternate
    // lies 1,024 bytes before the volume's end. As the alternate, the volume would start at 1024 +
    // 1024 - size and the primary 1,024 bytes later. For 8,388,608 bytes that gives 8,387,584 for
    // the alternate, then -8,386,560 and -8,385,536, both before the medium.
    EXPECT_EQ(r.alt_pos, l.size - 1024);
    EXPECT_EQ(r.primary_pos, 1024 - l.size + 2048);
    EXPECT_EQ(r.vol_start_alt, 1024 - l.size + 1024);
    EXPECT_EQ(r.cat_pos, l.catalog);
    EXPECT_EQ(r.ext_pos, int64_t(be32_at(img, 1024 + 208)) * l.block_size);
    EXPECT_EQ(r.block_size, l.block_size);
    EXPECT_EQ(int64_t(r.total_blocks) * r.block_size, l.size);
    EXPECT_EQ(r.is_hfsp, 1);
    EXPECT_EQ(r.signature, 0x482Bu);
    EXPECT_EQ(memcmp(r.header, vh.data(), 512), 0);
    const auto nodes = side<HfsHdrNodeRecord>("bt_hnodes");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].pos, l.catalog);
    // Byte 8 of a node descriptor is the node's kind, and 1 stands for a header node.
    EXPECT_EQ(nodes[0].node[8], 1);
    EXPECT_EQ(hfs()->n_hfsp_vhs, 1);
    EXPECT_EQ(hfs()->n_hdr_nodes, 1);
    EXPECT_EQ(hfs()->n_hfsp_leafs, 1);
    // The counter goes up for both header spans, while n_hfsp_vhs above counts the one record
    // kept.
    EXPECT_EQ(counter(HFSC_HFSP_VHS), 2u);
    EXPECT_EQ(counter(HFSC_HDR_NODES), 1u);
    EXPECT_EQ(counter(HFSC_HFSP_LEAFS), 1u);
}

TEST_F(HfsDeepTest, BlockTestOnFormattedHeaders) {
    const std::string plus = mkfs_hfsplus("p.img", 8 << 20, "Formatted");
    if (plus.empty()) GTEST_SKIP() << "mkfs.hfsplus not usable here";
    ASSERT_TRUE(begin(plus));
    const auto vh = bytes_at(plus, 1024, 512);
    EXPECT_EQ(feed(1024, vh), 1);
    end();
    auto vhs = side<HfsVhRecord>("hfsp_vh");
    ASSERT_EQ(vhs.size(), 1u);
    EXPECT_EQ(vhs[0].block_size, be32_at(plus, 1024 + 40));
    EXPECT_EQ(vhs[0].cat_pos, int64_t(be32_at(plus, 1024 + 288)) * vhs[0].block_size);
    EXPECT_EQ(vhs[0].alt_pos, (8 << 20) - 1024);

    const std::string old = hformat("old.img", 4096, "Old", {":F"}, {":F:a.txt"});
    if (old.empty()) GTEST_SKIP() << "hformat not usable here";
    ASSERT_TRUE(begin(old));
    const auto mdb = bytes_at(old, 1024, 512);
    EXPECT_EQ(feed(1024, mdb), 1);
    end();
    const auto s = spans();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].subtype, HFS_SPAN_MDB);
    const auto mdbs = side<HfsVhRecord>("hfs_vh");
    ASSERT_EQ(mdbs.size(), 1u);
    const HfsVhRecord &r = mdbs[0];
    // The classic HFS fields are block count at +18, block size at +20 and, at +28, the first
    // allocation block in 512-byte sectors.
    const int64_t bs = be32_at(old, 1024 + 20), blocks = be16_at(old, 1024 + 18),
                  first = int64_t(be16_at(old, 1024 + 28)) * 512;
    EXPECT_EQ(r.block_size, uint32_t(bs));
    EXPECT_EQ(r.total_blocks, uint32_t(blocks));
    // Unlike on HFS+, the start recorded is that of the first allocation block, and the alternate
    // header follows right behind the last one. With 8,000 blocks of 512 bytes and a first block
    // at 4,096, the alternate is at 4,100,096, and the start under the other reading is
    // -4,096,000.
    EXPECT_EQ(r.vol_start, first);
    EXPECT_EQ(r.alt_pos, first + bs * blocks);
    EXPECT_EQ(r.vol_start_alt, 1024 - bs * blocks - 1024);
    EXPECT_EQ(r.is_hfsp, 0);
    EXPECT_EQ(r.signature, 0x4244u);
    // The classic header is 162 bytes long. The record's buffer is larger, and the byte behind the
    // header has to stay zero although a full sector was fed.
    EXPECT_EQ(memcmp(r.header, mdb.data(), 162), 0);
    EXPECT_EQ(r.header[162], 0);
    EXPECT_EQ(hfs()->n_hfs_vhs, 1);
}

TEST_F(HfsDeepTest, LeafRunFollowsNodesOneNodeApart) {
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    ASSERT_TRUE(begin(path("deep.img")));
    NodeBuilder empty(4096);
    const int64_t at = 0x500000;
    EXPECT_EQ(feed(at, empty.bytes()), 1);
    EXPECT_EQ(feed(at + 4096, empty.bytes()), 1);
    // The run counts steps of exactly one node: the second leaf makes it 1. The next one, at
    // 0x503000 instead of 0x502000, breaks it, which sets the run to 0 and moves cat_grp up by
    // one.
    EXPECT_EQ(hfs()->leaf_run, 1);
    const uint32_t reads = hfs()->fs.cat_grp;
    EXPECT_EQ(feed(at + 4096 + 8192, empty.bytes()), 1);
    EXPECT_EQ(hfs()->leaf_run, 0);
    EXPECT_EQ(hfs()->fs.cat_grp, reads + 1);

    // An index node one node further continues the run without a span.
    NodeBuilder index(4096, 0, 2);
    for (int i = 0; i < 3; ++i) index.add(std::vector<uint8_t>(10, uint8_t(i + 1)));
    const size_t before = 3;
    EXPECT_EQ(feed(at + 4096 + 8192 + 4096, index.bytes()), 0);
    EXPECT_EQ(hfs()->leaf_run, 1);
    end();
    const auto s = spans();
    ASSERT_EQ(s.size(), before);
    for (const auto &sp : s) {
        EXPECT_EQ(sp.subtype, HFS_SPAN_LEAF);
        EXPECT_EQ(payload(sp, kHfsSpanNodeCode), 0u);  // no records
    }
    // The span after the gap carries the raised group number, which tells it apart from the two
    // leaves before the gap.
    EXPECT_EQ(payload(s[2], kHfsSpanNonSeq), reads + 1);
}

TEST_F(HfsDeepTest, IndexAndMapNodeScores) {
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    ASSERT_TRUE(begin(path("deep.img")));
    FileSystemHfs *fs = hfs();
    auto node = [](uint8_t kind, uint8_t height, int records) {
        NodeBuilder b(4096, kind, height);
        for (int i = 0; i < records; ++i) b.add(std::vector<uint8_t>(10, 7));
        return b.bytes();
    };
    // The score depends on the block and on what the scan has seen so far, so a case holds both:
    // nodesize is the tree's node size, run the length of the current leaf run.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int64_t pos;
        int32_t nodesize;
        int64_t run;
        int points;
    } cases[] = {
        // kind 0 +4, height 2 +4, size fits the tree's +16, aligned +4
        {"index node", node(0, 2, 3), 0x10000, 4096, 0, 28},
        {"index node off its alignment", node(0, 2, 3), 0x10200, 4096, 0, 20},
        {"index node of another size", node(0, 2, 3), 0x10000, 8192, 0, 8},
        {"... within a leaf run", node(0, 2, 3), 0x10000, 8192, 2, 0},
        {"index node of height 1", node(0, 1, 3), 0x10000, 4096, 0, 16},
        {"map node", node(2, 0, 1), 0x10000, 4096, 0, 20},
        {"no records", node(0, 2, 0), 0x10000, 4096, 0, -4},
        {"reserved field set", [&] {
             auto b = node(0, 2, 3);
             // Bytes 12 and 13 of the node descriptor are reserved and zero in a sound node.
             b[13] = 1;
             return b;
         }(), 0x10000, 4096, 0, 12},
        {"offsets closer than 8", [&] {
             auto b = node(0, 2, 3);
             // Record offsets are 16-bit slots counted back from the node's end, so 4096 - 6 is
             // the third record's slot. The first record begins at 14, right after the descriptor;
             // 18 is 4 bytes further and leaves no room for 8 bytes between records.
             put16(b, 4096 - 6, 18);
             return b;
         }(), 0x10000, 4096, 0, -24},
        {"unknown kind", node(7, 2, 3), 0x10000, 4096, 0, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The state is written directly into the file system, and last_hit_pos is reset as well,
        // so that no case inherits anything from the one before it.
        fs->nodesize = c.nodesize;
        fs->leaf_run = c.run;
        fs->last_hit_pos = -1;
        EXPECT_EQ(hfs_index_map_points(fs, c.bytes.data(), c.bytes.size(), c.pos), c.points);
    }
    end();
}

TEST_F(HfsDeepTest, HotFileHeaderGoesToTheSystemFileModule) {
    const std::string img = path("deep.img");
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    const Layout l = layout_of(this, img);
    // A real catalog header node with the text put into its user data record, which spans bytes
    // 120 to 247. The text is thus what sets it apart from the header node that
    // BlockTestRecordsRealHeadersAndNodes sees accepted.
    auto hot = bytes_at(img, l.catalog, 4096);
    const std::string text = "CLUSTERED HOT FILES B-TREE";
    memcpy(hot.data() + 152, text.data(), text.size());
    ASSERT_TRUE(begin(img));
    // Without the system-file module: nothing.
    EXPECT_EQ(feed(0x600000, hot), 0);
    // The hook is a plain function pointer, so its lambda can capture nothing and reports through
    // statics. They outlive the test body, which is why calls is set to 0 here.
    static int calls;
    static int64_t seen;
    calls = 0;
    static FilModule *m;
    m = mod();
    const HfsScanHooks hooks = {[]() {
        ++calls;
        seen = m->cand_start;
        return 1;
    }};
    hfs_set_scan_hooks(&hooks);
    EXPECT_EQ(feed(0x600000, hot), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 0x600000);
    end();
    // The block counted as accepted, yet this module keeps no span, record or count of it; the
    // result came from the hook.
    EXPECT_TRUE(spans().empty());
    EXPECT_TRUE(side<HfsHdrNodeRecord>("bt_hnodes").empty());
    EXPECT_EQ(hfs()->n_hdr_nodes, 0);
}

TEST_F(HfsDeepTest, LeafSpanParse) {
    const std::string img = path("deep.img");
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    const Layout l = layout_of(this, img);
    NodeBuilder empty(4096);
    const int64_t at = 0x700000;
    // The parser reads nodes from the medium, so the empty node has to be in the image as well as
    // in the block that is fed.
    patch_bytes(img, at, empty.bytes());
    ASSERT_TRUE(begin(img));
    EXPECT_EQ(feed(at, empty.bytes()), 1);
    EXPECT_EQ(feed(l.leaf, bytes_at(img, l.leaf, 32768)), 1);
    end();
    auto s = spans();
    ASSERT_EQ(s.size(), 2u);
    Media *media = pass().media();
    // The pass has gone through the block test alone, so the test opens the reader that parsing
    // needs, and closes it before it releases the medium.
    media_retain_fp(media);
    ASSERT_EQ(setup_reader(media, nullptr, 0, nullptr), 0);
    media->max_read = rd_max_request(media->rd);
    hfs_parse_begin(mod());
    SpanRecord *cur = cbr_current_span(pass().fs());
    // hfs_parse takes its input from the pass's current span, so the helper writes there first.
    // Taking the span by value leaves the collected spans unchanged.
    auto parse = [&](SpanRecord span) {
        *cur = span;
        return hfs_parse(mod());
    };
    // The empty leaf adds nothing; the real one its records.
    EXPECT_EQ(parse(s[0]), 0);
    EXPECT_EQ(parse(s[1]), 0);
    struct Case {
        const char *what;
        uint32_t size;
    } refused[] = {{"not a power of two", 3000}, {"too small", 256}, {"too large", 65536},
                   {"zero", 0}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        SpanRecord bad = s[1];
        memcpy(reinterpret_cast<uint8_t *>(&bad) + kHfsSpanNodeSize, &c.size, 4);
        EXPECT_EQ(parse(bad), -1);
    }
    SpanRecord header = s[1];
    header.subtype = HFS_SPAN_VH;
    EXPECT_EQ(parse(header), 0);
    hfs_analyze_bs_histogram(mod(), 0);
    media_close_reader(media);
    media_release_fp(media);
    FileSystem *base = &hfs()->fs;
    ASSERT_EQ(cat_open(base, CAT_READ_CACHED), 0);
    std::vector<std::string> names;
    for (int64_t i = 0; i < cat_key_count(base); ++i) {
        CatKey *k = cat_get_key_by_num(base, i, 0);
        char name[256] = "";
        // Keys the engine made itself are left out, so the names compared come from the parsed
        // leaf.
        if (k && !(k->flags & CK_ENGINE_MADE)) {
            cat_get_name(base, k, name, sizeof name);
            names.push_back(name);
        }
    }
    cat_close(base);
    for (const char *n : {"Docs", "a.txt", "b.txt"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

}  // namespace sktest

namespace sktest {

TEST_F(HfsDeepTest, ResumedScanAttachesItsExistingFileSystem) {
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    ASSERT_TRUE(begin(path("deep.img")));
    end();
    ScanContext *scan = pass().scan();
    FileSystem *first = mod()->fs;
    const int32_t n = scx_fs_count(scan);
    // The state is set by hand to stand for a scan loaded again. Attaching has to find the file
    // system already there, which the unchanged pointer and count show, and put the scan back to
    // scanning.
    scan->state = SCX_SUSPENDED;
    fm_attach_scan(scan);
    EXPECT_EQ(mod()->fs, first);
    EXPECT_EQ(scan->state, SCX_SCANNING);
    EXPECT_EQ(scx_fs_count(scan), n);

    // A suspended scan that lost its HFS file system gets none.
    CbrPass &other = whole_scan(path("deep.img"));
    // Cleared first, so that the 601 looked for below can come from this attach alone.
    clear_engine_errors();
    other.scan()->state = SCX_SUSPENDED;
    fm_attach_scan(other.scan());
    EXPECT_EQ(mod()->fs, nullptr);
    EXPECT_NE(std::string(engine_errors_string()).find("601"), std::string::npos)
        << engine_errors_string();
    EXPECT_EQ(other.scan()->state, SCX_SUSPENDED);
}

TEST_F(HfsDeepTest, HfsHistogramGivesClassOneCandidates) {
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    ASSERT_TRUE(begin(path("deep.img")));
    end();
    FileSystemHfs *fs = hfs();
    struct Case {
        const char *what;
        std::vector<HfsBsEntry> entries;
        int candidates;
    } cases[] = {
        {"none", {}, 0},
        {"one size", {{2048, 7}}, 1},
        {"two sizes", {{1024, 9}, {4096, 3}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the candidates of the case before, which the searches below would otherwise find.
        abl_clear(fs->fs.abl_table);
        fs->n_hfs_bs_histogram = int32_t(c.entries.size());
        std::copy(c.entries.begin(), c.entries.end(), fs->hfs_bs_histogram);
        hfs_analyze_bs_histogram(mod(), 0);
        const auto all = candidates();
        const Candidate *p = find(all, "hfs_analyze_bs_histogram primary");
        const Candidate *s = find(all, "hfs_analyze_bs_histogram secondary");
        EXPECT_EQ(p != nullptr, c.candidates >= 1);
        EXPECT_EQ(s != nullptr, c.candidates >= 2);
        int total = 0;
        for (const auto &e : c.entries) total += int(e.count);
        if (p) {
            EXPECT_EQ(p->cls, ABL_CLASS_HFS);
            EXPECT_EQ(p->block_size, c.entries[0].block_size);
            EXPECT_EQ(p->num, int(c.entries[0].count));
            // The score is the size's own count out of all counts: with 1,024 seen 9 times and
            // 4,096 seen 3 times, the primary gets 9 of 12.
            EXPECT_EQ(p->den, total);
            EXPECT_EQ(fs->hfs_primary_block_size, int32_t(c.entries[0].block_size));
        }
        if (s) {
            EXPECT_EQ(s->block_size, c.entries[1].block_size);
        }
    }
}

}  // namespace sktest

namespace sktest {

TEST_F(HfsDeepTest, HfsPlusHistogramPrimaryAndSecondary) {
    ASSERT_TRUE(build("deep.img", kSmallVolume));
    ASSERT_TRUE(begin(path("deep.img")));
    end();
    FileSystemHfs *fs = hfs();
    struct Case {
        const char *what;
        // Slot i counts for the block size 512 << i: slot 1 is 1,024, slot 3 is 4,096 and slot 5
        // is 16,384.
        std::array<int32_t, 6> h;
        uint32_t primary, secondary;  // 0: no secondary candidate
        int32_t secondary_kept;
    } cases[] = {
        {"empty", {0, 0, 0, 0, 0, 0}, 512, 0, 0},
        {"ties go to the earlier size", {0, 5, 0, 5, 0, 0}, 1024, 4096, 4096},
        {"a close second", {0, 0, 0, 10, 0, 1}, 4096, 16384, 16384},
        {"a distant second", {0, 0, 0, 100, 0, 4}, 4096, 16384, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        abl_clear(fs->fs.abl_table);
        std::copy(c.h.begin(), c.h.end(), fs->hfsp_bs_histogram);
        fs->n_hfs_bs_histogram = 0;
        // The case before may have left a size here, and the distant second expects to find 0.
        fs->hfsp_secondary_block_size = 0;
        hfs_analyze_bs_histogram(mod(), 0);
        const auto all = candidates();
        const Candidate *p = find(all, "HFSP BS histogram primary");
        const Candidate *s = find(all, "HFSP BS histogram secondary");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->block_size, c.primary);
        EXPECT_EQ(fs->hfsp_primary_block_size, int32_t(c.primary));
        EXPECT_EQ(s != nullptr, c.secondary != 0);
        if (s) {
            EXPECT_EQ(s->block_size, c.secondary);
        }
        EXPECT_EQ(fs->hfsp_secondary_block_size, c.secondary_kept);
    }
}

}  // namespace sktest
