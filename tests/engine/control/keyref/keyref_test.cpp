// keyref layout and routing of node requests by keyref.
#include "engine/control/keyref/keyref.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"

#include <gtest/gtest.h>

using namespace sktest;

namespace {

// A node under the scan (keynum 7), one under the catalog root (8).
int node_info(FileSystem *, int64_t keynum, NodeInfo *out) {
    // Keynums other than 7 and 8 fail with -3, a code apart from the -1 the routing gives itself,
    // so a test can tell whose answer came back.
    if (keynum != 7 && keynum != 8) return -3;
    memset(out, 0, sizeof *out);
    // The keynum is stored bare. The routed request has to add the file system's prefix, so 7 must
    // reach the caller as fs_keyref(fs, 7).
    out->keyref = keynum;
    out->parent_keyref = keynum == 7 ? kKnScan : 2;
    snprintf(out->name, sizeof out->name, "node%lld", static_cast<long long>(keynum));
    return 0;
}

// Answers the same two children, 10 and 11, whatever node is asked for. Their parent is fixed at
// 9, so tests ask for the children of 9.
int children_info(FileSystem *, int64_t, MemBuf *out) {
    for (int64_t kn : {10, 11}) {
        // The new record is filled in place through the returned pointer. No element size is set
        // here.
        NodeInfo *ni = static_cast<NodeInfo *>(membuf_append(out, nullptr, 1));
        ni->keyref = kn;
        ni->parent_keyref = 9;
    }
    return 0;
}

// Installed on one file system only, to tell one that shows a root from one that does not.
int root_count_one(FileSystem *) { return 1; }
int64_t root_keynum(FileSystem *) { return 5; }

class Keyrefs : public ControlWorkspace {
protected:
    // The hooks go in before the type is registered. The tests then create their file systems with
    // type 3, the same 3 that appears from bit 52 of a typed keyref.
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        fs_register_type(as_module(&hfs_), 3);
    }
    void TearDown() override {
        // The workspace comes down while the fake hooks are still installed; they are cleared
        // after it.
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
    }
    FakeModule hfs_{"HFS", "Macintosh Filesystem"};
};

TEST_F(Keyrefs, BuildingAndTakingApart) {
    // Slots count from 1, so the third scan has slot 3; slot 0 stands for no scan.
    ScanContext *scans[3];
    for (auto &s : scans) s = scx_new_scan(SCAN_QUICK, nullptr, root_);
    ScanContext *c = scans[2];  // slot 3
    FileSystem *fs = nullptr;
    // Only the last of the five is kept. Its index is 5, which differs from slot and type 3, so a
    // mix-up of the fields would show.
    for (int i = 0; i < 5; ++i) fs = fs_create_by_type(c, 3);  // index 5
    ASSERT_NE(fs, nullptr);
    fs->ops.root_keyrefs = root_keynum;

    // The wanted values are put together by hand: slot from bit 56, type from bit 52, index from
    // bit 40, keynum in the low 40 bits. The scan keyref has -3 cut to 40 bits there,
    // 0xFFFFFFFFFD, and neither type nor index.
    struct Row {
        const char *what;
        int64_t got, want;
    } rows[] = {
        {"scan keyref", scx_keyref(c), (int64_t(3) << 56) | 0xFFFFFFFFFDLL},
        {"scan prefix", scx_keyref_prefix(c), int64_t(3) << 56},
        {"typed prefix", fs_keyref_prefix(fs), (int64_t(3) << 56) | (int64_t(3) << 52) | (int64_t(5) << 40)},
        {"untyped prefix", fs_keyref_prefix_untyped(fs), (int64_t(3) << 56) | (int64_t(5) << 40)},
        {"node", fs_keyref(fs, 0x1234), (int64_t(3) << 56) | (int64_t(3) << 52) | (int64_t(5) << 40) | 0x1234},
        {"keynum -1", fs_keyref(fs, -1), -1},
        {"null fs", fs_keyref(nullptr, 5), -1},
        {"untyped keynum -1", fs_keyref_untyped(fs, -1), -1},
        {"root keyref", fs_root_keyref(fs), fs_keyref_prefix(fs) | 5},
        {"slot of node", keyref_slot(fs_keyref(fs, 9)), 3},
        {"index of node", keyref_fs_index(fs_keyref(fs, 9)), 5},
        {"scan test", keyref_is_scan(scx_keyref(c)), 1},
        {"scan test on a fs root", keyref_is_scan(fs_keyref(fs, kKnFsRoot)), 0},
        {"scan test on -2", keyref_is_scan(-2), 0},
    };
    for (const Row &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
    // Without the operation there is no root keynum to combine with the prefix, so the answer is
    // -1 and not a bare prefix.
    fs->ops.root_keyrefs = nullptr;
    EXPECT_EQ(fs_root_keyref(fs), -1) << "empty slot";
}

TEST_F(Keyrefs, LookupsIgnoreTheTypeBitsAndNeedASlot) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    FileSystem *fs = fs_create_by_type(c, 3);
    // The fake accepts keynum 8, so a row that fails below fails in the lookup and not in the
    // module.
    fs->ops.node_info = node_info;
    int64_t kr = fs_keyref(fs, 8);
    // The first scan and its first file system have slot 1 and index 1. Adding 1 << 56 or 1 << 40
    // therefore names slot 2 or index 2, where nothing was made. The second row swaps type 3 for 9
    // and must still be found.
    struct Case {
        const char *what;
        int64_t keyref;
        bool found;
    } cases[] = {
        {"typed", kr, true},
        {"other type bits", (kr & ~(int64_t(0xf) << 52)) | (int64_t(9) << 52), true},
        {"untyped", fs_keyref_untyped(fs, 8), true},
        {"slot 0 (a bare keynum)", 8, false},
        {"another slot", kr + (int64_t(1) << 56), false},
        {"another index", kr + (int64_t(1) << 40), false},
    };
    // Each keyref goes through the plain lookup and through a node request, which have to agree.
    for (const Case &k : cases) {
        EXPECT_EQ(fs_find_by_keyref(k.keyref) == fs, k.found) << k.what;
        NodeInfo ni;
        EXPECT_EQ(fs_node_info_by_keyref(k.keyref, &ni) == 0, k.found) << k.what;
    }
    EXPECT_EQ(scx_from_keyref(-2), nullptr);
    EXPECT_EQ(scx_from_keyref(8), nullptr);
    EXPECT_EQ(scx_from_keyref(kr), c);
    EXPECT_EQ(scx_find_by_serial(c->serial), c);
}

