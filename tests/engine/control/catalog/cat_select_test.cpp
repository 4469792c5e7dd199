// Selection: a value applied downward, ancestors recomputed upward (also
// along a path the browser gives), the running totals, and the walk that
// clears selections as it goes.
#include "engine/control/catalog/cat_tree.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/engine/control/catalog/tree_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sktest::SyntheticCatalog;

// The catalog root T holds f1, f2, f3 (1, 2, 3 bytes) and S, which holds
// f4 (4 bytes); the orphans root O holds v (5 bytes) and a hidden h (7).
enum Node { kT, kS, kF1, kF2, kF3, kF4, kO, kV, kH, kNodes };
// The value is 2^32, one past the largest 32-bit number, so ids and parent ids have to stay 64-bit
// all the way through or the orphans root would turn into id 0.
constexpr int64_t kOrphansId = 0x100000000LL;

// Replaces only the selection bits and leaves the other flags alone. The state is shifted in
// without being masked, so it must fit the field; the tests use 0 for unselected, 1 for selected
// and 3 for partly selected. Totals and ancestors are not touched.
void set_state(CatKey &k, uint32_t state) {
    k.flags = (k.flags & ~uint32_t(CK_SELECT_MASK)) | (state << CK_SELECT_SHIFT);
}

// Builds the tree afresh for each test and keeps the key number of every node in k_, so the tests
// name nodes by the enum and never depend on where the sort placed them.
class CatSelect : public sktest::TreeCatalog {
  protected:
    void SetUp() override {
        TreeCatalog::SetUp();
        build([](SyntheticCatalog &c) {
            ASSERT_EQ(c.folder(2, 1, "T"), 0);
            ASSERT_EQ(c.file(file(21, 2, "f1", 1)), 0);
            ASSERT_EQ(c.file(file(22, 2, "f2", 2)), 0);
            ASSERT_EQ(c.file(file(23, 2, "f3", 3)), 0);
            ASSERT_EQ(c.folder(11, 2, "S"), 0);
            ASSERT_EQ(c.file(file(24, 11, "f4", 4)), 0);
            ASSERT_EQ(c.folder(kOrphansId, 1, "O"), 0);
            ASSERT_EQ(c.file(file(31, kOrphansId, "v", 5)), 0);
            ASSERT_EQ(c.file(file(32, kOrphansId, "h", 7, CK_HIDDEN)), 0);
        });
        // Each row is a parent id and the node's own id, and the rows must stand in the order of
        // the enum: row 5, {11, 24}, becomes k_[kF4]. A node added to the enum needs its row at
        // the same position.
        const int64_t ids[kNodes][2] = {{1, 2},          {2, 11},          {2, 21},
                                        {2, 22},         {2, 23},          {11, 24},
                                        {1, kOrphansId}, {kOrphansId, 31}, {kOrphansId, 32}};
        for (int i = 0; i < kNodes; i++) {
            k_[i] = kn(ids[i][0], ids[i][1]);
            ASSERT_GE(k_[i], 0) << i;
        }
        // Selecting needs this operation even in a tree without a real module behind it; the stub
        // just reports success. ListsFailuresAndBytes takes it away again to see the call fail.
        fs()->ops.update_root_selection = [](FileSystem *) { return 0; };
    }
    int64_t keyref(Node n) { return fs_keyref(fs(), k_[n]); }
    int64_t k_[kNodes];
};

// kSelect goes through cat_select_keynum, with its downward and upward passes. kPoke writes the
// state of a single key behind the engine's back, which leaves totals and ancestors as they were.
struct Step {
    enum { kSelect, kPoke } what;
    Node node;
    uint32_t value;
};

// The states list only the nodes worth checking in that case; a node left out may hold anything
// without failing the test.
struct Case {
    const char *what;
    std::vector<Step> steps;
    TreeInfo selected;  // files, folders, bytes
    std::vector<std::pair<Node, uint32_t>> states;
};

