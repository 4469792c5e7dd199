// The recovery-drive builder: refusals before any disk is touched, the
// helper tools' output lines, the tool runs, the status-block progress and
// the target's unmount.
#include "engine/control/wayfold/wayfold.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/engine/control/engine/engine_fixture.h"
#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/support/loop_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace sktest {
namespace {

// Returns a new buffer holding the string; an empty string gives a buffer without text.
MemBuf *text(const std::string &s) {
    MemBuf *mb = membuf_new();
    membuf_append_str(mb, s.c_str());
    return mb;
}

// A helper program that records that it ran.
std::string stub_helper(const std::filesystem::path &dir, const std::string &name,
                        const std::string &body) {
    // Every start appends a line to the file "ran" beside the script, so its absence proves that
    // no helper in that directory was run. The script is closed at the end of the statement that
    // writes it, before it is made executable.
    const auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\necho started >> '" << (dir / "ran").string() << "'\n" << body;
    chmod(p.c_str(), 0755);
    return p.string();
}

// Runs the command through the engine against a made-up device tree and harmless helper scripts.
// The second disk is called sdba, so one device name is the beginning of another.
class WayfoldCommand : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs_.disk("pci0/usb1/block", "sdb", "8:16");
        fs_.partition("pci0/usb1/block", "sdb", "sdb1", "8:17", 1);
        fs_.partition("pci0/usb1/block", "sdb", "sdb2", "8:18", 2);
        fs_.disk("pci0/usb2/block", "sdba", "67:0");
        fs_.partition("pci0/usb2/block", "sdba", "sdba1", "67:1", 1);
        dev_set_sysfs_root(fs_.root().c_str());
        helpers_ = base_.path() / "helpers";
        std::filesystem::create_directories(helpers_);
        for (const char *h : {"vxbackup", "recoveryutil", "vxdiskimager"})
            stub_helper(helpers_, h, "exit 0\n");
        wf_set_helpers_dir(helpers_.c_str());
        // The engine starts last, once the device tree and the helpers it will use are in place.
        start();
    }
    void TearDown() override {
        wf_set_helpers_dir(nullptr);
        dev_set_sysfs_root(nullptr);
        EngineTest::TearDown();
    }
    int wayfold(const std::string &name, const std::string &app, int version) {
        MemBuf *n = text(name), *a = text(app), *u = text("");
        return link_->call(
            [&](ScanEngine &e) { return e.start_wayfold(n, a, 0, version, u); });
    }
    // The completion messages among all calls the control side has recorded, in order. Tests clear
    // the record first, so that they see those of one command only.
    std::vector<RecordedCall> completions() {
        std::vector<RecordedCall> out;
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "wayfold_complete:message:") out.push_back(c);
        return out;
    }
    // Counts occurrences in the whole log, which keeps growing, so callers compare the number
    // before and after a command.
    size_t count(const std::string &needle) {
        const std::string t = log_.text();
        size_t n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) n++;
        return n;
    }
    FakeSysfs fs_;
    std::filesystem::path helpers_;
};

