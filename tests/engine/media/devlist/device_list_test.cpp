#include "engine/media/devlist/device_list.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/devlist/device_watch.h"
#include "engine/media/devlist/media_registry.h"
#include "engine/media/diskutil/media_format.h"
#include "engine/media/media/media.h"
#include "tests/engine/media/devlist/fake_machine.h"
#include "tests/engine/media/diskutil/hfs_check.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// One line per device, children indented.
void dump(const Device &d, int depth, std::ostringstream &out) {
    out << std::string(size_t(depth) * 2, ' ') << d.device_name() << " | " << d.raw_path() << " | "
        << d.bus() << " | " << d.location() << " | " << d.virtual_path() << " | " << d.serial()
        << " | size " << d.size() << " | bs " << d.block_size() << " | os " << d.from_os()
        << " | content " << d.content_type() << " | fs " << d.determined_fs_type() << " | hfs "
        << d.hfs_name() << " | " << (d.media_id() > 0 ? "record" : "no record") << "\n";
    for (const auto &c : d.children()) dump(*c, depth + 1, out);
}

std::string dump(DeviceList &list) {
    std::ostringstream out;
    for (const auto &d : list.array()) dump(*d, 0, out);
    return out.str();
}

std::vector<std::string> reports;
void keep_report(int32_t level, const char *text) {
    reports.push_back(std::to_string(level) + " " + text);
}

void set_scanning(FmProp which, int value) {
    FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), FM_KIND_GROUP);
    fm_property_define_int(scanning, fm_desc(which), 0, 0);
    fm_property_set_int(scanning, fm_desc(which), value);
}

// Runs body in a child process that sees the fake machine: its own /dev
// holding nodes of the fake disks (each a real loop device underneath, an
// unreadable one for sdc), the fake sysfs tree, and no root rights (so the
// unreadable node is refused as it would be to a user). Answers what body
// wrote, or a line starting "child failed".
class FakeMachineList : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sktest::have_root()) GTEST_SKIP() << "needs root for its own /dev";
        if (!machine_.build()) GTEST_SKIP() << "sgdisk or sfdisk missing";
        blank_ = (work_.path() / "blank.img").string();
        ASSERT_TRUE(sktest::make_sparse_image(blank_, 4 << 20));
        stick_ = std::make_unique<sktest::LoopDevice>(machine_.image("sdb"));
        virtio_ = std::make_unique<sktest::LoopDevice>(machine_.image("vda"));
        plain_ = std::make_unique<sktest::LoopDevice>(blank_);
        if (!stick_->ok() || !virtio_->ok() || !plain_->ok())
            GTEST_SKIP() << "no free loop devices";
        machine_.open_to_all();
        std::filesystem::create_directories(work_.path() / "English.lproj");
        std::ofstream(work_.path() / "English.lproj/Localizable.strings")
            << "\"Media\" = \"Medium\";\n";
        chmod(work_.path().c_str(), 0777);
    }

    std::string run(const std::function<std::string()> &body) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return "child failed: pipe";
        pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            std::string out = enter() ? body() : "child failed: no namespace\n";
            if (write(pipe_fds[1], out.data(), out.size()) < 0) _exit(2);
            _exit(0);
        }
        close(pipe_fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed: " + out;
    }

    std::string log_text() { return sktest::read_file(work_.path() / "ScanEngineLog.txt"); }

  private:
    bool enter() {
        struct stat null_st;
        if (stat("/dev/null", &null_st) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
            return false;
        // Nodes are made before the new /dev hides the loop devices.
        std::string stick = stick_->path(), virtio = virtio_->path(), plain = plain_->path();
        struct stat s1, s2, s3;
        if (stat(stick.c_str(), &s1) || stat(virtio.c_str(), &s2) || stat(plain.c_str(), &s3))
            return false;
        if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) return false;
        if (mknod("/dev/null", S_IFCHR | 0666, null_st.st_rdev) != 0) return false;
        chmod("/dev/null", 0666);
        auto make = [](const char *name, dev_t dev, mode_t mode) {
            std::string path = std::string("/dev/") + name;
            return mknod(path.c_str(), S_IFBLK | 0600, dev) == 0 && chmod(path.c_str(), mode) == 0;
        };
        for (const char *n : {"sdb", "sdb1", "sdb2"})
            if (!make(n, s1.st_rdev, 0666)) return false;
        for (const char *n : {"vda", "vda1", "vda2", "vda3", "vda5"})
            if (!make(n, s2.st_rdev, 0666)) return false;
        for (const char *n : {"sda", "nvme0n1", "loop0", "loop2", "loop10"})
            if (!make(n, s3.st_rdev, 0666)) return false;
        if (!make("sdc", s3.st_rdev, 0000)) return false;
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            return false;
        dev_set_sysfs_root(machine_.sysfs().c_str());
        log_set_path((work_.path() / "ScanEngineLog.txt").c_str());
        be_set_localized_dir(work_.path().c_str(), "English");
        loc_load_table("Localizable.strings");
        device_list_set_report(keep_report);
        return true;
    }

    sktest::FakeMachine machine_;
    sktest::TempDir work_{"devlist"};
    std::string blank_;
    std::unique_ptr<sktest::LoopDevice> stick_, virtio_, plain_;
};

