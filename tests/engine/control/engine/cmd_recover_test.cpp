// Recovery commands through the engine thread: the destination checks, the
// empty list, previews of nodes that are not there, and the PreviewResult
// record the application reads.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/control/keyref/keyref.h"
#include "engine/foundation/errors/errors.h"
#include "engine/include/preview_result.h"
#include "engine/media/raid/raid_set.h"
#include "tests/support/dest_media.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cstdlib>
#include <thread>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

// A list recovery that copies two files, then waits for the main thread
// (which removes the device or not) and stops at the abort flag as the
// catalog recovery does.
std::atomic<bool> g_reached{false}, g_go_on{false};
// Not atomic, unlike the two flags above: each test sets it before handing over the command that
// reads it.
bool g_self_abort = false;
int slow_recover_list(FileSystem *fs, const int64_t *, int32_t, const char *) {
    // Made-up totals, which the completion must carry even when the recovery is cut short.
    fs->recovered.files = 2;
    fs->recovered.bytes = 1000;
    if (g_self_abort) bestatus_set_abort_flag();
    g_reached = true;
    // Waits at most 500 x 10 ms = 5 seconds, so a test that never sets g_go_on cannot hang the
    // engine thread.
    for (int i = 0; i < 500 && !g_go_on; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return bestatus()->abort_flag ? -5 : 0;
}

class RecoveryCommands : public EngineTest {
  protected:
    // Posts the command and then makes an empty call, which returns only once the engine thread
    // has worked through what was queued before it, so the completion is recorded by then. The
    // calls are cleared first, so the match found belongs to this command. 99999 stands for no
    // completion and equals no status expected here.
    int recover(std::function<void(ScanEngine &)> cmd) {
        control_.clear();
        link_->post(std::move(cmd));
        link_->call([](ScanEngine &) {});
        EXPECT_EQ(control_.count_of("recover_complete:inf:"), 1);
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "recover_complete:inf:") return int(c.number);
        return 99999;
    }
    int recover_scan(int64_t kr) {
        return recover([kr](ScanEngine &e) { e.recover_scan(kr); });
    }
    int recover_list(std::vector<int64_t> krs) {
        return recover([krs](ScanEngine &e) {
            MemBuf *mb = membuf_new();
            mb->element_size = 8;
            if (!krs.empty()) membuf_append(mb, krs.data(), int32_t(krs.size()));
            e.recover_list(mb);
        });
    }
    void set_dir(const std::string &dir) {
        link_->call([dir](ScanEngine &e) { e.set_recovery_dir(dir); });
    }
};

TEST(PreviewResultLayout, GoldenBytes) {
    PreviewResult r{};
    r.keyref = 0x0102030405060708;
    r.status = -7;
    memcpy(r.path, "/w/x.jpg", 9);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
    // The keyref comes first, low byte first, in bytes 0 to 7. The status follows in 8 to 11,
    // where -7 is 0xfffffff9 and so starts with 0xf9. Bytes 12 to 15 are zero and the path begins
    // at 16, which puts its terminator at 16 + 8 = 24.
    const uint8_t head[] = {8, 7, 6, 5, 4, 3, 2, 1, 0xf9, 0xff, 0xff, 0xff, 0, 0, 0, 0, '/', 'w'};
    EXPECT_EQ(memcmp(b, head, sizeof head), 0);
    EXPECT_EQ(b[16 + 8], 0);
}

