// Scan slots: allocation limits, the end of a scan, file-system indexes and
// instance numbers, resumable post-processing, deletion inside the
// workspace only, and the device-removal request.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/support/recording_control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace sktest;
namespace fsys = std::filesystem;

namespace {

// Drives the scan slot table through real scx_ and fs_ calls in a temporary workspace, with fake
// file-system modules and a recording control around it. The slot table, the current scan,
// bestatus() and the module hooks are process-wide, so the fixture installs its hooks and control
// before each test and removes them afterwards, while the tests reset the flags and callbacks they
// set themselves. A test makes a context, pushes it through scan end, post-processing, deletion or
// device removal, then reads the result back from the context, the workspace folders, the error
// text and the recorded notifications.
class ScanSlots : public ControlWorkspace {
protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        // Type 2 is the one that deleted and deep scans must pick up as c->cbr; type 3 stands in
        // for an ordinary file system.
        fs_register_type(as_module(&cbr_), 2);
        fs_register_type(as_module(&hfs_), 3);
        fe_set_control(&control_, &control_, pthread_self());
    }
    void TearDown() override {
        // The base class tears down while the fake hooks are still installed, so a file system it
        // destroys is still handled by them.
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
        fe_set_control(nullptr, nullptr, pthread_self());
    }
    // Returns the occupied slot numbers in ascending order, counting from 1. Equal snapshots
    // around a failed call show that it neither kept a slot nor released one.
    std::vector<int> used_slots() {
        std::vector<int> v;
        for (int i = 1; i <= kScanSlots; ++i)
            if (scx_get_slot(i)) v.push_back(i);
        return v;
    }
    FakeModule cbr_{"CBR", "Reconstructed Files"}, hfs_{"HFS", "Macintosh Filesystem"};
    RecordingControl control_;
};

// Fills slots 1 to 15, so the next scan must fail without a trace, then frees slot 3 and expects
// it to be handed out again.
TEST_F(ScanSlots, SixteenthScanFailsAndLeavesTheTableAsItWas) {
    for (int i = 1; i <= kScanSlots; ++i) {
        ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->slot, i);
        EXPECT_EQ(c->serial, i);
        EXPECT_STREQ(c->name, ("Scan " + std::to_string(i)).c_str());
        EXPECT_STREQ(c->suspend.scan_name, c->name);
        EXPECT_EQ(c->state, SCX_SCANNING);
    }
    EXPECT_EQ(scx_all_slots_used(), -1);
    auto before = used_slots();
    EXPECT_EQ(scx_new_scan(SCAN_QUICK, nullptr, root_), nullptr);
    EXPECT_EQ(used_slots(), before);
    EXPECT_FALSE(fsys::exists(in_ws("Scan.16")));
    // Naming a slot explicitly goes round the search for a free one, so its own checks are tried:
    // 16 lies past the table and 3 is occupied.
    EXPECT_EQ(scx_alloc_slot(root_, 16), nullptr);
    EXPECT_EQ(scx_alloc_slot(root_, 3), nullptr) << "a slot in use";
    EXPECT_EQ(scx_get_slot(3)->serial, 3);

    ScanContext *third = scx_get_slot(3);
    scx_free(&third);
    int32_t free_slots[4];
    // The buffer has room for four numbers but only slot 3 is free. The return value says how many
    // entries were filled, so free_slots[1] onwards must not be read.
    EXPECT_EQ(scx_free_slot_numbers(free_slots, 4), 1);
    EXPECT_EQ(free_slots[0], 3);
    ScanContext *again = scx_new_scan(SCAN_QUICK, nullptr, root_);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->slot, 3);
    // Fifteen scans took serials 1 to 15 and the refused one used none up, so the scan that takes
    // over slot 3 gets 16.
    EXPECT_EQ(again->serial, 16) << "serials are never reused";
}

TEST_F(ScanSlots, DeletedAndDeepScansGetTheReconstructionFileSystem) {
    struct Case {
        int32_t type;
        bool cbr;
    } cases[] = {{SCAN_QUICK, false}, {SCAN_DELETED, true}, {SCAN_DEEP, true}};
    for (const Case &k : cases) {
        ScanContext *c = scx_new_scan(k.type, nullptr, root_);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->cbr != nullptr, k.cbr) << k.type;
        if (k.cbr) {
            EXPECT_EQ(c->cbr->fs_type, 2);
        }
        // Comparing with the whole mask demands all three bits at once; a test for non-zero would
        // pass with just one of them.
        EXPECT_EQ(c->key.flags & 0x80011u, 0x80011u);
    }
    // With the fake module's init failing, a deep scan cannot get its c->cbr, so the creation
    // fails as a whole.
    cbr_.fail_init = 1;
    auto before = used_slots();
    EXPECT_EQ(scx_new_scan(SCAN_DEEP, nullptr, root_), nullptr);
    EXPECT_EQ(used_slots(), before) << "the slot is given back";
}

