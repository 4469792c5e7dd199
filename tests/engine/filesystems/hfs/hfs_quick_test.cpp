/*
 * Runs the HFS quick scan and its journal code on built images and compares the workspace with
 * what the builder says it wrote. The usual path is to build an image, sometimes patch it, open it
 * through the fixture and scan it, then read back the nodes or a named workspace file. An image
 * patched after opening is either opened again or handed to a function that reads the header anew.
 * The journal tests take the steps singly, from chain check to copy to replay, because the copy
 * needs the journal position that the chain check finds. Tests that need hformat, root rights or a
 * mount are skipped where these are missing.
 */
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"

#include <set>

using namespace sktest;

namespace {

// Bit in a node key's flags that tells records replayed from the journal from those read in the
// catalog.
constexpr uint32_t kFromJournal = 0x400000;

std::string entries_json(const std::string &extra = "") {
    return R"("entries": [
      {"path": "Docs", "type": "folder"},
      {"path": "Docs/a.txt", "data": "alpha\n"},
      {"path": "Docs/frag.bin", "data": {"pattern": "frag", "size": 60000}, "fragments": 11},
      {"path": "Docs/Café", "type": "folder"},
      {"path": "Docs/Café/b.txt", "data": "beta\n"},
      {"path": "gone.txt", "data": "deleted\n", "deleted": true})" +
           extra + "]";
}

// Puts the value together byte by byte, so the result does not depend on the host's byte order or
// on alignment.
uint32_t le32v(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint64_t le64v(const std::vector<uint8_t> &b, size_t at) {
    return uint64_t(le32v(b, at)) | uint64_t(le32v(b, at + 4)) << 32;
}

// A journaled builder volume (journal of the given size) opened, with its
// chain check run; the journal header's position.
int64_t journaled(HfsScanTest *t, const std::string &name, const char *journal_size,
                  Manifest *man) {
    const std::string desc =
        std::string(R"({"volume": {"name": "J", "size": "8M", "journal": {"size": ")") +
        journal_size + "\"}}, " + entries_json() + "}";
    // A failed build, open or chain check ends in -1, which callers catch by requiring a position
    // above 0. On success the file system stays open in the fixture, where they fetch it through
    // fs_.
    if (!t->build(name, desc, man)) return -1;
    FileSystemHfs *fs = t->open(t->path(name));
    if (!fs || hfs_ncc(fs) != 0) return -1;
    return fs->journal_pos;
}

}  // namespace