TEST_F(FakeMachineList, DeviceTreeAndNames) {
    std::string out = run([] {
        DeviceList list(nullptr);
        std::string text = dump(list);
        for (const std::string &r : reports) text += "report " + r + "\n";
        log_flush();
        return text;
    });
    const std::string expected =
        "loop0 Medium | /dev/loop0 | Disk Image | File | /images/My Disk.img |  | size 67108864 | "
        "bs 512 | os 0 | content 0 | fs 48 | hfs  | record\n"
        "loop2 Medium | /dev/loop2 | Disk Image | File | /images/two.img |  | size 1048576 | bs "
        "512 | os 0 | content 0 | fs 48 | hfs  | record\n"
        "loop10 Medium | /dev/loop10 | Disk Image | File | /images/ten.img |  | size 1048576 | bs "
        "4096 | os 0 | content 0 | fs 48 | hfs  | record\n"
        "Samsung SSD 970 Medium | /dev/nvme0n1 | NVMe | Internal |  | S4EWNX0N | size 549755813888 "
        "| bs 4096 | os 0 | content 0 | fs 48 | hfs  | record\n"
        "WDC WD10EZEX-08W Medium | /dev/sda | SATA | Internal |  | WD-SERIAL-7 | size 1073741824 | "
        "bs 512 | os 0 | content 0 | fs 48 | hfs  | record\n"
        "Generic Medium | /dev/sdb | USB | External |  | USB-SER-1 | size 8388608 | bs 512 | os 0 "
        "| content 2 | fs 48 | hfs  | record\n"
        "  Generic Medium RAID Slice | /dev/sdb1 | USB | External |  |  | size 2097152 | bs 512 | "
        "os 1 | content 0 | fs 0 | hfs Generic Medium RAID Slice | record\n"
        "  Generic Medium RAID Slice 2  | /dev/sdb2 | USB | External |  |  | size 2097152 | bs 512 "
        "| os 1 | content 0 | fs 0 | hfs Generic Medium RAID Slice 2  | record\n"
        "vda Medium | /dev/vda | Virtio | Internal |  | VIRTSER | size 8388608 | bs 512 | os 0 | "
        "content 3 | fs 48 | hfs  | record\n"
        "  vda1 | /dev/vda1 | Virtio | Internal |  |  | size 2097152 | bs 512 | os 1 | content 0 | "
        "fs 0 | hfs vda1 | record\n"
        "  vda2 | /dev/vda2 | Virtio | Internal |  |  | size 2097152 | bs 512 | os 1 | content 0 | "
        "fs 0 | hfs vda2 | record\n"
        "report 0 Drive/Volume loop0, bus Disk Image, size 67108864 block size 512 added\n"
        "report 0 Drive/Volume loop2, bus Disk Image, size 1048576 block size 512 added\n"
        "report 0 Drive/Volume loop10, bus Disk Image, size 1048576 block size 4096 added\n"
        "report 0 Drive/Volume nvme0n1, bus NVMe, size 549755813888 block size 4096 added\n"
        "report 0 Drive/Volume sda, bus SATA, size 1073741824 block size 512 added\n"
        "report 0 Drive/Volume sdb, bus USB, size 8388608 block size 512 added\n"
        "report 0 Drive/Volume vda, bus Virtio, size 8388608 block size 512 added\n";
    EXPECT_EQ(out, expected);
    const std::string log = log_text();
    EXPECT_NE(log.find("Ignoring sdc: \"Permission denied\""), std::string::npos) << log;
    EXPECT_NE(log.find("Can't determine a FS type for /dev/sda. Assuming HFS."), std::string::npos);
}

