// Scan commands through the engine thread: the Deep Scan's block loop with
// its stops, suspend and resume, and the failures, each ending with one
// completion and nothing left behind (scan, slot, reader thread, handle,
// suspend context). The reconstruction steps are recording stand-ins.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/control/keyref/keyref.h"
#include "engine/control/suspend/suspend.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/fault_file.h"
#include "tests/support/loop_device.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace sktest;

namespace {

enum Action { NONE, ABORT, EARLY_END, SUSPEND, CLOSE_READER, WAIT_FOR_MAIN };

// What the reconstruction steps saw, and what the block test does at a chosen block.
struct Spy {
    std::vector<std::string> steps;  // without the blocks
    // Counts the blocks of the current command only, because run() sets it back to 0. The engine
    // thread increments it while the test thread may read it, hence the atomic.
    std::atomic<int64_t> blocks{0};
    // Byte offsets seen so far. run() leaves this set alone, so a suspended scan and its resume
    // add up in it and a block seen by both counts as a duplicate.
    std::set<int64_t> positions;
    int64_t duplicates = 0;
    // Zero-based index of the block at which the action fires, counted from the start of the
    // current command; -1 matches no block.
    int64_t act_at = -1;
    Action action = NONE;
    // Handshake for WAIT_FOR_MAIN: the engine thread sets reached and then waits, the test thread
    // sets go_on to release it.
    std::atomic<bool> reached{false}, go_on{false};
    int post_calls = 0;
    bool suspend_in_post = false;  // the file system's post-processing asks for a suspend once
};
Spy *g_spy = nullptr;

// Runs to the end unless a suspend was asked for. In that case the first call raises the suspend
// flag and leaves with -21 at the suspend point; the call made by the resumed scan finds the
// resume point and returns 0 there, without asking again.
int spy_post_process(FileSystem *) {
    ++g_spy->post_calls;
    if (sr_resume_point("spy post")) return 0;
    if (g_spy->suspend_in_post) {
        // Cleared before suspending, so that no later call asks for a second suspend.
        g_spy->suspend_in_post = false;
        bestatus()->suspend_flag = 1;
        if (sr_suspend_point("spy post") == 1) return -21;
    }
    return 0;
}

void spy_attach(ScanContext *c) {
    g_spy->steps.push_back("attach");
    // Replaces the operation in the context's own file system object, so this has to happen at
    // attach, ahead of the post-processing. A context may come without a cbr, then only the step
    // is recorded.
    if (c && c->cbr) c->cbr->ops.post_process = spy_post_process;
}
void spy_reset(FileSystem *) {
    g_spy->steps.push_back("reset");
}
void spy_begin(FileSystem *) {
    g_spy->steps.push_back("begin");
}
void spy_end(FileSystem *) {
    g_spy->steps.push_back("end");
}
void spy_post_all() {
    g_spy->steps.push_back("post_all");
}
void spy_detect(FileSystem *) {
    Media *m = scx_get_media(scx_get_current());
    // Takes the count before the increment, so n is the index of this block: with act_at 300 the
    // action fires when 300 blocks came before, and blocks is 301 afterwards.
    const int64_t n = g_spy->blocks++;
    // insert() reports false in second when the offset is already in the set, which is how a block
    // seen twice shows up.
    if (!g_spy->positions.insert(m->data_pos).second) ++g_spy->duplicates;
    if (n != g_spy->act_at) return;
    switch (g_spy->action) {
        case ABORT:
            bestatus()->abort_flag = 1;
            break;
        case EARLY_END:
            bestatus_request_early_end();
            break;
        case SUSPEND:
            bestatus_request_suspend();
            break;
        case CLOSE_READER:
            media_close_reader(m);
            break;  // the next view fails
        case WAIT_FOR_MAIN:
            g_spy->reached = true;
            // Waits at most 500 * 10 ms = 5 s, so a test that gives up before setting go_on does
            // not hang the engine thread.
            for (int i = 0; i < 500 && !g_spy->go_on; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        case NONE:
            break;
    }
}

// Counts the entries of /proc/self/task, one per thread of this process, leaving out "." and "..".
// If the directory can't be opened the result is 0.
int thread_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = d ? readdir(d) : nullptr) n += e->d_name[0] != '.';
    if (d) closedir(d);
    return n;
}

