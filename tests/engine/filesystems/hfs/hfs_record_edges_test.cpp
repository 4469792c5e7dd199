/*
 * Lays out HFS+ and HFS B-tree leaf nodes byte by byte, passes them to the leaf parsers and checks
 * which records arrive as nodes, threads or attributes. A test first opens the catalog with
 * hfs_cat_mode, or an attribute store, because the parsers' results are read back from there.
 * Records to keep and records to drop often share a leaf, so a bad record must not take its
 * neighbours with it. The last test takes its leaves from a volume made by hformat and hcopy,
 * which checks the parsers against bytes not laid out here.
 */
#include "tests/engine/filesystems/hfs/hfs_fixture.h"

#include "engine/foundation/membuf/membuf.h"

using namespace sktest;

namespace {

// A folder thread (type 3) has the parent id at 4 and the name length at 8. The length counts
// UTF-16 units, so a name of 21 units adds 42 bytes to the 10-byte head.
std::vector<uint8_t> thread_rec(uint32_t parent, const std::u16string &name) {
    std::vector<uint8_t> r(10);
    put16(r, 0, 3);
    put32(r, 4, parent);
    put16(r, 8, uint32_t(name.size()));
    return cat(r, utf16be(name));
}

// In an HFS+ file record the Finder type and creator sit at 48 and 52. The BSD special field at 44
// holds, for a hard link, the number of the shared inode file. Both strings are copied without a
// terminator and need at least four characters.
std::vector<uint8_t> file_with(uint32_t id, const char *type, const char *creator,
                               uint32_t special) {
    auto r = hfsp_file_rec(id);
    memcpy(&r[48], type, 4);
    memcpy(&r[52], creator, 4);
    put32(r, 44, special);
    return r;
}

}  // namespace

TEST_F(HfsTest, CatalogLeafEdgeCases) {
    HfsFs fs(root_);
    ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
    const std::u16string priv = std::u16string(4, u'\0') + u"HFS+ Private Data";
    NodeBuilder node(4096);
    node.add(cat(hfsp_key(2, priv), hfsp_folder_rec(18)));
    // The thread is filed under the folder's own id 18 and names parent 2, the reverse of the
    // folder record above, which is filed under 2 and holds 18.
    node.add(cat(hfsp_key(18, u""), thread_rec(2, priv)));
    // Two links on either side of the limit: 0x40000063 is accepted as an inode number, 0x40000064
    // is not, and that second file is still kept, without the link flag.
    node.add(cat(hfsp_key(2, u"link ok"), file_with(40, "hlnk", "hfs+", 0x40000063)));
    node.add(cat(hfsp_key(2, u"link too far"), file_with(41, "hlnk", "hfs+", 0x40000064)));
    node.add(cat(hfsp_key(18, u"iNode77"), hfsp_file_rec(42)));
    node.add(cat(hfsp_key(2, u"dir_5"), hfsp_folder_rec(43)));
    node.add(cat(hfsp_key(2, u"empty start"), [] {
        auto r = hfsp_file_rec(44);
        // The extents start at 104, each with four bytes of start block and four of count, so this
        // sets the count of the first one.
        put32(r, 104 + 4, 3);  // a count without a start
        return r;
    }()));
    node.add(cat(hfsp_key(5, u"root twice"), hfsp_folder_rec(1)));
    node.add(cat(hfsp_key(5, u"file id 2"), hfsp_file_rec(2)));
    auto &b = node.bytes();
    ASSERT_EQ(hfsp_parse_cat_leaf(fs.get(), b.data(), b.size()), 0);
    EXPECT_EQ(fs->n_threads, 1);

    std::map<int64_t, HfsFs::Node> by_id;
    // Indexing an absent id would add an empty node, so the ids that must be absent are tested
    // with count() alone.
    for (const auto &n : fs.nodes()) by_id[n.key.id] = n;
    ASSERT_TRUE(by_id.count(18));
    EXPECT_EQ(by_id[18].name, "@@@@HFS+ Private Data");
    EXPECT_TRUE(by_id[18].key.flags & CK_INVISIBLE);
    EXPECT_TRUE(by_id[40].key.flags & CK_LINKED_FILE);
    EXPECT_EQ(by_id[40].key.link_keynum, 0x40000063);
    ASSERT_TRUE(by_id.count(41));
    EXPECT_FALSE(by_id[41].key.flags & CK_LINKED_FILE) << "past the largest inode number";
    EXPECT_TRUE(by_id[42].key.flags & 0x10000);
    EXPECT_EQ(by_id[42].key.link_keynum, 77);
    EXPECT_TRUE(by_id[43].key.flags & 0x40000);
    EXPECT_EQ(by_id[43].key.link_keynum, 5);
    EXPECT_FALSE(by_id.count(44)) << "an extent with a count and no start";
    EXPECT_FALSE(by_id.count(1)) << "the root with a parent";
    EXPECT_FALSE(by_id.count(2)) << "file id 2";

    std::vector<uint8_t> thread(24);
    File *f = tf_open(fs->fs.folder, "thread", "rb", FILE_TYPE_STDIO);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(file_read(f, thread.data(), 24), 24);
    file_free(&f);
    HfsThreadRec t;
    memcpy(&t, thread.data(), 24);
    EXPECT_EQ(t.id, 18u);
    EXPECT_EQ(t.parent, 2u);
    EXPECT_EQ(t.name_offset, 0u);
    // name7 holds the first seven bytes of a longer name without a terminator, hence the explicit
    // length.
    EXPECT_EQ(std::string(t.name7, 7), "@@@@HFS");
    EXPECT_EQ(t.flags, 0x80000000u);
}

