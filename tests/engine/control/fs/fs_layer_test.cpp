// The type registry, its trials, creation and destruction, medium probing,
// display names and the empty answers of the dispatchers.
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/media/media/media.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace sktest;

namespace {

class FsLayer : public ControlWorkspace {
protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        cbr_ = {"CBR", "Reconstructed Files"};
        hfs_ = {"HFS", "Macintosh Filesystem"};
        fat_ = {"FAT", "MSDOS Filesystem"};
        ntfs_ = {"NTFS", "NTFS Filesystem"};
        // All four fakes append to one log, so the order of trials across types can be compared as
        // a single list.
        for (FakeModule *m : {&cbr_, &hfs_, &fat_, &ntfs_}) m->trials = &trials_;
        // The engine's registration order.
        fs_register_type(as_module(&cbr_), 2);
        // Keys go in as 2, 4, 5, 3, so a newest-first walk tries 3, 5, 4, 2. The expected trial
        // lists depend on this order.
        fs_register_type(as_module(&fat_), 4);
        fs_register_type(as_module(&ntfs_), 5);
        fs_register_type(as_module(&hfs_), 3);
    }
    void TearDown() override {
        // The fake hooks stay installed until the base teardown is over, so a module call made
        // during it still reaches the fakes.
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
    }
    ScanContext *new_slot() {
        ScanContext *c = scx_alloc_slot(root_, 0);
        EXPECT_NE(c, nullptr);
        return c;
    }
    // Walks the engine-wide list rather than one scan's, so a file system that left its scan but
    // stayed linked would still be counted.
    static int global_count() {
        int n = 0;
        for (FileSystem *fs = fs_list_head(); fs; fs = fs->next) ++n;
        return n;
    }
    // Makes an unlisted medium over 65,536 zero bytes. The stream is a temporary, closed at the
    // end of its statement, so the file is complete before the medium attaches. Each call rewrites
    // the same medium.img, and the caller frees the medium.
    Media *file_medium(const char *name, int32_t flags) {
        std::string path = (dir_.path() / "medium.img").string();
        std::ofstream(path, std::ios::binary) << std::string(65536, '\0');
        return media_new(path.c_str(), name, MEDIA_ATTACH_FILE, MEDIA_UNLISTED | flags);
    }
    static bool any_prescan_left(const std::string &ws) {
        // rfind with position 0 can match at the start of the name alone, so this is a prefix
        // test.
        for (auto &e : std::filesystem::directory_iterator(ws))
            if (e.path().filename().string().rfind("Prescan.", 0) == 0) return true;
        return false;
    }

    FakeModule cbr_, hfs_, fat_, ntfs_;
    std::vector<int> trials_;
};

TEST_F(FsLayer, TrialsRunNewestRegistrationFirstAndLeaveNothingWhenNoneAccepts) {
    ScanContext *c = new_slot();
    EXPECT_EQ(fs_find_any(c), nullptr);
    // Strict pass, then loose pass, each HFS, NTFS, FAT, CBR.
    EXPECT_EQ(trials_, (std::vector<int>{3, 5, 4, 2, 3, 5, 4, 2}));
    EXPECT_EQ(scx_fs_count(c), 0);
    EXPECT_EQ(global_count(), 0);
    EXPECT_EQ(hfs_.current, nullptr) << "the module's current file system is cleared";

    trials_.clear();
    // Here every type is tried once and answers 1, which rejects it without ending the walk.
    EXPECT_EQ(fs_quick_scan_all(c), 1) << "the last type's answer";
    EXPECT_EQ(trials_, (std::vector<int>{3, 5, 4, 2}));
    EXPECT_EQ(scx_fs_count(c), 0);
    EXPECT_EQ(global_count(), 0);
    // Every trial creates and destroys its own file system: two passes of four types in
    // fs_find_any make 8, and the quick scan adds 4.
    EXPECT_EQ(hfs_.destroyed + ntfs_.destroyed + fat_.destroyed + cbr_.destroyed, 12);
    EXPECT_TRUE(std::filesystem::is_empty(c->folder->path)) << "rejected trials take their folders";
}

TEST_F(FsLayer, ReRegisteringAKeyReplacesItsModuleAndKeepsOneEntry) {
    FakeModule other{"HFS2", "Other"};
    other.trials = &trials_;
    EXPECT_EQ(fs_register_type(as_module(&other), 4), 0);
    int entries = 0, fours = 0;
    // Both the total and the entries with key 4 are counted: a duplicate would give five entries,
    // and an entry that kept its old module would fail the pointer check.
    for (FsTypeEntry *e = fs_type_list(); e; e = e->next) {
        ++entries;
        if (e->type_key == 4) {
            ++fours;
            EXPECT_EQ(e->module, as_module(&other));
        }
    }
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(fours, 1);
}