TEST_F(HfsScanTest, QuickScanCatalogEqualsTheManifest) {
    // The volume text is placed inside an open JSON object that the code below closes. The gpt
    // case uses this: it closes the volume itself and opens the partition object, whose brace is
    // then the one closed.
    struct Case {
        const char *what, *volume;
        bool journaled, tree;
    } cases[] = {
        {"4096", R"("size": "8M")", false, false},
        {"512", R"("size": "8M", "block_size": 512)", false, false},
        {"2048", R"("size": "8M", "block_size": 2048)", false, false},
        {"hfsx", R"("size": "8M", "case_sensitive": true)", false, false},
        {"journaled", R"("size": "8M", "journal": {"size": "256K"})", true, false},
        {"stale tree", R"("size": "8M", "stale_nodes": "tree")", false, true},
        {"gpt", R"("size": "8M"}, "partition": {"scheme": "gpt")", false, false},
        {"catalog in pieces",
         R"("size": "8M", "system_fragments": {"catalog": 11}, "leaf_fill": 0.2)", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Manifest man;
        const std::string img = std::string("q-") + c.what;
        // Enough files that the split catalog's leaves reach its last pieces.
        std::string many;
        if (std::string(c.what) == "catalog in pieces")
            for (int i = 0; i < 120; ++i)
                many += R"(, {"path": "Many/file )" + std::to_string(i) + R"(", "data": "x"})";
        ASSERT_TRUE(build(img,
                          std::string(R"({"volume": {"name": "Quick", )") + c.volume + "}, " +
                              entries_json(many) + "}",
                          &man));
        FileSystemHfs *fs = open(path(img));
        ASSERT_NE(fs, nullptr);
        ASSERT_EQ(hfs_quick_scan(fs_), 0);
        EXPECT_EQ(fs->ncc_n_volumes, 1);
        // For the gpt image this shows that the start comes from the partition and is not taken to
        // be 0.
        EXPECT_EQ(fs->hfsp_start, man.hfsplus_offset);
        expect_live_entries(man);
        const auto all = nodes();
        std::set<uint32_t> journal_ids, catalog_ids;
        for (const Node &n : all)
            (n.key.flags & kFromJournal ? journal_ids : catalog_ids).insert(uint32_t(n.key.id));
        // Compared for equality, so it also demands that a volume without a journal yields no node
        // marked as coming from one.
        EXPECT_EQ(!journal_ids.empty(), c.journaled);
        for (const auto &e : man.entries) {
            // Live entries were checked above. A deleted one is asked for just where the manifest
            // says a copy survives, and in the set that belongs to that place, so a find in the
            // wrong source does not count.
            if (!e.deleted) continue;
            if (c.journaled && e.in_journal) {
                EXPECT_TRUE(journal_ids.count(e.cnid)) << e.name;
            }
            if (c.tree && e.in_tree) {
                EXPECT_TRUE(catalog_ids.count(e.cnid)) << e.name;
            }
        }
        // The fragmented file's ninth and later extents were copied.
        EXPECT_FALSE(ws_file("extents").empty());
    }
}

TEST_F(HfsScanTest, QuickScanOfFormattedHfsVolumes) {
    const std::string old = hformat("old.img", 4096, "Old Disk", {":Folder", ":Folder:Inner"},
                                    {":Folder:one.txt", ":Folder:Inner:two.txt", ":top.txt"});
    if (old.empty()) GTEST_SKIP() << "hformat not usable here";
    FileSystemHfs *fs = open(old);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // The type and subtype checks show that the volume was taken as plain HFS before its names are
    // compared.
    EXPECT_EQ(fs->ncc_vol_type[0], 0);
    EXPECT_EQ(fs->fs.subtype, 1);
    std::map<std::string, Node> by_name;
    for (const Node &n : nodes()) by_name[n.name] = n;
    for (const char *n : {"Old Disk", "Folder", "Inner", "one.txt", "two.txt", "top.txt"})
        EXPECT_TRUE(by_name.count(n)) << n;
    // Parents are compared by identifier, which proves that the nesting was read and not just the
    // names.
    EXPECT_EQ(by_name["Inner"].key.pid, by_name["Folder"].key.id);
    EXPECT_EQ(by_name["two.txt"].key.pid, by_name["Inner"].key.id);
    // Folder 2 is the root in HFS, and "Old Disk" is its name.
    EXPECT_EQ(by_name["Folder"].key.pid, 2);
}

TEST_F(HfsScanTest, QuickScanFindsTheAlternateHeaderWhenThePrimaryIsGone) {
    Manifest man;
    // With the primary wiped, the scan reaches the catalog through the alternate header alone, so
    // that copy has to describe the current trees for the live entries to match.
    ASSERT_TRUE(build("alt.img",
                      R"({"volume": {"name": "Alt", "size": "4M", "alternate_stale": false}, )" +
                          entries_json() + "}",
                      &man));
    patch(path("alt.img"), 1024, std::string(512, '\0'));
    FileSystemHfs *fs = open(path("alt.img"));
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // The chain check finds no volume, so the result below must come from the search for a header.
    EXPECT_EQ(fs->ncc_n_volumes, 0);
    EXPECT_EQ(fs->alternate, 1);
    // The alternate lies 1024 bytes before the end of the 4 MB volume, at 4193280, yet the
    // volume's start must still come out as 0.
    EXPECT_EQ(fs->hfsp_vh_pos, (4 << 20) - 1024);
    EXPECT_EQ(fs->hfsp_start, 0);
    expect_live_entries(man);
}

TEST_F(HfsScanTest, QuickScanWithAnMdbOnlyOrNoHeaderKeepsTheRoot) {
    // No header at all: the root folder only, after code 370.
    const std::string blank_img = blank("blank.img", 2 << 20);
    open(blank_img);
    // Errors are cleared first so that a 370 in the text is known to come from this scan.
    clear_errors(0);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    EXPECT_NE(std::string(engine_errors_string()).find("370"), std::string::npos);
    auto all = nodes();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key.id, 2);

    // An HFS volume 64 KiB into the medium: no partition start reaches it,
    // the header search finds its MDB and the catalog holds the root.
    const std::string old = hformat("old.img", 2048, "Shifted");
    if (old.empty()) GTEST_SKIP() << "hformat not usable here";
    // The medium holds 64 KiB of lead and then the 2048 KiB volume, so the volume ends exactly
    // where the medium does.
    const std::string shifted = blank("shifted.img", (2048 + 64) * 1024);
    ASSERT_TRUE(place(old, shifted, 64 * 1024));
    FileSystemHfs *fs = open(shifted);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    EXPECT_EQ(fs->ncc_n_volumes, 0);
    // The MDB sits 1024 bytes into its volume: 65536 + 1024 = 66560.
    EXPECT_EQ(fs->mdb.pos, 64 * 1024 + 1024);
    EXPECT_EQ(nodes().size(), 1u);
}

