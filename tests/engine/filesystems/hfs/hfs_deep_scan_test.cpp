// Deep Scans of disks whose partition map is gone, end to end through the
// reconstruction: the volume's block size and offset from its headers and
// from the file starts, and its catalog rebuilt from the leaves found.
#include "tests/engine/filesystems/hfs/hfs_deep_fixture.h"

#include "engine/foundation/membuf/membuf.h"
#include "tests/support/image_samples.h"

#include <set>

namespace sktest {
namespace {

// Packs three bytes into a 24-bit value and emits it as four 6-bit indexes into the table, high
// bits first. The uint8_t casts matter because char may be signed, and a byte such as 0xFF would
// otherwise spread ones over its neighbours.
std::string base64(const std::string &in) {
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += t[v >> k & 63];
    }
    // The loop leaves zero, one or two bytes. A single 0xFF gives v = 0xFF0000, the indexes 63 and
    // 48, and so "/w=="; a length divisible by three, zero included, gets no padding.
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += t[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class HfsDeepScanTest : public HfsDeepTest {
  public:
    // A GPT disk with the volume at 1 MiB, the protective MBR and both GPT
    // headers zeroed.
    std::string lost_map_disk(const std::string &name, const std::string &entries,
                              Manifest *man) {
        // The entries go into the description as they are, so the argument has to be a complete
        // JSON array. An empty return means the build failed, and the tests assert on that before
        // they scan.
        const std::string desc =
            R"({"volume": {"name": "Lost Map", "size": "8M", "stale_nodes": "free_space"},
                "partition": {"scheme": "gpt"}, "entries": )" +
            entries + "}";
        if (!build(name, desc, man)) return "";
        const std::string img = path(name);
        const int64_t size = int64_t(std::filesystem::file_size(img));
        // With 512-byte sectors the first 1,024 bytes are the MBR and the primary GPT header, the
        // last 512 the backup header. The partition entry arrays stay in place, and nothing inside
        // the volume changes.
        patch(img, 0, std::string(1024, '\0'));
        patch(img, size - 512, std::string(512, '\0'));
        return img;
    }
    // The names of the HFS catalog after the scan.
    std::set<std::string> catalog_names() {
        std::set<std::string> out;
        FileSystem *base = &hfs()->fs;
        if (cat_open(base, CAT_READ_CACHED) != 0) return out;
        for (int64_t i = 0; i < cat_key_count(base); ++i) {
            CatKey *k = cat_get_key_by_num(base, i, 0);
            char name[1024] = "";
            // A missing key or a negative result is passed over. HFS+ stores accented letters
            // decomposed, so names are brought to NFC here and in the test before they are
            // compared; otherwise "Café" might not match.
            if (k && cat_get_name(base, k, name, sizeof name) >= 0) out.insert(to_nfc(name));
        }
        cat_close(base);
        return out;
    }
    // The result points into the buffer handed out through keep, so the caller frees that buffer
    // after its last look at the entry. With no HFS+ candidates the result is null.
    const AblEntry *best_hfsp(MemBuf **keep) {
        *keep = abl_sorted_hfsp_entries(hfs()->fs.abl_table, nullptr);
        return *keep && (*keep)->count > 0 ? reinterpret_cast<const AblEntry *>((*keep)->data)
                                           : nullptr;
    }
};

TEST_F(HfsDeepScanTest, LostPartitionMapGivesBlockSizeOffsetAndCatalog) {
    Manifest man;
    const std::string img = lost_map_disk("lost.img", R"([
      {"path": "Docs", "type": "folder"},
      {"path": "Docs/a.txt", "data": "alpha\n"},
      {"path": "Docs/big.bin", "data": {"pattern": "big", "size": 70000}},
      {"path": "Docs/Café", "type": "folder"},
      {"path": "Docs/Café/b.txt", "data": "beta\n"},
      {"path": "Music", "type": "folder"},
      {"path": "Music/gone.txt", "data": "deleted\n", "deleted": true},
      {"path": "old.bin", "data": {"pattern": "old", "size": 30000}, "deleted": true}])",
                                          &man);
    ASSERT_FALSE(img.empty());
    ASSERT_EQ(man.hfsplus_offset, 1 << 20);
    CbrPass &p = whole_scan(img);
    ASSERT_TRUE(p.ok());
    // The scan runs in two steps here, scan_blocks and then post, because the header counts are
    // checked between them.
    ASSERT_EQ(p.scan_blocks(), 0);
    ASSERT_NE(hfs(), nullptr);
    EXPECT_GE(hfs()->n_hfsp_vhs, 2);
    EXPECT_EQ(hfs()->n_hfsp_pairs, 1);
    ASSERT_EQ(p.post(), 0);