TEST_F(FsLayer, TrialsKeepTheFirstAcceptingType) {
    ScanContext *c = new_slot();
    // NTFS comes before FAT in each pass but accepts in the loose one alone. The strict pass runs
    // through all types first, so FAT (4) is found before NTFS gets its loose turn.
    fat_.recognise = 1;
    ntfs_.recognise_loose = 1;
    FileSystem *fs = fs_find_any(c);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->fs_type, 4) << "a strict answer wins over an earlier loose one";
    EXPECT_EQ(scx_fs_count(c), 1);
    EXPECT_EQ(global_count(), 1);
    EXPECT_EQ(fat_.current, fs);
    EXPECT_EQ(fs->magic, kFsMagic);
    EXPECT_EQ(fs->_archive_end, kFsArchiveEnd);
    EXPECT_EQ(fs->kn_catalog, -1);
    EXPECT_EQ(fs->id_root, -1);
    // The folder is named from the module's short name and a number, inside the scan's own folder.
    EXPECT_TRUE(std::filesystem::is_directory(std::string(c->folder->path) + "/FAT.1"));

    trials_.clear();
    // HFS and NTFS are tried first and dropped as before; the negative answer from FAT then ends
    // the walk, and its file system stays in the scan.
    fat_.quick_result = -5;
    FileSystem *q = nullptr;
    EXPECT_EQ(fs_quick_scan_all(c), -5) << "an aborted quick scan is kept and answered";
    q = scx_find_fs(c, 4);
    EXPECT_NE(q, nullptr);
    // One file system is left from fs_find_any and one from the stopped quick scan. A count of 2
    // shows that the rejected trials in between were removed.
    EXPECT_EQ(scx_fs_count(c), 2);
}

TEST_F(FsLayer, KeyCacheOpensOverTheKeysFileOfTheFolder) {
    ScanContext *c = new_slot();
    FileSystem *fs = fs_create_by_type(c, 3);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs_open_key_cache(fs), 0);
    ASSERT_NE(fs->key_cache, nullptr);
    EXPECT_TRUE(fc_is_open(fs->key_cache));
    EXPECT_TRUE(std::filesystem::exists(std::string(fs->folder->path) + "/keys"));
    // A second open on the same file system must succeed too, with the keys file already there.
    EXPECT_EQ(fs_open_key_cache(fs), 0) << "the old cache is replaced";
    EXPECT_EQ(fs_open_key_cache(nullptr), -1);
    // Destruction takes the address of the pointer and clears it, so the caller is not left
    // holding a dead file system.
    fs_destroy(&fs);
    EXPECT_EQ(fs, nullptr);
}

TEST_F(FsLayer, FailedCreationLeavesNoTraceInTheScanOrTheList) {
    ScanContext *c = new_slot();
    // The init step fails after the file system has been created, so the creation must be undone:
    // out of the scan, out of the global list, and no longer the module's current one.
    hfs_.fail_init = 1;
    EXPECT_EQ(fs_create_by_type(c, 3), nullptr);
    EXPECT_EQ(scx_fs_count(c), 0);
    EXPECT_EQ(global_count(), 0);
    EXPECT_EQ(hfs_.current, nullptr);
    EXPECT_EQ(fs_create_by_type(c, 9), nullptr) << "unregistered key";
    // HFS is first in the trial order, so its failing init is met before another type has a turn.
    // The -10 differs from the answer of a type that merely rejects the medium.
    EXPECT_EQ(fs_quick_scan_all(c), -10) << "a creation failure ends the trials";
}

