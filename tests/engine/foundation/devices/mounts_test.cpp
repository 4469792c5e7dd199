#include "engine/foundation/devices/mounts.h"

#include "engine/foundation/devices/volumes.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

// findmnt -r writes unusual bytes as \xHH.
std::string unhex(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::multiset<std::string> findmnt_targets() {
    std::multiset<std::string> out;
    std::string text = sktest::run_output("findmnt -rn -o TARGET 2>/dev/null");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.insert(unhex(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

std::multiset<std::string> our_mount_points() {
    std::multiset<std::string> out;
    MemBuf *list = fs_mount_points();
    for (int32_t i = 0; i < list->count; i++) out.insert(strptr_list_get(list, i));
    membuf_free(list);
    return out;
}

TEST(Mounts, ListAgreesWithTheKernelsTable) {
    if (sktest::run_quiet("findmnt --version") != 0) GTEST_SKIP() << "findmnt missing";
    // Other tests mount and unmount meanwhile: compare a table that stayed
    // the same while findmnt read it. With many of them at it, such a
    // moment can take a while to come.
    std::multiset<std::string> ours, theirs;
    size_t records = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        ours = our_mount_points();
        theirs = findmnt_targets();
        MemBuf *table = membuf_new();
        ASSERT_EQ(fs_mount_table(table), 0);
        EXPECT_EQ(table->element_size, int32_t(sizeof(MountRecord)));
        records = size_t(table->count);
        membuf_free(table);
        if (ours == theirs && records == ours.size() && our_mount_points() == ours) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(records, theirs.size());
}

TEST(Mounts, VolumeOfAPathAndMissingPaths) {
    sktest::TempDir dir("mounts");
    MountRecord rec;
    // Missing components are answered for the folder that would hold them.
    std::string deep = (dir.path() / "missing" / "deeper").string();
    ASSERT_EQ(statfs_up(deep.c_str(), &rec), 0);
    char mp[kDevPathSize];
    ASSERT_EQ(fs_mount_point(dir.path().c_str(), mp, sizeof mp), 0);
    EXPECT_STREQ(rec.mount_point, mp);
    EXPECT_GT(rec.block_size, 0u);
    EXPECT_GT(fs_free_bytes(deep.c_str()), 0);
    EXPECT_GT(fs_block_size(dir.path().c_str()), 0);
    EXPECT_NE(fs_type_name(dir.path().c_str()), nullptr);
    EXPECT_EQ(fs_flags(deep.c_str()), fs_flags(dir.path().c_str()));
    EXPECT_GE(fs_flags(dir.path().c_str()), 0);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GT(fd_free_bytes(fd), 0);
    close(fd);

    // Nothing exists: no answer, empty destinations.
    EXPECT_EQ(statfs_up("relative-without-slash", &rec), -1);
    EXPECT_EQ(statfs_up("", &rec), -1);
    char dev[kDevPathSize] = "x";
    fs_device_of_path(deep.c_str(), dev, sizeof dev);  // statfs of the path itself
    EXPECT_STREQ(dev, "");
    EXPECT_EQ(fs_type_name(nullptr), nullptr);
    EXPECT_EQ(fs_free_bytes("nothing-here"), 0);
    EXPECT_EQ(fs_flags("nothing-here"), -1);
    EXPECT_EQ(fs_mount_point_of_device("/dev/no-such-disk", mp, sizeof mp), -1);
    fs_set_mountinfo_path("/nonexistent/mountinfo");
    MemBuf *table = membuf_new();
    EXPECT_EQ(fs_mount_table(table), -1);
    EXPECT_EQ(table->count, 0);
    membuf_free(table);
    fs_set_mountinfo_path(nullptr);
}

// Held while a test makes its folder under /media/skarvel or removes it:
// test processes running at once share that folder, and one removing it when
// empty must not do so between another's making it and its own folder in it.
class MediaLock {
  public:
    MediaLock() {
        mkdir("/media", 0755);
        fd_ = open("/media", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~MediaLock() {
        if (fd_ >= 0) close(fd_);
    }
    MediaLock(const MediaLock &) = delete;
    MediaLock &operator=(const MediaLock &) = delete;

  private:
    int fd_ = -1;
};

// An ext4 volume on a loop device, mounted on a temporary folder.
class LoopVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sktest::have_root()) GTEST_SKIP() << "needs root for losetup and mount";
        image_ = (dir_.path() / "vol.img").string();
        mnt_ = (dir_.path() / "mnt").string();
        std::filesystem::create_directory(mnt_);
        if (sktest::run_quiet("truncate -s 16M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ +
                              "'") != 0)
            GTEST_SKIP() << "mkfs.ext4 failed";
        loop_ = std::make_unique<sktest::LoopDevice>(image_);
        if (!loop_->ok()) GTEST_SKIP() << "no free loop device";
        mount_ = std::make_unique<sktest::Mount>(loop_->path(), mnt_);
        if (!mount_->ok()) GTEST_SKIP() << "cannot mount ext4 here";
    }
    void TearDown() override {
        mount_.reset();
        if (loop_ && loop_->ok()) {
            // dev_mount_disk may have mounted it under /media/skarvel.
            MediaLock lock;
            std::string media = "/media/skarvel/" + loop_->name();
            if (sktest::run_quiet("mountpoint -q '" + media + "'") == 0) sktest::unmount_dir(media);
            rmdir(media.c_str());
            rmdir("/media/skarvel");  // when empty
        }
        loop_.reset();
    }
    sktest::TempDir dir_{"loopvol"};
    std::string image_, mnt_;
    std::unique_ptr<sktest::LoopDevice> loop_;
    std::unique_ptr<sktest::Mount> mount_;
};

TEST_F(LoopVolume, MountedVolumeIsFound) {
    const char *dev = loop_->path().c_str();
    std::string inside = mnt_ + "/folder/file";
    char buf[kDevPathSize];
    fs_device_of_path(mnt_.c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), loop_->path());
    EXPECT_STREQ(fs_device_of_path_rotating(mnt_.c_str()), dev);
    ASSERT_EQ(fs_mount_point(inside.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), mnt_);
    EXPECT_STREQ(fs_type_name(inside.c_str()), "ext4");
    EXPECT_EQ(fs_is_hfs(inside.c_str()), 0);
    EXPECT_EQ(std::string(fs_mount_point_of_device_static(dev)), mnt_);
    char **list = nullptr;
    ASSERT_EQ(dev_mounted_volumes(dev, &list), 1);
    EXPECT_EQ(std::string(list[0]), mnt_);
    free(list);
    EXPECT_EQ(our_mount_points().count(mnt_), 1u);

    EXPECT_EQ(fs_suid_allowed(inside.c_str()), 1);
    ASSERT_EQ(sktest::run_quiet("mount -o remount,ro,nosuid '" + mnt_ + "'"), 0);
    EXPECT_EQ(fs_flags(inside.c_str()), FS_FLAG_RDONLY | FS_FLAG_NOSUID);
    EXPECT_EQ(fs_suid_allowed(inside.c_str()), 0);
}

TEST_F(LoopVolume, UnmountBusyVolumeFailsThenSucceedsAndMountComesBack) {
    const char *dev = loop_->path().c_str();
    std::string held = mnt_ + "/held";
    int fd = open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev_unmount_disk(dev), -1);  // busy: stays mounted
    EXPECT_EQ(dev_mounted_volumes(dev, nullptr), 1);
    close(fd);
    EXPECT_EQ(dev_unmount_disk(dev), 0);
    mount_->release();
    EXPECT_EQ(dev_mounted_volumes(dev, nullptr), 0);
    EXPECT_EQ(dev_unmount_disk(dev), 0);  // nothing left to unmount

    {
        MediaLock lock;
        EXPECT_EQ(dev_mount_disk(dev), 0);
    }
    char mp[kDevPathSize];
    ASSERT_EQ(fs_mount_point_of_device(dev, mp, sizeof mp), 0);
    EXPECT_EQ(std::string(mp), "/media/skarvel/" + loop_->name());
    EXPECT_EQ(dev_unmount_disk(dev), 0);
    // The folder made for the volume goes with it.
    EXPECT_FALSE(std::filesystem::exists("/media/skarvel/" + loop_->name()));
    EXPECT_EQ(dev_unmount_disk("/tmp/not-a-device"), -1);
}


// The options of the mount at dir, from the kernel's table.
std::string mount_options_of(const std::string &dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point, options;
        fields >> id >> parent >> devno >> root >> point >> options;
        if (point == dir) return options;
    }
    return "";
}