class ScanRuns : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Has to be set before start(), since the hooks dereference g_spy without a check.
        g_spy = &spy_;
        fat_.archive_items = true;
        cbr_.archive_items = true;
        cbr_.has_quick = false;
    }
    void TearDown() override {
        // The base is taken down first, so the fault file and g_spy still exist for whatever runs
        // during its teardown.
        EngineTest::TearDown();
        faultfile_free(&ff_);
        g_spy = nullptr;
    }
    void start() {
        // Starts from a copy of the current hooks, so those not replaced below keep working.
        FmHooks h = *engine_fm_hooks();
        h.attach_scan = spy_attach;
        h.scan_reset = spy_reset;
        h.scan_begin = spy_begin;
        h.detect_starts = spy_detect;
        h.scan_end = spy_end;
        h.post_scan_all = spy_post_all;
        engine_set_fm_hooks(&h);
        fs_register_type(as_module(&cbr_), 2);
        EngineTest::start();
        // The baseline for expect_released(), taken once the engine has started so that its
        // threads are included; a reader thread left behind makes the later count higher.
        threads_ = thread_count();
    }
    // Makes a medium backed by a fault file with the given image, or the fixture's image if none
    // is named. A negative bad_start means no read error; otherwise the bytes from bad_start up to
    // bad_end fail. The medium finds the fault file by its name, so both calls must use the same
    // one and the fault file must come first.
    Media *fault_medium(int64_t bad_start = -1, int64_t bad_end = -1,
                        const std::string &image = "") {
        ff_ = faultfile_new("fault:e5scan", image.empty() ? image_.c_str() : image.c_str());
        EXPECT_NE(ff_, nullptr);
        if (bad_start >= 0) faultfile_add_error(ff_, bad_start, bad_end, -1);
        Media *m = media_new("fault:e5scan", "Fault Disk", MEDIA_ATTACH_FILE, MEDIA_SIZE_FROM_FILE);
        EXPECT_NE(m, nullptr);
        media_.push_back(m);
        return m;
    }
    // The command and then its one completion.
    int run(std::function<void(ScanEngine &)> cmd) {
        // Drops the calls of earlier commands, otherwise their completions would be counted with
        // this one. positions and post_calls are kept on purpose; a test that repeats scans clears
        // them itself.
        control_.clear();
        spy_.steps.clear();
        spy_.blocks = 0;
        link_->post(std::move(cmd));
        // post() does not wait. This empty call returns only after the engine thread has worked
        // through the command queued before it, so the records can be read from here on.
        link_->call([](ScanEngine &) {});
        EXPECT_EQ(control_.count_of("scan_complete:n_keys:"), 1);
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "scan_complete:n_keys:") return int(c.number);
        // Reached only if no completion came; no test expects this value, so the caller's
        // comparison fails too.
        return 99999;
    }
    int scan(int32_t type, Media *m) {
        const int32_t id = media_get_id(m);
        return run([type, id](ScanEngine &e) { e.start_scan_type(type, id); });
    }
    int resume(int64_t keyref) {
        return run([keyref](ScanEngine &e) { e.resume_scan(keyref); });
    }
    // Nothing of a scan is left running or held.
    void expect_released(Media *m) {
        // Lets the engine thread finish anything still queued, so the checks below don't race with
        // it.
        link_->call([](ScanEngine &) {});
        EXPECT_EQ(scx_get_current(), nullptr);
        EXPECT_EQ(sr_get_context(), nullptr);
        if (m) {
            EXPECT_EQ(m->rd, nullptr);
            EXPECT_EQ(m->fp_retain_count, 0);
        }
        EXPECT_EQ(thread_count(), threads_) << "a reader thread runs on";
        EXPECT_EQ(bestatus()->can_suspend, 0);
        EXPECT_EQ(bestatus()->can_early_end, 0);
    }
    // Looks for part anywhere in the first text of each recorded call with this selector; further
    // texts are not searched.
    bool has_text(const char *selector, const std::string &part) {
        for (const RecordedCall &c : control_.calls())
            if (c.selector == selector && !c.texts.empty() &&
                c.texts[0].find(part) != std::string::npos)
                return true;
        return false;
    }
    // The fixture's image is 1 MiB, which gives 1048576 / 512 = 2048 blocks.
    int64_t blocks_of_image() { return int64_t(1 << 20) / 512; }

    Spy spy_;
    FakeModule cbr_{"CBR", "Reconstructed Files"};
    FaultFile *ff_ = nullptr;
    int threads_ = 0;
};