TEST_F(HfsScanTest, QuickScanBoundsWhatAHeaderClaims) {
    Manifest man;
    ASSERT_TRUE(build("big.img",
                      R"({"volume": {"name": "Claims", "size": "4M"}, )" + entries_json() + "}",
                      &man));
    // The catalog header node claims 0xFFFFFFFF nodes.
    const int64_t cat = int64_t(be32_at(path("big.img"), 1024 + 288)) * man.block_size;
    // The node descriptor takes 14 bytes, and the total node count is 22 bytes into the header
    // record after it.
    patch_bytes(path("big.img"), cat + 14 + 22, be32v(0xFFFFFFFFu));
    FileSystemHfs *fs = open(path("big.img"));
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // The progress limit must not be taken over from the claim, and the live entries must still be
    // found despite it.
    EXPECT_LT(bestatus()->max_progress, 0xFFFFFFFFLL);
    expect_live_entries(man);
    (void)fs;

    // The extents tree's leaf points at itself: the chain is cut.
    ASSERT_TRUE(build(
        "loop.img", R"({"volume": {"name": "Loop", "size": "4M"}, )" + entries_json() + "}", &man));
    // Offset 208 is the start block of the extents tree's first extent. In its header node, the
    // node size is at 14 + 18 = 32 and the first leaf's number at 14 + 10 = 24.
    const int64_t xt = int64_t(be32_at(path("loop.img"), 1024 + 208)) * man.block_size;
    const uint32_t ns = be16_at(path("loop.img"), xt + 32),
                   first = be32_at(path("loop.img"), xt + 24);
    // A first leaf of 0 would mean an empty tree, and the patch would then hit the header node
    // instead of a leaf.
    ASSERT_GT(first, 0u);
    // The first four bytes of a node are its forward link, so writing the leaf's own number there
    // makes it its own successor.
    patch_bytes(path("loop.img"), xt + int64_t(first) * ns, be32v(first));
    open(path("loop.img"));
    // The walk's own output, before the finishing pass drops repeated records.
    fs_->ops.post_process = nullptr;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    const std::string ext = ws_file("extents");
    // Each turn through the loop copies the same records, so the size is a whole multiple of the
    // limit times the record size. The second check rules out an empty file, which would pass the
    // first.
    EXPECT_EQ(ext.size() % (kHfsLoopLimit * sizeof(CatExtentRec)), 0u);
    EXPECT_GE(ext.size(), kHfsLoopLimit * sizeof(CatExtentRec));
}

TEST_F(HfsScanTest, QuickScanEndsEarlyOrAborts) {
    Manifest man;
    ASSERT_TRUE(build(
        "e.img", R"({"volume": {"name": "Early", "size": "4M"}, )" + entries_json() + "}", &man));
    open(path("e.img"));
    bestatus()->early_end_flag = 1;
    // An early end counts as success and keeps what there is, here a single node, while an abort
    // below returns -5.
    EXPECT_EQ(hfs_quick_scan(fs_), 0);
    bestatus()->early_end_flag = 0;
    EXPECT_EQ(nodes().size(), 1u);

    open(path("e.img"));
    bestatus()->abort_flag = 1;
    EXPECT_EQ(hfs_quick_scan(fs_), -5);
    // The scan resets the abort flag itself, so the next operation does not stop at once; the
    // early-end flag above is reset by the test.
    EXPECT_EQ(bestatus()->abort_flag, 0);
}