TEST_F(Keyrefs, ReservedValuesNameNothingEvenBesideSlot15Index255) {
    // All bits of -1 are set, and all but the lowest of -2, so their slot and index fields read 15
    // and 255. With a real file system at that very place, the reserved values have to be ruled
    // out before the fields are looked up.
    ScanContext *c = scx_alloc_slot(root_, 15);
    ASSERT_NE(c, nullptr);
    FileSystem *fs = fs_create_with_index(c, 3, 255);
    ASSERT_NE(fs, nullptr);
    fs->ops.node_info = node_info;
    // An ordinary keyref at the same slot and index is found, so the nulls below are due to the
    // reserved values.
    EXPECT_EQ(fs_find_by_keyref(fs_keyref(fs, 8)), fs);
    EXPECT_EQ(fs_find_by_keyref(-1), nullptr);
    EXPECT_EQ(fs_find_by_keyref(-2), nullptr);
    EXPECT_EQ(scx_from_keyref(-1), nullptr);
    EXPECT_EQ(scx_from_keyref(-2), nullptr);
    NodeInfo ni;
    EXPECT_EQ(fs_node_info_by_keyref(-1, &ni), -1);
}

TEST_F(Keyrefs, NodeParentsUnderTheScanAndUnderAFolder) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    FileSystem *fs = fs_create_by_type(c, 3);
    fs->ops.node_info = node_info;
    fs->ops.children_info = children_info;
    NodeInfo ni;
    ASSERT_EQ(fs_node_info_by_keyref(fs_keyref(fs, 7), &ni), 0);
    EXPECT_EQ(ni.keyref, fs_keyref(fs, 7));
    EXPECT_EQ(ni.parent_keyref, scx_keyref(c)) << "the scan keyref, without type or index bits";
    ASSERT_EQ(fs_node_info_by_keyref(fs_keyref(fs, 8), &ni), 0);
    // Only the kKnScan parent is turned into the scan's keyref. The ordinary parent 2 gets this
    // file system's prefix like any node.
    EXPECT_EQ(ni.parent_keyref, fs_keyref(fs, 2));
    EXPECT_EQ(fs_node_info_by_keyref(fs_keyref(fs, 99), &ni), -3) << "the module's answer passes";

    MemBuf *kids = membuf_new();
    // Both keyref and parent_keyref of each child record have to be prefixed, not just the first
    // record or the first field.
    ASSERT_EQ(fs_children_info_by_keyref(fs_keyref(fs, 9), kids), 0);
    ASSERT_EQ(kids->count, 2);
    auto *k = reinterpret_cast<NodeInfo *>(kids->data);
    EXPECT_EQ(k[0].keyref, fs_keyref(fs, 10));
    EXPECT_EQ(k[1].parent_keyref, fs_keyref(fs, 9));
    // With the operation gone, the same request that just worked answers -1.
    fs->ops.children_info = nullptr;
    EXPECT_EQ(fs_children_info_by_keyref(fs_keyref(fs, 9), kids), -1);
    membuf_free(kids);

    MemBuf *list = membuf_new();
    // The list holds raw keyrefs of 8 bytes each, so the element size is set before the first
    // append.
    list->element_size = 8;
    for (int64_t kr : {fs_keyref(fs, 8), int64_t(-2), fs_keyref(fs, 99)}) membuf_append(list, &kr, 1);
    // The answer has one record for each keyref, in the order asked. A failure keeps its place, so
    // r[2] still belongs to keynum 99.
    MemBuf *infos = fs_node_info_list(list);
    ASSERT_EQ(infos->count, 3);
    auto *r = reinterpret_cast<NodeInfo *>(infos->data);
    EXPECT_STREQ(r[0].name, "node8");
    EXPECT_EQ(r[1].keyref, -2);
    EXPECT_EQ(r[2].keyref, 0) << "a failed lookup stays as left";
    membuf_free(infos);
    membuf_free(list);
}

