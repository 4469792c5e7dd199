// The local volume watcher over real mounts (as root, in a mount namespace
// of the program's own, so that mounts elsewhere on the machine reach no
// client): a vfat (else ext4) loop volume's mount and label change, a tmpfs mount, the
// kinds of one record unregistered one at a time, and two contexts of one
// callback.
#include "gui/core/store/local_volume_watcher.h"
#include "gui/core/store/local_volumes.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <map>
#include <utility>

namespace {

// True once the process has a mount namespace of its own that passes no mount events in or out.
// The mounting tests skip themselves while it is false.
bool g_private = false;

// Runs once before the first test, since the namespace must be in place before anything is
// mounted.
class PrivateMounts : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!sktest::have_root()) return;
        // A new namespace still shares mount events with the old one where its mounts are marked
        // shared, hence the recursive change to private. The && matters: if unshare failed, the
        // second call would alter the machine's own mounts.
        g_private = unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
};
// Initialising this variable registers the environment before the tests run. GoogleTest takes
// ownership of the object, so it is not deleted here.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

// Calls per (context, kind).
std::map<std::pair<void *, int>, int> g_calls;

// The callback used by most tests. It counts per context, so one function can serve several
// registrations and still show which of them was called; kind is 1 for a mount change and 2 for a
// new label.
void count(int kind, void *context) {
    g_calls[{context, kind}]++;
}

int calls(void *context, int kind) {
    // Looks up with find because operator[] would add an entry just by asking.
    auto it = g_calls.find({context, kind});
    return it == g_calls.end() ? 0 : it->second;
}

// Runs the event loop until cond holds or seconds pass.
bool until(const std::function<bool()> &cond, double seconds) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns at once, even
    // with no time left.
    while (!cond()) {
        if (t.elapsed() > seconds * 1000) return false;
        // Calls arrive through the event loop, so plain sleeping would never deliver them.
        // processEvents returns early when nothing is pending, and the short sleep keeps the loop
        // from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Waits the full time while handling events. It is used where a call must not come, or to catch a
// surplus one after the expected call.
void settle(double seconds) {
    until([] { return false; }, seconds);
}

// A registration that is taken back whatever a test did.
struct Watch {
    Watch(uint32_t flags, LocalVolumeCallback cb, void *ctx) : cb(cb), ctx(ctx) {
        watch_local_volumes(flags, cb, ctx);
    }
    // 3 names both kinds, so the record goes whatever flags it was made with. Tests often
    // unregister by hand first, and this second call then finds nothing to remove. A Watch is
    // local to the test body, so it is gone before TearDown counts the records.
    ~Watch() { unwatch_local_volumes(3, cb, ctx); }
    LocalVolumeCallback cb;
    void *ctx;
};

// Gives each test a small labelled volume on a loop device, not yet mounted, so the test decides
// when the mount event happens.
class WatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices and mounts";
        if (!g_private) GTEST_SKIP() << "no mount namespace of our own";
        // Contexts are addresses of local variables, which a later test may get again, so old
        // counts could be taken for its own.
        g_calls.clear();
        root_ = dir_.path().string();
        image_ = root_ + "/vol.img";
        ASSERT_EQ(sktest::run_quiet("truncate -s 8M '" + image_ + "'"), 0);
        // A vfat volume where the kernel mounts one, else ext4.
        vfat_ = sktest::run_quiet("grep -qw vfat /proc/filesystems") == 0;
        ASSERT_EQ(sktest::run_quiet(vfat_ ? "mkfs.fat -n OLDNAME '" + image_ + "'"
                                          : "mkfs.ext4 -q -L OLDNAME '" + image_ + "'"),
                  0);
        // loop_ is declared after dir_ and so destroyed before it: the device is let go while its
        // image file still exists.
        loop_ = std::make_unique<sktest::LoopDevice>(image_);
        ASSERT_TRUE(loop_->ok());
        for (const char *d : {"/vfat", "/tmpfs"}) ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, so it repeats the two conditions and checks
        // nothing in that case.
        if (sktest::have_root() && g_private) {
            EXPECT_EQ(local_volume_watch_count(), 0);
        }
    }

    // The volume stays mounted as long as the returned object lives; resetting the pointer is how
    // the tests unmount. The folder is called vfat even when the volume is ext4.
    std::unique_ptr<sktest::Mount> mountVfat() {
        return std::make_unique<sktest::Mount>(loop_->path(), root_ + "/vfat");
    }
    void relabel(const char *name) {
        ASSERT_EQ(
            sktest::run_quiet((vfat_ ? "fatlabel '" : "e2label '") + loop_->path() + "' " + name),
            0);
    }

    sktest::TempDir dir_{"skwatch"};
    std::string root_, image_;
    bool vfat_ = false;
    std::unique_ptr<sktest::LoopDevice> loop_;
};