    MemBuf *keep = nullptr;
    const AblEntry *best = best_hfsp(&keep);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->block_size, man.block_size);
    EXPECT_EQ(best->offset, 1 << 20);
    const auto all = candidates();
    EXPECT_NE(find(all, "One HFSP VH pair"), nullptr);
    // No file of 16 KB or more spans more than its blocks: the histogram's
    // primary candidate is the volume's block size.
    const Candidate *h = find(all, "HFSP BS histogram primary");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->block_size, man.block_size);
    membuf_free(keep);

    const std::set<std::string> names = catalog_names();
    for (const auto &e : man.entries) {
        if (e.name.find('/') != std::string::npos || e.name.find('@') != std::string::npos)
            continue;
        // A deleted folder that has left the catalog tree may be missing from the result; a
        // deleted file is still demanded.
        if (e.deleted && !e.in_tree && e.type != "file") continue;
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(names.count(to_nfc(e.name))) << (e.deleted ? "deleted" : "live");
    }
    // Named outright, so that these two deleted files are demanded whatever the loop above passes
    // over.
    EXPECT_TRUE(names.count("gone.txt"));
    EXPECT_TRUE(names.count("old.bin"));
}

// The files hold 6 and 5 bytes, too little for a histogram that looks at files of 16 KB or more.
// The 512 is thus the fallback of an empty histogram and no measurement, which the score of 0 out
// of 0 shows.
TEST_F(HfsDeepScanTest, SmallFilesGiveTheHistogram512WithScoreZero) {
    ASSERT_TRUE(build("small.img", R"({"volume": {"name": "Small", "size": "8M"},
      "entries": [{"path": "a.txt", "data": "alpha\n"}, {"path": "b.txt", "data": "beta\n"}]})"));
    CbrPass &p = whole_scan(path("small.img"));
    ASSERT_EQ(p.run(), 0);
    const auto all = candidates();
    const Candidate *h = find(all, "HFSP BS histogram primary");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->cls, ABL_CLASS_HFSP);
    EXPECT_EQ(h->block_size, 512u);
    EXPECT_EQ(h->num, 0);
    EXPECT_EQ(h->den, 0);
    EXPECT_EQ(find(all, "HFSP BS histogram secondary"), nullptr);
}

TEST_F(HfsDeepScanTest, JpegStartsCorrelateWithTheCatalog) {
    ImageSamples &s = ImageSamples::get();
    std::string entries = "[";
    for (int i = 0; i < 24; ++i) {
        // The first two arguments repeat after 7 and 5 images, so a pair of them would come back
        // after 35, and the 24 images all get different ones. For i = 8 they are 272 and 328.
        const auto jpg = s.convert("c" + std::to_string(i) + ".jpg",
                                   s.source(256 + 16 * (i % 7), 256 + 24 * (i % 5), i + 1),
                                   {"-quality", "90"});
        const std::string bytes = slurp(jpg);
        // Catches a conversion that produced nothing: slurp returns an empty string for a file it
        // cannot open, and the volume would then hold an empty picture.
        ASSERT_GT(bytes.size(), 100u);
        if (i) entries += ",";
        entries += R"({"path": "Pictures/p)" + std::to_string(i) + R"(.jpg", "data": {"base64": ")" +
                   base64(bytes) + "\"}}";
    }
    entries += "]";
    Manifest man;
    const std::string img = lost_map_disk("jpeg.img", entries, &man);
    ASSERT_FALSE(img.empty());
    CbrPass &p = whole_scan(img);
    ASSERT_EQ(p.run(), 0);
    const auto all = candidates();
    const Candidate *c = find(all, "Starts correlation");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->block_size, man.block_size);
    EXPECT_EQ(c->offset, 1 << 20);
}

}  // namespace sktest