// A stick that carries a set-uid copy of a shell tool owned by root: mounted
// by the engine, running it as another user must not give root.
TEST_F(LoopVolume, MountedMediaCannotGiveRoot) {
    const char *dev = loop_->path().c_str();
    const std::string tool = mnt_ + "/id";
    std::filesystem::copy_file("/usr/bin/id", tool);
    ASSERT_EQ(chown(tool.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tool.c_str(), 04755), 0);
    ASSERT_EQ(mknod((mnt_ + "/disk").c_str(), S_IFBLK | 0666, makedev(7, 0)), 0);
    ASSERT_EQ(dev_unmount_disk(dev), 0);
    mount_->release();
    {
        MediaLock lock;
        ASSERT_EQ(dev_mount_disk(dev), 0);
    }
    const std::string media = "/media/skarvel/" + loop_->name();
    const std::string options = mount_options_of(media);
    for (const char *o : {"nosuid", "nodev", "noexec"})
        EXPECT_NE(("," + options + ",").find(std::string(",") + o + ","), std::string::npos)
            << o << " missing in " << options;
    // Run as nobody, the tool either does not start or runs without root.
    const std::string out =
        sktest::run_output("runuser -u nobody -- '" + media + "/id' -u 2>/dev/null");
    EXPECT_NE(out, "0\n");
    // A device node on the stick opens nothing.
    int fd = open((media + "/disk").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(dev_unmount_disk(dev), 0);
}

}  // namespace

namespace {

TEST(Mounts, TypeAtAMountPointComesFromTheTableAlone) {
    sktest::TempDir dir;
    const std::string table = dir.path().string() + "/mountinfo";
    std::ofstream(table) << "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "30 21 0:40 / /net rw - autofs systemd-1 rw,fd=5\n"
                            "31 21 0:41 / /auto\\040home rw - autofs map rw\n"
                            "32 31 0:42 / /auto\\040home rw - nfs server:/home rw\n";
    fs_set_mountinfo_path(table.c_str());
    struct Case {
        const char *mount_point;
        int result;
        const char *type;
    };
    const Case cases[] = {
        {"/net", 0, "autofs"},
        {"/auto home", 0, "nfs"},  // the later mount hides the trigger
        {"/", 0, "ext4"},
        {"/net/x", -1, ""},
    };
    for (const Case &c : cases) {
        char type[kFsTypeSize] = "junk";
        EXPECT_EQ(fs_type_at_mount_point(c.mount_point, type, sizeof type), c.result) << c.mount_point;
        EXPECT_STREQ(type, c.type) << c.mount_point;
    }
    fs_set_mountinfo_path(nullptr);
}

}  // namespace
