// Node records, child listings of folders, links and special roots, paths,
// fork positions, the subtree walk's limits and the tree totals.
#include "engine/control/catalog/cat_tree.h"

#include "engine/control/fs/file_system.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "tests/engine/control/catalog/tree_catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using sktest::SyntheticCatalog;
using sktest::SynthFile;

// Builds a small catalog and checks what the tree functions answer about it: node records, child
// lists, parent chains, paths, subtree totals and fork starts. Tests name a node by parent id and
// id through kn, which looks up the keynum the sort gave it, and reach states the builder doesn't
// write by changing cached keys through patch. The nodes must be sorted by parent and name and
// linked to their parents before children or totals can be asked for, so build does both first.
// The last fixture builds its own deep folder chain to run into the walk's depth limit.
constexpr int64_t kOrphansId = 0x100000000LL;

// root(2) holds Photo.jpg, docs(10) and loop(12); docs holds a.txt (10
// bytes), b.txt (20), a hidden duplicate of a.txt (5) and the empty folder
// sub(11); the orphans root holds lost.bin.
class CatTree : public sktest::TreeCatalog {
  protected:
    void SetUp() override {
        TreeCatalog::SetUp();
        build([](SyntheticCatalog &c) {
            ASSERT_EQ(c.folder(2, 1, "root"), 0);
            // Photo.jpg is written with a hand-filled key and extra record, so that each date,
            // code and size is a known, distinct value that the golden record and the size tests
            // can look for.
            CatKey k{};
            CatExtra e{};
            k.id = 30;
            k.pid = 2;
            k.kind = 1;
            k.flags = CK_GOOD | CK_MARK;
            k.modified_date = 0x11223344;
            k.parent_keynum = k.child_keynum = k.link_keynum = kCatKnNone;
            e.created_date = 0x55667788;
            e.access_date = 0x01020304;
            e.file.type_code = 0x4A504547;
            e.file.creator_code = 0x3842494D;
            e.file.data_size = 1000;
            e.file.rsrc_size = 300;
            e.extent_form = CE_EXTENT_RUN;
            e.file.run = {8, 2};
            e.file.data_extents = 1;
            ASSERT_EQ(cat_write_node(c.fs(), "Photo.jpg", &k, &e), 0);
            ASSERT_EQ(c.folder(10, 2, "docs"), 0);
            // The sizes 10, 20 and 5 tell from a total which files were counted: 30 without the
            // hidden duplicate, 35 with it.
            ASSERT_EQ(c.file(file(20, 10, "a.txt", 10)), 0);
            ASSERT_EQ(c.file(file(21, 10, "b.txt", 20)), 0);
            ASSERT_EQ(c.file(file(22, 10, "a.txt", 5, CK_HIDDEN)), 0);
            ASSERT_EQ(c.folder(11, 10, "sub"), 0);
            ASSERT_EQ(c.folder(12, 2, "loop"), 0);
            ASSERT_EQ(c.folder(kOrphansId, 1, "Orphans"), 0);
            ASSERT_EQ(c.file(file(40, kOrphansId, "lost.bin", 3)), 0);
        });
    }
    // Collects the listing into a set, so tests compare membership and not order. A failed listing
    // (n of -1) gives an empty set just as an empty folder does; a test that must tell them apart
    // also looks at the recorded error.
    std::set<int64_t> children(int64_t keynum) {
        int64_t *a = nullptr;
        const int n = cat_get_node_children(fs(), keynum, &a);
        std::set<int64_t> s(a, a + (n > 0 ? n : 0));
        free(a);
        return s;
    }
    // The totals are returned even when the call fails; pass result to see the status.
    TreeInfo totals(int64_t keynum, int32_t mode, int *result = nullptr) {
        TreeInfo t{};
        const int r = cat_tree_info(fs(), keynum, &t, mode);
        if (result) *result = r;
        return t;
    }
};

// Stores the low width bytes of v, lowest byte first, so 0x240 in four bytes becomes 40 02 00 00.
// The string must already reach at + width, as nothing here grows it.
void put(std::string &b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; i++) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