TEST_F(FsLayer, ProbingNamesTheMediumAndRemovesThePrescanFolder) {
    struct Case {
        const char *what;
        int32_t flags;
        const char *volume;
        int recognise;
        int expect_result;
        const char *expect_name;
        int32_t expect_type;
    };
    // Naming and typing are separate results. The determined type is the type key shifted left by
    // four, 4 << 4 = 64, and is stored even where the call answers -1 for want of a volume name. A
    // RAID member answers 0 though its name is left alone.
    const Case cases[] = {
        {"named from the volume", 0, "Photos", 1, 0, "Photos", 4 << 4},
        {"a RAID member keeps its name", MEDIA_RAID_MEMBER, "Photos", 1, 0, "member", 4 << 4},
        {"no volume name", 0, "", 1, -1, "member", 4 << 4},
        {"nothing recognised", 0, "Photos", 0, -1, "member", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        fat_.volume = k.volume;
        fat_.recognise = k.recognise;
        // A new medium for each row starts with the name "member" and no determined type, so no
        // row sees what an earlier one stored.
        Media *m = file_medium("member", k.flags);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(fs_probe_media(m), k.expect_result);
        EXPECT_STREQ(media_get_name(m), k.expect_name);
        EXPECT_EQ(media_get_determined_fs_type(m), k.expect_type);
        // The temporary folder and file system must be gone on every outcome, including the row
        // where nothing is recognised.
        EXPECT_FALSE(any_prescan_left(ws_path_));
        EXPECT_EQ(global_count(), 0);
        media_free(&m);
    }
}

TEST_F(FsLayer, ProbingSkipsAMediumAlreadyNamedAndTyped) {
    fat_.recognise = 1;
    fat_.volume = "New";
    Media *m = file_medium("Old", 0);
    // The name by itself does not stop a probe, since the media in the test above are named too;
    // the stored type, 3 << 4 = 48, makes the difference. FAT would accept and offer "New", so the
    // unchanged name and the empty log show that no trial ran.
    media_set_determined_fs_type(m, 3 << 4);
    trials_.clear();
    EXPECT_EQ(fs_probe_media(m), 0);
    EXPECT_TRUE(trials_.empty());
    EXPECT_STREQ(media_get_name(m), "Old");
    media_free(&m);
}

TEST_F(FsLayer, DisplayNamesFollowHideFsNamesAndRenaming) {
    ScanContext *c = new_slot();
    FileSystem *h1 = fs_create_by_type(c, 3);
    // The number counts within one type: the second HFS gets " 2", while the FAT file system below
    // is plain "Found Files" although an HFS already has that name.
    FileSystem *h2 = fs_create_by_type(c, 3);
    FileSystem *cbr = fs_create_by_type(c, 2);
    FileSystem *fat = fs_create_by_type(c, 4);
    ASSERT_TRUE(h1 && h2 && cbr && fat);
    ASSERT_EQ(scx_hide_fs_names(), 1) << "default on";
    EXPECT_STREQ(h1->display_name, "Found Files");
    EXPECT_STREQ(h2->display_name, "Found Files 2");
    EXPECT_STREQ(cbr->display_name, "Reconstructed Files");
    EXPECT_STREQ(fat->display_name, "Found Files");
    // Ending the scan renames its file systems: the long type name is added in brackets after any
    // number. Type 2 keeps its own long name both before and after.
    scx_end_scan(c, 0);
    EXPECT_STREQ(h1->display_name, "Found Files (Macintosh Filesystem)");
    EXPECT_STREQ(h2->display_name, "Found Files 2 (Macintosh Filesystem)");
    EXPECT_STREQ(fat->display_name, "Found Files (MSDOS Filesystem)");
    EXPECT_STREQ(cbr->display_name, "Reconstructed Files");
}

TEST_F(FsLayer, DisplayNameIsCutTo63BytesOnACharacterBoundary) {
    ScanContext *c = new_slot();
    // 61 letters and two 2-byte characters make 65 bytes. The 63-byte limit falls right after the
    // first of them, 61 + 2, so one whole character must remain at the end.
    hfs_.long_name = std::string(61, 'a') + "\xc3\xa9\xc3\xa9";  // 65 bytes
    FileSystem *fs = fs_create_by_type(c, 2 + 1);
    ASSERT_NE(fs, nullptr);
    // Type 2 is shown by its long name alone, without the "Found Files" prefix. Switching the type
    // puts this module's 65-byte name straight into the display name.
    fs->fs_type = 2;
    fs_set_display_name(fs, 0);
    EXPECT_EQ(strlen(fs->display_name), 63u);
    EXPECT_EQ(std::string(fs->display_name).substr(61), "\xc3\xa9");
}

TEST_F(FsLayer, EmptySlotsAnswerTheirFixedValues) {
    // Value initialisation leaves every operation slot null, so each dispatcher has to answer by
    // itself without calling a module.
    FileSystem fs{};
    int64_t kn = 0;
    int32_t sz = 0;
    int64_t off = 0;
    TreeInfo ti{};
    NodeInfo ni{};
    // The calls run while the table is being built, top to bottom. Dispatchers that return a
    // pointer are compared with nullptr first, so their row wants 1 when the answer is null.
    struct Row {
        const char *slot;
        int64_t got, want;
    } rows[] = {
        {"post_process", fs_post_process(&fs), 0},
        {"extract_fork", fs_extract_fork(&fs, nullptr, nullptr, nullptr, 0, "x", nullptr), -1},
        {"recognise", fs_recognise(&fs), 0},
        {"recognise_loose", fs_recognise_loose(&fs), 0},
        {"deleted_scan", fs_deleted_scan(&fs), -1},
        {"quick_scan", fs_quick_scan(&fs), -1},
        {"select_node", fs_select_node(&fs, 1, 1), -1},
        {"select_list", fs_select_list(&fs, &kn, 1, 1), -1},
        {"update_root_selection", fs_update_root_selection(&fs), -1},
        {"get_root_children", fs_get_root_children(&fs, 0, nullptr), -1},
        {"node_parent", fs_node_parent(&fs, 0, &kn), -1},
        {"unselect_all", fs_unselect_all(&fs), 0},
        {"root_count", fs_root_count(&fs), 0},
        {"children_info", fs_children_info(&fs, 0, nullptr), -1},
        {"tree_info_selected", fs_tree_info_selected(&fs, &ti), -1},
        {"tree_info_list", fs_tree_info_list(&fs, &kn, 1, &ti), -1},
        {"fork_start", fs_fork_start(&fs, 0, 0), -1},
        {"file_extents", fs_file_extents(&fs, 0, 0) == nullptr, 1},
        {"root_keynum", fs_root_keynum(&fs), -1},
        {"get_current_abl", fs_get_current_abl(&fs, &sz, &off), -1},
        {"abl_info", fs_abl_info(&fs) == nullptr, 1},
        {"volume_name", fs_volume_name(&fs, nullptr, 0), -1},
        {"save_to_scan_file", fs_save_to_scan_file(&fs, nullptr), 0},
        {"archive_save", fs_module_archive_save(&fs, nullptr), 0},
        {"get_children_keynums", fs_get_children_keynums(&fs, 0, nullptr, 0), -1},
        {"compare_nodes", fs_compare_nodes(&fs, 1, 2, 0), 0},
        {"compare_exact", fs_compare_exact(&fs, &fs, 0, nullptr, 0, nullptr, nullptr), -1},
        {"compare_equiv", fs_compare_equiv(&fs, &fs, 0, nullptr, 0, nullptr, nullptr), -1},
        {"check_catalog", fs_check_catalog(&fs, 0, nullptr), 0},
        {"xattr_list", fs_xattr_list(&fs, 0) == nullptr, 1},
        {"xattr_restore", fs_xattr_restore(&fs, nullptr, nullptr, "/x"), -1},
        {"compressed_info", fs_compressed_info(&fs, 0, nullptr, 0), -1},
    };
    for (const Row &r : rows) EXPECT_EQ(r.got, r.want) << r.slot;
    (void)ni;
    // The block-size setters store what an empty slot cannot take.
    EXPECT_EQ(fs_set_abl_set(&fs, 3), 0);
    EXPECT_EQ(fs.current_abl_set, 3);
    // Size and offset share one user_abl. Both are read back after both calls, so a setter that
    // wiped the other's value would be caught.
    EXPECT_EQ(fs_set_abl_block_size(&fs, 4096), 0);
    EXPECT_EQ(fs_set_abl_offset(&fs, 0x2000), 0);
    EXPECT_EQ(fs.user_abl.block_size, 4096);
    EXPECT_EQ(fs.user_abl.offset, 0x2000);
}

TEST_F(FsLayer, CatalogReadsRaiseTheGroupOnlyWhenTheyJump) {
    FileSystem fs{};
    Media m{};
    fs.media = &m;
    // With -1 as the previous place the first read has nothing to jump from, so the group stays 0
    // although reading starts at 1000.
    fs.prev_cat_loc = -1;
    struct Step {
        int64_t pos;
        int32_t length;
        uint32_t want_grp;
    } steps[] = {{1000, 512, 0}, {1512, 512, 0}, {4096, 512, 1}, {4608, 512, 1}, {100, 10, 2}};
    // A read continues the last one when it starts where that one ended: 1000 + 512 = 1512 keeps
    // group 0, while 4096 is not 1512 + 512 = 2024 and raises it to 1. Going back to 100 counts as
    // a jump too.
    for (const Step &s : steps) {
        m.byte_pos = s.pos;
        fs_set_cat_loc(&fs, s.length);
        EXPECT_EQ(fs.cat_grp, s.want_grp) << s.pos;
        EXPECT_EQ(fs.cat_loc, s.pos);
    }
    // With this option set the call leaves the stored place alone, so cat_loc keeps the 100 of the
    // last step and ignores 99999.
    fs.options = FS_OPT_NO_CAT_POS;
    m.byte_pos = 99999;
    fs_set_cat_loc(&fs, 1);
    EXPECT_EQ(fs.cat_loc, 100) << "tracking off";
}

}  // namespace