TEST_F(HfsTest, CatalogLeafRecordsPastTheNode) {
    // Each spoils one length or offset of a valid leaf; nothing may be read
    // beyond the node (ASan) and nothing odd is written.
    struct Case {
        const char *what;
        // Record 0 starts at 14, right after the node descriptor, and the node's last two bytes
        // hold its offset. An offset of 4094 therefore points into the offset table itself, and
        // 2047 records plus the free-space entry would need a table of 4096 bytes, the whole node.
        void (*spoil)(std::vector<uint8_t> &);
    } const cases[] = {
        {"record offset in the table", [](std::vector<uint8_t> &b) { put16(b, 4096 - 2, 4094); }},
        {"key length to the end", [](std::vector<uint8_t> &b) { put16(b, 14, 516); }},
        {"name length past the key", [](std::vector<uint8_t> &b) { put16(b, 14 + 6, 300); }},
        {"record count larger than the table", [](std::vector<uint8_t> &b) { put16(b, 10, 2047); }},
        {"record at the last bytes",
         [](std::vector<uint8_t> &b) {
             // Record 0 now starts 8 bytes before the end: two bytes of key length and six of key
             // reach 4096, so its data would begin at the first byte past the node.
             put16(b, 4096 - 2, 4096 - 8);
             put16(b, 4096 - 8, 6);
         }},
    };
    for (const Case &c : cases) {
        HfsFs fs(root_);
        ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
        NodeBuilder node(4096);
        node.add(cat(hfsp_key(2, u"name"), hfsp_file_rec(50)));
        c.spoil(node.bytes());
        std::vector<uint8_t> exact(node.bytes());
        EXPECT_GE(hfsp_parse_cat_leaf(fs.get(), exact.data(), exact.size()), 0) << c.what;
        fs->nodesize = 512;
        // A node's offset table sits at its end, so in this 512-byte cut the table is whatever the
        // larger leaf holds just before byte 512. The four results are ignored, since the point is
        // where the parsers read.
        std::vector<uint8_t> cut(exact.begin(), exact.begin() + 512);
        hfss_parse_cat_leaf(fs.get(), cut.data(), cut.size());
        hfsp_parse_ext_leaf(fs.get(), cut.data(), cut.size());
        hfss_parse_ext_leaf(fs.get(), cut.data(), cut.size());
        hfsp_parse_attr_leaf(fs.get(), cut.data(), cut.size(), nullptr);
        fs->nodesize = 8192;
        EXPECT_EQ(hfsp_parse_cat_leaf(fs.get(), exact.data(), exact.size()), -1)
            << "node size above the buffer";
    }
}

