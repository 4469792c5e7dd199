/*
 * Checks how extended attributes are stored, listed and restored, and how the size of a resource
 * is read from a resource fork. Attributes go into an SQLite database in a temporary folder
 * through a store opened for writing; that store is destroyed before another is opened on the
 * folder for reading or for more writing. The fork tests need no store: they run the parser over a
 * small fork laid out by hand, then over one cut from a built image by the extents in its
 * manifest.
 */
#include "tests/engine/filesystems/hfs/hfs_fixture.h"

#include "engine/foundation/membuf/membuf.h"

#include <sys/xattr.h>
#include <unistd.h>

using namespace sktest;

namespace {

// Turns a null list into an empty vector, so a failed listing shows up as a wrong size and not as
// a crash. The copies are shallow: their data pointers are still the list's, so callers free the
// list only after the last check.
std::vector<XattrEntry> entries(MemBuf *mb) {
    std::vector<XattrEntry> out;
    if (!mb) return out;
    auto *e = reinterpret_cast<XattrEntry *>(mb->data);
    out.assign(e, e + mb->count);
    return out;
}

}  // namespace

TEST_F(HfsTest, AttributeStoreWritePeriodsAndReading) {
    TempFiles *folder = tf_new(root_, "HFS.1");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(hfs_attrs_new(folder, HFS_ATTRS_READ), nullptr) << "read mode without the file";

    HfsAttrStore *w = hfs_attrs_new(folder, HFS_ATTRS_WRITE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(hfs_attrs_mode(w), HFS_ATTRS_WRITE);
    hfs_attrs_store(w, 20, "com.apple.FinderInfo", "abc", 3);
    hfs_attrs_store(w, 20, "com.apple.FinderInfo", "abc", 3);  // duplicate
    // The quote and the statement text must come back unchanged in the listing, which holds only
    // if names are handled as values and not as part of the SQL.
    hfs_attrs_store(w, 20, "org.test'); DROP TABLE attrs;--", "x", 1);
    // An empty value is kept as an entry with null data and length 0, while the empty name on the
    // next line is dropped: file 21 ends up with one attribute.
    hfs_attrs_store(w, 21, "empty", nullptr, 0);
    hfs_attrs_store(w, 21, "", "ignored", 7);
    EXPECT_EQ(hfs_attrs_list(w, 20), nullptr) << "not in read mode";
    hfs_attrs_destroy(w);

    // A second period: the same name keeps its id.
    w = hfs_attrs_new(folder, HFS_ATTRS_WRITE);
    ASSERT_NE(w, nullptr);
    hfs_attrs_store(w, 22, "com.apple.FinderInfo", "def", 3);
    hfs_attrs_destroy(w);

    HfsAttrStore *r = hfs_attrs_new(folder, HFS_ATTRS_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hfs_attrs_mode(r), HFS_ATTRS_READ);
    MemBuf *l20 = hfs_attrs_list(r, 20);
    auto e20 = entries(l20);
    ASSERT_EQ(e20.size(), 2u) << "the duplicate is gone";
    EXPECT_STREQ(e20[0].name, "com.apple.FinderInfo");
    EXPECT_EQ(e20[0].length, 3);
    EXPECT_EQ(0, memcmp(e20[0].data, "abc", 3));
    EXPECT_STREQ(e20[1].name, "org.test'); DROP TABLE attrs;--");
    hfs_attrs_list_free(&l20);

    MemBuf *l21 = hfs_attrs_list(r, 21);
    auto e21 = entries(l21);
    ASSERT_EQ(e21.size(), 1u);
    EXPECT_STREQ(e21[0].name, "empty");
    EXPECT_EQ(e21[0].data, nullptr);
    EXPECT_EQ(e21[0].length, 0);
    hfs_attrs_list_free(&l21);

    int64_t len = -1;
    // Null comes back both for an attribute stored without a value and for a file with none, so
    // the pointer alone does not tell the two apart.
    EXPECT_EQ(hfs_attrs_retrieve_attribute(r, 21, "empty", &len), nullptr);
    EXPECT_EQ(hfs_attrs_retrieve_attribute(r, 99, "com.apple.FinderInfo", &len), nullptr);
    uint8_t *v = hfs_attrs_retrieve_attribute(r, 22, "com.apple.FinderInfo", &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(0, memcmp(v, "def", 3));
    // The value is a buffer of the caller's own, released with free.
    free(v);
    hfs_attrs_destroy(r);

    // The name table holds the FinderInfo name once, with one id for both periods.
    const std::string db = path("HFS.1/hfsp_attrs.db");
    // The data filter picks the FinderInfo rows of both periods and leaves out the row holding
    // "x". The casts are needed because SQLite never treats a text value as equal to a blob.
    const std::string q = "sqlite3 " + db +
                          " \"SELECT COUNT(DISTINCT name_id) FROM attrs WHERE file_id IN (20,22) "
                          "AND data IN (CAST('abc' AS BLOB), CAST('def' AS BLOB));\"";
    FILE *p = popen(q.c_str(), "r");
    if (p) {
        char out[32] = {};
        // Where the sqlite3 tool is missing, popen still starts a shell but no line arrives, and
        // the check is passed over.
        if (fgets(out, sizeof out, p)) {
            EXPECT_STREQ(out, "1\n");
        }
        pclose(p);
    }
    EXPECT_EQ(hfs_attrs_mode(nullptr), -1);
    hfs_attrs_destroy(nullptr);
    tf_free(&folder);
}

TEST_F(HfsTest, RestoreSetsUserAttributesWithoutFollowingLinks) {
    TempFiles *folder = tf_new(root_, "HFS.1");
    HfsAttrStore *w = hfs_attrs_new(folder, HFS_ATTRS_WRITE);
    ASSERT_NE(w, nullptr);
    hfs_attrs_store(w, 30, "com.example.tag", "red", 3);
    hfs_attrs_store(w, 30, "empty", nullptr, 0);
    hfs_attrs_destroy(w);
    HfsAttrStore *r = hfs_attrs_new(folder, HFS_ATTRS_READ);
    ASSERT_NE(r, nullptr);

    const std::string target = path("recovered.txt");
    ASSERT_TRUE(write_file_bytes(target, {'x'}));
    // The first restore doubles as a probe for attribute support. Cleanup comes before the skip,
    // because GTEST_SKIP returns from the test at once.
    if (hfs_attrs_restore(r, 30, target.c_str()) != 0) {
        hfs_attrs_destroy(r);
        tf_free(&folder);
        GTEST_SKIP() << "user attributes not supported on this file system";
    }
    char buf[16] = {};
    // Names gain the "user." prefix that Linux requires for ordinary attributes. The buffer starts
    // zeroed, so the three bytes read are a terminated string.
    EXPECT_EQ(getxattr(target.c_str(), "user.com.example.tag", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "red");
    // A length of 0 proves that the empty attribute exists; a missing one would give -1.
    EXPECT_EQ(getxattr(target.c_str(), "user.empty", buf, sizeof buf), 0);

    // A link planted where the file should be: the attribute must not reach
    // the file it points to (user attributes on a link are refused).
    const std::string victim = path("victim.txt"), link = path("planted");
    ASSERT_TRUE(write_file_bytes(victim, {'v'}));
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(hfs_attrs_restore(r, 30, link.c_str()), -1);
    EXPECT_LT(getxattr(victim.c_str(), "user.com.example.tag", buf, sizeof buf), 0);
    hfs_attrs_destroy(r);
    tf_free(&folder);
}

TEST(HfsResourceFork, FirstResourceOfAType) {
    // A fork with data {len 5 "hello"}, {len 2 "ab"}; types "cmpf" (2 refs, the
    // first at data offset 9) and "ICN#".
    std::vector<uint8_t> f(256, 0);
    const uint32_t data_off = 16, map_off = 64;
    put32(f, 0, data_off);
    put32(f, 4, map_off);
    put32(f, 8, 20);
    put32(f, 12, 100);
    put32(f, data_off + 0, 5);
    memcpy(&f[data_off + 4], "hello", 5);
    put32(f, data_off + 9, 2);
    memcpy(&f[data_off + 13], "ab", 2);
    // The type list starts 28 bytes into the map, at 92. It holds a two-byte count and two entries
    // of 8 bytes, 18 in all, so the first reference list follows at offset 18 and the second, one
    // 12-byte reference later, at 30.
    put16(f, map_off + 24, 28);
    put16(f, map_off + 28, 1);  // two types
    memcpy(&f[map_off + 30], "ICN#", 4);
    put16(f, map_off + 34, 0);
    put16(f, map_off + 36, 18);
    memcpy(&f[map_off + 38], "cmpf", 4);
    // Counts are stored less one: 1 here means two references, and the 0 for "ICN#" means one.
    put16(f, map_off + 42, 1);
    put16(f, map_off + 44, 30);
    put32(f, map_off + 28 + 18 + 4, 0);  // ICN# -> data 0
    // The data offset sits 4 bytes into a reference. The value 9 skips the first item, a 4-byte
    // length and the 5 bytes of "hello", and lands on the length 2 of "ab".
    put32(f, map_off + 28 + 30 + 4, 9);  // cmpf -> data 9
    struct Case {
        const char *what;
        size_t length;
        uint32_t type;
        uint32_t expect;
    } const cases[] = {
        {"cmpf", f.size(), 0x636d7066, 2},
        {"ICN#", f.size(), 0x49434e23, 5},
        {"absent type", f.size(), 0x41424344, 0},
        {"cut before the map", 100, 0x636d7066, 0},
        {"empty", 0, 0x636d7066, 0},
    };
    // At a length of 100 the type list at 92 is within reach, but the "cmpf" entry at 102 is not,
    // so the answer is 0.
    for (const Case &c : cases)
        EXPECT_EQ(rsrc_cmpf_size(f.data(), c.length, c.type), c.expect) << c.what;
    auto bad = f;
    // The offset field is three bytes wide, and this is the largest value it can hold.
    put32(bad, map_off + 28 + 30 + 4, 0xFFFFFF);  // reference past the data
    EXPECT_EQ(rsrc_cmpf_size(bad.data(), bad.size(), 0x636d7066), 0u);
    EXPECT_EQ(rsrc_cmpf_size(nullptr, 10, 0x636d7066), 0u);
}

TEST_F(HfsTest, ResourceSizeOfTheBuildersType4File) {
    const std::string root = SKARVEL_SOURCE_DIR;
    const std::string desc = path("z.json"), img = path("z.img"), man = path("z.txt");
    std::ofstream(desc) << R"({"entries": [{"path": "big.txt", "data": {"repeat": "line\n",)"
                        << R"( "size": 150000}, "compression": "zlib_rsrc"}]})";
    // The builder's manifest, flattened: resource size, logical size, extents.
    const std::string flat =
        "python3 -c \"import json,sys; m=json.load(sys.stdin); "
        "e=[x for x in m['entries'] if x['name']=='big.txt'][0]; "
        "print(m['volume']['block_size'], e['compression']['resource_size'], "
        "e['rsrc']['logical_size'], *[v for x in e['rsrc']['extents'] for v in x])\"";
    ASSERT_EQ(run("python3 " + root + "/tests/fixtures/hfsplus/build_image.py " + desc + " " + img +
                  " --manifest " + path("z.json.m")),
              0);
    ASSERT_EQ(system((flat + " < " + path("z.json.m") + " > " + man).c_str()), 0);
    std::ifstream in(man);
    uint64_t bs = 0, resource = 0, logical = 0, start = 0, count = 0;
    in >> bs >> resource >> logical;
    const auto b = read_file_bytes(img);
    std::vector<uint8_t> fork;
    // The rest of the line is pairs of start and count in allocation blocks; multiplying by the
    // block size gives the byte range in the image. The loop ends when the numbers run out.
    while (in >> start >> count) {
        ASSERT_LE((start + count) * bs, b.size());
        fork.insert(fork.end(), b.begin() + start * bs, b.begin() + (start + count) * bs);
    }
    // Extents cover whole blocks, so the bytes gathered may run past the fork's end and are
    // trimmed. If they fell short, resize would pad with zeros and hide it.
    ASSERT_GE(fork.size(), logical);
    fork.resize(logical);
    EXPECT_GT(resource, 0u);
    EXPECT_EQ(rsrc_cmpf_size(fork.data(), fork.size(), 0x636d7066), resource);
    // A single missing byte at the end is enough to get 0 in place of a size.
    EXPECT_EQ(rsrc_cmpf_size(fork.data(), fork.size() - 1, 0x636d7066), 0u) << "cut fork";
}
