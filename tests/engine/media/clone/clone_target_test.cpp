// Clone targets that must never be written: the disk holding "/", a range
// that shares bytes with the source (a partition and its own disk, in
// either direction), a disk with a mounted volume in the range. Partitions
// are loop devices over ranges of one image (this kernel makes no partition
// devices for loop disks), each detached in every path.
#include "engine/media/clone/clone.h"

#include "engine/media/clone/clone_internal.h"
#include "tests/engine/media/diskutil/root_standin.h"
#include "tests/engine/media/report/report_fixture.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMiB = 1 << 20;

// A loop device over [offset, offset + size) of an image.
class RangeLoop {
  public:
    RangeLoop(const std::string &image, int64_t offset, int64_t size) {
        std::string out = sktest::run_output("losetup -f --show --offset " +
                                             std::to_string(offset) + " --sizelimit " +
                                             std::to_string(size) + " '" + image + "' 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (out.rfind("/dev/loop", 0) == 0) path_ = out;
    }
    ~RangeLoop() {
        if (!path_.empty()) sktest::run_quiet("losetup -d " + path_);
    }
    RangeLoop(const RangeLoop &) = delete;
    RangeLoop &operator=(const RangeLoop &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

uint32_t crc_of_range(const std::string &path, int64_t offset, int64_t size) {
    const std::string all = sktest::read_file(path);
    if (int64_t(all.size()) < offset + size) return 0;
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(all.data() + offset), uInt(size)));
}

class CloneTarget : public sktest::MediaReportTest {
  protected:
    void SetUp() override {
        MediaReportTest::SetUp();
        if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
        clone_register_prefs();
        set_setting("Clone", "copy_size", 64 << 10);
        image_ = (dir_.path() / "disk.img").string();
        ASSERT_TRUE(sktest::write_whole_file(image_, sktest::pattern_bytes(size_t(40 * kMiB), 5)));
        // The "disk" and two "partitions" of it.
        disk_ = std::make_unique<RangeLoop>(image_, 0, 40 * kMiB);
        part1_ = std::make_unique<RangeLoop>(image_, 1 * kMiB, 8 * kMiB);
        part2_ = std::make_unique<RangeLoop>(image_, 16 * kMiB, 8 * kMiB);
        if (!disk_->ok() || !part1_->ok() || !part2_->ok()) GTEST_SKIP() << "no free loop devices";
    }
    void TearDown() override {
        part2_.reset();
        part1_.reset();
        disk_.reset();
        MediaReportTest::TearDown();
    }

