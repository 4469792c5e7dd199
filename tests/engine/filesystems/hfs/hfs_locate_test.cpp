/*
 * Checks how HFS and HFS+ volumes are found in an image and what is then read from them: extent
 * mapping, volume and journal positions, names and allocation bitmaps. Apart from the mapping
 * test, each test makes images with the builder or an outside formatter, opens them, and compares
 * the results with the builder's manifest, the known layout or bytes read straight from the image.
 * Damage is written into the image file, which is then opened again so that the next call starts
 * from the changed bytes. Where a formatter is missing, the steps that depend on it are left out.
 */
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"

using namespace sktest;

namespace {

// Shared by the tests that damage a plain volume. It names no block size, so a test that needs one
// takes it from the manifest.
const char *kSmall = R"({"volume": {"name": "Small One", "size": "4M"},
  "entries": [{"path": "A", "type": "folder"}, {"path": "A/b.txt", "data": "bee"}]})";

}  // namespace

TEST(HfsExtentOffset, MapsThroughTheListAndStopsAtItsEnd) {
    // Host order: {10, 2}, {20, 3}, then an end marker.
    const uint32_t host[] = {10, 2, 20, 3, 0, 0};
    // The same list in big-endian order, so that both values of the last argument of
    // hfs_extent_offset face the same expectations.
    uint8_t big[24];
    for (int i = 0; i < 6; ++i) {
        big[4 * i] = uint8_t(host[i] >> 24);
        big[4 * i + 1] = uint8_t(host[i] >> 16);
        big[4 * i + 2] = uint8_t(host[i] >> 8);
        big[4 * i + 3] = uint8_t(host[i]);
    }
    // The list covers file blocks 0 to 1 at 10 and 2 to 4 at 20. Offset 4 * 512 + 5 is thus in
    // file block 4, the third of the second extent, and maps to 22 * 512 + 5. The field n limits
    // how many extents may be used, and -1 means the offset has no place.
    struct Case {
        int64_t offset, block_size;
        int n;
        int64_t want;
    } cases[] = {
        {0, 512, 3, 10 * 512},                // first extent's start
        {700, 512, 3, 10 * 512 + 700},        // inside the first
        {2 * 512, 512, 3, 20 * 512},          // first block of the second extent
        {4 * 512 + 5, 512, 3, 22 * 512 + 5},  // last block of the second
        {5 * 512, 512, 3, -1},                // past the list: the zero count ends it
        {2 * 4096, 4096, 1, -1},              // past the one extent allowed
        {0, 4096, 0, -1},                     // no extents
        {0, 0, 3, -1},                        // no block size
        {int64_t(1) << 45, 512, 3, -1},       // block number beyond 32 bits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hfs_extent_offset(c.offset, c.block_size, host, c.n, 0), c.want) << c.offset;
        EXPECT_EQ(hfs_extent_offset(c.offset, c.block_size, big, c.n, 1), c.want) << c.offset;
    }
    // A start block of 0 is refused even with a count of 4; a plain mapping would give byte 0,
    // which looks like a valid position.
    const uint32_t zero_start[] = {0, 4};
    EXPECT_EQ(hfs_extent_offset(0, 512, zero_start, 1, 0), -1);
}