TEST_F(HfsScanTest, PreliminaryQuickScanWritesNoNodeAndSortsItsRanges) {
    Manifest man;
    ASSERT_TRUE(build(
        "r.img", R"({"volume": {"name": "Rqs", "size": "4M"}, )" + entries_json() + "}", &man));
    open(path("r.img"));
    ASSERT_EQ(hfs_rqs_scan(fs_), 0);
    // Neither the quick-pass flag nor the key file may show a trace of this pass, or it could be
    // mistaken for a finished catalog.
    EXPECT_EQ(fs_->cat_flags & CAT_FLAG_QUICK_PASS, 0u);
    EXPECT_TRUE(ws_file("keys").empty());
    const std::string rqs = ws_file("rqs");
    ASSERT_FALSE(rqs.empty());
    ASSERT_EQ(rqs.size() % sizeof(CatQsArea), 0u);
    std::vector<CatQsArea> areas(rqs.size() / sizeof(CatQsArea));
    memcpy(areas.data(), rqs.data(), rqs.size());
    // Equal starts are allowed, so the check is for an order that never falls, not for distinct
    // ranges.
    for (size_t i = 1; i < areas.size(); ++i) EXPECT_LE(areas[i - 1].start, areas[i].start);
}

TEST_F(HfsScanTest, JournalCopyIsUnrolledFromItsStart) {
    struct Case {
        const char *what, *journal;
    } cases[] = {
        {"wrapping", R"({"size": "128K", "first_offset": 100352})"},
        {"start at header", R"({"size": "128K"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Manifest man;
        const std::string img = std::string("j-") + c.what;
        ASSERT_TRUE(build(img,
                          std::string(R"({"volume": {"name": "J", "size": "8M", "journal": )") +
                              c.journal + "}, " + entries_json() + "}",
                          &man));
        FileSystemHfs *fs = open(path(img));
        ASSERT_EQ(hfs_ncc(fs), 0);
        ASSERT_EQ(fs->journal_pos, man.hfsplus_offset + man.journal_offset);
        const auto jh = bytes_at(path(img), fs->journal_pos, 512);
        // The journal header keeps the start at 8, the whole size at 24 and its own length at 40.
        // These fields are little-endian here, unlike the volume header's.
        const uint64_t start = le64v(jh, 8), size = le64v(jh, 24);
        const uint32_t J = le32v(jh, 40);
        const auto all = bytes_at(path(img), fs->journal_pos, size_t(size));
        // The expected copy is the header, then the bytes from start to the end, then those from
        // the header's end up to start. Transactions that wrapped around thus become one run. When
        // start equals J the last part is empty and the copy equals the journal.
        std::string want(all.begin(), all.begin() + J);
        want.append(all.begin() + int64_t(start), all.end());
        want.append(all.begin() + J, all.begin() + int64_t(start));
        if (!media_retain_fp(fs->fs.media)) FAIL();
        ASSERT_EQ(hfs_copy_journal(fs, fs->journal_pos, "j0"), 0);
        media_release_fp(fs->fs.media);
        EXPECT_EQ(ws_file("j0"), want);

        // Only the max bytes that precede the start fit the copy.
        setting("max_journal_size", J + 4096);
        ASSERT_EQ(hfs_copy_journal(fs, fs->journal_pos, "j1"), 0);
        // Put back at once so that the next case makes its full copy under the normal limit.
        setting("max_journal_size", 0x20000000);
        const std::string j1 = ws_file("j1");
        ASSERT_EQ(j1.size(), size_t(J) + 4096);
        std::string buf(all.begin() + J, all.end());
        // Doubling the buffer turns the wrapped range into a plain one. The 4096 bytes before
        // position m begin at m + L - 4096; with m = 0 that is the buffer's last 4096 bytes.
        const std::string twice = buf + buf;
        const size_t m = size_t(start - J), L = buf.size();
        EXPECT_EQ(j1.substr(J), twice.substr(m + L - 4096, 4096));
    }
}

TEST_F(HfsScanTest, JournalHeadersThatAreRefused) {
    Manifest man;
    const int64_t jp = journaled(this, "jr.img", "128K", &man);
    ASSERT_GT(jp, 0);
    FileSystemHfs *fs = hfs_of(fs_);
    // Written by a big-endian host.
    patch_bytes(path("jr.img"), jp + 4, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(hfs_copy_journal(fs, jp, "j0"), -1);
    patch_bytes(path("jr.img"), jp + 4, {0x78, 0x56, 0x34, 0x12});
    // A size running past the medium.
    const auto jh = bytes_at(path("jr.img"), jp + 24, 8);
    // Little-endian, this is 0x4000000000000000 bytes, far beyond the medium.
    patch_bytes(path("jr.img"), jp + 24, {0, 0, 0, 0, 0, 0, 0, 0x40});
    clear_errors(0);
    EXPECT_EQ(hfs_copy_journal(fs, jp, "j0"), -1);
    EXPECT_NE(std::string(engine_errors_string()).find("690"), std::string::npos);
    patch_bytes(path("jr.img"), jp + 24, jh);
    // A start at the header: one part, no wrap.
    const auto head = bytes_at(path("jr.img"), jp, 512);
    const uint32_t J = le32v(head, 40);
    const uint64_t size = le64v(head, 24);
    std::vector<uint8_t> at_j(8);
    for (int i = 0; i < 8; ++i) at_j[i] = uint8_t(uint64_t(J) >> (8 * i));
    // Start and end are both set to the header's length, so there is nothing before the start to
    // move and the copy must equal the journal byte for byte.
    patch_bytes(path("jr.img"), jp + 8, at_j);
    patch_bytes(path("jr.img"), jp + 16, at_j);
    ASSERT_EQ(hfs_copy_journal(fs, jp, "j0"), 0);
    const auto whole = bytes_at(path("jr.img"), jp, size_t(size));
    EXPECT_EQ(ws_file("j0"), std::string(whole.begin(), whole.end()));
    // The same header was accepted just above, so the refusal now comes from the setting.
    setting("scan_journal", 0);
    EXPECT_EQ(hfs_copy_journal(fs, jp, "j0"), -1);
}

TEST_F(HfsScanTest, JournalReplayWritesEachRecordOnce) {
    Manifest man;
    const int64_t jp = journaled(this, "jp.img", "256K", &man);
    ASSERT_GT(jp, 0);
    FileSystemHfs *fs = hfs_of(fs_);
    ASSERT_EQ(hfs_copy_journal(fs, fs->journal_pos, "j0"), 0);
    // Mode 1 comes before the replay writes nodes and mode 0 after it, so the catalog is closed by
    // the time nodes() reads it.
    ASSERT_EQ(hfs_cat_mode(fs, 1), 0);
    ASSERT_EQ(hfs_parse_journal(fs, "j0"), 0);
    ASSERT_EQ(hfs_cat_mode(fs, 0), 0);
    const auto all = nodes();
    ASSERT_FALSE(all.empty());
    for (const Node &n : all) EXPECT_TRUE(n.key.flags & kFromJournal);
    // One node per record position of the copy.
    MemBuf *list = membuf_new();
    // Each element is two 32-bit values, the first being the record's position in the copy, which
    // is why the loop below reads index 2 * i.
    list->element_size = 8;
    char j0[4096];
    ASSERT_EQ(tf_path_into(fs->fs.folder, "j0", j0, sizeof j0), 0);
    File *copy = file_open(j0, "rb", FILE_TYPE_STDIO);
    ASSERT_NE(copy, nullptr);
    int64_t after = 0;
    hfs_journal_scan_nodes(fs, copy, 0, file_size(copy), &after, list);
    file_free(&copy);
    std::set<uint32_t> positions;
    for (int32_t i = 0; i < list->count; ++i)
        positions.insert(reinterpret_cast<const uint32_t *>(list->data)[2 * i]);
    // A set as large as the list means no position was reported twice; the next line then ties one
    // written node to each position.
    EXPECT_EQ(positions.size(), size_t(list->count));
    EXPECT_EQ(all.size(), size_t(list->count));
    EXPECT_GT(after, 0);
    membuf_destroy(&list);
    std::set<uint32_t> ids;
    for (const Node &n : all) ids.insert(uint32_t(n.key.id));
    for (const auto &e : man.entries)
        if (e.deleted && e.in_journal) {
            EXPECT_TRUE(ids.count(e.cnid)) << e.name;
        }

    // Once the folder exists nothing more is written.
    fs->journal_folder_made = 1;
    // Mode 2 reopens the catalog with its contents kept, since the count at the end must still
    // match.
    ASSERT_EQ(hfs_cat_mode(fs, 2), 0);
    EXPECT_EQ(hfs_parse_journal(fs, "j0"), -1);
    ASSERT_EQ(hfs_cat_mode(fs, 0), 0);
    EXPECT_EQ(nodes().size(), all.size());
}

TEST_F(HfsScanTest, JournalFoundByTheSystemFileModule) {
    Manifest man;
    const int64_t jp = journaled(this, "jf.img", "256K", &man);
    ASSERT_GT(jp, 0);
    FileSystemHfs *fs = hfs_of(fs_);
    ASSERT_EQ(hfs_cat_mode(fs, 1), 0);
    // The scan's reconstruction, whose fence the journal raises.
    ASSERT_NE(cbr_register(), nullptr);
    // The type has to be registered first, or there would be nothing to create by its number.
    FileSystem *cbr = fs_create_by_type(scan_, kCbrFsType);
    ASSERT_NE(cbr, nullptr);
    SpanRecord span{};
    int64_t end = 0;
    ASSERT_EQ(hfsp_found_journal(scan_, jp, &span, &end), 0);
    EXPECT_EQ(end, jp + man.journal_size);
    // The extents tree's header node follows the journal.
    EXPECT_TRUE(span.flags & SPAN_END_FOUND);
    // The fence is moved one 512-byte sector past the journal's end, and the module and the
    // reconstruction must hold the same value.
    EXPECT_EQ(hfs_module()->head.fence, end + 512);
    EXPECT_EQ(cbr_fs(cbr)->fence, end + 512);
    ASSERT_EQ(hfs_cat_mode(fs, 0), 0);
    bool replayed = false;
    for (const Node &n : nodes()) replayed = replayed || (n.key.flags & kFromJournal);
    EXPECT_TRUE(replayed);
    // A header whose size is implausible.
    patch_bytes(path("jf.img"), jp + 24, std::vector<uint8_t>(8, 0));
    open(path("jf.img"));
    EXPECT_EQ(hfsp_found_journal(scan_, jp, nullptr, &end), 2);
}

TEST_F(HfsScanTest, QuickScanOnAFullWorkspaceFails) {
    // Mounting needs root, so the test is skipped for other users.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small workspace";
    std::string many;
    // Two hundred long names produce more catalog data than the 16 KiB workspace mounted below can
    // take.
    for (int i = 0; i < 200; ++i)
        many += R"(, {"path": "Many/a file with a long name )" + std::to_string(i) +
                R"(", "data": "x"})";
    Manifest man;
    ASSERT_TRUE(build("full.img",
                      R"({"volume": {"name": "Full", "size": "8M"}, )" + entries_json(many) + "}",
                      &man));
    // Mounted over the workspace path before the image is opened, so that the scan's files land on
    // the small file system.
    if (run({"mount", "-t", "tmpfs", "-o", "size=16k,nosuid,nodev", "tmpfs", ws_path_}) != 0)
        GTEST_SKIP() << "tmpfs not mountable here";
    open(path("full.img"));
    clear_errors(0);
    // A failed write must surface as -3 with code 572 and not as a short catalog that looks
    // complete.
    EXPECT_EQ(hfs_quick_scan(fs_), -3);
    EXPECT_NE(std::string(engine_errors_string()).find("572"), std::string::npos);
    // The file system is dropped before the unmount, so its files are closed first.
    drop(&fs_);
    run({"umount", "-l", ws_path_});
}

