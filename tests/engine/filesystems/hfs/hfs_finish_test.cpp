// The finishing pass over small catalogs written key by key: duplicates,
// clashing ids, orphans and their folders, hard links, and the tree the
// roots show afterwards.
#include "tests/engine/filesystems/hfs/hfs_fixture.h"
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filesystems/hfs/hfs_finish.h"
#include "engine/filesystems/hfs/hfs_ops.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace sktest;

namespace {

// Writes small HFS catalogs key by key, runs hfs_initial_pass over them and compares the resulting
// tree with hand-worked expectations. Each test describes its keys and optional thread records in
// plain structs; write() turns these into catalog entries and thread files, then switches catalog
// mode off so the pass can start. Most tests read the outcome through HfsFs::nodes() and look
// entries up by name, while the last asks the node functions directly. Settings changed on the way
// are module-wide, so the tests that change them set them again at the end.
struct NodeDef {
    int64_t id, pid;
    const char *name;
    bool folder = false;
    uint32_t start = 0, count = 0;  // one data extent
    uint32_t flags = 0;
    int64_t link = -1;
};

// A folder's id, parent and name as a thread record gives them, apart from the catalog keys. A
// test can thus name a folder that has no key of its own.
struct Thread {
    uint32_t id, parent;
    const char *name;
};

class HfsFinishTest : public HfsScanTest {
  protected:
    void SetUp() override {
        HfsScanTest::SetUp();
        root_ = tf_workspace();
    }
    // Parent of the working folder of each HfsFs. It is borrowed from tf_workspace(), and this
    // class doesn't free it.
    TempFiles *root_ = nullptr;
    // Must run before hfs_initial_pass. Keys go in exactly in the order given, duplicates
    // included, because that raw state is what the pass has to sort out.
    void write(HfsFs &fs, const std::vector<NodeDef> &keys, const std::vector<Thread> &threads = {}) {
        // Both ids lie above the 32-bit range, so no id or parent in a thread record, which is a
        // uint32_t, can equal them.
        fs->fs.id_orphans = 0x100000000LL;
        fs->fs.id_cbr = 0x200000000LL;
        ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
        for (const NodeDef &s : keys) {
            CatKey k{};
            CatExtra e{};
            k.id = s.id;
            k.pid = s.pid;
            k.parent_keynum = k.child_keynum = kCatKnNone;
            k.link_keynum = s.link;
            // Folders get -1, since 0 is a start block a file key can hold, as the hard links
            // below do.
            k.start_block = s.folder ? -1 : s.start;
            k.flags = (s.folder ? uint32_t(CK_FOLDER) : 0u) | s.flags;
            if (!s.folder) {
                // Sizes are whole blocks of 4096 bytes, matching the nodesize HfsFs sets: a count
                // of 2 gives 8192 bytes. A count of 0 gives an empty file with no extents.
                e.file.data_size = uint64_t(s.count) * 4096;
                e.file.data_extents = s.count ? 1 : 0;
                e.file.desc[0] = {s.start, s.count};
            }
            ASSERT_EQ(cat_write_node(fs.base(), s.name, &k, &e), 0);
        }
        for (const Thread &t : threads) {
            HfsThreadRec r{};
            r.id = t.id;
            r.parent = t.parent;
            // Taken before the name is written, so the record points at the length byte of its own
            // entry.
            r.name_offset = uint32_t(file_tell(fs->tnames_fp));
            const size_t l = strlen(t.name);
            uint8_t entry[258];
            // An entry is a length byte, the name and its terminating zero. "Recovered Parent" has
            // 16 characters, so 18 bytes are written. The length byte limits names to 255
            // characters, which the buffer holds.
            entry[0] = uint8_t(l);
            memcpy(entry + 1, t.name, l + 1);
            ASSERT_EQ(file_write_full(fs->tnames_fp, entry, int32_t(l + 2)), 0);
            ASSERT_EQ(file_write_full(fs->thread_fp, &r, sizeof r), 0);
        }
        ASSERT_EQ(hfs_cat_mode(fs.get(), 0), 0);
    }
    // nth counts matches only, because && skips the decrement for other names: with nth 1 the
    // first match lowers it to 0 and the second is returned. The pointer leads into v, so v must
    // outlive it. Null means too few matches.
    static const HfsFs::Node *find(const std::vector<HfsFs::Node> &v, const std::string &name,
                                   int nth = 0) {
        for (const auto &n : v)
            if (n.name == name && nth-- == 0) return &n;
        return nullptr;
    }
    static int count(const std::vector<HfsFs::Node> &v, const std::string &name) {
        return int(
            std::count_if(v.begin(), v.end(), [&](const auto &n) { return n.name == name; }));
    }
    static int64_t max_id(const std::vector<HfsFs::Node> &v, int64_t below) {
        int64_t m = 0;
        for (const auto &n : v)
            if (n.key.id < below) m = std::max(m, n.key.id);
        return m;
    }
};

// The smallest live tree: folder 2 sits under the root id 1, as HfsFs sets them up, and folder 16
// gives test files an existing parent.
const std::vector<NodeDef> kBase = {
    {2, 1, "Macintosh HD", true},
    {16, 2, "Docs", true},
};

// Works on a copy, so kBase stays the same for every test, and the extra keys follow the two base
// folders.
std::vector<NodeDef> with(std::vector<NodeDef> extra) {
    std::vector<NodeDef> v = kBase;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

TEST_F(HfsFinishTest, DuplicatesAndClashingIds) {
    struct Case {
        const char *what;
        std::vector<NodeDef> keys;
        int reduce_cruft;
        std::function<void(const std::vector<HfsFs::Node> &)> check;
    };
    const Case cases[] = {
        {"true duplicates purged",
         with({{20, 16, "a.txt", false, 100, 2},
               {20, 16, "a.txt", false, 100, 2},
               {20, 16, "a.txt", false, 100, 2}}),
         0,
         [](const auto &v) {
             EXPECT_EQ(count(v, "a.txt"), 1);
             // The two base folders plus one file: the purged copies are gone from the catalog,
             // not merely hidden.
             EXPECT_EQ(v.size(), 3u);
         }},
        {"different extents kept, the copy renumbered",
         with({{20, 16, "a.txt", false, 100, 2}, {20, 16, "a.txt", false, 300, 2}}), 0,
         [](const auto &v) {
             ASSERT_EQ(count(v, "a.txt"), 2);
             EXPECT_NE(find(v, "a.txt", 0)->key.id, find(v, "a.txt", 1)->key.id);
         }},
        {"different extents purged with reduce_cruft",
         with({{20, 16, "a.txt", false, 100, 2}, {20, 16, "a.txt", false, 300, 2}}), 1,
         [](const auto &v) { EXPECT_EQ(count(v, "a.txt"), 1); }},
        {"a file and a folder with one id: the file gets a new id above all",
         with({{30, 16, "Photos", true},
               {30, 16, "photo.jpg", false, 10, 1},
               {99, 16, "z.txt", false, 50, 1}}),
         0,
         [](const auto &v) {
             const auto *dir = find(v, "Photos");
             const auto *file = find(v, "photo.jpg");
             ASSERT_TRUE(dir && file);
             EXPECT_EQ(dir->key.id, 30);
             // z.txt is there only to raise the highest id to 99. The new id is 100, not 31, the
             // next after the clash.
             EXPECT_EQ(file->key.id, 100);  // above the biggest id seen (99)
             EXPECT_EQ(file->key.pid, 16);
         }},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A folder name per case (case0, case1 and so on) keeps the catalogs of the cases apart
        // under the same root_.
        HfsFs fs(root_, ("case" + std::to_string(i++)).c_str());
        hfs_module()->reduce_cruft = c.reduce_cruft;
        write(fs, c.keys);
        ASSERT_EQ(hfs_initial_pass(fs.base()), 0);
        c.check(fs.nodes());
        // Every parent is present, so neither purging nor renumbering may turn a key into an
        // orphan.
        EXPECT_EQ(fs->fs.n_orphans, 0);
    }
    hfs_module()->reduce_cruft = 1;
}

TEST_F(HfsFinishTest, OrphansRescuedGroupedAndShared) {
    HfsFs fs(root_);
    // The catalog takes the setting each time it opens for writing.
    snprintf(fs->fs.long_name, sizeof fs->fs.long_name, "%s", hfs_module_name());
    cat_load_settings(fs.base());
    setting("max_dir_entries", 2);
    snprintf(fs->fs.orphans_name, sizeof fs->fs.orphans_name, "Orphans Folder");
    write(fs,
          with({// parent 40 lost, but its thread names it and its parent is live
                {41, 40, "rescued.txt", false, 10, 1},
                // three orphans of one lost parent (50)
                {51, 50, "g1", false, 11, 1},
                {52, 50, "g2", false, 12, 1},
                {53, 50, "g3", false, 13, 1},
                // three lone orphans: two shared folders of max_dir_entries 2
                {61, 60, "lone1", false, 14, 1},
                {71, 70, "lone2", false, 15, 1},
                {81, 80, "lone3", false, 16, 1}}),
          {{40, 16, "Recovered Parent"}});
    ASSERT_EQ(hfs_initial_pass(fs.base()), 0);
    const auto v = fs.nodes();
    const auto *parent = find(v, "Recovered Parent");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->key.id, 40);
    EXPECT_EQ(parent->key.pid, 16);
    // No key was written with this flag, so it shows that the pass built the folder itself from
    // the thread record.
    EXPECT_TRUE(parent->key.flags & CK_ENGINE_MADE);
    EXPECT_EQ(find(v, "rescued.txt")->key.pid, 40);
    // g1 to g3 and lone1 to lone3. rescued.txt isn't counted, as its parent was rebuilt.
    EXPECT_EQ(fs->fs.n_orphans, 6);

    const auto *orph = find(v, "Orphans Folder");
    ASSERT_NE(orph, nullptr);
    EXPECT_EQ(orph->key.id, fs->fs.id_orphans);
    EXPECT_EQ(orph->key.pid, 1);
    // All three share one folder although max_dir_entries is 2: siblings of one lost parent aren't
    // split by that limit.
    const int64_t g = find(v, "g1")->key.pid;
    EXPECT_EQ(find(v, "g2")->key.pid, g);
    EXPECT_EQ(find(v, "g3")->key.pid, g);
    const auto *f1 = find(v, "Folder 00001");
    const auto *f2 = find(v, "Folder 00002");
    const auto *f3 = find(v, "Folder 00003");
    ASSERT_TRUE(f1 && f2 && f3);
    // The group folder came first (parent 50 sorts before 60).
    EXPECT_EQ(f1->key.id, g);
    // lone1 and lone2 fill the first shared folder up to the limit of 2, so lone3 opens the next
    // one.
    EXPECT_EQ(find(v, "lone1")->key.pid, f2->key.id);
    EXPECT_EQ(find(v, "lone2")->key.pid, f2->key.id);
    EXPECT_EQ(find(v, "lone3")->key.pid, f3->key.id);
    for (const auto *f : {f1, f2, f3}) EXPECT_EQ(f->key.pid, fs->fs.id_orphans);
    EXPECT_EQ(f2->key.n_children, 2);
    // The volume folder and the orphans folder, both with parent 1.
    EXPECT_EQ(hfs_root_count(fs.base()), 2);
    setting("max_dir_entries", 10000);
}

TEST_F(HfsFinishTest, HardLinksTakeTheirInodeOrKeepTheirNumber) {
    HfsFs fs(root_);
    // Here link holds an inode number, 77, on both the inode file and its link. The number 88 has
    // no inode to match.
    write(fs, with({{18, 2, "@@@@HFS+ Private Data", true},
                    {70, 18, "iNode77", false, 500, 3, CK_SCANNER16, 77},
                    {71, 16, "link.txt", false, 0, 0, CK_LINKED_FILE, 77},
                    {72, 16, "dangling.txt", false, 0, 0, CK_LINKED_FILE, 88}}));
    ASSERT_EQ(hfs_initial_pass(fs.base()), 0);
    const auto v = fs.nodes();
    const auto *inode = find(v, "iNode77");
    const auto *link = find(v, "link.txt");
    const auto *dangling = find(v, "dangling.txt");
    ASSERT_TRUE(inode && link && dangling);
    // The inode number 77 has been replaced by the catalog key number of the inode file.
    EXPECT_EQ(link->key.link_keynum, inode->key.keynum);
    EXPECT_EQ(link->key.start_block, 500);
    // Both keys refer to the same extra record, which is how the link, written with no data,
    // reports three blocks below.
    EXPECT_EQ(link->key.extra_index, inode->key.extra_index);
    EXPECT_EQ(link->extra.file.data_size, 3u * 4096);
    EXPECT_EQ(dangling->key.link_keynum, 88);
    EXPECT_EQ(hfs_root_count(fs.base()), 1);
}

TEST_F(HfsFinishTest, DeletedFilesScanLeavesThreadsAlone) {
    ScanContext scan{};
    scan.scan_type = SCAN_DELETED;
    HfsFs fs(root_);
    // Set before the pass, which is to see a deleted-files scan. The keys and the thread follow
    // the rescue test: parent 40 is missing but named under live folder 16.
    fs->fs.scan = &scan;
    write(fs, with({{41, 40, "lost.txt", false, 10, 1}}), {{40, 16, "Parent"}});
    ASSERT_EQ(hfs_initial_pass(fs.base()), 0);
    const auto v = fs.nodes();
    EXPECT_EQ(find(v, "Parent"), nullptr);
    EXPECT_EQ(fs->fs.n_orphans, 1);
    // With the thread unused, the file goes to a numbered folder like any lone orphan.
    EXPECT_EQ(find(v, "lost.txt")->key.pid, find(v, "Folder 00001")->key.id);
    // Detaches the local context before the HfsFs destructor passes the file system to
    // hfs_destroy.
    fs->fs.scan = nullptr;
}

TEST_F(HfsFinishTest, RootsUnderTheFileSystemRoot) {
    HfsFs fs(root_);
    // Parent 99 has neither key nor thread, so the orphans root appears beside the catalog root.
    write(fs, with({{20, 16, "a.txt", false, 100, 2}, {21, 99, "orphan.txt", false, 5, 1}}));
    ASSERT_EQ(hfs_initial_pass(fs.base()), 0);
    int64_t *kids = nullptr;
    // The return value is the number of children; the array is allocated for the caller, who frees
    // it.
    ASSERT_EQ(hfs_get_root_children(fs.base(), kCatKnFsRoot, &kids), 2);
    EXPECT_EQ(kids[0], kCatKnCatalog);
    EXPECT_EQ(kids[1], kCatKnOrphans);
    free(kids);
    NodeInfo ni{};
    ASSERT_EQ(hfs_node_info(fs.base(), kCatKnCatalog, &ni), 0);
    EXPECT_STREQ(ni.name, "Macintosh HD");
    // Only Docs counts: a.txt lies one level deeper.
    EXPECT_EQ(ni.n_children, 1);
    ASSERT_EQ(hfs_node_info(fs.base(), kCatKnOrphans, &ni), 0);
    EXPECT_EQ(ni.id, fs->fs.id_orphans);
    MemBuf *mb = membuf_new();
    ASSERT_EQ(hfs_children_info(fs.base(), kCatKnFsRoot, mb), 0);
    EXPECT_EQ(mb->count, 2);
    membuf_free(mb);
    int64_t parent = 0;
    ASSERT_EQ(hfs_node_parent(fs.base(), kCatKnOrphans, &parent), 0);
    EXPECT_EQ(parent, kCatKnFsRoot);
    EXPECT_LT(hfs_compare_nodes(fs.base(), kCatKnCatalog, kCatKnOrphans, 0), 0);
    // The ordering also covers kCatKnCbr, though the listing above held just the catalog and the
    // orphans.
    EXPECT_LT(hfs_compare_nodes(fs.base(), kCatKnCbr, kCatKnOrphans, 0), 0);
}

}  // namespace