TEST_F(CatTree, NodeRecordMatchesItsGoldenBytes) {
    const int64_t photo = kn(2, 30), root = kn(1, 2);
    // Parent id 1 has two children, which take keynums 0 and 1, so the first child of parent 2
    // gets keynum 2.
    ASSERT_EQ(root, 1) << "\"Orphans\" sorts before \"root\"";
    ASSERT_EQ(photo, 2);
    NodeInfo ni;
    ASSERT_EQ(cat_node_info(fs(), photo, &ni), 0);
    // Bytes that no put touches stay zero, so the comparison also demands zeros in the gaps, such
    // as bytes 16 to 23 and the rest of the name field after its nine letters.
    std::string want(384, '\0');
    put(want, 0, 2, 8);       // keyref
    put(want, 8, 1, 8);       // parent keyref: the catalog root
    put(want, 24, 30, 8);     // id
    put(want, 32, 2, 8);      // pid
    put(want, 44, 0x240, 4);  // good, mark
    put(want, 56, uint64_t(key(photo)->cat_start), 8);
    put(want, 64, 8, 8);  // start block
    put(want, 80, 0x11223344, 4);
    put(want, 84, 0x55667788, 4);
    put(want, 88, 0x01020304, 4);
    put(want, 92, 0x4A504547, 4);
    put(want, 96, 0x3842494D, 4);
    put(want, 100, 0xFFFFFFFF, 4);  // no link: the low half of the none keynum
    put(want, 104, 300, 4);
    put(want, 112, 1000, 8);
    memcpy(&want[120], "Photo.jpg", 9);
    put(want, 376, 1, 4);
    // Comparing whole strings also fixes the record's size: a NodeInfo that isn't 384 bytes long
    // can't be equal.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&ni), sizeof ni), want);
    // The golden bytes took cat_start from the key itself, so its value needs a check of its own.
    EXPECT_EQ(key(photo)->cat_start, 0);

    NodeInfo folder;
    ASSERT_EQ(cat_node_info(fs(), kn(2, 10), &folder), 0);
    EXPECT_EQ(folder.flags, NI_FOLDER);
    EXPECT_EQ(folder.n_children, 4) << "the hidden duplicate is a child too";
    // The two files named a.txt tie on parent and name, so either may be sorted first; the first
    // child is whichever has the lower keynum.
    EXPECT_EQ(folder.child_keyref, kn(10, 20) < kn(10, 22) ? kn(10, 20) : kn(10, 22));
    EXPECT_STREQ(folder.name, "docs");
    EXPECT_EQ(cat_node_info(fs(), 999, &ni), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(258));
}

TEST_F(CatTree, KeyFlagsMapToNodeBits) {
    // Each row replaces the key's whole flag word, so the node flags must be the mapped bits and
    // nothing else. The select state moves down to the lowest bits: 3u << CK_SELECT_SHIFT comes
    // out as plain 3. The row with four flags joined gives 0 because none of them has a node bit.
    struct Row {
        uint32_t key_flags;
        uint32_t node_flags;
    } rows[] = {
        {CK_ENGINE_MADE, NI_SYNTHETIC},
        {CK_GOOD, NI_GOOD},
        {CK_BAD, NI_BAD},
        {CK_MARK, NI_MARK},
        {CK_LINKED_FOLDER, NI_LINKED_FOLDER},
        {CK_LINKED_FILE, NI_LINKED_FILE},
        {CK_SCANNER16, NI_SCANNER_BIT16},
        {CK_SCANNER18, NI_SCANNER_BIT18},
        {CK_IN_QS_CAT, NI_IN_QS_CAT},
        {CK_FROM_JOURNAL, NI_FROM_JOURNAL},
        {CK_FILE_LINK, NI_FILE_LINK},
        {CK_INVISIBLE, NI_INVISIBLE},
        {CK_COMPRESSED, NI_COMPRESSED},
        {CK_HIDDEN | CK_TRACED | CK_RSRC_FORK | CK_CACHE_ONLY, 0},
        {1u << CK_SELECT_SHIFT, 1},
        {3u << CK_SELECT_SHIFT, 3},
    };
    const int64_t a = kn(10, 21);
    for (const Row &r : rows) {
        patch(a, [&](CatKey &k) { k.flags = r.key_flags; });
        NodeInfo ni;
        ASSERT_EQ(cat_node_info(fs(), a, &ni), 0) << std::hex << r.key_flags;
        EXPECT_EQ(ni.flags, r.node_flags) << std::hex << r.key_flags;
    }
    patch(a, [](CatKey &k) { k.flags = CK_EMPTY; });
    fs()->omit_empty_files = 1;
    NodeInfo ni;
    EXPECT_EQ(cat_node_info(fs(), a, &ni), -1) << "an empty file is not shown";
}