TEST_F(HfsScanTest, QuickScanCopiesAttributesWhenAsked) {
    Manifest man;
    ASSERT_TRUE(build("x.img",
                      R"({"volume": {"name": "Attrs", "size": "8M"}, )" +
                          entries_json(R"(, {"path": "tagged.txt", "data": "t",
                                      "xattrs": {"user.one": "1", "user.two": "22"}})") +
                          "}",
                      &man));
    uint32_t tagged = 0;
    for (const auto &e : man.entries)
        if (e.name == "tagged.txt") tagged = e.cnid;
    // Zero would mean that the manifest has no such file, and the list below would be asked for
    // the wrong owner.
    ASSERT_NE(tagged, 0u);
    // The setting is off by default, so it has to be turned on before the scan for attributes to
    // be copied.
    setting("enable_hfsp_attrs", 1);
    open(path("x.img"));
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // The store is opened for reading once the scan has written it. Both attributes of the file
    // must be listed under its identifier.
    HfsAttrStore *r = hfs_attrs_new(fs_->folder, HFS_ATTRS_READ);
    ASSERT_NE(r, nullptr);
    MemBuf *l = hfs_attrs_list(r, tagged);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, 2);
    // The list is freed before the store it came from.
    hfs_attrs_list_free(&l);
    hfs_attrs_destroy(r);
}
