// The claimer on loop devices: the disks it refuses before anything is
// unmounted, and what a claim keeps others from doing.
#include "tools/vxdiskimager/claimer/disk_claimer.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/globals/be_globals.h"
#include "tests/tools/vxdiskimager/loop_disk.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <fstream>

namespace {

using namespace sktest;

class Claimer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        ASSERT_TRUE(dir.ok());
        disk = std::make_unique<LoopDisk>(dir.path(), "disk.img", 32 << 20);
        if (!disk->ok()) GTEST_SKIP() << "no free loop device";
        mnt = (dir.path() / "mnt").string();
        ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    }
    void TearDown() override {
        be_set_workspace_location("");
        be_set_workspace_name("SkarvelWorkspace");
        fs_set_mountinfo_path(nullptr);
    }
    // An ext4 volume on the whole disk, mounted at mnt.
    std::unique_ptr<Mount> mountVolume() {
        EXPECT_EQ(run_quiet("mkfs.ext4 -q -F " + disk->path()), 0);
        auto m = std::make_unique<Mount>(disk->path(), mnt);
        EXPECT_TRUE(m->ok()) << "mount " << disk->path() << " " << mnt;
        return m->ok() ? std::move(m) : nullptr;
    }
    bool mounted() const {
        char mp[4096];
        return fs_mount_point_of_device(disk->path().c_str(), mp, sizeof mp) == 0;
    }

    TempDir dir{"vxdi-claim"};
    std::unique_ptr<LoopDisk> disk;
    std::string mnt;
};

TEST_F(Claimer, ClaimUnmountsAndKeepsMountsOffUntilUnclaim) {
    auto volume = mountVolume();
    ASSERT_TRUE(volume);
    {
        VX::DiskClaimer claimer(disk->path(), {(dir.path() / "elsewhere.img").string()});
        ASSERT_TRUE(claimer.isClaimed()) << claimer.reason();
        volume->release();
        EXPECT_FALSE(mounted());
        EXPECT_EQ(claimer.diskSize(), 32u << 20);
        EXPECT_EQ(claimer.wholeDiskPath(), disk->path());

        EXPECT_NE(mount(disk->path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0);
        EXPECT_EQ(errno, EBUSY);
        // A second claimer of the same disk is refused.
        VX::DiskClaimer second(disk->path());
        EXPECT_FALSE(second.isClaimed());

        claimer.unclaim();
        EXPECT_FALSE(claimer.isClaimed());
        ASSERT_EQ(mount(disk->path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0)
            << strerror(errno);
        unmount_dir(mnt);
    }
}

TEST_F(Claimer, RefusedBeforeAnythingIsUnmounted) {
    auto volume = mountVolume();
    ASSERT_TRUE(volume);
    ASSERT_TRUE(write_whole_file(mnt + "/image.bin", pattern_bytes(512)));
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::vector<std::string> keep;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"the workspace is on it",
         [&] {
             be_set_workspace_location(mnt.c_str());
             be_set_workspace_name("Saved");
         },
         {},
         "workspace"},
        {"the workspace would be made on it",
         [&] {
             be_set_workspace_location((mnt + "/not/yet").c_str());
             be_set_workspace_name("Saved");
         },
         {},
         "workspace"},
        {"the image is on it", [] {}, {mnt + "/image.bin"}, "image.bin"},
        {"the device itself is the image", [] {}, {"$disk"}, "holds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::vector<std::string> keep = c.keep;
        for (std::string &k : keep)
            if (k == "$disk") k = disk->path();
        VX::DiskClaimer claimer(disk->path(), keep);
        EXPECT_FALSE(claimer.isClaimed());
        EXPECT_NE(claimer.reason().find(c.reason), std::string::npos) << claimer.reason();
        EXPECT_TRUE(mounted());
        TearDown();
    }
}

TEST_F(Claimer, BusyVolumeLeavesItUnclaimed) {
    auto volume = mountVolume();
    ASSERT_TRUE(volume);
    const int held = ::open((mnt + "/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    {
        VX::DiskClaimer claimer(disk->path());
        EXPECT_FALSE(claimer.isClaimed());
        EXPECT_NE(claimer.reason().find("unmount"), std::string::npos) << claimer.reason();
        EXPECT_TRUE(mounted());
    }
    ::close(held);
}

TEST_F(Claimer, NoDiskIsNotClaimed) {
    for (const char *path : {"/dev/skarvel-no-such-disk", "", "relative", "/tmp"}) {
        SCOPED_TRACE(path);
        VX::DiskClaimer claimer(path);
        EXPECT_FALSE(claimer.isClaimed());
        EXPECT_EQ(claimer.diskSize(), 0u);
    }
}

// A fake mount table makes the loop disk the one that holds "/". It runs in
// a private mount namespace: were the refusal missing, the unmount that
// follows would only reach that namespace.
TEST_F(Claimer, DiskHoldingTheRootVolumeIsRefused) {
    const std::string table = (dir.path() / "mountinfo").string();
    struct stat st;
    ASSERT_EQ(stat(disk->path().c_str(), &st), 0);
    std::ofstream(table) << "21 1 " << major(st.st_rdev) << ":" << minor(st.st_rdev)
                         << " / / rw,relatime shared:1 - ext4 " << disk->path() << " rw\n";
    const std::string device = disk->path();
    const int answer = in_private_mounts([&] {
        fs_set_mountinfo_path(table.c_str());
        VX::DiskClaimer claimer(device);
        if (claimer.isClaimed()) return 1;
        if (claimer.reason().find("\"/\"") == std::string::npos) return 2;
        return 0;
    });
    EXPECT_EQ(answer, 0);
}

}  // namespace