    sktest::TempDir dir_{"clonetarget"};
    std::string image_;
    std::unique_ptr<RangeLoop> disk_, part1_, part2_;
};

TEST_F(CloneTarget, SharedBytesAreRefusedAndOtherPartitionsCloned) {
    struct Case {
        const char *what;
        std::string source;
        int64_t s_start, s_end;
        std::string target;
        int64_t t_start;
        int64_t t_image_offset;  // where the target range lies in the image
        int result;
        int64_t t_end = 0;  // the whole target range, when more than the length
    };
    const std::string disk = disk_->path(), p1 = part1_->path(), p2 = part2_->path();
    const int64_t n = 4 * kMiB;
    const Case cases[] = {
        {"partition onto its own disk", p1, 0, n, disk, 0, 0, CLONE_ERR_SAME},
        {"disk onto its own partition", disk, 0, n, p1, 0, kMiB, CLONE_ERR_SAME},
        {"the image file onto a partition of it", image_, kMiB, kMiB + n, p1, 0, kMiB,
         CLONE_ERR_SAME},
        // The bytes written miss the partition, but the target is the disk
        // that holds it: its map and its other volumes are at stake.
        {"partition onto the start of its own disk", p1, 0, kMiB / 2, disk, 0, 0, CLONE_ERR_SAME,
         40 * kMiB},
        {"partition onto the disk range right after it", p1, 0, n, disk, 9 * kMiB, 9 * kMiB,
         CLONE_DONE},
        {"disk range before a partition onto it", disk, 0, kMiB, p1, 0, kMiB, CLONE_DONE},
        {"one partition onto another of the same disk", p1, 0, n, p2, 0, 16 * kMiB, CLONE_DONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t length = c.s_end - c.s_start;
        const uint32_t before = crc_of_range(image_, c.t_image_offset, length);
        const std::string expected =
            sktest::read_file(image_).substr(size_t(c.source == image_ ? c.s_start
                                                    : c.source == p1   ? kMiB + c.s_start
                                                                       : c.s_start),
                                             size_t(length));
        EXPECT_EQ(clone_path(c.source.c_str(), c.s_start, c.s_end, c.target.c_str(), c.t_start,
                             c.t_end ? c.t_end : c.t_start + length),
                  c.result);
        const std::string now =
            sktest::read_file(image_).substr(size_t(c.t_image_offset), size_t(length));
        if (c.result == CLONE_DONE) {
            EXPECT_TRUE(now == expected) << "the target does not hold the source's bytes";
        } else {
            EXPECT_EQ(crc_of_range(image_, c.t_image_offset, length), before)
                << "a refused clone wrote its target";
        }
        // Put the pattern back for the next case.
        ASSERT_TRUE(sktest::write_whole_file(image_, sktest::pattern_bytes(size_t(40 * kMiB), 5)));
    }
}

TEST_F(CloneTarget, TheDiskHoldingRootIsRefused) {
    const std::string source = (dir_.path() / "source.img").string();
    ASSERT_TRUE(sktest::write_whole_file(source, sktest::pattern_bytes(size_t(2 * kMiB), 9)));
    const uint32_t before = crc_of_range(image_, 0, 40 * kMiB);
    const sktest::StandIn run =
        sktest::run_with_root_standin(disk_->path(), [&source](const std::string &root) {
            return clone_path(source.c_str(), 0, 2 * kMiB, root.c_str(), 0, 2 * kMiB) ==
                   CLONE_ERR_SAME;
        });
    if (run == sktest::StandIn::kUnavailable)
        GTEST_SKIP() << "no private mount namespace or no device node for \"/\"";
    EXPECT_EQ(run, sktest::StandIn::kPassed);
    EXPECT_EQ(crc_of_range(image_, 0, 40 * kMiB), before) << "the stand-in of \"/\" was written";
}

TEST_F(CloneTarget, AMountedVolumeInTheRangeIsRefused) {
    if (!sktest::have_tool("/sbin/mkfs.ext2")) GTEST_SKIP() << "needs mkfs.ext2";
    ASSERT_EQ(sktest::run_quiet("mkfs.ext2 -q -F " + part2_->path()), 0);
    sktest::TempDir mnt("mnt");
    // Read-only, so the kernel's own superblock writeback cannot change the
    // bytes this test compares.
    sktest::Mount mount(part2_->path(), mnt.path().string(), "ro");
    ASSERT_TRUE(mount.ok());
    const uint32_t before = crc_of_range(image_, 16 * kMiB, 8 * kMiB);
    // The mounted partition itself, and the disk range under it.
    EXPECT_EQ(clone_path(part1_->path().c_str(), 0, kMiB, part2_->path().c_str(), 0, kMiB),
              CLONE_ERR_SAME);
    EXPECT_EQ(
        clone_path(part1_->path().c_str(), 0, kMiB, disk_->path().c_str(), 17 * kMiB, 18 * kMiB),
        CLONE_ERR_SAME);
    EXPECT_EQ(crc_of_range(image_, 16 * kMiB, 8 * kMiB), before);
    // Elsewhere on that disk is free to write.
    EXPECT_EQ(
        clone_path(part1_->path().c_str(), 0, kMiB, disk_->path().c_str(), 30 * kMiB, 31 * kMiB),
        CLONE_DONE);
}

}  // namespace