TEST_F(HfsTest, HfsStandardFileSizesAndExtents) {
    // An HFS leaf: key {len 7+n, 0, parent, Pascal name}, file record 102.
    auto hfs_file = [](uint32_t id, const char *name, uint32_t lg, uint32_t py) {
        std::vector<uint8_t> r;
        const size_t nl = strlen(name);
        r.push_back(uint8_t(6 + nl));
        r.push_back(0);
        r.resize(6);
        put32(r, 2, 20);
        r.push_back(uint8_t(nl));
        r.insert(r.end(), name, name + nl);
        if (r.size() % 2) r.push_back(0);
        std::vector<uint8_t> f(102, 0);
        put16(f, 0, 0x200);
        put32(f, 20, id);
        put32(f, 26, lg);
        put32(f, 30, py);
        put16(f, 74, 10);  // extent {10, 2}
        put16(f, 76, 2);
        return cat(r, f);
    };
    HfsFs fs(root_);
    fs->nodesize = 512;
    ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
    NodeBuilder node(512);
    node.add(hfs_file(60, "ok", 1000, 1024));
    node.add(hfs_file(61, "too long", 2000, 1024));
    node.add(hfs_file(62, "Caf\x8E", 0, 0));  // MacRoman e-acute
    auto &b = node.bytes();
    ASSERT_EQ(hfss_parse_cat_leaf(fs.get(), b.data(), b.size()), 0);
    std::map<int64_t, HfsFs::Node> by_id;
    for (const auto &n : fs.nodes()) by_id[n.key.id] = n;
    ASSERT_TRUE(by_id.count(60));
    EXPECT_EQ(by_id[60].extra.file.data_size, 1000u);
    EXPECT_EQ(by_id[60].extra.file.data_extents, 1);
    EXPECT_EQ(by_id[60].extra.file.desc[0].start_block, 10u);
    // The HFS file record has no permission field, so this mode is the parser's own default.
    EXPECT_EQ(by_id[60].extra.bsd.file_mode, 0644);
    EXPECT_FALSE(by_id.count(61)) << "logical size above the physical size";
    ASSERT_TRUE(by_id.count(62));
    EXPECT_EQ(by_id[62].name, "Caf\xC3\xA9");
}

TEST_F(HfsTest, HfsFileRecordsCountBlockSizesInBytes) {
    // Files of one allocation block per extent, the last one partly used.
    auto hfs_file = [](uint32_t id, uint32_t lg, int extents) {
        std::vector<uint8_t> r{7, 0, 0, 0, 0, 20, 1, uint8_t('a' + id % 26)};
        std::vector<uint8_t> f(102, 0);
        put16(f, 0, 0x200);
        put32(f, 20, id);
        put32(f, 26, lg);
        put32(f, 30, 1 << 20);
        for (int i = 0; i < extents; ++i) {
            put16(f, 74 + 4 * i, uint32_t(10 + 10 * i));
            put16(f, 76 + 4 * i, 1);
        }
        return cat(r, f);
    };
    // The block size follows from the logical size, as the last block is partly used. For 5120
    // bytes in three blocks, two blocks must be too few and three enough, and 2048 is the one
    // multiple of 512 that fits (4096 < 5120 <= 6144). A single extent sets no upper bound, so
    // nothing is counted.
    struct Case {
        const char *what;
        uint32_t lg;
        int extents;
        uint32_t block_size;  // 0: not counted
    } const cases[] = {
        {"three extents of 2048", 5120, 3, 2048},
        {"two extents of 1024", 1536, 2, 1024},
        {"one extent", 5120, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HfsFs fs(root_);
        fs->nodesize = 512;
        ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
        NodeBuilder node(512);
        node.add(hfs_file(60, c.lg, c.extents));
        ASSERT_EQ(hfss_parse_cat_leaf(fs.get(), node.bytes().data(), 512), 0);
        ASSERT_EQ(fs->n_hfs_bs_histogram, c.block_size ? 1 : 0);
        if (c.block_size) {
            EXPECT_EQ(fs->hfs_bs_histogram[0].block_size, c.block_size);
            EXPECT_EQ(fs->hfs_bs_histogram[0].count, 1u);
        }
    }
}

TEST_F(HfsTest, AttributeLeafStoresInlineRecordsOnly) {
    auto attr = [](uint32_t file_id, const std::u16string &name, const std::string &value,
                   uint32_t claimed) {
        // The attribute key has its length at 0, the file id at 4, the name length at 12 and the
        // name from 14. The length leaves out its own two bytes, hence 12 + 2n for a key of 14 +
        // 2n.
        std::vector<uint8_t> k(14);
        put16(k, 0, uint32_t(12 + 2 * name.size()));
        put32(k, 4, file_id);
        put16(k, 12, uint32_t(name.size()));
        k = cat(k, utf16be(name));
        std::vector<uint8_t> d(16);
        put32(d, 0, 0x10);
        put32(d, 12, claimed);
        d.insert(d.end(), value.begin(), value.end());
        return cat(k, d);
    };
    HfsFs fs(root_);
    fs->attrs = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_WRITE);
    ASSERT_NE(fs->attrs, nullptr);
    NodeBuilder node(8192);
    // This record holds one byte and claims 400. That many bytes still fit in the 8192-byte node,
    // so the claim has to be checked against the record's end, and the good record after it must
    // still be stored.
    node.add(attr(71, u"com.example.bad", "v", 400));
    node.add(attr(70, u"com.example.good", "value", 5));
    put32(node.bytes(), 0, 9);  // fLink
    uint32_t next = 0;
    ASSERT_EQ(hfsp_parse_attr_leaf(fs.get(), node.bytes().data(), 8192, &next), 0);
    EXPECT_EQ(next, 9u);
    hfs_attrs_destroy(fs->attrs);
    fs->attrs = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_READ);
    int64_t len = 0;
    uint8_t *v = hfs_attrs_retrieve_attribute(fs->attrs, 70, "com.example.good", &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v), size_t(len)), "value");
    free(v);
    EXPECT_EQ(hfs_attrs_retrieve_attribute(fs->attrs, 71, "com.example.bad", &len), nullptr);
    NodeBuilder index(8192, 0, 2);
    EXPECT_EQ(hfsp_parse_attr_leaf(fs.get(), index.bytes().data(), 8192, &next), -1);
}