// With dev_list_all every partition is listed on its own too; with
// use_part_table a drive's volumes come from the engine's own table.
TEST_F(FakeMachineList, SettingsChangeWhatIsListed) {
    std::string all = run([] {
        set_scanning(FmProp::dev_list_all, 1);
        DeviceList list(nullptr);
        std::string names;
        for (const auto &d : list.array()) names += d->raw_path() + " ";
        return names;
    });
    EXPECT_EQ(all,
              "/dev/loop0 /dev/loop2 /dev/loop10 /dev/nvme0n1 /dev/sda /dev/sdb /dev/sdb1 "
              "/dev/sdb2 /dev/vda /dev/vda1 /dev/vda2 /dev/vda3 /dev/vda5 ");
    std::string table = run([] {
        set_scanning(FmProp::use_part_table, 1);
        DeviceList list(nullptr);
        std::ostringstream out;
        for (const auto &d : list.array())
            if (d->raw_path() == "/dev/sdb") dump(*d, 0, out);
        return out.str();
    });
    EXPECT_EQ(table,
              "Generic Medium | /dev/sdb | USB | External |  | USB-SER-1 | size 8388608 | bs 512 | "
              "os 0 | content 2 | fs 48 | hfs  | record\n"
              "  Volume 1 | /dev/sdb | USB | External |  |  | size 2097152 | bs 512 | os 0 | "
              "content 0 | fs 0 | hfs Volume 1 | record\n"
              "  Volume 2 | /dev/sdb | USB | External |  |  | size 2097152 | bs 512 | os 0 | "
              "content 0 | fs 0 | hfs Volume 2 | record\n");
}

TEST_F(FakeMachineList, FilesLookupsAndRefresh) {
    std::string out = run([] {
        std::ostringstream o;
        DeviceList list(nullptr);
        const int32_t stick = list.device_with_name("Generic Medium", "/dev/sdb")->media_id();
        Device *slice = list.device_with_name("Generic Medium RAID Slice 2 ", "/dev/sdb2");
        o << (slice && list.device_with_id(slice->media_id()) == slice) << " ";
        o << (list.device_with_name("Generic Medium", "/dev/sdc") == nullptr) << " ";
        o << (list.device_with_id(-5) == nullptr) << " ";
        list.add_file("/dev/null");  // not a regular file
        const std::string file = std::string(be_localized_dir()) + "/Localizable.strings";
        list.add_file(file.c_str());
        Device *f = list.device_with_name(nullptr, file.c_str());
        o << (f ? std::to_string(f->block_size()) + " " + std::to_string(f->content_type()) + " [" +
                      f->bus() + "] " + f->location() + " " + f->display_name()
                : "no file")
          << " ";
        o << list.array().size() << " ";
        // A new list finds the same records again.
        DeviceList again(nullptr);
        o << (again.device_with_name("Generic Medium", "/dev/sdb")->media_id() == stick);
        return o.str();
    });
    EXPECT_EQ(out, "1 1 1 1 5 [] File Localizable.strings 8 1");
}

TEST(Device, NamesAndLookups) {
    Device d;
    EXPECT_EQ(d.display_name(), "Unnamed volume");
    d.set_raw_path("/dev/sdq");
    EXPECT_EQ(d.display_name(), "/dev/sdq");
    d.set_device_name("%s/%d", "Backup", 2);
    EXPECT_STREQ(d.device_name(), "Backup:2");
    EXPECT_EQ(d.display_name(), "Backup:2");
    d.set_hfs_name("Mac/HD");
    EXPECT_EQ(d.display_name(), "Mac:HD");
    // Cut to the field, never inside a character.
    std::string long_name = std::string(62, 'a') + "\xC3\xA9" + "z";
    d.set_device_name("%s", long_name.c_str());
    EXPECT_EQ(std::string(d.device_name()), std::string(62, 'a'));
    d.set_hfs_name(std::string(600, 'b').c_str());
    EXPECT_EQ(strlen(d.hfs_name()), 513u);
    d.set_file("/images/disk one.dmg");
    EXPECT_EQ(d.display_name(), "disk one.dmg");

    EXPECT_EQ(d.fs_type(), 0);
    d.set_determined_fs_type(48);
    EXPECT_EQ(d.fs_type(), 48);
    d.assign_fs_type(81);
    EXPECT_EQ(d.fs_type(), 81);
    EXPECT_EQ(d.determined_fs_type(), 48);

    auto child = std::make_shared<Device>();
    child->set_media_id(7);
    child->set_raw_path("/dev/sdq1");
    child->set_device_name("Data");
    d.add_child(child);
    d.set_media_id(3);
    EXPECT_EQ(d.device_with_id(3), &d);
    EXPECT_EQ(d.device_with_id(7), child.get());
    EXPECT_EQ(d.device_with_name("Data", "/dev/sdq1"), child.get());
    EXPECT_EQ(d.device_with_name("Data", "/dev/sdq"), nullptr);
    EXPECT_EQ(d.device_with_name(nullptr, "/images/disk one.dmg"), &d);
    EXPECT_EQ(d.device_with_name("x", ""), nullptr);  // an empty path is no file
}

