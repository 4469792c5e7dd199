// A loop device over a fresh sparse image for the erase tests. The test is
// skipped without root, the partitioning and HFS+ tools or a free loop
// device; the device is detached and the image removed in every case.
#pragma once

#include "tests/engine/media/diskutil/hfs_check.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sktest {

class LoopImageTest : public ::testing::Test {
  public:
    static constexpr uint64_t kDiskBytes = 24 << 20;

  protected:
    void SetUp() override {
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        if (!have_hfs_tools()) GTEST_SKIP() << "sgdisk or hfsprogs missing";
        image_ = (dir_.path() / "disk.img").string();
        ASSERT_TRUE(make_sparse_image(image_, kDiskBytes));
        loop_ = std::make_unique<LoopDevice>(image_, sector_size());
        if (!loop_->ok()) GTEST_SKIP() << "no free loop device";
    }
    // 0: the default of 512 bytes.
    virtual int sector_size() { return 0; }
    const std::string &disk() { return loop_->path(); }

    TempDir dir_{"erase"};
    std::string image_;
    std::unique_ptr<LoopDevice> loop_;
};

}  // namespace sktest