// Two clients each ask for one kind of event. Every step checks the client that should hear of it
// as well as the one that should not.
TEST_F(WatcherTest, LocalMountsAndRenamesReachTheirClientsOnly) {
    // The values of these integers are not used; their addresses serve as two distinct contexts.
    int mounts = 0, names = 0;
    Watch w1(kLocalVolumeMountEvents, count, &mounts);
    Watch w2(kLocalVolumeNameEvents, count, &names);
    auto vfat = mountVfat();
    ASSERT_TRUE(vfat->ok());
    EXPECT_TRUE(until([&] { return calls(&mounts, 1) > 0; }, 3));
    // The first wait ends at the first call, so the extra half second is what would reveal a mount
    // announced twice.
    settle(0.5);
    EXPECT_EQ(calls(&mounts, 1), 1);
    EXPECT_EQ(calls(&names, 1), 0);

    // Not from a block device: no one hears of it.
    ASSERT_EQ(sktest::run_quiet("mount -t tmpfs -o size=1m tmpfs '" + root_ + "/tmpfs'"), 0);
    settle(1);
    sktest::unmount_dir(root_ + "/tmpfs");
    settle(0.3);
    EXPECT_EQ(calls(&mounts, 1), 1);

    QElapsedTimer t;
    t.start();
    relabel("NEWNAME");
    // Allows 6 seconds against the 3 for a mount, and prints the time spent if the new label is
    // not noticed.
    EXPECT_TRUE(until([&] { return calls(&names, 2) > 0; }, 6)) << t.elapsed() << " ms";
    EXPECT_EQ(calls(&names, 2), 1);
    EXPECT_EQ(calls(&mounts, 2), 0);
    EXPECT_EQ(calls(&mounts, 1), 1);

    vfat.reset();
    // An unmount is reported as a mount event too, which brings the count from 1 to 2.
    EXPECT_TRUE(until([&] { return calls(&mounts, 1) == 2; }, 3));
    unwatch_local_volumes(kLocalVolumeMountEvents, count, &mounts);
    unwatch_local_volumes(kLocalVolumeNameEvents, count, &names);
}

TEST_F(WatcherTest, OneKindOfARecordGoesAtATime) {
    int both = 0;
    Watch w5(kLocalVolumeMountEvents | kLocalVolumeNameEvents, count, &both);
    auto vfat = mountVfat();
    ASSERT_TRUE(vfat->ok());
    EXPECT_TRUE(until([&] { return calls(&both, 1) == 1; }, 3));

    // Takes one of the two kinds out of the record. The record itself stays, so the count is still
    // 1 and label changes keep arriving.
    unwatch_local_volumes(kLocalVolumeMountEvents, count, &both);
    EXPECT_EQ(local_volume_watch_count(), 1);
    relabel("SECOND");
    EXPECT_TRUE(until([&] { return calls(&both, 2) == 1; }, 6));
    vfat.reset();
    // The unmount would have raised the mount count to 2 had that kind still been registered.
    settle(1);
    EXPECT_EQ(calls(&both, 1), 1);

    unwatch_local_volumes(kLocalVolumeNameEvents, count, &both);
    EXPECT_EQ(local_volume_watch_count(), 0);
}