TEST_F(CatSelect, MarksAndTotals) {
    // Sizes are distinct so that a wrong total tells which file was missed. T holds 1+2+3+4 = 10
    // bytes; without f1 it is 9, and T still counts as a folder because it is partly selected. In
    // the third case f2 is poked to 0 and stays 0 when T is selected again, while the totals keep
    // 4 files and 10 bytes: the pass stopped at T, which already had the wanted state.
    const Case cases[] = {
        {"a folder selects its subtree",
         {{Step::kSelect, kT, 1}},
         {4, 2, 10},
         {{kT, 1}, {kS, 1}, {kF4, 1}}},
        {"one file unselected makes the folder partly selected",
         {{Step::kSelect, kT, 1}, {Step::kSelect, kF1, 0}},
         {3, 2, 9},
         {{kT, 3}, {kS, 1}, {kF1, 0}}},
        {"a selected folder is not entered again",
         {{Step::kSelect, kT, 1}, {Step::kPoke, kF2, 0}, {Step::kSelect, kT, 1}},
         {4, 2, 10},
         {{kT, 1}, {kF2, 0}}},
        {"a hidden child does not stop its folder from being selected",
         {{Step::kSelect, kV, 1}},
         {1, 1, 5},
         {{kO, 1}, {kH, 0}}},
        {"a hidden child does not count upward",
         {{Step::kSelect, kH, 1}},
         {1, 0, 7},
         {{kO, 0}, {kH, 1}}},
        {"the downward pass selects hidden children",
         {{Step::kSelect, kO, 1}},
         {2, 1, 12},
         {{kO, 1}, {kH, 1}}},
        {"partly to fully selected keeps the folder count",
         {{Step::kSelect, kF1, 1},
          {Step::kSelect, kF2, 1},
          {Step::kSelect, kF3, 1},
          {Step::kSelect, kF4, 1}},
         {4, 2, 10},
         {{kT, 1}, {kS, 1}}},
        {"everything back to nothing",
         {{Step::kSelect, kT, 1}, {Step::kSelect, kT, 0}},
         {0, 0, 0},
         {{kT, 0}, {kS, 0}, {kF4, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run on one tree, so the states and the running totals are both reset. Clearing
        // only the states would carry the counts of the previous case into the next one.
        for (int i = 0; i < kNodes; i++) patch(k_[i], [](CatKey &k) { set_state(k, 0); });
        fs()->selected = TreeInfo{};
        for (const Step &s : c.steps) {
            if (s.what == Step::kPoke)
                patch(k_[s.node], [&](CatKey &k) { set_state(k, s.value); });
            else
                ASSERT_EQ(cat_select_keynum(fs(), k_[s.node], int32_t(s.value)), 0);
        }
        TreeInfo t{};
        EXPECT_EQ(cat_tree_info_selected(fs(), &t), 0);
        EXPECT_EQ(t.files, c.selected.files);
        EXPECT_EQ(t.folders, c.selected.folders);
        EXPECT_EQ(t.bytes, c.selected.bytes);
        for (const auto &[node, want] : c.states)
            EXPECT_EQ(state(k_[node]), want) << "node " << node;
    }
}

TEST_F(CatSelect, UpwardAlongTheBrowsersPath) {
    // The elements are 8 bytes because the path holds int64_t key references, not key numbers;
    // set_path empties the buffer through its count and refills it. The node to select comes first
    // and its shown parents follow.
    MemBuf *path = membuf_new();
    path->element_size = 8;
    auto set_path = [&](std::initializer_list<Node> nodes) {
        path->count = 0;
        for (Node n : nodes) {
            const int64_t kr = keyref(n);
            membuf_append(path, &kr, 1);
        }
    };
    // f4 shown directly under T: T is recomputed from its own children.
    set_path({kF4, kT});
    ASSERT_EQ(cat_select_keynum_list(fs(), path, 1), 0);
    EXPECT_TRUE(sktest::engine_error_recorded(628)) << "a file under a parent not its own";
    EXPECT_EQ(state(k_[kF4]), 1u);
    EXPECT_EQ(state(k_[kS]), 0u) << "the stored parent is not recomputed";
    EXPECT_EQ(state(k_[kT]), 0u) << "none of T's own children is selected";

    // The record of 628 from the first call has to go, or the check for its absence after the
    // scanner flag is set would see the old error.
    clear_engine_errors();
    patch(k_[kF4], [](CatKey &k) { k.flags |= CK_SCANNER16; });
    ASSERT_EQ(cat_select_keynum_list(fs(), path, 0), 0);
    EXPECT_FALSE(sktest::engine_error_recorded(628)) << "flagged by the scanner as shown elsewhere";

    // A folder shown under a parent not its own.
    set_path({kS, kO});
    clear_engine_errors();
    ASSERT_EQ(cat_select_keynum_list(fs(), path, 1), 0);
    EXPECT_TRUE(sktest::engine_error_recorded(676));
    EXPECT_EQ(state(k_[kS]), 1u);
    EXPECT_EQ(state(k_[kT]), 0u) << "the stored parent is not recomputed";
    EXPECT_EQ(state(k_[kO]), 0u) << "recomputed from its own children";

    // The node alone: its stored parents.
    set_path({kF1});
    ASSERT_EQ(cat_select_keynum_list(fs(), path, 1), 0);
    // T is now recomputed from all its children: f1 is selected here and S still is from the step
    // before, while f2 and f3 are not, hence partly selected.
    EXPECT_EQ(state(k_[kT]), 3u);

    set_path({});
    EXPECT_EQ(cat_select_keynum_list(fs(), path, 1), -15);
    EXPECT_TRUE(sktest::engine_error_recorded(627));
    membuf_free(path);
}

TEST_F(CatSelect, ListsFailuresAndBytes) {
    const int64_t files[] = {k_[kF1], k_[kF3]};
    ASSERT_EQ(cat_select_list(fs(), files, 2, 1), 0);
    // f1 and f3 have 1 and 3 bytes, so both the running total and cat_selected_bytes give 4.
    EXPECT_EQ(fs()->selected.bytes, 4);
    EXPECT_EQ(cat_selected_bytes(fs()), 4);
    EXPECT_EQ(cat_unselect_all(fs()), 0);
    EXPECT_EQ(fs()->selected.files, 2) << "unselect_all changes nothing";

    EXPECT_EQ(cat_select_keynum(fs(), 9999, 1), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(271));

    // A self-linked folder stops the downward pass.
    patch(k_[kS], [&](CatKey &k) {
        k.flags |= CK_LINKED_FOLDER;
        k.link_keynum = k_[kS];
    });
    clear_engine_errors();
    EXPECT_EQ(cat_select_keynum(fs(), k_[kS], 1), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(675));
    EXPECT_TRUE(sktest::engine_error_recorded(272));

    fs()->ops.update_root_selection = nullptr;
    // With the link flag gone S is an ordinary folder again, so the failure that follows is not
    // the one of the self-link.
    patch(k_[kS], [](CatKey &k) { k.flags &= ~uint32_t(CK_LINKED_FOLDER); });
    EXPECT_EQ(cat_select_keynum(fs(), k_[kF2], 1), -1) << "the root needs the module's operation";
}

// The recover_file callback is a lambda without captures, so it reaches the running test's vector
// through this pointer. The vector is local to that test, and the callback is removed before the
// test ends.
std::vector<std::string> *g_seen = nullptr;

TEST_F(CatSelect, WalkClearingSelectionsKeepsStatesAndTotalsTrue) {
    // Leaves f1, f2 and f3 selected under T, S and f4 unselected, and both files under O selected,
    // the hidden one included. T is then only partly selected but is still visited by the walk.
    ASSERT_EQ(cat_select_keynum(fs(), k_[kT], 1), 0);
    ASSERT_EQ(cat_select_keynum(fs(), k_[kF4], 0), 0);
    ASSERT_EQ(cat_select_keynum(fs(), k_[kO], 1), 0);
    ASSERT_EQ(state(k_[kS]), 0u);
    std::vector<std::string> seen;
    g_seen = &seen;
    fs()->recover_file = [](FileSystem *f, void *k) {
        char name[256];
        cat_get_name(f, static_cast<CatKey *>(k), name, sizeof name);
        g_seen->push_back(std::string(f->path) + name);
        return 0;
    };
    fs()->walk_mode = CAT_WALK_SELECTED;
    fs()->cat_flags |= CAT_FLAG_CLEAR_SELECTION;
    ASSERT_EQ(cat_apply_downward(fs(), k_[kT]), 0);
    ASSERT_EQ(cat_apply_downward(fs(), k_[kO]), 0);
    // The callback and the flag are taken off before the last selection below, so that call runs
    // as a plain selection.
    fs()->recover_file = nullptr;
    fs()->cat_flags &= ~uint32_t(CAT_FLAG_CLEAR_SELECTION);
    EXPECT_EQ(seen, (std::vector<std::string>{"T", "/f1", "/f2", "/f3", "O", "/v"}))
        << "selected visible nodes in order";
    EXPECT_EQ(state(k_[kT]), 0u);
    EXPECT_EQ(state(k_[kF1]), 0u);
    // The hidden h is not walked and stays selected; as in the upward pass
    // it does not count in its folder's state.
    EXPECT_EQ(state(k_[kO]), 0u);
    EXPECT_EQ(state(k_[kH]), 1u);
    // What remains is h alone: one file of 7 bytes. Its folder O was cleared, so no folder is
    // counted.
    EXPECT_EQ(fs()->selected.files, 1);
    EXPECT_EQ(fs()->selected.bytes, 7);
    EXPECT_EQ(fs()->selected.folders, 0);
    // The same folder state as selecting what is left gives.
    ASSERT_EQ(cat_select_keynum(fs(), k_[kH], 1), 0);
    EXPECT_EQ(state(k_[kO]), 0u);
}

}  // namespace