TEST_F(RecoveryCommands, DestinationMustBeAFolderTheUserMayWrite) {
    start();
    const int64_t kr = int64_t(1) << 56 | kKnScan;  // names no scan here
    // No folder set, or set and then emptied.
    EXPECT_EQ(recover_scan(kr), -15);
    EXPECT_EQ(recover_list({kr}), -15);
    set_dir("");
    EXPECT_TRUE(log_.has(" Empty recovery directory."));
    EXPECT_EQ(recover_scan(kr), -15);

    const std::string file = (base_.path() / "a-file").string();
    ASSERT_TRUE(write_whole_file(file, {1, 2, 3}));
    struct Case {
        const char *name;
        std::string dir;
        int status;
    };
    // The folder is judged before the scan is looked up. Since kr names no scan, -15 means the
    // folder was refused, and -1 means it passed and the lookup failed.
    const Case cases[] = {
        {"a file", file, -15},
        {"below a file", file + "/sub", -15},
        {"relative", "relative/dir", -15},
        // Accepted: the command goes on to the scan, which is not there.
        {"an existing folder", base_.path().string(), -1},
        {"a folder still to be made", (base_.path() / "new" / "deeper").string(), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_dir(c.dir);
        EXPECT_EQ(recover_scan(kr), c.status);
    }
    EXPECT_FALSE(stdfs::exists(base_.path() / "new"))
        << "nothing made for a scan that is not there";
}

TEST_F(RecoveryCommands, AsRootOnlyWhereTheRealUserMayWrite) {
    if (!have_root()) GTEST_SKIP() << "needs root";
    start();
    const std::string closed = (base_.path() / "root-only").string();
    const std::string open = (base_.path() / "anyone").string();
    stdfs::create_directories(closed);
    stdfs::create_directories(open);
    // Both folders belong to root. Mode 0755 lets other users only read and pass through, 0777
    // lets them write, so uid 65534 can use open but not closed. The parent needs 0755 too, or
    // that user could not reach either one.
    chmod(base_.path().c_str(), 0755);
    chmod(closed.c_str(), 0755);
    chmod(open.c_str(), 0777);
    setenv("PKEXEC_UID", "65534", 1);
    be_init_real_user();
    const int64_t kr = int64_t(1) << 56 | kKnScan;
    set_dir(closed + "/out");
    const int refused = recover_scan(kr);
    set_dir(open + "/out");
    const int allowed = recover_scan(kr);
    // The real user is process-wide state, so it is put back before the results are checked; later
    // tests would otherwise be judged as uid 65534.
    unsetenv("PKEXEC_UID");
    be_init_real_user();
    EXPECT_EQ(refused, -15);
    EXPECT_EQ(allowed, -1);
    EXPECT_FALSE(stdfs::exists(closed + "/out"));
}

TEST_F(RecoveryCommands, EmptyListAndMissingPreviews) {
    start();
    set_dir(base_.path().string());
    EXPECT_EQ(recover_list({}), -1);

    // A keyref of a slot without a scan (as after a deletion).
    const int64_t kr = int64_t(3) << 56 | int64_t(1) << 40 | 5;
    control_.clear();
    // The answer arrives as a recorded call, not as a return value, so an empty call waits for it.
    // The record repeats the keyref that was asked for, with -7 and an empty path.
    link_->post([kr](ScanEngine &e) { e.recover_file_for_preview_async(kr); });
    link_->call([](ScanEngine &) {});
    ASSERT_EQ(control_.count_of("preview_recover_complete:"), 1);
    EXPECT_EQ(control_.last_preview.keyref, kr);
    EXPECT_EQ(control_.last_preview.status, -7);
    EXPECT_STREQ(control_.last_preview.path, "");

    link_->call([kr](ScanEngine &e) { e.done_with_preview_file(kr); });
    EXPECT_NE(error_list().find("610"), std::string::npos) << error_list();
}

TEST_F(RecoveryCommands, RemovedDeviceStopsAListRecoveryWith30) {
    if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
    LoopDevice loop(image_);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    start();
    Media *m = device_medium(loop.path(), "Loop Disk");
    ASSERT_NE(m, nullptr);
    // Builds the scan on the engine thread and swaps in slow_recover_list, so the test decides
    // when the recovery ends and what it reports. The scan is ended before its keyref is handed
    // out. A failed build gives -1, which the check for 0 or more catches.
    const int64_t kr = link_->call([m](ScanEngine &e) -> int64_t {
        ScanContext *c = scx_new_scan(SCAN_QUICK, m, e.tfroot());
        FileSystem *fs = c ? fs_create_by_type(c, 4) : nullptr;
        if (!fs) return -1;
        fs->ops.recover_list = slow_recover_list;
        scx_end_scan(c, 0);
        return fs_keyref(fs, 5);
    });
    ASSERT_GE(kr, 0);
    set_dir((base_.path() / "out").string());
    struct Case {
        const char *name;
        bool remove, self_abort;
        int status;
    };
    const Case cases[] = {
        {"device removed", true, false, -30},
        {"user abort, device still there", false, true, -5},
        {"another device removed", false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags must be down before the post; one left over from the last row would let this
        // row run through without waiting.
        g_reached = false;
        g_go_on = false;
        g_self_abort = c.self_abort;
        control_.clear();
        bestatus()->state = 3;  // busy recovering, as the connection object marks it
        // Posted directly instead of through the recover_list helper, which would wait for the
        // end; the test has to act while the recovery is still running.
        link_->post([kr](ScanEngine &e) {
            MemBuf *mb = membuf_new();
            mb->element_size = 8;
            membuf_append(mb, &kr, 1);
            e.recover_list(mb);
        });
        for (int i = 0; i < 500 && !g_reached; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(g_reached);
        // The path of the device in use answers 1, an unrelated path 0. The user abort row makes
        // no removal check at all, so its -5 comes from the abort flag alone.
        if (c.remove) {
            EXPECT_EQ(fe_device_removed_check(loop.path().c_str()), 1);
        } else if (!c.self_abort) {
            EXPECT_EQ(fe_device_removed_check("/dev/loop-not-this-one"), 0);
        }
        g_go_on = true;
        link_->call([](ScanEngine &) {});
        bestatus()->state = 0;
        ASSERT_EQ(control_.count_of("recover_complete:inf:"), 1);
        // slow_recover_list itself gives only -5 or 0, so the -30 of the first row is put in its
        // place by the command, after the device was reported as removed.
        EXPECT_EQ(int(control_.last().number), c.status);
        EXPECT_EQ(control_.last_recovered.files, 2) << "the totals so far";
        EXPECT_EQ(control_.last_recovered.bytes, 1000);
        // The mark of a removed device must not outlast its recovery, or it could colour the
        // status of the next row.
        EXPECT_EQ(fe_device_removed(), 0);
    }
}

// A destination on the medium being recovered is refused before the
// recovery starts, whatever the client checked: a volume of the source's own
// disk; beside an image is allowed.
TEST_F(RecoveryCommands, DestinationOnTheSourceIsRefused) {
    if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
    const std::string disk_image = (base_.path() / "disk.img").string();
    ASSERT_EQ(
        run_quiet("truncate -s 16M '" + disk_image + "' && mkfs.ext4 -q -F '" + disk_image + "'"),
        0);
    LoopDevice loop(disk_image);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    const stdfs::path mnt = base_.path() / "mnt";
    stdfs::create_directories(mnt);
    // Declared after loop, so it is destroyed first and the volume is unmounted before its device
    // goes.
    Mount volume(loop.path(), mnt.string());
    ASSERT_TRUE(volume.ok());
    start();
    Media *device = device_medium(loop.path(), "Loop Disk");
    Media *image = medium("Disk image");
    ASSERT_NE(device, nullptr);
    ASSERT_NE(image, nullptr);
    g_reached = false;
    g_go_on = true;
    g_self_abort = false;
    // Gives each medium its own scan and so its own keyref, since the rule is decided by where the
    // scan's medium lies.
    auto keyref_on = [&](Media *m) {
        return link_->call([m](ScanEngine &e) -> int64_t {
            ScanContext *c = scx_new_scan(SCAN_QUICK, m, e.tfroot());
            FileSystem *fs = c ? fs_create_by_type(c, 4) : nullptr;
            if (!fs) return -1;
            fs->ops.recover_list = slow_recover_list;
            scx_end_scan(c, 0);
            return fs_keyref(fs, 5);
        });
    };
    const int64_t on_device = keyref_on(device), on_image = keyref_on(image);
    ASSERT_GE(on_device, 0);
    ASSERT_GE(on_image, 0);
    struct Case {
        const char *what;
        int64_t keyref;
        std::string dest;
        int status;
    };
    // The first row writes to the file system on the scanned device itself. The other two scan an
    // image file, and neither a place beside it nor a volume mounted from another disk is refused.
    const Case cases[] = {
        {"a volume of the source's disk", on_device, (mnt / "out").string(), -15},
        {"beside the image", on_image, (base_.path() / "out").string(), 0},
        {"the image onto another file system", on_image, (mnt / "out").string(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_reached = false;
        set_dir(c.dest);
        EXPECT_EQ(recover_list({c.keyref}), c.status);
        // g_reached is set inside the recovery function, so it tells a refusal up front from a
        // recovery that ran and then failed.
        EXPECT_EQ(bool(g_reached), c.status == 0) << "the recovery ran";
        if (c.status != 0) {
            EXPECT_FALSE(stdfs::exists(c.dest));
            // One single text must hold both the destination and the source's path; two alerts
            // with one path each do not count.
            bool named = false;
            for (const RecordedCall &call : control_.calls())
                for (const std::string &t : call.texts)
                    named |=
                        t.find(c.dest) != std::string::npos &&
                        t.find(c.keyref == on_device ? loop.path() : image_) != std::string::npos;
            EXPECT_TRUE(named) << "an alert naming both";
        }
    }
}

// The destination rule's table through the recovery command: refused with
// -15, code 702 and nothing written; allowed ones run.
TEST_F(RecoveryCommands, TheDestinationRuleDecidesTheRecovery) {
    if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
    DestMedia dm;
    stdfs::create_directories(base_.path() / "dm");
    ASSERT_TRUE(dm.make(base_.path() / "dm")) << dm.why();
    start();
    g_go_on = true;
    g_self_abort = false;
    std::map<std::string, int64_t> scan_of;
    for (const DestCase &c : dm.cases) {
        if (scan_of.count(c.source)) continue;
        Media *m = c.image ? media_new(c.source.c_str(), "Image", MEDIA_ATTACH_FILE, 0)
                           : media_new(c.source.c_str(), "Device", 0, 0);
        ASSERT_NE(m, nullptr) << c.source;
        media_.push_back(m);
        scan_of[c.source] = link_->call([m](ScanEngine &e) -> int64_t {
            ScanContext *sc = scx_new_scan(SCAN_QUICK, m, e.tfroot());
            FileSystem *fs = sc ? fs_create_by_type(sc, 4) : nullptr;
            if (!fs) return -1;
            fs->ops.recover_list = slow_recover_list;
            scx_end_scan(sc, 0);
            return fs_keyref(fs, 5);
        });
        ASSERT_GE(scan_of[c.source], 0) << c.source;
    }
    for (const DestCase &c : dm.cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.dest + " from " + c.source);
        g_reached = false;
        set_dir(c.dest);
        const bool allowed = c.verdict == DEST_CLEAR;
        EXPECT_EQ(recover_list({scan_of[c.source]}), allowed ? 0 : -15);
        EXPECT_EQ(bool(g_reached), allowed) << "the recovery ran";
        // Refused destinations at dm.img or below it skip these two checks. rfind with position 0
        // tests for a prefix: with /a/img, /a/img/out matches and /b/a/img/out does not.
        if (!allowed && c.dest != dm.img && c.dest.rfind(dm.img + "/", 0) != 0) {
            EXPECT_FALSE(stdfs::exists(c.dest)) << "nothing written";
            EXPECT_NE(error_list().find("702"), std::string::npos) << error_list();
        }
    }
    // stop comes first, so the engine thread no longer uses the media freed here. dm is destroyed
    // when the test body ends, before TearDown runs, so leaving the media to the fixture would be
    // too late.
    stop();
    // The media let go of their devices before the devices go.
    for (Media *&m : media_) media_free(&m);
    media_.clear();
}

// The drive rule for a partitioned disk and for a RAID set: a scan of one
// partition may not recover onto the other one, nor onto the whole disk's
// other volumes, and a set built from a partition counts as that partition.
// The refusal is -15 with code 702, and nothing is written.
TEST_F(RecoveryCommands, DestinationOnTheSourceDriveOrARaidMemberIsRefused) {
    if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
    const std::string disk_image = (base_.path() / "two.img").string();
    ASSERT_TRUE(make_sparse_image(disk_image, 64ull << 20));
    ASSERT_TRUE(sfdisk_write(disk_image, "label: dos\n,24M,L\n,,L\n"));
    LoopDevice loop(disk_image);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    ASSERT_EQ(run_quiet("partx -a " + loop.path()), 0);
    const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
    ASSERT_EQ(run_quiet("mkfs.ext4 -q -F " + p1 + " && mkfs.ext4 -q -F " + p2), 0);
    const stdfs::path m1 = base_.path() / "m1", m2 = base_.path() / "m2";
    stdfs::create_directories(m1);
    stdfs::create_directories(m2);
    {
        // Both mounts live in this block and are declared after loop. They come off at its end,
        // when stop has already run and the loop device is still there.
        Mount v1(p1, m1.string()), v2(p2, m2.string());
        ASSERT_TRUE(v1.ok());
        ASSERT_TRUE(v2.ok());
        start();
        Media *part1 = device_medium(p1, "Part 1");
        ASSERT_NE(part1, nullptr);
        Media *raid = link_->call([&](ScanEngine &) -> Media * {
            // The set has a single member, part1 at its full size, so the rule has to look through
            // the set to that member to find the drive.
            RaidSet *set = rs_new("Set Over P1", 0, RAID_CONCAT);
            if (!set) return nullptr;
            rs_add_component(set, "Part 1", p1.c_str(), media_get_size(part1), 0,
                             part1->media_id);
            return media_new_raid(set);
        });
        ASSERT_NE(raid, nullptr);
        auto keyref_on = [&](Media *m) {
            return link_->call([m](ScanEngine &e) -> int64_t {
                ScanContext *c = scx_new_scan(SCAN_QUICK, m, e.tfroot());
                FileSystem *fs = c ? fs_create_by_type(c, 4) : nullptr;
                if (!fs) return -1;
                fs->ops.recover_list = slow_recover_list;
                scx_end_scan(c, 0);
                return fs_keyref(fs, 5);
            });
        };
        const int64_t on_part = keyref_on(part1), on_raid = keyref_on(raid);
        const int64_t on_image = keyref_on(medium("Disk image"));
        // The same image opened as a plain file while loop has it attached as a device, so writing
        // to p2 changes this file too.
        Media *two = media_new(disk_image.c_str(), "Two", MEDIA_ATTACH_FILE, 0);
        ASSERT_NE(two, nullptr);
        const int64_t on_two = keyref_on(two);
        ASSERT_GE(on_two, 0);
        ASSERT_GE(on_image, 0);
        ASSERT_GE(on_part, 0);
        ASSERT_GE(on_raid, 0);
        g_go_on = true;
        g_self_abort = false;
        struct Case {
            const char *what;
            std::vector<int64_t> keyrefs;
            std::string dest;
            int status;
        };
        // The refused rows reach the drive in different ways. In the list row the image scan comes
        // first and has nothing to do with the drive, so the -15 must come from on_raid, second in
        // the list. The last row takes two scans of the drive to a folder outside it and gets 0.
        const Case cases[] = {
            {"the other partition", {on_part}, (m2 / "out").string(), -15},
            {"the same partition", {on_part}, (m1 / "out").string(), -15},
            {"a RAID set over a partition of that drive", {on_raid}, (m2 / "out").string(), -15},
            {"the second scan of a list", {on_image, on_raid}, (m2 / "x").string(), -15},
            {"a partition of a loop device over the image", {on_two}, (m2 / "out").string(), -15},
            {"off the drive", {on_part, on_raid}, (base_.path() / "out").string(), 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            g_reached = false;
            set_dir(c.dest);
            EXPECT_EQ(recover_list(c.keyrefs), c.status);
            EXPECT_EQ(bool(g_reached), c.status == 0) << "the recovery ran";
            if (c.status != 0) {
                EXPECT_FALSE(stdfs::exists(c.dest)) << "nothing written";
                EXPECT_NE(error_list().find("702"), std::string::npos) << error_list();
            }
        }
        // The test body never adds raid or two to media_, so it detaches them itself, before the
        // engine stops.
        media_detach(raid);
        media_detach(two);
        stop();
    }
}

}  // namespace