// Only the listed suspend and abort codes lead to those states: -21 and -31 suspend and ask for a
// new init, -5 and -30 abort. Other results, even the negative -1, count as completed.
TEST_F(ScanSlots, EndingAScanSetsStateFromTheResult) {
    struct Case {
        int result;
        int32_t state;
        int32_t need_init;
    } cases[] = {{-21, SCX_SUSPENDED, 1}, {-31, SCX_SUSPENDED, 1}, {-5, SCX_ABORTED, 0}, {-30, SCX_ABORTED, 0},
                 {0, SCX_COMPLETED, 0},   {-1, SCX_COMPLETED, 0},  {7, SCX_COMPLETED, 0}};
    // A lambda without captures can reach a static local but not an ordinary one. Setting it to 0
    // separately keeps the count right if the test runs twice in one process.
    static int written;
    written = 0;
    scx_set_context_writer([](ScanContext *) {
        ++written;
        return 0;
    });
    for (const Case &k : cases) {
        ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
        ASSERT_NE(c, nullptr);
        scx_set_current(c);
        scx_end_scan(c, k.result);
        EXPECT_EQ(c->state, k.state) << k.result;
        EXPECT_EQ(c->need_init, k.need_init) << k.result;
        EXPECT_EQ(c->readiness, SCX_READY) << k.result;
        EXPECT_EQ(scx_get_current(), nullptr);
        scx_free(&c);
    }
    // One write per ended scan, so seven in all: suspended and aborted scans are saved as well as
    // completed ones.
    EXPECT_EQ(written, int(sizeof cases / sizeof cases[0]));
    scx_set_context_writer(nullptr);
}

// The two numbers behave differently after a deletion: with a (index 1, instance 1) destroyed, d
// gets index 1 back but instance 3, because b already holds instance 2.
TEST_F(ScanSlots, InstanceNumbersAreNotReusedAndIndexesEndAt255) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    FileSystem *a = fs_create_by_type(c, 3);
    FileSystem *b = fs_create_by_type(c, 3);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->per_type_instance, 1);
    EXPECT_EQ(b->per_type_instance, 2);
    EXPECT_EQ(a->index, 1);
    fs_destroy(&a);
    FileSystem *d = fs_create_by_type(c, 3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->per_type_instance, 3);
    EXPECT_EQ(d->index, 1) << "the freed index is taken again";

    // A stored index must be free and in range.
    EXPECT_EQ(fs_create_with_index(c, 3, 2), nullptr);
    EXPECT_EQ(fs_create_with_index(c, 3, 256), nullptr);
    EXPECT_NE(fs_create_with_index(c, 3, 200), nullptr);

    // The refused calls above may have left errors behind; clearing them ties the 571 found below
    // to the loop.
    clear_engine_errors();
    // Three file systems exist here: b, d and the one at index 200. The loop therefore adds 252,
    // stepping over the taken indexes, before creation fails at 255.
    int made = scx_fs_count(c);
    while (fs_create_by_type(c, 2)) ++made;
    EXPECT_EQ(made, 255);
    EXPECT_EQ(scx_fs_count(c), 255);
    EXPECT_NE(std::string(engine_errors_string()).find("571"), std::string::npos);
    EXPECT_EQ(scx_find_fs_by_index(c, 255)->index, 255);
}