TEST_F(CatTree, SizesByKind) {
    struct Row {
        uint8_t kind;
        int64_t dsize;
        int32_t rsize;
        uint32_t access;
    } rows[] = {{1, 1000, 300, 0x01020304}, {4, 0x12345, 0, 0xABCD}, {5, 0, 0, 0x01020304}};
    const int64_t photo = kn(2, 30);
    for (const Row &r : rows) {
        // Only the key's kind changes; the extra record keeps Photo.jpg's bytes. Kind 5 therefore
        // has to answer sizes of 0 although 1000 and 300 are still stored there, while its access
        // date is still read.
        patch(photo, [&](CatKey &k) { k.kind = r.kind; });
        // The extra record is read from "extra", where kind 4's short form
        // shares the bytes of the file form.
        NodeInfo ni;
        ASSERT_EQ(cat_node_info(fs(), photo, &ni), 0);
        if (r.kind == 4) {
            CatExtra *e = cat_get_extra(fs(), key(photo), 0);
            EXPECT_EQ(ni.dsize, int64_t(e->short_b.size));
            EXPECT_EQ(ni.access_date, e->short_b.access_date);
        } else {
            EXPECT_EQ(ni.dsize, r.dsize) << int(r.kind);
            EXPECT_EQ(ni.access_date, r.access) << int(r.kind);
        }
        EXPECT_EQ(ni.rsize, r.rsize) << int(r.kind);
    }
}

TEST_F(CatTree, ChildrenOfFoldersRootsAndLinks) {
    const int64_t docs = kn(2, 10), loop = kn(2, 12);
    // The special keynum lists what is inside the root folder, not the root folder itself.
    EXPECT_EQ(children(kCatKnCatalog), (std::set<int64_t>{kn(2, 30), docs, loop}));
    EXPECT_EQ(children(kCatKnOrphans), (std::set<int64_t>{kn(kOrphansId, 40)}));
    EXPECT_TRUE(children(kCatKnCbr).empty()) << "no rebuilt files";
    EXPECT_TRUE(children(kCatKnFsRoot).empty()) << "no root operation";
    EXPECT_EQ(children(docs), (std::set<int64_t>{kn(10, 20), kn(10, 21), kn(10, 11)}))
        << "the hidden duplicate is left out";
    EXPECT_TRUE(children(kn(10, 20)).empty()) << "a file";
    // The tally is not a running sum: the catalog, orphans and docs listings together would give 3
    // + 1 + 3 = 7.
    EXPECT_EQ(fs()->sel_info.by_state[0], 3);

    // The array comes from malloc because the code that asked for the listing releases it with
    // free, as children does.
    fs()->ops.get_root_children = [](FileSystem *f, int64_t, int64_t **out) {
        *out = static_cast<int64_t *>(malloc(2 * sizeof(int64_t)));
        (*out)[0] = f->kn_catalog;
        (*out)[1] = f->kn_orphans;
        return 2;
    };
    EXPECT_EQ(children(kCatKnFsRoot), (std::set<int64_t>{fs()->kn_catalog, fs()->kn_orphans}));

    // A hard-linked folder lists its target's children once.
    patch(loop, [&](CatKey &k) {
        k.flags |= CK_LINKED_FOLDER;
        k.link_keynum = docs;
    });
    EXPECT_EQ(children(loop), children(docs));
    // A link to itself must end in an error and not in endless recursion. The totals still count
    // the folder itself once before they fail.
    patch(loop, [&](CatKey &k) { k.link_keynum = loop; });
    clear_engine_errors();
    EXPECT_TRUE(children(loop).empty());
    EXPECT_TRUE(sktest::engine_error_recorded(675));
    TreeInfo t{};
    EXPECT_EQ(cat_tree_info(fs(), loop, &t, 0), -1);
    EXPECT_EQ(t.folders, 1);
    EXPECT_EQ(t.files, 0);

    // The buffer comes back as an array of NodeInfo. Three records with three different names show
    // that a.txt is listed once, without its hidden duplicate.
    MemBuf *mb = membuf_new();
    ASSERT_EQ(cat_node_children_info(fs(), docs, mb), 0);
    ASSERT_EQ(mb->count, 3);
    std::set<std::string> names;
    for (int i = 0; i < 3; i++) names.insert(reinterpret_cast<NodeInfo *>(mb->data)[i].name);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "sub"}));
    membuf_free(mb);
}

