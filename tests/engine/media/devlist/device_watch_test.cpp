#include "engine/media/devlist/device_watch.h"

#include "engine/foundation/devices/dev_names.h"
#include "tests/engine/media/devlist/fake_machine.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the watcher reported, as "+/dev/x" and "-/dev/x".
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    static void add(int added, const char *path, void *user) {
        Seen *s = static_cast<Seen *>(user);
        std::lock_guard<std::mutex> g(s->mutex);
        s->events.push_back((added ? "+" : "-") + std::string(path));
        s->changed.notify_all();
    }
    bool wait_for(const std::string &event, int ms = 5000) {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }
    bool has(const std::string &event) {
        std::lock_guard<std::mutex> g(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

TEST(DeviceWatch, ArrivalsRemovalsAndNewMediaOnAFakeTree) {
    sktest::FakeMachine machine;
    if (!machine.build()) GTEST_SKIP() << "sgdisk or sfdisk missing";
    dev_set_sysfs_root(machine.sysfs().c_str());
    Seen seen;
    DevWatch *w = devwatch_start(Seen::add, &seen, 1, 20);
    ASSERT_NE(w, nullptr);
    // The disks present come first, RAM disks and empty loop devices left out.
    EXPECT_TRUE(seen.has("+/dev/sda"));
    EXPECT_TRUE(seen.has("+/dev/loop0"));
    EXPECT_FALSE(seen.has("+/dev/zram0"));
    EXPECT_FALSE(seen.has("+/dev/loop1"));
    EXPECT_FALSE(seen.has("+/dev/sdb1"));

    machine.set("loop1", "size", "2048");
    EXPECT_TRUE(seen.wait_for("+/dev/loop1"));
    machine.set("loop0", "size", "0");
    EXPECT_TRUE(seen.wait_for("-/dev/loop0"));
    // Another image behind the same device: the old medium left, a new came.
    machine.set("loop2", "loop/backing_file", "/images/other.img");
    EXPECT_TRUE(seen.wait_for("-/dev/loop2"));
    EXPECT_TRUE(seen.wait_for("+/dev/loop2"));
    devwatch_stop(&w);
    EXPECT_EQ(w, nullptr);
    devwatch_stop(&w);
    dev_set_sysfs_root(nullptr);
}

// The real kernel: attaching an image is an arrival, detaching a removal.
TEST(DeviceWatch, LoopDeviceComesAndGoes) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    sktest::TempDir dir("watch");
    const std::string img = (dir.path() / "w.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(img, 1 << 20));
    Seen seen;
    DevWatch *w = devwatch_start(Seen::add, &seen, 0, 500);
    ASSERT_NE(w, nullptr);
    std::string path;
    {
        sktest::LoopDevice loop(img);
        if (!loop.ok()) {
            devwatch_stop(&w);
            GTEST_SKIP() << "no free loop device";
        }
        path = loop.path();
        EXPECT_TRUE(seen.wait_for("+" + path)) << "arrival of " << path;
    }
    EXPECT_TRUE(seen.wait_for("-" + path)) << "removal of " << path;
    devwatch_stop(&w);
}

}  // namespace
