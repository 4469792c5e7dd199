// An engine beside a loop device over a fresh image file with a GUID map of
// three HFS+ partitions (sgdisk): 16 MiB with recognisable bytes, 20 MiB and
// 4 MiB. The kernel makes no partition nodes for loop devices here, so the
// partitions are the drive's partition-slice records. Skipped without root,
// the tools or a free loop device; only the loop device over the test's own
// image is ever written.
#pragma once

#include "engine/media/media/media.h"
#include "tests/engine/control/engine/engine_fixture.h"
#include "tests/engine/media/diskutil/hfs_check.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace sktest {

class LoopDiskTest : public EngineTest {
  public:
    static constexpr int64_t kMiB = 1 << 20;
    static constexpr int64_t kDiskBytes = 48 * kMiB;
    static constexpr int64_t kSizes[3] = {16 * kMiB, 20 * kMiB, 4 * kMiB};

  protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        if (!have_hfs_tools()) GTEST_SKIP() << "sgdisk or hfsprogs missing";
        disk_image_ = (base_.path() / "disk.img").string();
        ASSERT_TRUE(make_sparse_image(disk_image_, uint64_t(kDiskBytes)));
        std::vector<std::string> opts = {"--clear"};
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i + 1);
            opts.push_back("--new=" + n + ":0:+" + std::to_string(kSizes[i] / kMiB) + "M");
            opts.push_back("--typecode=" + n + ":AF00");
        }
        ASSERT_EQ(sgdisk(opts, disk_image_), 0);
        for (int i = 0; i < 3; ++i) {
            const GuidPartition p = sgdisk_info(disk_image_, i + 1);
            ASSERT_FALSE(p.type.empty());
            start_[i] = int64_t(p.first) * 512;
        }
        source_bytes_ = pattern_bytes(size_t(kSizes[0]), 5);
        ASSERT_TRUE(write_at(disk_image_, start_[0], source_bytes_));
        loop_ = std::make_unique<LoopDevice>(disk_image_);
        if (!loop_->ok()) GTEST_SKIP() << "no free loop device";
        start();
    }
    void TearDown() override {
        stop();
        EngineTest::TearDown();  // the records go before the loop device
        loop_.reset();
    }

    const std::string &disk() const { return loop_->path(); }
    // The drive's record and its slice records, one per partition.
    void make_records() {
        drive_ = media_new(disk().c_str(), "Loop disk", MEDIA_ATTACH_PRESENT, 0);
        ASSERT_NE(drive_, nullptr);
        media_.push_back(drive_);
        ASSERT_EQ(drive_->type, MEDIA_TYPE_DRIVE);
        ASSERT_EQ(drive_->partition_table.type, PT_TYPE_GPT);
        ASSERT_EQ(media_partition_count(drive_), 3);
        MemBuf *v = media_get_volumes(drive_);
        ASSERT_EQ(v->count, 3);
        for (int i = 0; i < 3; ++i) {
            slice_[i] = reinterpret_cast<Media **>(v->data)[i];
            media_.push_back(slice_[i]);
            ASSERT_EQ(slice_[i]->type, MEDIA_TYPE_SLICE);
            ASSERT_EQ(media_get_start(slice_[i]), start_[i]);
            ASSERT_EQ(media_get_size(slice_[i]), kSizes[i]);
        }
        membuf_free(v);
    }
    static bool write_at(const std::string &path, int64_t offset, const std::vector<uint8_t> &b) {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && pwrite(fd, b.data(), b.size(), offset) == ssize_t(b.size());
        if (fd >= 0) ok = close(fd) == 0 && ok;
        return ok;
    }
    // Bytes of the device, read past every cache the writes went through.
    std::vector<uint8_t> read_disk(int64_t offset, int64_t size) {
        run_quiet("blockdev --flushbufs " + disk());
        std::vector<uint8_t> b(static_cast<size_t>(size));
        int fd = open(disk().c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && pread(fd, b.data(), b.size(), offset) == ssize_t(b.size());
        if (fd >= 0) close(fd);
        EXPECT_TRUE(ok);
        return b;
    }
    // "/dev/loopNpM": the name a partition of the disk would have.
    std::string partition_name(int number) const { return disk() + "p" + std::to_string(number); }

    std::string disk_image_;
    std::unique_ptr<LoopDevice> loop_;
    std::vector<uint8_t> source_bytes_;
    int64_t start_[3] = {};
    Media *drive_ = nullptr;
    Media *slice_[3] = {};
};

}  // namespace sktest