TEST_F(HfsScanTest, NccFindsBuilderVolumesBareGptAppleMapAndWrapped) {
    struct Case {
        const char *what, *partition;
        bool wrapper;
    } cases[] = {
        {"bare", "", false},
        {"gpt", R"(, "partition": {"scheme": "gpt"})", false},
        {"apple map", R"(, "partition": {"scheme": "apm"})", false},
        {"wrapper", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The volume object stays open after its size so that the wrapper setting can go inside
        // it. The partition text brings its own leading comma, so an empty one still leaves valid
        // JSON.
        const std::string desc = std::string(R"({"volume": {"name": "V", "size": "4M")") +
                                 (c.wrapper ? R"(, "wrapper": true)" : "") + "}" + c.partition +
                                 R"(, "entries": [{"path": "f", "data": "x"}]})";
        Manifest man;
        ASSERT_TRUE(build(std::string("v-") + c.what, desc, &man));
        FileSystemHfs *fs = open(path(std::string("v-") + c.what));
        ASSERT_NE(fs, nullptr);
        ASSERT_EQ(hfs_ncc(fs), 0);
        ASSERT_EQ(fs->ncc_n_volumes, 1);
        EXPECT_EQ(fs->ncc_vol_type[0], 1);
        // The volume header lies 1024 bytes into the HFS+ volume. This position is the header's,
        // while hfsp_start below is that of the volume itself.
        EXPECT_EQ(fs->ncc_vh_pos[0], man.hfsplus_offset + 1024);
        EXPECT_EQ(fs->fs.subtype, 2);
        EXPECT_EQ(fs->hfsp_start, man.hfsplus_offset);
        EXPECT_EQ(fs->journal_pos, 0);
    }
}

TEST_F(HfsScanTest, NccOnFormatterVolumesAndPartitionMaps) {
    // The formatter's wrapper: an MDB with an embedded HFS+ volume.
    const std::string w = mkfs_hfsplus("w.img", 8 << 20, "Wrapped", {"-w"});
    if (w.empty()) GTEST_SKIP() << "mkfs.hfsplus not usable here";
    FileSystemHfs *fs = open(w);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(hfs_ncc(fs), 0);
    ASSERT_EQ(fs->ncc_n_volumes, 1);
    EXPECT_EQ(fs->ncc_vol_type[0], 1);
    // The wrapper's own MDB is at byte 1024, so a header found there would not be the embedded
    // volume's.
    EXPECT_GT(fs->ncc_vh_pos[0], 1024);

    // GPT with a FAT partition first and HFS+ second: one volume, the second.
    const std::string hv = mkfs_hfsplus("h.img", 8 << 20, "Second");
    const std::string fat = blank("fat.img", 4 << 20);
    ASSERT_TRUE(tool({"mkfs.fat", "-F", "12", fat}));
    // Start and length are in sectors: 8192 hold the 4 MB FAT image and end at 10240, where the
    // 16384 for the 8 MB HFS+ image begin.
    const std::string disk =
        gpt("fatfirst.img", 16 << 20, {{2048, 8192, "0700"}, {10240, 16384, "af00"}});
    ASSERT_FALSE(disk.empty());
    ASSERT_TRUE(place(fat, disk, 2048 * 512));
    ASSERT_TRUE(place(hv, disk, 10240 * 512));
    fs = open(disk);
    ASSERT_EQ(hfs_ncc(fs), 0);
    ASSERT_EQ(fs->ncc_n_volumes, 1);
    EXPECT_EQ(fs->ncc_vh_pos[0], 10240 * 512 + 1024);
    char name[128];
    EXPECT_EQ(hfs_name_from_volume(fs_, name, sizeof name), 0);
    EXPECT_STREQ(name, "Second");
    // Opened again so that the quick scan has to find the volume itself, without the results
    // hfs_ncc left behind.
    fs = open(disk);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    EXPECT_EQ(fs->hfsp_start, 10240 * 512);
    bool root = false;
    // The root folder has the catalog id 2 and carries the volume's name.
    for (const Node &n : nodes()) root = root || (n.key.id == 2 && n.name == "Second");
    EXPECT_TRUE(root);

    // Ten HFS+ partitions: eight are recorded.
    const std::string small = mkfs_hfsplus("s.img", 1 << 20, "Ten");
    std::vector<std::tuple<int64_t, int64_t, std::string>> parts;
    // Partitions of 1 MB lie back to back from sector 2048. The tenth ends at 22528 of the disk's
    // 24576 sectors, which leaves room for the GPT copy at the end.
    for (int i = 0; i < 10; ++i) parts.emplace_back(2048 + i * 2048, 2048, "af00");
    const std::string ten = gpt("ten.img", 2048 * 512 * 12, parts);
    ASSERT_FALSE(ten.empty());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(place(small, ten, (2048 + i * 2048) * 512LL));
    fs = open(ten);
    ASSERT_EQ(hfs_ncc(fs), 0);
    EXPECT_EQ(fs->ncc_n_volumes, 8);
    // The eight kept are the first in disk order; the last two are dropped without making the call
    // fail.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fs->ncc_vh_pos[i], (2048 + i * 2048) * 512LL + 1024);
}

TEST_F(HfsScanTest, NccJournalAndDamagedVolumes) {
    Manifest man;
    ASSERT_TRUE(build("j.img", R"({"volume": {"size": "8M", "journal": {"size": "256K"}},
        "entries": [{"path": "f", "data": "x"}]})",
                      &man));
    ASSERT_GE(man.journal_offset, 0);
    FileSystemHfs *fs = open(path("j.img"));
    ASSERT_EQ(hfs_ncc(fs), 0);
    EXPECT_EQ(fs->journal_pos, man.journal_offset);
    EXPECT_GT(fs->journal_info_pos, 0);

    // A journal header that is not "xLNJ": recorded, no journal.
    patch(path("j.img"), man.journal_offset, "XXXX");
    fs = open(path("j.img"));
    ASSERT_EQ(hfs_ncc(fs), 0);
    EXPECT_EQ(fs->ncc_n_volumes, 1);
    EXPECT_EQ(fs->journal_pos, 0);

    // A wrapper whose embedded header is damaged: nothing recorded.
    Manifest wm;
    ASSERT_TRUE(build("w.img", R"({"volume": {"size": "4M", "wrapper": true},
        "entries": [{"path": "f", "data": "x"}]})",
                      &wm));
    // Only the embedded header is zeroed and the wrapper's MDB stays, so the wrapper must not be
    // recorded as a volume in its own right.
    patch(path("w.img"), wm.hfsplus_offset + 1024, std::string(512, '\0'));
    fs = open(path("w.img"));
    EXPECT_EQ(hfs_ncc(fs), -1);
    EXPECT_EQ(fs->ncc_n_volumes, 0);

    // Catalog node sizes below what each kind allows.
    // The catalog header node's size patched to 2048.
    ASSERT_TRUE(build("n2k.img", kSmall, &man));
    // Byte 288 of the volume header is the start block of the catalog's first extent. The node
    // size is at byte 32 of the header node: 14 bytes of node descriptor, then 18 into the header
    // record.
    const int64_t cat = int64_t(be32_at(path("n2k.img"), 1024 + 288)) * man.block_size;
    patch_bytes(path("n2k.img"), cat + 32, be16v(2048));
    fs = open(path("n2k.img"));
    // Earlier errors are cleared so that the number looked for below can only come from this call.
    clear_errors(0);
    EXPECT_EQ(hfs_ncc(fs), -1);
    EXPECT_NE(std::string(engine_errors_string()).find("342"), std::string::npos)
        << engine_errors_string();
    const std::string old = hformat("old.img", 2048, "Old");
    if (old.empty()) GTEST_SKIP() << "hformat not usable here";
    const uint32_t bs = be32_at(old, 1024 + 20), first = be16_at(old, 1024 + 28);
    // In an HFS volume the allocation blocks begin at a sector given in the MDB (byte 28), and the
    // catalog's first extent (byte 150) counts from there in blocks of bs bytes.
    const int64_t hcat = int64_t(first) * 512 + int64_t(be16_at(old, 1024 + 150)) * bs;
    patch_bytes(old, hcat + 32, be16v(1024));
    fs = open(old);
    clear_errors(0);
    EXPECT_EQ(hfs_ncc(fs), -1);
    EXPECT_NE(std::string(engine_errors_string()).find("380"), std::string::npos)
        << engine_errors_string();
}