TEST_F(HfsTest, FormattedHfsCatalogLeaves) {
    // A volume of the HFS formatter with a folder and a file whose name holds
    // the MacRoman byte 0x8E (e with acute accent).
    const std::string home = path("home"), img = path("v.img"), src = path("a.txt");
    ASSERT_TRUE(write_file_bytes(src, {'h', 'i', '\n'}));
    // The hfsutils commands remember the current volume in a file under HOME. A private HOME keeps
    // the test off the user's own state and lets hmkdir and hcopy find the volume hformat left
    // current.
    const std::string env = "HOME=" + home + " ";
    if (run("mkdir -p " + home + " && dd if=/dev/zero of=" + img + " bs=1k count=2048") != 0 ||
        run(env + "hformat -l Old " + img) != 0)
        GTEST_SKIP() << "hformat not usable here";
    ASSERT_EQ(run(env + "hmkdir :Folder"), 0);
    ASSERT_EQ(run(env + "hcopy -r " + src + " ':Folder:Caf\x8E'"), 0);
    ASSERT_EQ(run(env + "humount"), 0);

    const auto b = read_file_bytes(img);
    ASSERT_GE(b.size(), 2048u * 1024);
    const uint8_t *mdb = b.data() + 1024;
    auto u16 = [](const uint8_t *p) { return uint32_t(p[0] << 8 | p[1]); };
    auto u32 = [&](const uint8_t *p) { return u16(p) << 16 | u16(p + 2); };
    // The HFS master directory block has the allocation block size at 20 and, at 28, the first
    // allocation block in 512-byte sectors. The catalog file's three extents start at 150.
    const uint32_t bs = u32(mdb + 20), first = u16(mdb + 28);
    HfsFs fs(root_);
    fs->nodesize = 512;
    ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
    int leaves = 0;
    for (int e = 0; e < 3; ++e) {
        const uint32_t start = u16(mdb + 150 + 4 * e), count = u16(mdb + 152 + 4 * e);
        const size_t from = size_t(first) * 512 + size_t(start) * bs;
        for (size_t at = from; at + 512 <= from + size_t(count) * bs && at + 512 <= b.size();
             at += 512) {
            // Byte 8 of a node descriptor is the node kind, and 0xFF marks a leaf.
            if (b[at + 8] != 0xFF) continue;
            ++leaves;
            EXPECT_EQ(hfss_parse_cat_leaf(fs.get(), b.data() + at, 512), 0);
        }
    }
    EXPECT_GE(leaves, 1);
    std::map<std::string, HfsFs::Node> by_name;
    for (const auto &n : fs.nodes()) by_name[n.name] = n;
    ASSERT_TRUE(by_name.count("Old"));
    EXPECT_TRUE(by_name["Old"].key.flags & CK_FOLDER);
    ASSERT_TRUE(by_name.count("Folder"));
    EXPECT_TRUE(by_name["Folder"].key.flags & CK_FOLDER);
    EXPECT_EQ(by_name["Folder"].key.pid, 2);
    ASSERT_TRUE(by_name.count("Caf\xC3\xA9"));
    const HfsFs::Node &f = by_name["Caf\xC3\xA9"];
    EXPECT_FALSE(f.key.flags & CK_FOLDER);
    EXPECT_EQ(f.key.pid, by_name["Folder"].key.id);
    EXPECT_EQ(f.extra.file.data_size, 3u);
    EXPECT_EQ(f.extra.file.data_extents, 1);
    EXPECT_EQ(f.extra.bsd.file_mode, 0644);
}
