// Whole-scan selection and totals, and the engine-thread detach of a
// removed medium.
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/media/media/media.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace sktest;

namespace {

// Checks how a scan derives its selection state and totals from its file systems, and what remains
// after its medium is detached. The stub operations report one root, keep the selection in the
// key's flags and add fixed totals. shown() installs them so that a file system counts as having a
// visible root, and the tests then change flags or selected totals and read the scan's result.
int root_count_one(FileSystem *) { return 1; }
// Only the root key is accepted; others give -3. The old bits are cleared first, or selecting 1
// after 2 would leave 3. value is not masked, so it must fit the select field.
int select_root(FileSystem *fs, int64_t keynum, int32_t value) {
    if (keynum != kKnFsRoot) return -3;
    fs->fskey.flags = (fs->fskey.flags & ~CK_SELECT_MASK) | (uint32_t(value) << CK_SELECT_SHIFT);
    return 0;
}
// Adds instead of assigning, so one TreeInfo can gather several file systems.
int tree_info_root(FileSystem *, int64_t, TreeInfo *info, int32_t) {
    info->files += 10;
    info->folders += 2;
    info->bytes += 1000;
    return 0;
}

class ScanOps : public ControlWorkspace {
protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        fs_register_type(as_module(&hfs_), 3);
        fs_register_type(as_module(&fat_), 4);
    }
    void TearDown() override {
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
    }
    FileSystem *shown(ScanContext *c, int type) {
        FileSystem *fs = fs_create_by_type(c, type);
        fs->ops.root_count = root_count_one;
        fs->ops.select_node = select_root;
        fs->ops.tree_info = tree_info_root;
        return fs;
    }
    FakeModule hfs_{"HFS", "Macintosh Filesystem"}, fat_{"FAT", "MSDOS Filesystem"};
};

TEST_F(ScanOps, SelectionStateOfTheScanFollowsItsShownRoots) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    FileSystem *a = shown(c, 3);
    FileSystem *b = shown(c, 4);
    FileSystem *hidden = fs_create_by_type(c, 3);
    // Has state 2 but no root_count stub, so it must not sway the result: counted in, it would
    // break the {1, 1} row.
    hidden->fskey.flags = 2u << CK_SELECT_SHIFT;
    // Roots that agree pass on their state; roots that differ, such as 1 and 0 or 1 and 2, give 3.
    struct Case {
        int a, b;
        uint32_t want;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 0, 3}, {1, 2, 3}};
    for (const Case &k : cases) {
        select_root(a, kKnFsRoot, k.a);
        select_root(b, kKnFsRoot, k.b);
        scx_update_select_state(c);
        EXPECT_EQ(ck_select_state(c->key.flags), k.want) << k.a << "," << k.b;
    }
    a->ops.root_count = b->ops.root_count = nullptr;
    scx_update_select_state(c);
    EXPECT_EQ(ck_select_state(c->key.flags), 0u) << "no shown roots";

    a->selected = TreeInfo{1, 2, 3};
    // root_count is still null here, yet both file systems must take the new state.
    EXPECT_EQ(scx_select_scan_by_keyref(scx_keyref(c), 1), 0);
    EXPECT_EQ(ck_select_state(a->fskey.flags), 1u);
    EXPECT_EQ(ck_select_state(b->fskey.flags), 1u);
    EXPECT_EQ(scx_select_scan_by_keyref(scx_keyref(c), 0), 0);
    EXPECT_EQ(a->selected.files, 0) << "unselecting zeroes the selected totals";
    EXPECT_EQ(scx_select_scan_by_keyref(-2, 1), -1);
    EXPECT_EQ(scx_select_scan_by_keyref(7, 1), -1);
}

TEST_F(ScanOps, TreeTotalsCountTheScanAsOneFolder) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    FileSystem *a = shown(c, 3);
    shown(c, 4);
    a->selected = TreeInfo{4, 1, 400};
    TreeInfo all{};
    EXPECT_EQ(scx_tree_info(c, &all, 0), 0);
    // Two file systems give 2 x 10 files and 2 x 1000 bytes; folders are 2 + 2 plus one for the
    // scan itself.
    EXPECT_EQ(all.files, 20);
    EXPECT_EQ(all.folders, 5);
    EXPECT_EQ(all.bytes, 2000);
    TreeInfo sel{};
    EXPECT_EQ(scx_tree_info(c, &sel, 1), 0);
    EXPECT_EQ(sel.files, 4) << "selected totals, without asking the modules";
    EXPECT_EQ(sel.folders, 1) << "the scan shows no selection: not counted";
    c->key.flags |= 2u << CK_SELECT_SHIFT;
    // Cleared so the earlier totals can't carry over. The folders are now 1 from the first file
    // system plus 1 for the scan, whose state is no longer 0.
    sel = TreeInfo{};
    scx_tree_info(c, &sel, 1);
    EXPECT_EQ(sel.folders, 2);
}

TEST_F(ScanOps, DetachKeepsAnArchivedCopyOfTheMedium) {
    std::string img = (dir_.path() / "disk.img").string();
    std::ofstream(img) << std::string(8192, 0);
    Media *m = media_new(img.c_str(), "Backup disk", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
    ASSERT_NE(m, nullptr);
    ScanContext *c = scx_new_scan(SCAN_QUICK, m, root_);
    // Same file name in another directory: no match, so the scan keeps its medium.
    EXPECT_EQ(scx_detach_media_for_path("/elsewhere/disk.img", 4), 0);
    EXPECT_EQ(c->media, m);
    EXPECT_EQ(scx_detach_media_for_path(img.c_str(), 4), 1);
    EXPECT_EQ(c->media, nullptr);
    ASSERT_NE(c->archived_media, nullptr);
    // The archive is a separate object, so m still belongs to the test, which frees it at the end.
    EXPECT_NE(c->archived_media, m);
    EXPECT_STREQ(media_get_name(c->archived_media), "Backup disk");
    EXPECT_EQ(c->readiness, SCX_NO_MEDIA);
    for (auto &e : std::filesystem::directory_iterator(c->folder->path))
        EXPECT_NE(e.path().filename().string().rfind("scx_tmp_ar_", 0), 0u) << "temporary archive removed";
    scx_free(&c);
    media_free(&m);
}

}  // namespace