TEST_F(HfsScanTest, RefusesBlockSizesThatCannotMap) {
    Manifest man;
    ASSERT_TRUE(build("bs.img", kSmall, &man));
    // A block size that is no power of two still scores above 0.
    patch_bytes(path("bs.img"), 1024 + 40, be32v(4096 + 512));
    FileSystemHfs *fs = open(path("bs.img"));
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    EXPECT_EQ(hfsp_read_btree_info(fs, 1024, ext, &bti, 0), -1);
    // A zero block size must be refused before anything is divided by it.
    patch_bytes(path("bs.img"), 1024 + 40, be32v(0));
    fs = open(path("bs.img"));
    EXPECT_EQ(hfsp_read_btree_info(fs, 1024, ext, &bti, 0), -1);
    // The buffer belongs to the test and is freed before the possible skip, which returns from the
    // function; the HFS half makes its own.
    membuf_destroy(&ext);

    const std::string old = hformat("old.img", 2048, "Old");
    if (old.empty()) GTEST_SKIP() << "hformat not usable here";
    // 1000 is not a multiple of the 512-byte sector.
    patch_bytes(old, 1024 + 20, be32v(1000));
    fs = open(old);
    ext = membuf_new();
    EXPECT_EQ(hfss_read_btree_info(fs, 1024, ext, &bti), -1);
    membuf_destroy(&ext);
}