TEST_F(Keyrefs, RootOfAllScansWithNoneAndWithTwo) {
    NodeInfo ni;
    MemBuf *kids = membuf_new();
    ASSERT_EQ(fs_node_info_by_keyref(-2, &ni), 0);
    EXPECT_EQ(ni.keyref, -2);
    EXPECT_EQ(ni.n_children, 0);
    ASSERT_EQ(fs_children_info_by_keyref(-2, kids), 0);
    EXPECT_EQ(kids->count, 0);
    // The element size is set even when there are no scans, so an empty answer still has the
    // record layout.
    EXPECT_EQ(kids->element_size, int32_t(sizeof(NodeInfo)));

    ScanContext *a = scx_new_scan(SCAN_QUICK, nullptr, root_);
    ScanContext *b = scx_new_scan(SCAN_QUICK, nullptr, root_);
    // Both file systems of b have keys, but only one has a root_count operation. That separates
    // the count for the scan itself (2) from the count in the list of scans (1).
    FileSystem *shown = fs_create_by_type(b, 3);
    FileSystem *hidden = fs_create_by_type(b, 3);
    shown->ops.root_count = root_count_one;
    shown->n_keys_total = 10;
    hidden->n_keys_total = 10;
    // A selection value of 2 in the flags of the scan's key must come out in the low bits of the
    // record's flags.
    b->key.flags |= 2u << CK_SELECT_SHIFT;
    ASSERT_EQ(fs_node_info_by_keyref(-2, &ni), 0);
    EXPECT_EQ(ni.n_children, 2);
    ASSERT_EQ(fs_children_info_by_keyref(-2, kids), 0);
    ASSERT_EQ(kids->count, 2);
    auto *k = reinterpret_cast<NodeInfo *>(kids->data);
    EXPECT_EQ(k[0].keyref, scx_keyref(a));
    EXPECT_EQ(k[1].parent_keyref, -2);
    EXPECT_EQ(k[1].n_children, 1) << "only file systems with keys that show roots";
    EXPECT_EQ(k[1].flags, 2u | NI_FOLDER | NI_SYNTHETIC);
    EXPECT_STREQ(k[1].name, "Scan 2");

    ASSERT_EQ(fs_node_info_by_keyref(scx_keyref(b), &ni), 0);
    EXPECT_EQ(ni.n_children, 2) << "every file system of the scan";
    EXPECT_EQ(ni.parent_keyref, -2);
    // Scan b has slot 2, so adding 5 names slot 7, which was never filled.
    EXPECT_EQ(fs_node_info_by_keyref(scx_keyref(b) + (int64_t(5) << 56), &ni), -12) << "empty slot";

    // The buffer still holds the two scans from before. A count of 1 shows that the call replaces
    // the content and does not append to it.
    ASSERT_EQ(fs_children_info_by_keyref(scx_keyref(b), kids), 0);
    ASSERT_EQ(kids->count, 1);
    // The buffer was filled anew, so the pointer is taken again.
    k = reinterpret_cast<NodeInfo *>(kids->data);
    EXPECT_EQ(k[0].keyref, fs_keyref_prefix(shown) | kKnFsRoot);
    EXPECT_EQ(k[0].parent_keyref, scx_keyref(b));
    EXPECT_EQ(k[0].flags & 0x30u, 0x30u);
    EXPECT_STREQ(k[0].name, "Found Files");
    membuf_free(kids);
}

}  // namespace