namespace sktest {

TEST_F(HfsDeepScanTest, MediumWithoutHfsCompletes) {
    // Random bytes: no volume, whatever blocks happen to score.
    std::string bytes(4 << 20, '\0');
    // Unsigned 32-bit arithmetic wraps by definition, so the fixed seed gives the same medium on
    // each run. The top byte is taken because the low bits of such a generator repeat after short
    // periods. The first value is 3554416254, which gives the byte 0xD3.
    uint32_t x = 12345;
    for (char &c : bytes) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    const std::string img = path("random.img");
    std::ofstream(img, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    CbrPass &p = whole_scan(img);
    EXPECT_EQ(p.run(), 0);
    const auto all = candidates();
    EXPECT_EQ(find(all, "pair"), nullptr);
}

// Over a real volume's every block the start test's carried node-end marks
// answer as the plain check, its tree nodes' ends among them.
TEST_F(HfsDeepScanTest, CarriedNodeEndMarksAnswerAsThePlainCheckOnAVolume) {
    const std::string img = lost_map_disk("ends.img", R"([
      {"path": "Docs", "type": "folder"},
      {"path": "Docs/a.txt", "data": "alpha\n"},
      {"path": "Docs/big.bin", "data": {"pattern": "big", "size": 70000}},
      {"path": "gone.txt", "data": "deleted\n", "deleted": true}])",
                                          nullptr);
    ASSERT_FALSE(img.empty());
    const std::string bytes = slurp(img);
    const std::vector<uint8_t> medium(bytes.begin(), bytes.end());
    std::vector<NodeEndStep> steps;
    for (size_t p = 0; p < medium.size(); p += 512) steps.push_back({int64_t(p), 32768});
    int ends = 0;
    EXPECT_EQ(node_end_differences(root_, medium, steps, &ends), 0);
    // Without this check the comparison would also pass on a medium where neither side finds a
    // node end.
    EXPECT_GT(ends, 0);
}

}  // namespace sktest

namespace sktest {

TEST_F(HfsDeepScanTest, HeaderCopiesInTheJournalAreNoVolumeStarts) {
    // A journaled volume at 1 MiB whose primary header is gone: its journal
    // still holds copies of the header block, 28 KB and more into the
    // volume; only the alternate header at the end gives the real start.
    const std::string entries = R"([
      {"path": "Docs", "type": "folder"},
      {"path": "Docs/a.txt", "data": "alpha\n"},
      {"path": "Docs/big.bin", "data": {"pattern": "big", "size": 70000}}])";
    for (const bool keep_map : {true, false}) {
        SCOPED_TRACE(keep_map ? "GPT kept" : "GPT zeroed");
        Manifest man;
        const std::string name = keep_map ? "jk.img" : "jz.img";
        ASSERT_TRUE(build(name,
                          R"({"volume": {"name": "Journaled", "size": "8M", "journal": true},
                                    "partition": {"scheme": "gpt"}, "entries": )" +
                              entries + "}",
                          &man));
        const std::string img = path(name);
        ASSERT_EQ(man.hfsplus_offset, 1 << 20);
        ASSERT_GT(man.journal_size, 0);
        patch(img, man.hfsplus_offset + 1024, std::string(512, '\0'));
        if (!keep_map) {
            const int64_t size = int64_t(std::filesystem::file_size(img));
            // Here the 32 sectors of partition entries go too: 34 sectors at the front with the
            // MBR and header, 33 at the end with the backup header. The front part ends at byte
            // 17,408, well before the volume at 1 MiB.
            patch(img, 0, std::string(34 * 512, '\0'));
            patch(img, size - 33 * 512, std::string(33 * 512, '\0'));
        }
        CbrPass &p = whole_scan(img);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(p.scan_blocks(), 0);
        ASSERT_NE(hfs(), nullptr);
        EXPECT_GE(hfs()->n_hfsp_vhs, 2) << "the alternate and at least one copy";
        // A pair takes a primary and its alternate. The primary is zeroed, and a journal copy must
        // not be taken for it, although it holds the same fields.
        EXPECT_EQ(hfs()->n_hfsp_pairs, 0);
        ASSERT_EQ(p.post(), 0);
        MemBuf *keep = nullptr;
        const AblEntry *best = best_hfsp(&keep);
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->block_size, man.block_size);
        EXPECT_EQ(best->offset, 1 << 20);
        // Every other start proposed lies inside the journal and has no points.
        for (const Candidate &c : candidates()) {
            if (c.cls != ABL_CLASS_HFSP || c.offset == (1 << 20) || !(c.set & ABL_SET_OFFSET))
                continue;
            SCOPED_TRACE(c.source);
            // A header gives a volume start 1,024 bytes before itself, so the starts that journal
            // copies propose fall inside the journal's range. The end of the range is exclusive.
            EXPECT_GE(c.offset, man.hfsplus_offset + man.journal_offset);
            EXPECT_LT(c.offset, man.hfsplus_offset + man.journal_offset + man.journal_size);
            EXPECT_EQ(c.num, 0);
        }
        membuf_free(keep);
    }
}

}  // namespace sktest