TEST_F(ScanRuns, DeepScanReadsEveryBlockOnceAndKeepsTheScan) {
    start();
    Media *m = medium("Disk A");
    EXPECT_EQ(scan(SCAN_DEEP, m), 0);
    EXPECT_EQ(spy_.blocks, blocks_of_image());
    EXPECT_EQ(int64_t(spy_.positions.size()), blocks_of_image());
    EXPECT_EQ(spy_.duplicates, 0);
    // The set is ordered, so its last element is the highest offset: 1048576 - 512 = 1048064, the
    // start of block 2047.
    EXPECT_EQ(*spy_.positions.rbegin(), (1 << 20) - 512);
    EXPECT_EQ(spy_.steps,
              (std::vector<std::string>{"attach", "reset", "begin", "end", "post_all"}));
    EXPECT_EQ(spy_.post_calls, 1);
    EXPECT_EQ(scx_slots_in_use(), 1);
    ASSERT_NE(scx_get_slot(1), nullptr);
    EXPECT_EQ(scx_get_slot(1)->state, SCX_COMPLETED);
    EXPECT_TRUE(has_text("notify_control:", "phase_1_complete"));
    EXPECT_TRUE(has_text("status:", "Scan of Disk A complete."));
    EXPECT_STREQ(bestatus()->msg, "No errors") << "the summary line stays until the next scan";
    expect_released(m);
}

TEST_F(ScanRuns, StopsInTheBlockLoop) {
    // The action comes in block 300 (the 301st). A stop is seen before the
    // next view; a view that fails never reaches the modules. Either way the
    // modules have seen blocks 0..300 and nothing after.
    struct Case {
        const char *name;
        Action action;
        int status;
        bool kept;
        bool post_processed;
        int64_t blocks;
    };
    // An early end counts as a normal completion: status 0, post-processing done, scan kept. A
    // suspend keeps the scan too but skips the post-processing, while an abort and a failed view
    // drop the scan.
    const Case cases[] = {
        {"abort", ABORT, -5, false, false, 301},
        {"early end", EARLY_END, 0, true, true, 301},
        {"suspend", SUSPEND, -21, true, false, 301},
        {"a view fails", CLOSE_READER, -1, false, false, 301},
    };
    start();
    Media *m = medium("Disk A");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // run() does not clear these two, and blocks left from the case before would hide what
        // this one saw.
        spy_.positions.clear();
        spy_.post_calls = 0;
        spy_.act_at = 300;
        spy_.action = c.action;
        EXPECT_EQ(scan(SCAN_DEEP, m), c.status);
        EXPECT_EQ(spy_.blocks, c.blocks) << "stops at the next block";
        EXPECT_EQ(int64_t(spy_.positions.size()), c.blocks);
        EXPECT_EQ(*spy_.positions.rbegin(), (c.blocks - 1) * 512) << "the last block seen";
        EXPECT_EQ(spy_.post_calls, c.post_processed ? 1 : 0);
        EXPECT_EQ(scx_slots_in_use(), c.kept ? 1 : 0);
        if (c.action == SUSPEND) {
            EXPECT_EQ(scx_get_slot(1)->state, SCX_SUSPENDED);
        }
        EXPECT_EQ(bestatus()->early_end_flag, 0);
        EXPECT_EQ(bestatus()->abort_flag, 0);
        expect_released(m);
        // Frees the slot again, so the next case starts with none in use and finds its scan in
        // slot 1.
        if (c.kept) {
            const int64_t kr = scx_keyref(scx_get_slot(1));
            EXPECT_EQ(link_->call([kr](ScanEngine &e) { return e.delete_scan(kr); }), 0);
        }
    }
    EXPECT_TRUE(log_.has("start_scan: media_get_max_bytes failed reading"));
}