TEST_F(CatTree, ParentsPathsAndRoots) {
    const int64_t a = kn(10, 20), docs = kn(2, 10);
    int64_t up[8];
    // The chain runs from the nearest parent outwards and ends with the file system root: docs,
    // the root folder, kCatKnFsRoot.
    ASSERT_EQ(cat_get_parent_keynums(fs(), key(a), up, 8), 3);
    EXPECT_EQ(up[0], docs);
    EXPECT_EQ(up[1], fs()->kn_catalog);
    EXPECT_EQ(up[2], kCatKnFsRoot);
    // Two places are too few for a chain of three, and the call fails rather than return a
    // shortened chain.
    EXPECT_EQ(cat_get_parent_keynums(fs(), key(a), up, 2), -1);

    char path[1024];
    // The root folder was written with the name "root", yet paths inside it begin with "Catalog";
    // the Orphans folder appears under its own name.
    ASSERT_EQ(cat_key_path(fs(), key(a), path, sizeof path), 0);
    EXPECT_STREQ(path, "Catalog/docs/a.txt");
    ASSERT_EQ(cat_key_path(fs(), key(kn(kOrphansId, 40)), path, sizeof path), 0);
    EXPECT_STREQ(path, "Orphans/lost.bin");

    EXPECT_EQ(cat_root_keynum(fs(), kCatKnCatalog), fs()->kn_catalog);
    EXPECT_EQ(cat_root_keynum(fs(), kCatKnOrphans), fs()->kn_orphans);
    EXPECT_EQ(cat_root_keynum(fs(), kCatKnCbr), kCatKnNone);
    // An ordinary keynum such as 5 is no special root, so it has no root key to answer with.
    EXPECT_EQ(cat_root_keynum(fs(), 5), kCatKnNone);

    // Clearing this one field is enough to make the call fail, though the keys still hold their
    // parent keynums. It comes last because parent chains can't be asked for afterwards.
    fs()->pid_keynums = 0;
    EXPECT_EQ(cat_get_parent_keynums(fs(), key(a), up, 8), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(148));
}

TEST_F(CatTree, TreeTotalsCountVisibleNodesOfTheSubtree) {
    const int64_t docs = kn(2, 10);
    TreeInfo t = totals(docs, 0);
    EXPECT_EQ(t.files, 2);
    EXPECT_EQ(t.folders, 2) << "docs and sub";
    EXPECT_EQ(t.bytes, 30);
    EXPECT_EQ(fs()->tree_info_fetched, 1);
    t = totals(docs, CAT_WALK_HIDDEN);
    EXPECT_EQ(t.files, 3) << "the walk with hidden nodes meets the duplicate";
    EXPECT_EQ(t.bytes, 35);
    t = totals(docs, CAT_WALK_SELECTED);
    EXPECT_EQ(t.files + t.folders, 0) << "nothing selected";
    // The files are Photo.jpg, a.txt and b.txt; the folders are root, docs, sub and loop.
    // Photo.jpg counts with both forks, so the bytes are 1000 + 300 + 10 + 20 = 1330.
    t = totals(kCatKnCatalog, 0);
    EXPECT_EQ(t.files, 3);
    EXPECT_EQ(t.folders, 4);
    EXPECT_EQ(t.bytes, 1330);
    int r = 0;
    totals(kCatKnNone, 0, &r);
    EXPECT_EQ(r, -1);

    const int64_t list[] = {docs, kn(2, 30)};
    TreeInfo l{};
    EXPECT_EQ(cat_tree_info_list(fs(), list, 2, &l), 0);
    EXPECT_EQ(l.files + l.folders, 0) << "lists count selected subtrees only";

    // The flag is already set when the walk starts, so the call answers -5. It has to be cleared
    // again, or the next walk would stop as well.
    bestatus()->abort_flag = 1;
    totals(docs, 0, &r);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(bestatus()->abort_flag, 0) << "the totals clear the abort flag";
}

TEST_F(CatTree, WalkNeedsTheParentAndNameOrder) {
    // Only the recorded order changes, not the keys. That is enough for both calls to refuse, and
    // the output pointer stays null.
    fs()->sort = CAT_ORDER_ID;
    EXPECT_EQ(cat_apply_downward(fs(), kn(2, 10)), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(222));
    int64_t *a = nullptr;
    EXPECT_EQ(cat_get_children_keynums(fs(), 10, &a, 0), -1);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(145));
}

TEST_F(CatTree, ChildListingModes) {
    // With b.txt marked empty, docs has four children: one is hidden, another is empty. Each mode
    // bit drops one of them, and both together leave a.txt and sub. The folder sub stays because
    // it has no CK_EMPTY flag, although nothing is in it.
    patch(kn(10, 21), [](CatKey &k) { k.flags |= CK_EMPTY; });
    struct Row {
        int32_t mode;
        int want;
    } rows[] = {{0, 4},
                {CAT_CHILDREN_NONEMPTY, 3},
                {CAT_CHILDREN_VISIBLE, 3},
                {CAT_CHILDREN_VISIBLE | CAT_CHILDREN_NONEMPTY, 2}};
    // This call takes the parent's id, 10, where cat_get_node_children takes a keynum.
    for (const Row &r : rows) {
        int64_t *a = nullptr;
        EXPECT_EQ(cat_get_children_keynums(fs(), 10, &a, r.mode), r.want) << r.mode;
        free(a);
    }
    // Four children are one more than the limit of 3, so the listing is refused as a whole and not
    // cut short.
    fs()->max_valence_sanity = 3;
    int64_t *a = nullptr;
    EXPECT_EQ(cat_get_children_keynums(fs(), 10, &a, 0), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(426));
}