// A record is told apart by callback and context together: the same function with two contexts
// makes two records, and removing one leaves the other working.
TEST_F(WatcherTest, TwoContextsOfOneCallbackAreKeptApart) {
    int a = 0, b = 0;
    Watch w8(kLocalVolumeMountEvents, count, &a);
    Watch w9(kLocalVolumeMountEvents, count, &b);
    EXPECT_EQ(local_volume_watch_count(), 2);
    auto vfat = mountVfat();
    ASSERT_TRUE(vfat->ok());
    EXPECT_TRUE(until([&] { return calls(&a, 1) == 1 && calls(&b, 1) == 1; }, 3));

    unwatch_local_volumes(kLocalVolumeMountEvents, count, &a);
    EXPECT_EQ(local_volume_watch_count(), 1);
    // The unmount is the second event for b, while a stays at the 1 it had when it was
    // unregistered.
    vfat.reset();
    EXPECT_TRUE(until([&] { return calls(&b, 1) == 2; }, 3));
    settle(0.5);
    EXPECT_EQ(calls(&a, 1), 1);
    unwatch_local_volumes(kLocalVolumeMountEvents, count, &b);
}

// What the callback below needs and reports: the loop to end, and the thread it was called on.
struct Probe {
    QThread *calledOn = nullptr;
    QEventLoop *loop = nullptr;
};

void quit_probe(int, void *p) {
    auto *probe = static_cast<Probe *>(p);
    probe->calledOn = QThread::currentThread();
    probe->loop->quit();
}

// Events are posted to the client's thread: they arrive while a nested
// event loop (a modal dialog's) runs there.
TEST_F(WatcherTest, CallsRunOnTheClientsThreadInsideANestedLoop) {
    QEventLoop modal;
    Probe probe{nullptr, &modal};
    // Declared after the probe and the loop, so it is unregistered before the objects its callback
    // uses are destroyed.
    Watch w12(kLocalVolumeMountEvents, quit_probe, &probe);
    auto vfat = mountVfat();
    ASSERT_TRUE(vfat->ok());
    // A way out if no event arrives: the loop ends after 3 seconds with calledOn still null, so
    // the test fails instead of hanging.
    QTimer::singleShot(3000, &modal, &QEventLoop::quit);
    modal.exec();
    EXPECT_EQ(probe.calledOn, QThread::currentThread());
    // A record that is not there: nothing changes.
    unwatch_local_volumes(kLocalVolumeMountEvents, count, &probe);
    EXPECT_EQ(local_volume_watch_count(), 1);
    unwatch_local_volumes(kLocalVolumeMountEvents, quit_probe, &probe);
    vfat.reset();
    settle(0.3);
}

// Feeds the parser fixed mount table text, so it needs neither root nor real mounts. The root and
// the disk are kept; tmpfs and the network share have no device under /dev, and the last two lines
// are cut short or no table line at all and are skipped without harming the rest.
TEST(LocalVolumes, TheTableKeepsBlockDevicesOnlyAndUnescapesPaths) {
    const QByteArray table =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "30 22 0:25 / /tmp rw shared:5 - tmpfs tmpfs rw\n"
        "31 22 0:40 / /net rw - nfs4 server:/export rw\n"
        "32 22 7:3 / /media/u/My\\040Disk rw,nosuid - vfat /dev/loop3 rw\n"
        "33 22 7:4 / /short\n"
        "garbage line\n";
    const QList<SKLocalVolume> v = sk_local_volumes_from(table);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[0].mountPoint, "/");
    EXPECT_EQ(v[0].device, "/dev/sda2");
    // The table writes a space in a path as the octal escape \040, which has to be undone before
    // the path can be used.
    EXPECT_EQ(v[1].mountPoint, "/media/u/My Disk");
    // The numbers come from the third field, 7:3, and not from the name /dev/loop3.
    EXPECT_EQ(v[1].major, 7u);
    EXPECT_EQ(v[1].minor, 3u);
}

}  // namespace