TEST_F(ScanSlots, PostProcessingSuspendedAtTheThirdResumesThereWithItsResult) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    std::vector<int> calls;
    hfs_.post_calls = &calls;
    for (int i = 0; i < 5; ++i) ASSERT_NE(fs_create_by_type(c, 3), nullptr);
    ASSERT_EQ(sr_set_context(&c->suspend, nullptr), 0);
    bestatus()->can_suspend = 1;

    // The first file system fails; the request arrives after the second.
    hfs_.post_result = -7;
    // Stands in for the module's post-processing step. It finds the shared call list through the
    // fake module, fails for index 1 and raises the suspend flag from within index 2.
    struct Arm {
        static int post(FileSystem *fs) {
            fake_of(fs)->post_calls->push_back(fs->index);
            // The flag is raised during the second call, which still finishes; the suspension
            // takes effect before the third starts.
            if (fs->index == 2) bestatus()->suspend_flag = 1;
            return fs->index == 1 ? -7 : 0;
        }
    };
    for (int i = 0; i < 5; ++i) scx_fs_at(c, i)->ops.post_process = Arm::post;
    EXPECT_EQ(scx_postprocess(c), -21);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    // The step is the zero-based position of the next file system to run: two are done, so 2 means
    // the third.
    EXPECT_EQ(c->postprocess_step, 2);
    EXPECT_EQ(c->status0, -7);
    EXPECT_EQ(c->in_postprocess, 1);
    EXPECT_STREQ(sr_checkpoint_name(), "scx post");

    // Resume: starts at the third and keeps the earlier result.
    calls.clear();
    c->suspend.state = SR_IDLE;
    ASSERT_EQ(sr_begin_resume(), 0);
    for (int i = 0; i < 5; ++i) scx_fs_at(c, i)->ops.post_process = fake_post;
    // Every remaining step now succeeds, so the -7 returned below can only be the result kept in
    // status0.
    hfs_.post_result = 0;
    EXPECT_EQ(scx_postprocess(c), -7);
    EXPECT_EQ(calls, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(sr_state(), SR_IDLE) << "the resume caught up";
}

TEST_F(ScanSlots, PostProcessingStopsWhereAModuleSuspends) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    for (int i = 0; i < 3; ++i) ASSERT_NE(fs_create_by_type(c, 3), nullptr);
    // Here the module itself returns -21 from position 1, so its work is unfinished and the step
    // stays at 1. In the test above the flag let index 2 finish, and the step moved past it.
    scx_fs_at(c, 1)->ops.post_process = [](FileSystem *) { return -21; };
    EXPECT_EQ(scx_postprocess(c), -21);
    EXPECT_EQ(c->postprocess_step, 1) << "the module's own file system runs again";
}

TEST_F(ScanSlots, DeletionRemovesOnlyFoldersStrictlyInsideTheWorkspace) {
    // A look-alike sibling and a link from inside to outside.
    std::string sibling = (dir_.path() / "SkarvelWorkspace-old").string();
    // The sibling's name starts like the workspace's, so a plain comparison of path prefixes would
    // take it for inside.
    fsys::create_directories(sibling + "/Scan.01");
    std::ofstream(sibling + "/Scan.01/keep") << "x";
    std::string outside = (dir_.path() / "outside").string();
    fsys::create_directories(outside);
    std::ofstream(outside + "/keep") << "x";
    // By its text this path is inside the workspace; only resolving the link shows that it leads
    // out.
    fsys::create_directory_symlink(outside, in_ws("link"));

    struct Case {
        const char *what;
        std::string folder;
        int want;
        bool removed;
    } cases[] = {
        {"inside", in_ws("Scan.01"), 0, true},
        {"look-alike sibling", sibling + "/Scan.01", -12, false},
        {"link to outside", in_ws("link"), -12, false},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Creates the folder for the first case and does nothing for the other two, which exist
        // already.
        fsys::create_directories(k.folder);
        ScanContext *c = scx_alloc_slot(root_, 1);
        ASSERT_NE(c, nullptr);
        // Point the slot's folder at the case's folder.
        tf_free(&c->folder);
        TempFiles *parent = tf_new(nullptr, fsys::path(k.folder).parent_path().c_str());
        c->folder = tf_new(parent, fsys::path(k.folder).filename().c_str());
        ASSERT_NE(c->folder, nullptr);
        if (k.what == std::string("link to outside")) {
            // The path string is heap memory owned by the TempFiles, so the old one is freed and
            // the new one comes from strdup.
            free(c->folder->path);
            c->folder->path = strdup(k.folder.c_str());  // the link itself, as a caller might name it
        }
        control_.clear();
        clear_engine_errors();
        ScanContext *p = c;
        EXPECT_EQ(scx_delete(&p), k.want);
        EXPECT_EQ(control_.last().selector, "notify_control:");
        // The notification is expected in the refused cases too, not only when a folder was
        // removed.
        EXPECT_EQ(control_.last().texts[0], "scans_changed");
        EXPECT_EQ(fsys::exists(k.folder), !k.removed);
        if (!k.removed) {
            EXPECT_NE(std::string(engine_errors_string()).find("545"), std::string::npos);
            tf_free(&c->folder);
        }
        tf_free(&parent);
    }
    // The files inside are checked as well, since a folder could survive while its contents were
    // deleted through it.
    EXPECT_TRUE(fsys::exists(sibling + "/Scan.01/keep"));
    EXPECT_TRUE(fsys::exists(outside + "/keep"));
}