TEST_F(HfsScanTest, PrescanOverAZeroedPartitionMapAndItsAbort) {
    Manifest man;
    ASSERT_TRUE(build("apm.img", R"({"volume": {"name": "Mapped", "size": "4M"},
        "partition": {"scheme": "apm"}, "entries": [{"path": "f", "data": "x"}]})",
                      &man));
    FileSystemHfs *fs = open(path("apm.img"));
    ASSERT_EQ(hfs_prescan(fs, 0, 1 << 20, kHfsMaxNode), 0);
    EXPECT_EQ(fs->hfsp_vh_pos, man.hfsplus_offset + 1024);
    EXPECT_EQ(fs->hfs_part_start, man.hfsplus_offset);
    // The map zeroed: the header is still found, no partition.
    patch(path("apm.img"), 512, std::string(size_t(man.hfsplus_offset - 512), '\0'));
    fs = open(path("apm.img"));
    // With the map gone nothing leads to the volume, so the check fails; the prescan below
    // searches the bytes and still meets the header.
    EXPECT_EQ(hfs_ncc(fs), -1);
    ASSERT_EQ(hfs_prescan(fs, 0, 1 << 20, kHfsMaxNode), 0);
    EXPECT_EQ(fs->hfsp_vh_pos, man.hfsplus_offset + 1024);
    EXPECT_EQ(fs->hfs_part_start, -1);
    char name[128];
    // Since hfs_ncc fails on this image, the name has to come by way of the search.
    EXPECT_EQ(hfs_name_from_volume(fs_, name, sizeof name), 0);
    EXPECT_STREQ(name, "Mapped");

    // The abort is requested before the call, which must return -5 and clear the flag, or the next
    // operation would stop as well.
    bestatus()->abort_flag = 1;
    EXPECT_EQ(hfs_prescan(fs, 0, 1 << 20, kHfsMaxNode), -5);
    EXPECT_EQ(bestatus()->abort_flag, 0);
}

TEST_F(HfsScanTest, VolumeNamesFromEveryKindOfVolume) {
    const std::string plus = mkfs_hfsplus("p.img", 8 << 20, "Formatted Name");
    if (plus.empty()) GTEST_SKIP() << "mkfs.hfsplus not usable here";
    char name[128];
    open(plus);
    EXPECT_EQ(fs_volume_name(fs_, name, sizeof name), 0);
    EXPECT_STREQ(name, "Formatted Name");

    const std::string wrapped = mkfs_hfsplus("w.img", 8 << 20, "Wrapped Name", {"-w"});
    ASSERT_FALSE(wrapped.empty());
    open(wrapped);
    EXPECT_EQ(fs_volume_name(fs_, name, sizeof name), 0);
    EXPECT_STREQ(name, "Wrapped Name");

    ASSERT_TRUE(build("b.img", R"({"volume": {"name": "Café built", "size": "4M"},
        "entries": [{"path": "f", "data": "x"}]})"));
    open(path("b.img"));
    EXPECT_EQ(fs_volume_name(fs_, name, sizeof name), 0);
    // HFS+ stores names decomposed, with é as e and a combining accent, so both sides are
    // normalised before they are compared.
    EXPECT_EQ(to_nfc(name), to_nfc("Café built"));

    const std::string old = hformat("old.img", 2048, "Old Disk");
    // A missing hformat leaves out this block only, as the checks after it need just the builder.
    if (!old.empty()) {
        open(old);
        EXPECT_EQ(fs_volume_name(fs_, name, sizeof name), 0);
        EXPECT_STREQ(name, "Old Disk");
    }

    // A first catalog record whose name runs past its key and node.
    Manifest man;
    ASSERT_TRUE(build("long.img", kSmall, &man));
    FileSystemHfs *fs = open(path("long.img"));
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    ASSERT_EQ(hfsp_read_btree_info(fs, 1024, ext, &bti, 0), 0);
    // The leaf's number times the node size is an offset within the catalog file; the extent list
    // turns it into a position on the volume, which in this bare image is also the position in the
    // file.
    const int64_t leaf = hfs_extent_offset(int64_t(bti.first_leaf) * bti.node_size,
                                           fs->hfsp_block_size, ext->data, ext->count, 0);
    membuf_destroy(&ext);
    ASSERT_GT(leaf, 0);
    // The last two bytes of a node hold the offset of its first record. In the key there, the
    // name's length follows 2 bytes of key length and 4 of parent id, hence the 6 below.
    const uint32_t first = be16_at(path("long.img"), leaf + bti.node_size - 2);
    patch_bytes(path("long.img"), leaf + first + 6, be16v(0xFFFF));
    fs = open(path("long.img"));
    // A leftover text shows that a failed call empties the buffer and doesn't just leave it alone.
    strcpy(name, "stale");
    EXPECT_EQ(hfs_name_from_catalog(fs, 1024, name, sizeof name), -1);
    EXPECT_STREQ(name, "");

    // No volume for the chain check and the prescan switched off.
    patch(path("b.img"), 1024, std::string(512, '\0'));
    open(path("b.img"));
    setting("prescan_search", 0);
    strcpy(name, "stale");
    EXPECT_EQ(hfs_name_from_volume(fs_, name, sizeof name), -1);
    EXPECT_STREQ(name, "");
}

