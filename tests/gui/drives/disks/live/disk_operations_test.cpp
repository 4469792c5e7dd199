// The disk layer with the real SKBackend, as root: mount, unmount, eject and
// rename of the volumes of a loop device asked through the Backend proxy and
// seen in the registry; and a second loop device that comes and goes during
// a slowed Deep Scan.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "tests/gui/drives/disks/disk_test_support.h"
#include "tests/support/backend_process.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <random>

namespace {

using disktest::waitFor;
using sklink::Value;
using namespace std::chrono_literals;

// Starts the real SKBackend as root and checks its disk work from several sides: the return codes,
// the controller's notices, the kernel's mount table and the labels read by the file systems' own
// tools. The first test sends requests through a Backend given to the controller; the second
// speaks to the backend through a BackendClient and leaves its controller to watch devices by
// itself. Both depend on taking a mark or clearing the recorded notices before an action, so that
// an older report is not taken for the answer. label_of() drops the tool's error output and
// trailing newlines and blanks.
std::string label_of(const char *tool, const std::string &device) {
    std::string out = sktest::run_output(std::string(tool) + " " + device + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The space after the name ends the match: "/dev/loop3p1 " is not found in a line for
// /dev/loop3p12.
bool kernel_mounted(const std::string &device) {
    return sktest::run_output("cat /proc/self/mounts").find(device + " ") != std::string::npos;
}

// What is left mounted goes before the loop device does.
struct Unmounter {
    // A copy of the path, because the PartitionedLoop clears its own once the device is ejected.
    std::string loop;
    // Tries up to five times per partition, which covers a volume that is briefly busy or mounted
    // more than once, and runs nothing for one that is not mounted.
    ~Unmounter() {
        for (const char *p : {"p1", "p2"})
            for (int i = 0; i < 5 && kernel_mounted(loop + p); i++)
                sktest::run_quiet("umount " + loop + p);
    }
};

// Reads the newest failure notice for the device. 99 stands for "no notice" and is none of the
// codes expected here, so a missing notice fails the comparison.
int32_t failureError(const disktest::Notices &n, const QString &bsd) {
    const VXMediaNotice *f = n.last("VezEDMediaNotificationOpFailure", bsd);
    return f ? f->userInfo.value("ExtMediaKeyOpFailureError").toInt() : 99;
}

TEST(DiskOperations, MountUnmountEjectAndRenameThroughTheBackend) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    const std::string image = disktest::make_gpt_image(root.toStdString());
    if (image.empty()) GTEST_SKIP() << "the partitioning or file-system tools failed";
    disktest::PartitionedLoop loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    // Declared after loop and therefore destroyed before it: a device with a mounted partition
    // could not be detached cleanly.
    Unmounter unmounter{loop.path()};
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps two runs at the same time from sharing a name.
    s.uiName = QString("sktest.disks.%1").arg(getpid());
    QDir(root).mkpath("home");
    s.userHome = root + "/home";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_TRUE(b.start(false, nullptr));

    VXMediaController::Options o;
    o.probeTool = disktest::probeTool();
    VXMediaController c(o);
    c.setBackend(&b);
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());
    const QString d = loop.name();
    VXMediaPtr disk, p1, p2;
    // The later steps need both the partitions and their file system codes, 10 for FAT and 14 for
    // ext4, so the wait covers the codes too.
    ASSERT_TRUE(waitFor(
        [&] {
            disk = c.mediaWithBSDName(d);
            p1 = c.mediaWithBSDName(d + "p1");
            p2 = c.mediaWithBSDName(d + "p2");
            return p1 && p2 && p1->fsType() == 10 && p2->fsType() == 14;
        },
        10000));

    // One partition's path mounts that partition only.
    EXPECT_EQ(c.mount(p2), 0);
    // A return of 0 means that the request was taken, not that the volume is mounted. While it is
    // pending a second request gets 36, and the same code comes back further down once the volume
    // is mounted.
    EXPECT_EQ(c.mount(p2), 36) << "twice";
    ASSERT_TRUE(
        waitFor([&] { return notices.has("VezEDMediaNotificationMounted", p2->bsdName()); }, 5000));
    EXPECT_FALSE(c.isPending(p2));
    EXPECT_EQ(c.mediaMountedAtPath(p2->mountPoint()), p2);
    EXPECT_TRUE(p2->mountPoint().startsWith("/media/skarvel/")) << p2->mountPoint().toStdString();
    EXPECT_TRUE(kernel_mounted(loop.path() + "p2"));
    EXPECT_FALSE(kernel_mounted(loop.path() + "p1"));
    EXPECT_EQ(c.mount(p2), 36) << "mounted";
    // p1 was never mounted, so there is nothing to unmount: 22, and no operation is left pending.
    EXPECT_EQ(c.unmount(p1, false, false), 22);
    EXPECT_FALSE(c.isPending(p1));

    // Renames, read back with the file systems' own tools: an unmounted FAT
    // volume and the mounted ext4 one.
    EXPECT_TRUE(c.renameMedia(p1, "NEWFAT"));
    // Can be read at once, since renameMedia() returns only after the backend has answered. The
    // notice arrives through the event loop and is waited for separately.
    EXPECT_EQ(label_of("fatlabel", loop.path() + "p1"), "NEWFAT");
    EXPECT_EQ(p1->volumeName(), "NEWFAT");
    EXPECT_TRUE(p2->changeVolumeName("newext"));
    EXPECT_EQ(label_of("e2label", loop.path() + "p2"), "newext");
    ASSERT_TRUE(
        waitFor([&] { return notices.has("VezEDMediaNotificationRenamed", p2->bsdName()); }, 2000));

    // Refusals: a name too long for the format, a volume of the disk that
    // holds the workspace, and of the disk that holds "/" (nothing is run).
    EXPECT_FALSE(c.renameMedia(p1, QString(200, 'A')));
    ASSERT_TRUE(waitFor(
        [&] { return notices.has("VezEDMediaNotificationOpFailure", p1->bsdName()); }, 2000));
    const VXMediaNotice *failure = notices.last("VezEDMediaNotificationOpFailure", p1->bsdName());
    EXPECT_EQ(failure->userInfo.value("ExtMediaKeyOpFailureError").toInt(), -1);
    EXPECT_EQ(failure->userInfo.value("ExtMediaKeyOpFailureType").toString(), "Rename");
    // The refusal code -1 has no text of its own, so the notice carries the general one, as in the
    // table test.
    EXPECT_EQ(failure->userInfo.value("ExtMediaKeyOpFailureErrorString").toString(),
              "Unknown Error");
    EXPECT_EQ(label_of("fatlabel", loop.path() + "p1"), "NEWFAT");
    // The workspace moved onto the loop disk: its other volume is refused.
    const QString ws = p2->mountPoint() + "/ws";
    ASSERT_TRUE(QDir().mkpath(ws));
    ASSERT_EQ(b.sendInt("set_workspace_location:", {Value(ws.toStdString())}), 0);
    // Forgets the earlier -1 failure, which would otherwise satisfy the wait below at once. The
    // failure pointer points into this vector and is not used after this.
    notices.seen.clear();
    EXPECT_FALSE(c.renameMedia(p1, "NOTRUN"));
    // The result may be ignored: if no notice comes, failureError() returns 99 and the next check
    // fails.
    waitFor([&] { return notices.has("VezEDMediaNotificationOpFailure", p1->bsdName()); }, 2000);
    EXPECT_EQ(failureError(notices, p1->bsdName()), -12);
    EXPECT_EQ(label_of("fatlabel", loop.path() + "p1"), "NEWFAT");
    // Moved back before p2 is unmounted, as the workspace would otherwise lie on the volume that
    // is about to go.
    ASSERT_EQ(b.sendInt("set_workspace_location:", {Value(root.toStdString())}), 0);
    // In a container the root may be on something that is no block device, and then there is no
    // medium to try.
    if (VXMediaPtr system = c.mediaMountedAtPath("/")) {
        notices.seen.clear();
        EXPECT_FALSE(c.renameMedia(system, "NOTRUN"));
        waitFor([&] { return notices.has("VezEDMediaNotificationOpFailure", system->bsdName()); },
                2000);
        EXPECT_EQ(failureError(notices, system->bsdName()), -12);
    }

    EXPECT_EQ(c.unmount(p2, false, false), 0);
    ASSERT_TRUE(waitFor(
        [&] { return notices.has("VezEDMediaNotificationUnmounted", p2->bsdName()); }, 5000));
    EXPECT_FALSE(kernel_mounted(loop.path() + "p2"));
    EXPECT_EQ(c.unmount(p2, false, false), 22) << "unmounted already";

    // Eject from a partition ejects its whole disk: the mounted sibling is
    // unmounted first, and the loop device is detached, so the disk and its
    // volumes go away.
    ASSERT_EQ(c.mount(p2), 0);
    ASSERT_TRUE(waitFor([&] { return p2->isMounted(); }, 5000));
    // forgetIfDetached() clears the path in loop, and the last mount check still needs it.
    const std::string where = loop.path();
    // The same unmounted p1 gave 22 above; with the third argument true the request concerns the
    // whole disk and is accepted.
    EXPECT_EQ(c.unmount(p1, false, true), 0);
    // Compares with the old object instead of null, because another image may be attached under
    // the same device name straight away.
    EXPECT_TRUE(waitFor([&] { return !c.isPending(disk) && c.mediaWithBSDName(d) != disk; }, 15000));
    EXPECT_TRUE(loop.forgetIfDetached(image)) << "the ejected loop device stayed";
    EXPECT_FALSE(kernel_mounted(where + "p2"));
    b.quit(0);
    SKAppDelegate::setShared(nullptr);
}

// The report receiver's notices and the controller's, both served.
bool pump(sktest::BackendClient &app, const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // The condition is never true, so this serves the backend's reports for the full 20 ms
        // before Qt gets its turn. Waiting on one side only would leave the other's messages
        // lying.
        app.serve_until([] { return false; }, 20ms);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(DiskHotPlug, ASecondLoopDeviceDuringADeepScan) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QDir(root).mkpath("home");
    const QString medium = root + "/medium.img";
    {
        // The inner block closes the file, and so writes out its buffers, before the backend opens
        // it.
        QFile f(medium);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A fixed seed gives the same 16 MiB on every run, in 16 blocks of 1 MiB.
        std::mt19937 rng(11);
        QByteArray block(1 << 20, 0);
        for (int i = 0; i < 16; i++) {
            for (char &ch : block) ch = char(rng());
            f.write(block);
        }
    }
    const std::string plug = (root + "/plug.img").toStdString();
    ASSERT_TRUE(sktest::make_sparse_image(plug, 8u << 20));
    const std::string name = "sktest-disks-" + std::to_string(getpid());
    const std::string token = "0123456789abcdef";
    sktest::BackendProcess be(
        {"-uhome", (root + "/home").toStdString(), "-appname", "SkTest", "-ui", name,
         "-workspacename", "WS", "-workspace", root.toStdString()},
        token);
    sktest::BackendClient app;
    std::string why;
    ASSERT_TRUE(app.connect(name, token, &why)) << why;
    ASSERT_TRUE(app.attach());
    // Finds the first report with this selector at or after a given position. The result points
    // into app.reports and is not a copy.
    auto reportAfter = [&](size_t from, const std::string &sel) -> const sklink::Args * {
        for (size_t i = from; i < app.reports.size(); i++)
            if (app.reports[i].selector == sel) return &app.reports[i].args;
        return nullptr;
    };
    auto refresh = [&]() {
        // Taken before the call, so a completion report from an earlier refresh cannot be matched.
        const size_t mark = app.reports.size();
        EXPECT_TRUE(app.call("refresh_device_list_async:", {app.receiver()}).ok());
        const sklink::Args *done = nullptr;
        app.serve_until(
            [&] { return (done = reportAfter(mark, "refresh_device_list_complete:")) != nullptr; },
            60s);
        // The call itself only starts the refresh; its status is the report's first argument. 99
        // is returned when no report came within 60 seconds.
        return done ? (*done)[0].as_i32(99) : 99;
    };
    ASSERT_EQ(app.call("add_file_scan_target:", {Value(medium.toStdString())}).value.as_i32(99), 0);
    ASSERT_EQ(refresh(), 0);
    size_t mark = app.reports.size();
    ASSERT_TRUE(app.call("fetch_devices:", {app.receiver()}).ok());
    int32_t id = 0;
    app.serve_until(
        [&] {
            // Starts again from the mark on each check, as reports arrive one by one. The list
            // ends with an entry that has an empty name and id 0; until then, the entry whose file
            // is the medium supplies the id.
            for (size_t i = mark; i < app.reports.size(); i++) {
                if (app.reports[i].selector != "add_device:") continue;
                const sklink::Bytes &bytes = app.reports[i].args[0].as_bytes();
                // The report carries the raw bytes of the struct, so a size that differs cannot be
                // copied into a DevInfo.
                if (bytes.size() != sizeof(DevInfo)) continue;
                DevInfo dv;
                memcpy(&dv, bytes.data(), sizeof dv);
                if (medium.toStdString() == dv.file) id = dv.media_id;
                if (dv.name[0] == 0 && dv.media_id == 0) return true;
            }
            return false;
        },
        60s);
    // Still 0 if the medium was not in the list.
    ASSERT_GT(id, 0);

    VXMediaController::Options o;
    o.probeTool = disktest::probeTool();
    VXMediaController c(o);
    disktest::Notices notices(c);
    ASSERT_TRUE(notices.waitInitial());

    // Slows the scan loop so that the scan is still running while the second device comes and
    // goes.
    ASSERT_EQ(app.call("set_fm_property:to_value:test:",
                       {Value("Scanning/scan_loop_usleep"), Value(int32_t(100)), Value(int32_t(0))})
                  .value.as_i32(99),
              0);
    // Set before the scan starts, because pump() also collects reports: a completion that arrives
    // during the hot-plug steps is then still found at the end.
    const size_t scanMark = app.reports.size();
    ASSERT_TRUE(
        app.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app.receiver()}).ok());
    // A non-zero state shows that the scan has really begun; plugging in earlier would not test a
    // busy backend.
    ASSERT_TRUE(pump(
        app, [&] { return app.call("be_state").value.as_i32() != 0; }, 10000));

    // Hot-plug while the scan keeps the backend busy.
    {
        // An optional, so that reset() can detach the device in the middle of the test. The name
        // and path are copied out first because they are used after that.
        std::optional<sktest::LoopDevice> second;
        second.emplace(plug);
        if (!second->ok()) GTEST_SKIP() << "no free loop device";
        const QString n = QString::fromStdString(second->name());
        const std::string path = second->path();
        const int changes = notices.changes;
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(pump(
            app, [&] { return c.mediaWithBSDName(n) != nullptr; }, 5000));
        // The wait allows 5 seconds and the limit is 2: a slow discovery is recorded as a failure
        // but the test goes on, while a missing one ends it.
        EXPECT_LE(t.elapsed(), 2000);
        EXPECT_TRUE(pump(
            app, [&] { return notices.changes > changes; }, 2000));
        // Renames wait for the scan: the backend refuses them while it runs.
        EXPECT_EQ(app.call("rename_volume:name:", {Value(path), Value("BUSY")}).value.as_i32(99),
                  -6);
        const size_t removedMark = app.reports.size();
        // The loop number may have belonged to an earlier device with a notice of its own, so one
        // more than this count is required.
        const int beforeGone = notices.count("VezEDMediaNotificationDisappeared", n);
        second.reset();
        t.restart();
        ASSERT_TRUE(pump(
            app, [&] { return c.mediaWithBSDName(n) == nullptr; }, 5000));
        EXPECT_LE(t.elapsed(), 2000);
        EXPECT_TRUE(pump(
            app, [&] { return notices.count("VezEDMediaNotificationDisappeared", n) > beforeGone; },
            2000));
        // The backend's own watcher tells the application.
        EXPECT_TRUE(pump(
            app,
            [&] {
                // Looks only at reports since the removal, so a notice about some earlier device
                // does not count.
                for (size_t i = removedMark; i < app.reports.size(); i++)
                    if (app.reports[i].selector == "notify:" &&
                        app.reports[i].args[0].as_string() == "device_removed")
                        return true;
                return false;
            },
            10000));
    }
    // The device refresh the notice asks for is refused during the scan ...
    EXPECT_EQ(refresh(), -6);
    // Takes the delay away again so that the rest of the scan can finish within the 240 seconds
    // allowed below.
    app.call("set_fm_property:to_value:test:",
             {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
    const sklink::Args *done = nullptr;
    app.serve_until(
        [&] { return (done = reportAfter(scanMark, "scan_complete:n_keys:")) != nullptr; }, 240s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)[0].as_i32(99), 0);
    // ... and goes through once it has ended.
    EXPECT_EQ(refresh(), 0);
    ASSERT_TRUE(app.call("quit:", {Value(int32_t(0))}).ok());
    // The process must end by itself with status 0 within 20 seconds; the client's connection is
    // dropped only after that.
    EXPECT_EQ(be.wait_exit(20s), 0);
    app.drop();
}

}  // namespace