TEST_F(ScanRuns, ResumedScanSeesTheRestOnceAndCompletes) {
    start();
    Media *m = medium("Disk A");
    spy_.act_at = 700;
    spy_.action = SUSPEND;
    EXPECT_EQ(scan(SCAN_DEEP, m), -21);
    ScanContext *c = scx_get_slot(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->need_init, 1);
    // The resumed run counts from 0 again and has 2048 - 701 = 1347 blocks, so it would pass index
    // 700 and suspend once more.
    spy_.action = NONE;
    const int64_t kr = scx_keyref(c);
    EXPECT_EQ(resume(kr), 0);
    // Blocks 0 to 700 were seen before the suspend, the block that asked for it included, so the
    // resume starts at block 701.
    EXPECT_EQ(spy_.blocks, blocks_of_image() - 701);
    EXPECT_EQ(int64_t(spy_.positions.size()), blocks_of_image()) << "every block seen";
    EXPECT_EQ(spy_.duplicates, 0) << "no block seen twice";
    EXPECT_EQ(spy_.post_calls, 1);
    ASSERT_NE(scx_get_slot(1), nullptr);
    EXPECT_EQ(scx_get_slot(1)->state, SCX_COMPLETED);
    expect_released(m);

    // A completed scan is not resumed (a failing resume would end or delete it).
    EXPECT_EQ(resume(kr), -1);
    EXPECT_EQ(scx_get_slot(1)->state, SCX_COMPLETED);
    // The top byte of a keyref holds the slot, here 7, where no scan exists.
    EXPECT_EQ(resume(int64_t(7) << 56 | kKnScan), -1);
}

TEST_F(ScanRuns, ResumeDuringPostProcessingReadsNothing) {
    const std::string big = (base_.path() / "big.img").string();
    // 16 MiB is far above the 1 MiB limit checked after the resume, so the small reads fit under
    // it and a second pass over the range would not.
    ASSERT_TRUE(make_pattern_image(big, 16 << 20, 1 << 16));
    start();
    Media *m = fault_medium(-1, -1, big);
    spy_.suspend_in_post = true;
    EXPECT_EQ(scan(SCAN_DEEP, m), -21);
    EXPECT_GE(faultfile_counts(ff_).bytes, 16 << 20);
    ScanContext *c = scx_get_slot(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->in_postprocess, 1);
    // Loading the suspended scan checks the medium's identity samples and
    // the reader probes its chunk size: small reads, never the range again
    // (the block pass read every byte).
    faultfile_reset_counts(ff_);
    EXPECT_EQ(resume(scx_keyref(c)), 0);
    EXPECT_LT(faultfile_counts(ff_).bytes, 1 << 20);
    EXPECT_EQ(spy_.blocks, 0);
    EXPECT_EQ(scx_get_slot(1)->state, SCX_COMPLETED);
    expect_released(m);
}

TEST_F(ScanRuns, ReadErrorIsReportedAndTheScanGoesOn) {
    start();
    // Only block 100 is bad, bytes 51200 up to 51712. The modules are still expected to see all
    // 2048 blocks.
    Media *m = fault_medium(100 * 512, 101 * 512);
    EXPECT_EQ(scan(SCAN_DEEP, m), 0);
    EXPECT_EQ(spy_.blocks, blocks_of_image());
    EXPECT_TRUE(has_text("error:", "Error reading block 100."));
    expect_released(m);
}

// Each slow stretch reaches the application once, with its own block: the
// report clears the reader's mark, so the fast blocks after it repeat nothing.
TEST_F(ScanRuns, SlowReadsAreReportedOnceEach) {
    start();
    Media *m = fault_medium();
    // One delayed byte is enough to slow the read that covers it. Offset 512 * 512 lies at the
    // start of block 512, the number expected in the report.
    faultfile_add_delay(ff_, 512 * 512, 512 * 512 + 1, 1050);
    faultfile_add_delay(ff_, 1536 * 512, 1536 * 512 + 1, 1050);
    EXPECT_EQ(scan(SCAN_DEEP, m), 0);
    EXPECT_EQ(spy_.blocks, blocks_of_image()) << "slow, not failed";
    std::vector<std::string> reports;
    for (const RecordedCall &c : control_.calls())
        if (c.selector == "anomalous_conditions:" && !c.texts.empty()) reports.push_back(c.texts[0]);
    EXPECT_EQ(reports, (std::vector<std::string>{"Slow read near block 512.",
                                                 "Slow read near block 1536."}));
    EXPECT_EQ(control_.count_of("error:"), 0);
    expect_released(m);
}