TEST_F(HfsScanTest, AllocationBitmapsEqualTheVolumes) {
    // The allocation file in one extent, and in twelve (four of them in the
    // extents-overflow tree).
    int32_t bs = 0;
    int64_t s0 = 0, s1 = 0;
    FileSystemHfs *fs = nullptr;
    Manifest man;
    for (const char *pieces : {"1", "12"}) {
        SCOPED_TRACE(pieces);
        Manifest m;
        const std::string img = std::string("a") + pieces + ".img";
        ASSERT_TRUE(build(img,
                          std::string(R"({"volume": {"size": "8M", "block_size": 512,
            "system_fragments": {"allocation": )") +
                              pieces + R"(}},
            "entries": [{"path": "f", "data": {"pattern": "p", "size": 300000}, "fragments": 5}]})",
                          &m));
        // Makes sure the builder really split the file as asked; otherwise the run with 12 could
        // pass without touching the overflow tree.
        ASSERT_EQ(m.alloc_extents.size(), size_t(std::stoi(pieces)));
        fs = open(path(img));
        ASSERT_EQ(hfsp_make_alloc_file(fs, &bs, &s0, &s1), 0);
        EXPECT_EQ(bs, 512);
        EXPECT_EQ(s0, 0);
        // Blocks are 512 bytes here, so the end in sectors and the number of blocks are the same.
        EXPECT_EQ(s1, int64_t(m.total_blocks));
        std::string want;
        for (const auto &[start, count] : m.alloc_extents) {
            const auto b = bytes_at(path(img), int64_t(start) * 512, size_t(count) * 512);
            // Extents are taken whole and in file order. Twelve of them hold at least 6144 bytes,
            // though 8 MB in 512-byte blocks needs only 2048 bytes of bitmap, so the padding is
            // compared too.
            want.append(b.begin(), b.end());
        }
        EXPECT_EQ(ws_file("alloc"), want);
        man = m;
    }

    const std::string old = hformat("old.img", 4096, "Old", {":F"}, {":F:a", ":b"});
    if (old.empty()) GTEST_SKIP() << "hformat not usable here";
    fs = open(old);
    ASSERT_EQ(hfss_make_alloc_file(fs, &bs, &s0, &s1), 0);
    const uint32_t blocks = be16_at(old, 1024 + 18), vbm = be16_at(old, 1024 + 14);
    // A sector holds 4096 bits, so 5000 blocks take (5000 >> 12) + 1 = 2 sectors. An exact
    // multiple such as 4096 also gives 2, and the file written must be just as long.
    const auto bitmap = bytes_at(old, int64_t(vbm) * 512, ((blocks >> 12) + 1) * 512);
    EXPECT_EQ(ws_file("alloc"), std::string(bitmap.begin(), bitmap.end()));
    EXPECT_EQ(bs, int32_t(be32_at(old, 1024 + 20)));
    // Only an HFS+ volume: the HFS builder finds none.
    fs = open(path("a1.img"));
    clear_errors(0);
    EXPECT_EQ(hfss_make_alloc_file(fs, &bs, &s0, &s1), -1);
    EXPECT_NE(std::string(engine_errors_string()).find("416"), std::string::npos);
}
