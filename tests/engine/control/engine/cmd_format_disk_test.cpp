// Format commands on a real block device (a loop device over an image file):
// a partition named by a device path or by the mount point of its volume,
// the whole disk of a mounted volume, and what is refused with nothing
// written. Results are checked with sgdisk -v and fsck.hfsplus -n.
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/engine/control/engine/loop_disk_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace sktest {
namespace {

bool mounted_at(const std::string &dir) {
    std::ifstream in("/proc/self/mounts");
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(" " + dir + " ") != std::string::npos;
}

class FormatDisk : public LoopDiskTest {
  protected:
    void TearDown() override {
        stop();
        mount_.reset();
        run_quiet("partx -d " + disk());
        LoopDiskTest::TearDown();
    }
    static MemBuf *text(const std::string &s) {
        MemBuf *mb = membuf_new();
        membuf_append_str(mb, s.c_str());
        return mb;
    }
    int with_path(const std::string &path, int whole, const std::string &name = "Fresh") {
        MemBuf *p = text(path), *n = text(name);
        const int st =
            link_->call([&](ScanEngine &e) { return e.start_format_with_path(p, n, whole); });
        RecordedCall sent;
        sent.number = 99;
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "format_complete:") sent = c;
        EXPECT_EQ(sent.number, st) << "format_complete: carries the status";
        // Refusals before the erase say so; an erase answers what it printed.
        if (st == -7 || st == -15) {
            EXPECT_EQ(sent.texts.at(0), "Erase failed with error code " + std::to_string(st));
        } else if (st == 0) {
            EXPECT_NE(sent.texts.at(0).find("Finished erase"), std::string::npos)
                << sent.texts.at(0);
        }
        return st;
    }
    // Partition nodes as a kernel that scans loop devices would make them,
    // and an ext4 volume on partition 2 mounted on a folder of the test's.
    void mount_partition_2() {
        ASSERT_EQ(run_quiet("partx -a " + disk()), 0);
        ASSERT_TRUE(std::filesystem::exists(partition_name(2)));
        ASSERT_EQ(run_quiet("mkfs.ext4 -q -F " + partition_name(2)), 0);
        mount_dir_ = (base_.path() / "mnt").string();
        std::filesystem::create_directories(mount_dir_);
        mount_ = std::make_unique<Mount>(partition_name(2), mount_dir_);
        ASSERT_TRUE(mount_->ok());
    }
    bool source_intact() { return read_disk(start_[0], kSizes[0]) == source_bytes_; }

    std::string mount_dir_;
    std::unique_ptr<Mount> mount_;
};

TEST_F(FormatDisk, PartitionWithoutANodeOfItsOwn) {
    make_records();
    ASSERT_FALSE(std::filesystem::exists(partition_name(2)));
    ASSERT_EQ(with_path(partition_name(2), 0), 0);
    const HfsCheck hfs = check_hfs(disk(), uint64_t(start_[1]), uint64_t(kSizes[1]));
    EXPECT_TRUE(hfs.fsck_ok);
    EXPECT_EQ(hfs.name, "Fresh");
    EXPECT_TRUE(gpt_verifies(disk()));
    EXPECT_TRUE(source_intact());

    // The same by media id: a slice record is there while its drive is.
    MemBuf *name = text("By id");
    ASSERT_EQ(
        link_->call([&](ScanEngine &e) { return e.start_format(media_get_id(slice_[2]), name); }),
        0);
    const HfsCheck third = check_hfs(disk(), uint64_t(start_[2]), uint64_t(kSizes[2]));
    EXPECT_TRUE(third.fsck_ok);
    EXPECT_EQ(third.name, "By id");
    EXPECT_TRUE(gpt_verifies(disk()));
    EXPECT_TRUE(source_intact());
    media_detach(drive_);
    name = text("Gone");
    EXPECT_EQ(
        link_->call([&](ScanEngine &e) { return e.start_format(media_get_id(slice_[1]), name); }),
        -7);
    EXPECT_EQ(check_hfs(disk(), uint64_t(start_[1]), uint64_t(kSizes[1])).name, "Fresh");
}

TEST_F(FormatDisk, RefusedWithNothingWritten) {
    // Nothing of the disk on the media list yet.
    EXPECT_EQ(with_path(disk(), 1), -7);
    EXPECT_EQ(with_path(partition_name(2), 0), -7);
    // The drive known, its partitions not cut from its map.
    Media *drive = media_new(disk().c_str(), "Loop disk", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(drive, nullptr);
    media_.push_back(drive);
    EXPECT_EQ(with_path(partition_name(2), 0), -7);
    EXPECT_EQ(with_path(disk(), 0), -12) << "whole 0 needs a partition";
    media_detach(drive);
    // The only record of the disk's path is not a drive.
    Media *odd = media_new(disk().c_str(), "Range", MEDIA_ATTACH_PRESENT, MEDIA_PARTITION_SLICE);
    ASSERT_NE(odd, nullptr);
    media_.push_back(odd);
    media_probe(odd, 0);
    ASSERT_EQ(odd->type, MEDIA_TYPE_SLICE);
    EXPECT_EQ(with_path(disk(), 1), -15);
    EXPECT_EQ(with_path(partition_name(2), 1), -7) << "an unknown partition names no disk";

    EXPECT_TRUE(gpt_verifies(disk()));
    EXPECT_TRUE(source_intact());
    EXPECT_EQ(sgdisk_info(disk(), 3).first * 512, uint64_t(start_[2])) << "the map unchanged";
}

TEST_F(FormatDisk, MountPointErasesItsVolume) {
    mount_partition_2();
    Media *drive = media_new(disk().c_str(), "Loop disk", MEDIA_ATTACH_PRESENT, 0);
    Media *volume = media_new(partition_name(2).c_str(), "Mounted", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(volume, nullptr);
    media_.push_back(drive);
    media_.push_back(volume);
    ASSERT_EQ(volume->type, MEDIA_TYPE_VOLUME);

    ASSERT_EQ(with_path(mount_dir_, 0), 0);
    EXPECT_FALSE(mounted_at(mount_dir_));
    mount_->release();
    const HfsCheck hfs = check_hfs(disk(), uint64_t(start_[1]), uint64_t(kSizes[1]));
    EXPECT_TRUE(hfs.fsck_ok);
    EXPECT_EQ(hfs.name, "Fresh");
    EXPECT_TRUE(gpt_verifies(disk()));
    EXPECT_EQ(sgdisk_info(disk(), 3).first * 512, uint64_t(start_[2])) << "the map unchanged";
    EXPECT_TRUE(source_intact());
    EXPECT_TRUE(media_is_attached(drive)) << "only the volume's records are let go";
}

TEST_F(FormatDisk, MountPointWithWholeErasesItsDisk) {
    mount_partition_2();
    Media *drive = media_new(disk().c_str(), "Loop disk", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(drive, nullptr);
    media_.push_back(drive);

    ASSERT_EQ(with_path(mount_dir_, 1, "Whole"), 0);
    EXPECT_FALSE(mounted_at(mount_dir_));
    mount_->release();
    EXPECT_TRUE(gpt_verifies(disk()));
    const GuidPartition p = sgdisk_info(disk(), 1);
    EXPECT_EQ((p.last - p.first + 1) * 512, uint64_t(kDiskBytes - 2 * kMiB));
    EXPECT_TRUE(sgdisk_info(disk(), 2).type.empty()) << "one partition left";
    const HfsCheck hfs = check_hfs(disk(), p.first * 512, (p.last - p.first + 1) * 512);
    EXPECT_TRUE(hfs.fsck_ok);
    EXPECT_EQ(hfs.name, "Whole");
    EXPECT_FALSE(media_is_attached(drive));
}

// An MBR's logical partitions are numbered by the kernel from 5, by the map
// reader in order: a node-less partition path is not matched to a slice by
// its number there, and nothing is erased.
TEST_F(FormatDisk, MbrPartitionNumbersAreNotGuessed) {
    const std::string image = (base_.path() / "dos.img").string();
    ASSERT_TRUE(make_sparse_image(image, 16 << 20));
    ASSERT_TRUE(sfdisk_write(image,
                             "label: dos\nstart=2048, size=8192, type=83\n"
                             "start=10240, size=20480, type=5\n"
                             "start=12288, size=4096, type=83\n"));
    const std::vector<uint8_t> logical = pattern_bytes(4096 * 512, 9);
    ASSERT_TRUE(write_at(image, 12288 * 512, logical));
    LoopDevice dos(image);
    ASSERT_TRUE(dos.ok());
    Media *drive = media_new(dos.path().c_str(), "DOS disk", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(drive, nullptr);
    media_.push_back(drive);
    ASSERT_EQ(drive->partition_table.type, PT_TYPE_MBR);
    MemBuf *v = media_get_volumes(drive);
    ASSERT_EQ(v->count, 2);
    for (int i = 0; i < v->count; ++i) media_.push_back(reinterpret_cast<Media **>(v->data)[i]);
    membuf_free(v);
    for (int n : {1, 2, 5}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(with_path(dos.path() + "p" + std::to_string(n), 0), -7);
    }
    std::vector<uint8_t> now(logical.size());
    std::ifstream in(image, std::ios::binary);
    in.seekg(12288 * 512);
    in.read(reinterpret_cast<char *>(now.data()), std::streamsize(now.size()));
    EXPECT_TRUE(now == logical);
    for (Media *&m : media_) media_free(&m);  // before the loop device goes
    media_.clear();
}

}  // namespace
}  // namespace sktest