TEST_F(CatTree, ForkStarts) {
    // A file with three data extents and one resource extent after them.
    ASSERT_EQ(cat_close(fs()), 0);
    // The new node is appended behind the sorted ones, so the catalog must be sorted and linked
    // again before lookups. Sorting renumbers the keys, which is why the keynum is looked up only
    // after that.
    ASSERT_EQ(cat_open(fs(), CAT_APPEND), 0);
    CatKey k{};
    CatExtra e{};
    k.id = 50;
    k.pid = 10;
    k.kind = 1;
    k.parent_keynum = k.child_keynum = k.link_keynum = kCatKnNone;
    e.file.data_size = 3 * 512;
    e.file.rsrc_size = 512;
    e.file.data_extents = 3;
    e.file.rsrc_extents = 1;
    // The descriptors hold the data extents first and the resource extents right after them. With
    // three data extents, the resource fork begins at desc[3], block 777.
    e.file.desc[0] = {100, 1};
    e.file.desc[1] = {200, 1};
    e.file.desc[2] = {300, 1};
    e.file.desc[3] = {777, 1};
    ASSERT_EQ(cat_write_node(fs(), "forks", &k, &e), 0);
    ASSERT_EQ(cat_close(fs()), 0);
    ASSERT_GT(cat_sort_with_options(fs(), CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER), 0);
    ASSERT_EQ(cat_add_parent_indices(fs()), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    const int64_t f = kn(10, 50);
    EXPECT_EQ(cat_fork_start(fs(), f, 0), 100 * 512);
    EXPECT_EQ(cat_fork_start(fs(), f, 1), 777 * 512);
    EXPECT_EQ(cat_fork_start(fs(), f, 2), -1);
    fs()->ops.get_current_abl = [](FileSystem *, int32_t *size, int64_t *offset) {
        *size = 4096;
        *offset = 0x200;
        return 0;
    };
    // With the operation set, its block size and offset replace the 512 and 0 used before: 777 *
    // 4096 + 512 = 3183104.
    EXPECT_EQ(cat_fork_start(fs(), f, 1), 777 * 4096 + 0x200);
    EXPECT_EQ(cat_fork_start(fs(), kn(2, 30), 1), -1)
        << "the single-run form has no resource start";
    EXPECT_EQ(cat_fork_start(fs(), kn(2, 10), 0), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(263));
    EXPECT_EQ(cat_fork_start(fs(), 9999, 0), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(262));
}

// A chain of folders deeper than the walk may go, with siblings after it.
class CatDeepTree : public sktest::TreeCatalog {};

TEST_F(CatDeepTree, FolderPastTheLimitIsNotEnteredItsSiblingsAre) {
    // With a limit of 3 the chain has 20 folders, ids 101 to 120, at depths 1 to 20 below the
    // root. The walk goes down to depth 3 + 16 = 19, so just one chain folder lies too deep.
    constexpr int32_t kLimit = 3;
    constexpr int kDepth = kLimit + 17;
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        int64_t parent = 2;
        for (int d = 1; d <= kDepth; d++) {
            ASSERT_EQ(c.folder(100 + d, parent, "chain"), 0);
            parent = 100 + d;
        }
        ASSERT_EQ(c.file(file(500, parent, "deep", 7)), 0);
        ASSERT_EQ(c.file(file(501, 2, "zz-after", 5)), 0);
        // This file sits in folder 119 and so at depth 20, beside the chain's last folder; like
        // that folder, it must not be counted.
        ASSERT_EQ(c.file(file(502, 100 + kDepth - 1, "zz-beside", 3)), 0);
    });
    fs()->recurse_limit = kLimit;
    TreeInfo t{};
    EXPECT_EQ(cat_tree_info(fs(), kn(1, 2), &t, 0), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(512));
    // The root and the 19 chain folders within reach make 20. The call returns -1, but the totals
    // of what it did visit are kept, including zz-after, which it meets only after coming back
    // from the chain.
    EXPECT_EQ(t.folders, kDepth) << "root and the chain down to depth limit + 16";
    EXPECT_EQ(t.files, 1) << "the sibling after the chain; nothing at depth limit + 17";
    EXPECT_EQ(t.bytes, 5);
}

}  // namespace