TEST_F(ScanRuns, EarlyFailuresLeaveNothing) {
    start();
    const std::string gone = (base_.path() / "gone.img").string();
    ASSERT_TRUE(make_pattern_image(gone, 1 << 16, 4096));
    Media *unopenable = media_new(gone.c_str(), "Gone", MEDIA_ATTACH_FILE, 0);
    media_.push_back(unopenable);
    // The image has to exist while the medium is made and be gone when the scan opens it.
    unlink(gone.c_str());
    Media *m = medium("Disk A");
    // A virtual file probed without its size: its end is unknown.
    ff_ = faultfile_new("fault:e5unsized", image_.c_str());
    ASSERT_NE(ff_, nullptr);
    Media *unsized = media_new("fault:e5unsized", "Unsized", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(unsized, nullptr);
    media_.push_back(unsized);
    ASSERT_EQ(media_get_size(unsized), 0);
    struct Case {
        const char *name;
        int32_t type;
        Media *medium;
        int status;
    };
    const Case cases[] = {
        {"unknown medium", SCAN_DEEP, nullptr, -7},
        {"unopenable medium", SCAN_DEEP, unopenable, 39},
        {"a medium without a range to read", SCAN_DEEP, unsized, 39},
        {"no type takes the quick scan", SCAN_QUICK, m, 1},
        {"no file system for the deleted files", SCAN_DELETED, m, -38},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a medium uses an id that belongs to none of the media made here.
        const int32_t id = c.medium ? media_get_id(c.medium) : 4711;
        EXPECT_EQ(run([&](ScanEngine &e) { e.start_scan_type(c.type, id); }), c.status);
        EXPECT_EQ(control_.n_keys, 0);
        EXPECT_EQ(scx_slots_in_use(), 0);
        expect_released(c.medium);
        if (c.status == -7) {
            EXPECT_NE(error_list().find("283"), std::string::npos) << error_list();
        }
    }
    EXPECT_TRUE(log_.has("FE CMD Exit FAILED (39)"));
    EXPECT_TRUE(log_.has("QS failed to find a filesystem on"));
    EXPECT_TRUE(log_.has("No good filesystem found on"));
}

TEST_F(ScanRuns, DetachedMediumSuspendsAndKeepsTheScan) {
    if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
    LoopDevice loop(image_);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    start();
    Media *m = device_medium(loop.path(), "Loop Disk");
    ASSERT_NE(m, nullptr);
    // Holds the engine thread inside block 200, so the removal arrives while the scan is certainly
    // running. run() can't be used here, as it returns only after the completion.
    spy_.act_at = 200;
    spy_.action = WAIT_FOR_MAIN;
    const int32_t id = media_get_id(m);
    control_.clear();
    bestatus()->state = 1;  // busy with a scan, as the connection object marks it
    link_->post([id](ScanEngine &e) { e.start_scan_type(SCAN_DEEP, id); });
    for (int i = 0; i < 500 && !spy_.reached; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(spy_.reached);
    EXPECT_EQ(link_->devices_removed({loop.path()}), 1);
    // Released only after the removal has been delivered, so the scan can't read on before it.
    spy_.go_on = true;
    link_->call([](ScanEngine &) {});
    bestatus()->state = 0;
    ASSERT_EQ(control_.count_of("scan_complete:n_keys:"), 1);
    int status = 0;
    for (const RecordedCall &c : control_.calls())
        if (c.selector == "scan_complete:n_keys:") status = int(c.number);
    // A detach has its own status, unlike the -21 of a requested suspend, though both leave the
    // scan in the suspended state.
    EXPECT_EQ(status, -31);
    EXPECT_EQ(scx_slots_in_use(), 1);
    ASSERT_NE(scx_get_slot(1), nullptr);
    EXPECT_EQ(scx_get_slot(1)->state, SCX_SUSPENDED);
    EXPECT_TRUE(has_text("status:", "suspended because it detached"));
}

}  // namespace
