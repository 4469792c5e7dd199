// The "hfs" block of a saved scan: a scanned file system saved and loaded
// into a fresh one browses the same tree; blocks of another item list or
// with counts outside their arrays are refused.
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"

#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/filesystems/hfs/hfs_ops.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/compare_report.h"
#include "tests/support/strict_order.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

using namespace sktest;

namespace {

// Adds two helpers to the scan fixture: one flattens a browsable tree into a map, so that two file
// systems can be compared with a single equality check, the other copies the archives out of the
// test's folder.
class HfsArchiveTest : public HfsScanTest {
  protected:
    // Maps each path below the folder keynum to its node id, calling itself for subfolders. Docs
    // under the root gives "/Docs", and the nested call, started with that prefix, gives
    // "/Docs/a.txt". Siblings of the same name share one path, and the later id replaces the
    // earlier.
    std::map<std::string, int64_t> tree(FileSystem *fs, int64_t keynum, const std::string &at = "",
                                        int depth = 0) {
        std::map<std::string, int64_t> out;
        // Bounds the recursion in case a damaged tree links a folder back under itself. The root's
        // children are listed at depth 0, so paths have at most 13 parts.
        if (depth > 12) return out;
        MemBuf *mb = membuf_new();
        fs_children_info(fs, keynum, mb);
        std::vector<NodeInfo> kids(size_t(mb->count));
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes. Copying the records out also lets the buffer go before the recursion starts.
        if (mb->count) memcpy(kids.data(), mb->data, kids.size() * sizeof(NodeInfo));
        membuf_free(mb);
        for (const NodeInfo &n : kids) {
            const std::string p = at + "/" + n.name;
            out[p] = n.id;
            // The descent takes the child's keyref, as the keynum parameter expects, and not the
            // id stored in the map.
            if (n.flags & NI_FOLDER) out.merge(tree(fs, n.keyref, p, depth + 1));
        }
        return out;
    }
    // Keeps a seed for the fuzz target when asked to.
    void keep_seed(const std::string &file, const char *name) {
        // Does nothing unless the variable is set. The directory it names has to exist, since this
        // form of copy_file throws on failure; overwriting lets repeated runs refresh the same
        // names.
        if (const char *dir = getenv("HFS_ARCHIVE_SEEDS"))
            std::filesystem::copy_file(file, std::string(dir) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
};

TEST_F(HfsArchiveTest, SavedScanLoadsIntoAFreshFileSystemAlike) {
    Manifest man;
    ASSERT_TRUE(build("a.img",
                      R"({"volume": {"name": "Saved", "size": "8M", "journal": {"size": "256K"}},
                          "entries": [{"path": "Docs/a.txt", "data": "alpha\n"},
                                      {"path": "lost.txt", "data": "x", "deleted": true}]})",
                      &man));
    FileSystemHfs *a = open(path("a.img"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    const auto before = tree(fs_, kCatKnCatalog);
    // Makes sure the scan found something, as the comparison at the end would also hold for two
    // empty trees.
    ASSERT_TRUE(before.count("/Docs/a.txt"));

    const std::string arc = path("saved.arc");
    Archive *w = archive_new(arc.c_str(), 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(fs_archive_save(fs_, w), 0);
    // The writer is closed before the same path is opened for reading below.
    archive_free(&w);

    // A second file system of the same scan, given the first one's files.
    FileSystem *b = fs_create_by_type(scan_, kHfsFsType);
    ASSERT_NE(b, nullptr);
    hfs_cat_mode(a, 0);
    // The archive is not enough to browse from: the catalogue's side files have to be in the new
    // folder too. A negative size skips a name this scan has no file for, while a file of zero
    // bytes is still copied.
    for (const char *f : {"keys", "extra", "names", "extents", "locs", "thread", "tnames"})
        if (tf_file_size(fs_->folder, f) >= 0) {
            ASSERT_EQ(tf_copy(fs_->folder, f, b->folder, f), 0);
        }
    // A saved file system is reloaded under its own index.
    b->index = fs_->index;
    Archive *r = archive_new(arc.c_str(), 1, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(fs_archive_load(b, r), 0);
    archive_free(&r);
    FileSystemHfs *hb = hfs_of(b);
    EXPECT_EQ(hb->hfsp_start, a->hfsp_start);
    EXPECT_EQ(hb->ncc_n_volumes, a->ncc_n_volumes);
    EXPECT_EQ(memcmp(hb->vh.block, a->vh.block, 512), 0);
    EXPECT_EQ(b->n_keys_total, fs_->n_keys_total);
    // Compares ids as well as paths. The tree of b comes from its own folder and the loaded
    // fields, as no scan ran on it.
    EXPECT_EQ(tree(b, kCatKnCatalog), before);
    fs_destroy(&b);
}

TEST_F(HfsArchiveTest, BlocksOfAnotherItemListOrOutOfBoundsAreRefused) {
    ASSERT_NE(open(blank("z.img", 1 << 20)), nullptr);
    FileSystemHfs *fs = hfs_of(fs_);
    // The label goes into the failure trace; write receives an open archive and puts one block in
    // it.
    struct Case {
        const char *what;
        std::function<void(Archive *)> write;
    };
    // The intact block has to stay first, because the loop expects success at index 0 and refusal
    // at the others. The lambdas that spoil a field put a valid value back after saving, so each
    // block has a single thing wrong with it.
    const Case cases[] = {
        {"saved", [&](Archive *a) { ASSERT_EQ(hfs_archive_save(fs_, a), 0); }},
        {"short item list",
         [](Archive *a) {
             // The block has the right name and a proper end marker, so only the items absent
             // between them can be the ground for refusal.
             archive_start_block(a, "hfs", 1);
             archive_int(a, "n_threads", 0);
             archive_int(a, "_hfs_archive_end", int32_t(kHfsTail));
             archive_end_block(a, "hfs");
         }},
        {"volumes past the table",
         [&](Archive *a) {
             fs->ncc_n_volumes = 9;
             hfs_archive_save(fs_, a);
             fs->ncc_n_volumes = 0;
         }},
        {"histogram past its array",
         [&](Archive *a) {
             // Only the count changes and the array stays as it was, so the refusal has to come
             // from checking the count itself.
             fs->n_hfs_bs_histogram = 33;
             hfs_archive_save(fs_, a);
             fs->n_hfs_bs_histogram = 0;
         }},
        {"node size",
         [&](Archive *a) {
             // HFS+ node sizes are powers of two, which 3000 is not.
             fs->nodesize = 3000;
             hfs_archive_save(fs_, a);
             fs->nodesize = 4096;
         }},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path("b" + std::to_string(i) + ".arc");
        Archive *w = archive_new(p.c_str(), 0, 0);
        ASSERT_NE(w, nullptr);
        c.write(w);
        archive_free(&w);
        keep_seed(p, ("block" + std::to_string(i)).c_str());
        // A marker none of the blocks carries: the saved counts are 0 or 9. After the load, 0
        // shows that the block was taken and 5 that the field was left alone.
        fs->ncc_n_volumes = 5;
        Archive *r = archive_new(p.c_str(), 1, 0);
        ASSERT_NE(r, nullptr);
        const int rc = hfs_archive_load(fs_, r);
        archive_free(&r);
        if (i == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(fs->ncc_n_volumes, 0);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(fs->ncc_n_volumes, 5) << "nothing taken from a refused block";
        }
        // Without this the marker 5 would be saved into the next block, which would then differ
        // from a good one in more than its intended fault.
        fs->ncc_n_volumes = 0;
        ++i;
    }
}

}  // namespace

namespace {

TEST_F(HfsArchiveTest, EquivalentComparisonOfTwoScansOfOneImage) {
    Manifest man;
    ASSERT_TRUE(build("c.img",
                      R"({"volume": {"name": "Cmp", "size": "8M"},
                          "entries": [{"path": "Docs/a.txt", "data": "alpha\n"},
                                      {"path": "b.bin", "data": {"pattern": "b", "size": 9000}}]})",
                      &man));
    ASSERT_NE(open(path("c.img")), nullptr);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    FileSystem *second = fs_create_by_type(scan_, kHfsFsType);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(hfs_quick_scan(second), 0);
    const std::string report = path("cmp.txt");
    File *out = file_open(report.c_str(), "w", FILE_TYPE_STDIO);
    ASSERT_NE(out, nullptr);
    // The 0 does not mean that the scans match: the later test with two unmatched files gets 0 as
    // well. What was found shows only in the report.
    EXPECT_EQ(fs_compare_equiv(fs_, second, 0, nullptr, 0, nullptr, out), 0);
    file_free(&out);
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string a = fs_full_name(fs_), b = fs_full_name(second);
    // The whole text is compared, so both headings must appear with nothing listed under them,
    // down to the number of blank lines.
    EXPECT_EQ(text, "\n\n\t\tEquivalent comparison of " + a + " vs " + b + "\n" + "\nFiles in " +
                        a + " with no equivalent in " + b + ":\n\n\n" + "\nFiles in " + b +
                        " with no equivalent in " + a + ":\n\n\n\n\n");
    EXPECT_EQ(fs_compare_exact(fs_, second, 0, nullptr, 0, nullptr, nullptr), 0);
    fs_destroy(&second);
}

// Sorting with a comparison that contradicts itself is undefined behaviour, so the order must hold
// even for keys that lack the data it normally compares.
TEST(HfsCompare, TheEquivalenceOrderIsStrictOverFilesWhoseExtraFailedToRead) {
    auto empty = [](const char *name) {
        HfsEquivKey k;
        k.empty = true;
        k.name = name;
        return k;
    };
    auto missing = [](int64_t start) {
        HfsEquivKey k;
        k.start = start;
        return k;
    };
    auto with = [](int64_t start, std::vector<CatDescriptor> extents) {
        HfsEquivKey k;
        k.have_extra = true;
        k.start = start;
        k.extents = std::move(extents);
        return k;
    };
    // Equal keys appear more than once on purpose, since the rules for equivalent elements are
    // only exercised when some are equivalent. The extents vary in number, in length and in start,
    // and one key has extras but no extents.
    const std::vector<HfsEquivKey> keys = {
        empty("a"),        empty("b"),
        empty("a"),        missing(0),
        missing(7),        missing(7),
        with(7, {}),       with(7, {{7, 2}}),
        with(7, {{7, 2}}), with(7, {{7, 2}, {20, 1}}),
        with(7, {{7, 3}}), with(7, {{8, 1}}),
        with(3, {{3, 9}}), with(9, {{9, 1}}),
    };
    // An empty string means that no fault was found among these keys.
    EXPECT_EQ(sktest::strict_weak_order_fault(keys, hfs_compare_equiv_keys), "");
    // Files whose extras failed are one class, apart from every file that has them.
    EXPECT_EQ(hfs_compare_equiv_keys(missing(7), missing(3)), 0);
    for (const HfsEquivKey &k : {with(7, {{7, 2}}), with(0, {}), with(3, {{3, 9}})}) {
        EXPECT_LT(hfs_compare_equiv_keys(missing(7), k), 0);
        EXPECT_GT(hfs_compare_equiv_keys(k, missing(7)), 0);
    }
    // Together with the loop above this fixes the order of the classes: empty files, then files
    // without extras, then files with them. The name "z" does not move an empty file back.
    EXPECT_LT(hfs_compare_equiv_keys(empty("z"), missing(0)), 0);
    EXPECT_EQ(hfs_compare_equiv_keys(with(7, {{7, 2}}), with(7, {{7, 2}})), 0);
}

TEST_F(HfsArchiveTest, FilesWhoseExtrasCannotBeReadAreListedOnBothSides) {
    Manifest man;
    ASSERT_TRUE(build("e.img",
                      R"({"volume": {"name": "Cmp", "size": "8M"},
                          "entries": [{"path": "Docs/a.txt", "data": "alpha\n"},
                                      {"path": "b.bin", "data": {"pattern": "b", "size": 9000}},
                                      {"path": "c.bin", "data": {"pattern": "c", "size": 3000}},
                                      {"path": "d.bin", "data": {"pattern": "d", "size": 20000}}]})",
                      &man));
    ASSERT_NE(open(path("e.img")), nullptr);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    FileSystem *second = fs_create_by_type(scan_, kHfsFsType);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(hfs_quick_scan(second), 0);
    // The two files of the second scan whose extra records come last lose them.
    hfs_cat_mode(hfs_of(second), 0);
    ASSERT_EQ(cat_open(second, CAT_READ_CACHED), 0);
    // Keyed by the index of the extra record, so the map's order is the order of the records in
    // the file and its last two entries are the ones to cut off.
    std::map<int64_t, std::string> by_extra;
    for (int64_t kn = 0; kn < cat_key_count(second); ++kn) {
        const CatKey *key = cat_get_key_by_num(second, kn, 0);
        if (!key || (key->flags & (CK_FOLDER | CK_EMPTY))) continue;
        char p[4096];
        ASSERT_GE(cat_key_path(second, key, p, int32_t(sizeof p)), 0);
        by_extra[key->extra_index] = p;
    }
    // Cached reading ends here, before the file beneath it is shortened.
    hfs_cat_mode(hfs_of(second), 0);
    // Four files with four different indexes; a shared index would have overwritten an entry and
    // left fewer.
    ASSERT_EQ(by_extra.size(), 4u);
    std::vector<std::string> lost = {std::prev(by_extra.end(), 2)->second,
                                     by_extra.rbegin()->second};
    // The lists are compared element by element, so the expected paths are put in name order.
    std::sort(lost.begin(), lost.end());
    char extra[4096];
    ASSERT_GE(tf_path_into(second->folder, "extra", extra, sizeof extra), 0);
    // Cuts the file at the start of the first lost record. With indexes 0 to 3, for instance, the
    // length becomes two records: 0 and 1 stay readable, 2 and 3 do not.
    std::filesystem::resize_file(extra,
                                 uint64_t(std::prev(by_extra.end(), 2)->first) * sizeof(CatExtra));

    const std::string report = path("cmp.txt");
    File *out = file_open(report.c_str(), "w", FILE_TYPE_STDIO);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fs_compare_equiv(fs_, second, 0, nullptr, 0, nullptr, out), 0);
    file_free(&out);
    // Nothing else is paired off against them, nor taken as different.
    const auto [only_first, only_second] = unmatched_paths(read_file(report));
    // Each lost file appears on both sides because the first scan still has its extras and the
    // second does not, so the two keys never compare equal.
    EXPECT_EQ(only_first, lost);
    EXPECT_EQ(only_second, lost);
    fs_destroy(&second);
}

}  // namespace