// Versions 1 and 2 with a valid device and bundle get as far as the Linux text. The other rows
// fail earlier and complete without a message: versions 0 and 4, names that are no device in the
// tree, a path in place of a name, and an application path without .app.
TEST_F(WayfoldCommand, RefusedBeforeAnyDiskIsTouched) {
    const char *linux_text = "On Linux a recovery drive can only be made from a prepared image.";
    struct Case {
        const char *name, *app;
        int version, status;
        const char *message;  // "(nil)": none
    } cases[] = {
        {"sdb", "/Applications/Skarvel.app", 1, -1, linux_text},
        {"sdb2", "/Applications/Skarvel.app", 2, -1, linux_text},
        {"sdb", "/Applications/Skarvel.app", 0, -1, "(nil)"},
        {"sdb", "/Applications/Skarvel.app", 4, -1, "(nil)"},
        {"disk2s1", "/Applications/Skarvel.app", 1, -1, "(nil)"},  // no such kernel name
        {"sdb/../sda", "/Applications/Skarvel.app", 1, -1, "(nil)"},
        {"", "/Applications/Skarvel.app", 1, -1, "(nil)"},
        {"sdb", "/Applications/Skarvel", 1, -1, "(nil)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(c.version));
        control_.clear();
        const size_t exits = count("FE CMD Exit FAILED");
        EXPECT_EQ(wayfold(c.name, c.app, c.version), c.status);
        const std::vector<RecordedCall> done = completions();
        // Exactly one completion for each refusal, with the same status as the return value. The
        // command must also log its failed exit once and bring the command depth back to 0, or
        // later commands would run as if nested.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].number, c.status);
        EXPECT_EQ(done[0].texts.at(0), c.message);
        EXPECT_EQ(count("FE CMD Exit FAILED"), exits + 1);
        EXPECT_EQ(link_->call([](ScanEngine &) { return fe_cmd_depth(); }), 0);
    }
    EXPECT_TRUE(log_.has("Wayfold version 1 is not available on this system"));
    EXPECT_TRUE(log_.has("Invalid args."));
    EXPECT_FALSE(std::filesystem::exists(helpers_ / "ran")) << "a helper was started";
}

// The disk of "/" and the disk of the workspace are refused with -12 before
// the version is even looked at.
TEST_F(WayfoldCommand, ProtectedDisksAreRefused) {
    char root[kDevPathSize];
    fs_device_of_path("/", root, sizeof root);
    // The disk of "/" is a real device, so the real sysfs is needed to find it; the made-up tree
    // knows only sdb and sdba.
    dev_set_sysfs_root(nullptr);
    // The root filesystem need not sit on a device node, in a container for example. This half is
    // then passed over.
    if (strncmp(root, "/dev/", 5) == 0) {
        char disk[kDevPathSize];
        snprintf(disk, sizeof disk, "%s", root);
        // Reduces a partition to its disk in place, for instance /dev/sda2 to /dev/sda. Adding 5
        // below skips "/dev/" and passes the bare name sda.
        dev_whole_disk_path(disk, sizeof disk);
        control_.clear();
        EXPECT_EQ(wayfold(disk + 5, "/A/Skarvel.app", 1), -12);
        ASSERT_EQ(completions().size(), 1u);
        EXPECT_EQ(completions()[0].texts.at(0), "Failed to format drive.");
    }
    if (!have_root()) GTEST_SKIP() << "the workspace's disk needs a loop device";
    const std::string image = (base_.path() / "ws.img").string();
    ASSERT_EQ(run_quiet("truncate -s 16M '" + image + "' && mkfs.ext2 -q -F '" + image + "'"), 0);
    LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    const std::string mnt = (base_.path() / "wsmnt").string();
    std::filesystem::create_directory(mnt);
    // Declared after the loop device and so destroyed before it.
    Mount mount(loop.path(), mnt);
    ASSERT_TRUE(mount.ok());
    const std::string before = read_file(image);
    const std::string old = be_workspace_location();
    be_set_workspace_location(mnt.c_str());
    control_.clear();
    EXPECT_EQ(wayfold(loop.name(), "/A/Skarvel.app", 1), -12);
    // The workspace location is global and is put back before the next assertion that could leave
    // the test.
    be_set_workspace_location(old.c_str());
    ASSERT_EQ(completions().size(), 1u);
    EXPECT_EQ(completions()[0].number, -12);
    char mp[kDevPathSize];
    EXPECT_EQ(fs_mount_point_of_device(loop.path().c_str(), mp, sizeof mp), 0);  // still mounted
}

// ---- Output lines ----

struct Parsed {
    WF3Progress progress{};
    WFToolState state{};
    MemBuf *out = membuf_new();
    // Mode 1 is the default; the tests use it and mode 0 to show how the modes differ. The state
    // points at the progress in the same object.
    Parsed(int mode = 1) {
        state.mode = mode;
        state.progress = &progress;
    }
    ~Parsed() { membuf_free(out); }
    // Adds to the same buffer on each call, as output arrives from a pipe, so an unfinished line
    // waits there for its rest. The result is 0 to go on and 1 when the tool has to be stopped.
    int feed(const std::string &bytes) {
        membuf_append(out, bytes.data(), int32_t(bytes.size()));
        return wf_parse_lines(&state, out);
    }
};

TEST(WayfoldLines, ProgressWarningsAndErrors) {
    LogCapture log;
    {
        Parsed p;
        // Shows 40 of 100 and puts only the last part of the path in the summary. A carriage
        // return ends a line as well as a newline does, and the empty lines between them are
        // ignored.
        EXPECT_EQ(p.feed("PROGRESS,40,/x/Library\r\n"), 0);
        EXPECT_EQ(p.progress.progress, 40);
        EXPECT_EQ(p.progress.max_progress, 100);
        EXPECT_STREQ(bestatus()->summary_fmt, "Copying \"Library\"...");
        EXPECT_EQ(p.feed("PROGRESS,30,/x/Other\r\r\r"), 0);  // never goes back
        EXPECT_EQ(p.progress.progress, 40);
        EXPECT_TRUE(log.has("Wayfold skipping invalid progress PROGRESS,30,/x/Other"));
        EXPECT_EQ(p.feed("PROGRESS,-1\n"), 0);  // mode 1 keeps its progress
        EXPECT_EQ(p.progress.max_progress, 100);
        EXPECT_EQ(p.feed("PROGRESS,100,FIN\n"), 0);
        EXPECT_EQ(p.state.finished, 1);
    }
    {
        Parsed p(0);
        p.feed("PROGRESS,5\n");
        EXPECT_EQ(p.feed("PROGRESS,-1\n"), 0);  // other modes: no longer known
        EXPECT_EQ(p.progress.max_progress, 0);
        EXPECT_EQ(p.feed("PROGRESS,-7\n"), 0);
        EXPECT_TRUE(log.has("Wayfold skipping invalid progress PROGRESS,-7"));
        // A line split over two pieces is read once it is whole.
        EXPECT_EQ(p.feed("WARN,disk is sl"), 0);
        EXPECT_FALSE(log.has("Wayfold warning: disk is slow"));
        EXPECT_EQ(p.feed("ow\nINFO,ignored\nREMOVED,/a/b\nODD,x\nlonely\n"), 0);
        EXPECT_TRUE(log.has("Wayfold warning: disk is slow"));
        // A NUL ends a line too (it once kept the parser going round).
        EXPECT_EQ(p.feed(std::string("WARN,nul\0WARN,next\n", 19)), 0);
        EXPECT_TRUE(log.has("Wayfold warning: nul"));
        EXPECT_TRUE(log.has("Wayfold warning: next"));
        EXPECT_TRUE(log.has("Wayfold removed: /a/b"));
        EXPECT_TRUE(log.has("Unknown Wayfold line ODD,x"));
        EXPECT_TRUE(log.has("Invalid Wayfold output: lonely"));
        EXPECT_FALSE(log.has("ignored"));
        // An error stops the tool at once; the lines after it wait.
        EXPECT_EQ(p.feed("ERROR,no space,left\nWARN,after\n"), 1);
        EXPECT_EQ(p.state.errors, 1);
        // The line is split at its first comma only, so the comma inside the message survives.
        EXPECT_TRUE(log.has("Wayfold error: no space,left"));
        EXPECT_FALSE(log.has("Wayfold warning: after"));
    }
    {
        // Consumed bytes are dropped once past 1,024, so the buffer stays small.
        Parsed p(0);
        // The 200 lines come to 2,690 bytes, so a buffer below 1,100 means that read bytes were
        // removed along the way. The read position has to move back with them, which the warning
        // after it confirms.
        for (int i = 0; i < 200; i++) p.feed("INFO,step " + std::to_string(i) + "\n");
        EXPECT_LT(p.out->count, 1100);
        EXPECT_LT(p.state.read_pos, 1024);
        EXPECT_EQ(p.feed("WARN,still read\n"), 0);
        EXPECT_TRUE(log.has("Wayfold warning: still read"));
        // A line without its end is dropped past 64 KiB; reading goes on.
        p.feed(std::string(100 * 1024, 'x'));
        EXPECT_LT(p.out->count, 2048);
        EXPECT_TRUE(log.has("without its end dropped"));
        // The newline ends what is left of the dropped line, and the warning behind it is read as
        // a line of its own.
        EXPECT_EQ(p.feed("\nWARN,after the long line\n"), 0);
        EXPECT_TRUE(log.has("Wayfold warning: after the long line"));
    }
    bestatus()->abort_flag = 1;
    Parsed p;
    EXPECT_EQ(p.feed("INFO,x\n"), 1);  // an abort stops the tool at its next output
    // Lowered again because the flag is global and would stop the tools in the tests that follow.
    bestatus()->abort_flag = 0;
}

// The fields are progress, its maximum, the current step and the number of steps. Each step has an
// equal share of the block maximum. In the second row the first of two steps contributes
// 0xA0000000 and half of the second another 0x50000000. Three steps don't divide the maximum
// evenly, so the finished row expects three rounded-down shares. Values past either end are
// clamped, and a zero maximum or step count gives 0 of 0.
TEST(WayfoldLines, StatusBlockProgress) {
    struct Case {
        WF3Progress p;
        int64_t progress, max;
    } cases[] = {
        {{50, 100, 1, 1}, 0xA0000000, kWfBlockMax},
        {{50, 100, 2, 2}, 0x50000000 + 0xA0000000, kWfBlockMax},  // half of the second of two
        {{0, 100, 1, 3}, 0, kWfBlockMax},
        {{100, 100, 3, 3}, 3 * (kWfBlockMax / 3), kWfBlockMax},
        {{50, 0, 1, 1}, 0, 0},  // not known
        {{50, 100, 1, 0}, 0, 0},
        {{INT64_MAX, 100, 1, 1}, kWfBlockMax, kWfBlockMax},  // a tool counting past 100
        {{-5, 100, 2, 2}, kWfBlockMax / 2, kWfBlockMax},
        {{10, 100, 9, 2}, kWfBlockMax, kWfBlockMax},  // a step past the count
    };
    for (const Case &c : cases) {
        int64_t progress = -1, max = -1;
        wf_block_progress(&c.p, &progress, &max);
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(max, c.max);
    }
    int64_t progress = -1, max = -1;
    wf_block_progress(nullptr, &progress, &max);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(max, 0);
}

// ---- Tool runs ----

TEST(WayfoldTools, ErrorsAbortsAndExitCodes) {
    LogCapture log;
    TempDir dir("wftool");
    const std::string sigs = (dir.path() / "signals").string();
    // Records SIGINT, keeps talking until it is stopped.
    const std::string talker = stub_helper(
        dir.path(), "talker",
        "trap 'echo INT >> \"" + sigs + "\"; exit 130' INT\n"
        "echo PROGRESS,10,/a\n"
        "if [ \"$1\" = error ]; then echo ERROR,disk full; fi\n"
        "if [ \"$1\" = abort ]; then touch \"" + (dir.path() / "abort-now").string() + "\"; sleep 0.3; echo INFO,more; fi\n"
        "if [ \"$1\" = exit3 ]; then exit 3; fi\n"
        "if [ \"$1\" = ok ]; then echo PROGRESS,100,FIN; exit 0; fi\n"
        "i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n");

    WF3Progress progress{};
    WFToolState st{};
    st.progress = &progress;
    EXPECT_EQ(wf_run_tool(talker, {"ok"}, &st), 0);
    EXPECT_EQ(st.finished, 1);

    EXPECT_EQ(wf_run_tool(talker, {"error"}, &st), -1);
    EXPECT_EQ(st.errors, 1);
    // The exact content shows that the tool was interrupted once, and that the successful run
    // before it was not.
    EXPECT_EQ(read_file(sigs), "INT\n");  // the ERROR line interrupted it

    EXPECT_EQ(wf_run_tool(talker, {"exit3"}, &st), -1);
    EXPECT_TRUE(log.has("Wayfold exit status: 3"));

    // The abort flag, set while the tool runs, stops it at its next output.
    std::thread watcher([&] {
        // Waits for the script's marker file for at most 5 seconds and then raises the flag in any
        // case, so the thread always finishes. The script pauses 0.3 seconds between the marker
        // and its next line, which leaves time for the flag to be up when that line arrives.
        for (int i = 0; i < 500 && !std::filesystem::exists(dir.path() / "abort-now"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bestatus()->abort_flag = 1;
    });
    EXPECT_EQ(wf_run_tool(talker, {"abort"}, &st), -5);
    // Joined before the flag is lowered; the other way round the thread could raise it again
    // afterwards.
    watcher.join();
    bestatus()->abort_flag = 0;
    EXPECT_TRUE(log.has("Wayfold aborted by user"));

    EXPECT_NE(wf_run_tool((dir.path() / "missing").string(), {}, &st), 0);
}

// ---- Unmounting the target ----

std::vector<unsigned> g_waits;

TEST(WayfoldUnmount, FirstTryAndABusyVolume) {
    if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
    LogCapture log;
    TempDir dir("wfumount");
    const std::string image = (dir.path() / "d.img").string();
    ASSERT_EQ(run_quiet("truncate -s 32M '" + image + "'"), 0);
    ASSERT_EQ(run_quiet("sgdisk -n 1:2048:+20M '" + image + "'"), 0);
    LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    // Makes the kernel add the partitions of the loop device, so that for a device loop0 the node
    // loop0p1 appears.
    ASSERT_EQ(run_quiet("partx -a " + loop.path()), 0);
    const std::string part = loop.path() + "p1";
    // Uses FAT if the running kernel lists it and ext2 otherwise, because the volume has to be
    // mounted for the test.
    const bool vfat = read_file("/proc/filesystems").find("vfat") != std::string::npos;
    ASSERT_EQ(run_quiet(vfat ? "mkfs.fat " + part : "mkfs.ext2 -q -F " + part), 0);
    const std::string mnt = (dir.path() / "mnt").string();
    std::filesystem::create_directory(mnt);
    g_waits.clear();
    // Records the waits in place of sleeping. The hook captures nothing, so the list it fills is a
    // global and is emptied first.
    wf_set_sleep_hook([](unsigned s) { g_waits.push_back(s); });

    {
        Mount mount(part, mnt);
        ASSERT_TRUE(mount.ok());
        // Given the name of the whole disk, the call must find and unmount the volume on its
        // partition. It succeeds at the first try, so no wait is recorded.
        EXPECT_EQ(wf_unmount_disk(loop.name().c_str(), 3), 0);
        mount.release();
        char mp[kDevPathSize];
        EXPECT_NE(fs_mount_point_of_device(part.c_str(), mp, sizeof mp), 0);
        EXPECT_TRUE(g_waits.empty());
    }
    {
        Mount mount(part, mnt);
        ASSERT_TRUE(mount.ok());
        // An open file keeps the volume busy, so every unmount fails until it is closed.
        const int busy = open((mnt + "/held").c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(busy, 0);
        EXPECT_EQ(wf_unmount_disk((loop.name() + "p1").c_str(), 3), -1);
        close(busy);
        // Three tries have two waits between them and none after the last. The descriptor is
        // closed first, so that the mount can be undone at the end of the block.
        EXPECT_EQ(g_waits, (std::vector<unsigned>{3, 3}));
        EXPECT_TRUE(log.has("WF3: Unmounting"));
        EXPECT_TRUE(log.has("WF3: diskutil unmountDisk exit status = "));
        EXPECT_TRUE(log.has("WF3: diskutil unmountDisk failed after 3 tries (-1)"));
    }
    // With no tries allowed the result is a failure, even though nothing is mounted any more.
    EXPECT_EQ(wf_unmount_disk(loop.name().c_str(), 0), -1);
    wf_set_sleep_hook(nullptr);
}

}  // namespace
}  // namespace sktest