// The prescan folder is named after the image file, "disk.img", not after the medium's label
// "disk". Unlike an ordinary scan, whose folder outlives scx_free and can be loaded again, a
// prescan loses its folder and its file systems.
TEST_F(ScanSlots, AFreedPrescanTakesItsFolderWith) {
    std::string img = (dir_.path() / "disk.img").string();
    std::ofstream(img) << std::string(4096, 0);
    Media *m = media_new(img.c_str(), "disk", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
    ScanContext *p = scx_new_prescan(m, root_);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(fsys::is_directory(in_ws("Prescan.disk.img")));
    ASSERT_NE(fs_create_by_type(p, 3), nullptr);
    scx_free(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(fsys::exists(in_ws("Prescan.disk.img")));
    EXPECT_EQ(fs_list_head(), nullptr);
    media_free(&m);
}

// The removal names the whole disk while the scan reads a partition: /dev/loop7 must match
// /dev/loop7p1, and /dev/loop8 must not. It counts only while the engine is busy, and can_suspend
// decides which of the two flags is raised.
TEST_F(ScanSlots, RemovalOfTheRunningScansDeviceAsksToSuspendElseToAbort) {
    std::string img = (dir_.path() / "disk.img").string();
    std::ofstream(img) << std::string(4096, 0);
    struct Case {
        const char *what;
        int32_t busy;
        int32_t can_suspend;
        const char *path;
        int want;
        int32_t suspend_flag, abort_flag;
    } cases[] = {
        {"idle engine", 0, 1, "/dev/loop7", 0, 0, 0},
        {"other disk", 1, 1, "/dev/loop8", 0, 0, 0},
        {"suspendable", 1, 1, "/dev/loop7", 1, 1, 0},
        {"not suspendable", 1, 0, "/dev/loop7", 1, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Media *m = media_new(img.c_str(), "disk", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
        ScanContext *c = scx_new_scan(SCAN_QUICK, m, root_);
        ASSERT_NE(c, nullptr);
        // The running scan reads a partition of the removed disk.
        media_replace_file(m, "/dev/loop7p1", "disk");
        scx_set_current(c);
        BeStatus *st = bestatus();
        st->state = k.busy;
        st->can_suspend = k.can_suspend;
        // bestatus() is shared by all cases, so a flag raised in one would otherwise show up in
        // the next.
        st->suspend_flag = st->abort_flag = 0;
        EXPECT_EQ(scx_device_removed(k.path, 0), k.want);
        EXPECT_EQ(st->suspend_flag, k.suspend_flag);
        EXPECT_EQ(st->abort_flag, k.abort_flag);
        EXPECT_EQ(scx_has_removed_devices(c), k.want);
        EXPECT_EQ(c->media, m) << "the main thread never detaches";
        // Ending the scan also clears its record of removed devices, which the next check
        // confirms.
        scx_end_scan(c, -21);
        EXPECT_FALSE(scx_has_removed_devices(c));
        scx_free(&c);
        media_free(&m);
    }
}

TEST_F(ScanSlots, DiskInUseCoversTheRunningScanAndTheRecoverySource) {
    std::string img = (dir_.path() / "disk.img").string();
    std::ofstream(img) << std::string(4096, 0);
    Media *m = media_new(img.c_str(), "disk", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
    ScanContext *c = scx_new_scan(SCAN_QUICK, m, root_);
    media_replace_file(m, "/dev/loop7p2", "disk");
    EXPECT_EQ(scx_disk_in_use("/dev/loop7"), 0) << "no scan runs";
    scx_set_current(c);
    EXPECT_EQ(scx_disk_in_use("/dev/loop7"), 1);
    // /dev/loop70 begins with the same characters but is another disk, so what follows the name
    // must be checked, not just the prefix.
    EXPECT_EQ(scx_disk_in_use("/dev/loop70"), 0);
    // With no current scan left, the hits below can come only from the recovery device.
    scx_set_current(nullptr);
    fe_set_recovery_device("/dev/loop9p1");
    EXPECT_EQ(scx_disk_in_use("/dev/loop9"), 1);
    EXPECT_EQ(scx_disk_in_use("/dev/loop90"), 0);
    fe_set_recovery_device(nullptr);
    scx_free(&c);
    media_free(&m);
}

}  // namespace