// A real image attached, erased whole, one volume erased again, detached.
TEST(DeviceListLoop, AttachEraseRelistRemove) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (!sktest::have_hfs_tools()) GTEST_SKIP() << "sgdisk or hfsprogs missing";
    constexpr uint64_t kBytes = 24 << 20, kMiB = 1 << 20;
    sktest::TempDir dir("devloop");
    const std::string img = (dir.path() / "Rescue image.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(img, kBytes));
    std::vector<std::string> removed;
    std::mutex removed_mutex;
    auto on_change = [](int added, const char *path, void *user) {
        auto *v = static_cast<std::pair<std::mutex *, std::vector<std::string> *> *>(user);
        std::lock_guard<std::mutex> g(*v->first);
        if (!added) v->second->push_back(path);
    };
    std::pair<std::mutex *, std::vector<std::string> *> sink{&removed_mutex, &removed};
    DevWatch *watch = devwatch_start(on_change, &sink, 0, 200);
    ASSERT_NE(watch, nullptr);
    std::string path;
    {
        sktest::LoopDevice loop(img);
        if (!loop.ok()) {
            devwatch_stop(&watch);
            GTEST_SKIP() << "no free loop device";
        }
        path = loop.path();
        auto find = [&path](DeviceList &l) {
            for (const auto &d : l.array())
                if (d->raw_path() == path) return d;
            return std::shared_ptr<Device>();
        };
        DeviceList first(nullptr);
        auto dev = find(first);
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->bus(), "Disk Image");
        EXPECT_EQ(dev->location(), "File");
        EXPECT_EQ(dev->virtual_path(), img);
        EXPECT_TRUE(dev->children().empty());
        Media *drive = media_find_by_id(dev->media_id(), MEDIA_WHICH_ATTACHED);
        ASSERT_NE(drive, nullptr);

        MemBuf *r = media_format(drive, "Rescue");
        EXPECT_EQ(r->error, 0) << r->data;
        membuf_free(r);
        EXPECT_FALSE(media_is_attached(drive));

        DeviceList second(nullptr);
        dev = find(second);
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->media_id(), drive->media_id);  // the record found again
        EXPECT_TRUE(media_is_attached(drive));
        EXPECT_EQ(dev->content_type(), DEVICE_CONTENT_GPT);
        ASSERT_EQ(dev->children().size(), 1u);
        const Device &vol = *dev->children()[0];
        EXPECT_EQ(vol.from_os(), 0);
        EXPECT_EQ(vol.start(), int64_t(kMiB));
        EXPECT_EQ(vol.size(), int64_t(kBytes - 2 * kMiB));
        EXPECT_TRUE(sktest::gpt_verifies(path));
        sktest::HfsCheck hfs = sktest::check_hfs(path, kMiB, kBytes - 2 * kMiB);
        EXPECT_TRUE(hfs.fsck_ok);
        EXPECT_EQ(hfs.name, "Rescue");

        Media *volume = media_find_by_id(vol.media_id(), MEDIA_WHICH_ANY);
        ASSERT_NE(volume, nullptr);
        r = media_format(volume, "-Second");
        EXPECT_EQ(r->error, 0) << r->data;
        membuf_free(r);
        EXPECT_TRUE(media_is_attached(drive));  // only the volume went

        DeviceList third(nullptr);
        dev = find(third);
        ASSERT_TRUE(dev);
        ASSERT_EQ(dev->children().size(), 1u);
        EXPECT_EQ(dev->children()[0]->start(), int64_t(kMiB));
        hfs = sktest::check_hfs(path, kMiB, kBytes - 2 * kMiB);
        EXPECT_TRUE(hfs.fsck_ok);
        EXPECT_EQ(hfs.name, "-Second");
        EXPECT_TRUE(sktest::gpt_verifies(path));
    }
    // The kernel lets go of the device once every process that holds it
    // open closes it; the watcher reports that.
    for (int i = 0; i < 100; i++) {
        {
            std::lock_guard<std::mutex> g(removed_mutex);
            if (std::find(removed.begin(), removed.end(), path) != removed.end()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    devwatch_stop(&watch);
    EXPECT_NE(std::find(removed.begin(), removed.end(), path), removed.end()) << "removal seen";
    DeviceList after(nullptr);
    for (const auto &d : after.array())
        if (d->raw_path() == path) {
            EXPECT_NE(d->virtual_path(), img);  // the number may be reused
        }
}

}  // namespace
