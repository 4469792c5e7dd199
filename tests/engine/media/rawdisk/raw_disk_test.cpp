#include "engine/media/rawdisk/raw_disk.h"

#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace {

struct Image {
    sktest::TempDir dir{"rawdisk"};
    std::string path;
    std::vector<uint8_t> bytes;

    explicit Image(size_t size, uint32_t seed = 7) {
        path = (dir.path() / "disk.img").string();
        bytes = sktest::pattern_bytes(size, seed);
        sktest::write_whole_file(path, bytes);
    }
};

uint64_t sysfs_max_transfer(const std::string &name) {
    std::ifstream in("/sys/block/" + name + "/queue/max_sectors_kb");
    uint64_t kb = 0;
    in >> kb;
    return kb * 1024;
}

struct AlignedFree {
    void operator()(uint8_t *p) const { free(p); }
};
std::unique_ptr<uint8_t, AlignedFree> aligned_buffer(size_t size) {
    void *p = nullptr;
    if (posix_memalign(&p, 4096, size) != 0) return nullptr;
    memset(p, 0xEE, size);
    return std::unique_ptr<uint8_t, AlignedFree>(static_cast<uint8_t *>(p));
}

class RawDiskOnLoop : public ::testing::TestWithParam<unsigned> {};

TEST_P(RawDiskOnLoop, GeometryAndRangesEqualTheImage) {
    const unsigned sector = GetParam();
    Image image(3 * 1024 * 1024);
    sktest::LoopDevice loop(image.path, sector);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";

    VX::RawDisk disk(loop.path());
    ASSERT_TRUE(disk.openRead()) << disk.lastErrno();
    EXPECT_EQ(disk.lastErrno(), 0);
    EXPECT_EQ(disk.blockSize(), sector);
    EXPECT_EQ(disk.size(), image.bytes.size());
    EXPECT_EQ(disk.blockCount(), image.bytes.size() / sector);
    uint64_t queue = sysfs_max_transfer(loop.name());
    EXPECT_EQ(disk.maxTransfer(), queue ? queue : 131072u);

    const uint64_t size = image.bytes.size();
    struct Range {
        uint64_t offset, count, expect;
        size_t misalign;  // of the destination buffer
    };
    const Range ranges[] = {
        {0, 4096, 4096, 0},                    // aligned, straight into the buffer
        {4096, 8192, 8192, 1},                 // aligned range, unaligned memory
        {100, 1000, 1000, 0},                  // inside one block, across blocks
        {sector - 1, 2, 2, 3},                 // across one block boundary
        {12345, 2 * 1024 * 1024 + 77, 2 * 1024 * 1024 + 77, 0},  // several buffer fills
        {size - 10, 100, 10, 0},               // clipped at the end
        {size, 512, 0, 0},                     // at the end
        {size + 4096, 4096, 0, 0},             // past the end
    };
    for (const Range &r : ranges) {
        SCOPED_TRACE(testing::Message() << "offset " << r.offset << " count " << r.count);
        auto buf = aligned_buffer(size_t(r.count) + 4096);
        uint8_t *dest = buf.get() + r.misalign;
        ASSERT_EQ(disk.read(dest, r.count, r.offset), int64_t(r.expect));
        EXPECT_EQ(disk.lastErrno(), 0);
        if (r.expect) {
            EXPECT_EQ(memcmp(dest, image.bytes.data() + r.offset, r.expect), 0);
        }
        EXPECT_EQ(dest[r.expect], 0xEE) << "wrote past what it read";
        int64_t timed = disk.readWithTimeout(dest, r.count, r.offset, nullptr);
        ASSERT_EQ(timed, int64_t(r.expect));
        if (r.expect) {
            EXPECT_EQ(memcmp(dest, image.bytes.data() + r.offset, r.expect), 0);
        }
    }
    EXPECT_TRUE(disk.close());
    EXPECT_FALSE(disk.isOpen());
}

TEST_P(RawDiskOnLoop, WritesWholeBlocksAndRefusesPartialOnes) {
    const unsigned sector = GetParam();
    Image image(256 * 1024);
    sktest::LoopDevice loop(image.path, sector);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";

    VX::RawDisk disk(loop.path());
    ASSERT_TRUE(disk.openReadWrite()) << disk.lastErrno();
    std::vector<uint8_t> block = sktest::pattern_bytes(2 * sector, 99);
    auto aligned = aligned_buffer(block.size() + 1);
    memcpy(aligned.get(), block.data(), block.size());
    EXPECT_EQ(disk.write(aligned.get(), block.size(), 4 * sector), int64_t(block.size()));
    // The same bytes from memory that is not aligned, one block further.
    memcpy(aligned.get() + 1, block.data(), block.size());
    EXPECT_EQ(disk.write(aligned.get() + 1, block.size(), 8 * sector), int64_t(block.size()));

    EXPECT_EQ(disk.write(block.data(), 100, 4 * sector), -1);
    EXPECT_EQ(disk.lastErrno(), EINVAL);
    EXPECT_EQ(disk.write(block.data(), sector, 10), -1);
    EXPECT_EQ(disk.lastErrno(), EINVAL);
    EXPECT_TRUE(disk.fullSync());
    ASSERT_TRUE(disk.close());

    std::string now = sktest::read_file(image.path);
    ASSERT_EQ(now.size(), image.bytes.size());
    std::vector<uint8_t> expect = image.bytes;
    memcpy(expect.data() + 4 * sector, block.data(), block.size());
    memcpy(expect.data() + 8 * sector, block.data(), block.size());
    EXPECT_EQ(memcmp(now.data(), expect.data(), expect.size()), 0);
}

TEST_P(RawDiskOnLoop, CacheAndReadAheadSwitchesKeepReadsRight) {
    const unsigned sector = GetParam();
    Image image(64 * 1024);
    sktest::LoopDevice loop(image.path, sector);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";

    VX::RawDisk disk(loop.path());
    ASSERT_TRUE(disk.openRead());
    std::vector<uint8_t> buf(3000);
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(round ? disk.disableCache() : disk.enableCache());
        EXPECT_TRUE(round ? disk.disableReadAhead() : disk.enableReadAhead());
        EXPECT_EQ((fcntl(disk.descriptor(), F_GETFL) & O_DIRECT) != 0, round == 1);
        ASSERT_EQ(disk.read(buf.data(), buf.size(), 777), int64_t(buf.size()));
        EXPECT_EQ(memcmp(buf.data(), image.bytes.data() + 777, buf.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, RawDiskOnLoop, ::testing::Values(512u, 4096u));

TEST(RawDisk, NodesThatAreNotDisksAreRefusedAndLeftClosed) {
    sktest::TempDir dir("rawdisk");
    const std::string file = (dir.path() / "plain.img").string();
    sktest::write_whole_file(file, std::vector<uint8_t>(4096, 1));
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        int flags;
        int err;
    };
    const Case cases[] = {
        {file, O_RDONLY, EINVAL},
        {dir.path().string(), O_RDONLY, EINVAL},
        {fifo, O_RDONLY | O_NONBLOCK, EINVAL},
        {"/dev/null", O_RDONLY, ENOTTY},  // a device, but no disk
        {(dir.path() / "missing").string(), O_RDONLY, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        VX::RawDisk disk(c.path);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(disk.open(c.flags));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(disk.lastErrno(), c.err);
        EXPECT_FALSE(disk.isOpen());
        EXPECT_EQ(disk.descriptor(), -1);
        EXPECT_EQ(disk.size(), 0u);
    }
}

TEST(RawDisk, ADeviceWithoutBlocksIsRefusedWithAMessage) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and loop devices";
    // A loop device with no backing file answers 0 blocks.
    std::string free_loop = sktest::run_output("losetup --find 2>/dev/null");
    free_loop.erase(free_loop.find_last_not_of("\n ") + 1);
    if (free_loop.empty()) GTEST_SKIP() << "no free loop device";
    VX::RawDisk disk(free_loop);
    testing::internal::CaptureStdout();
    bool opened = disk.openRead();
    std::string out = testing::internal::GetCapturedStdout();
    if (opened || disk.lastErrno() == ENXIO) GTEST_SKIP() << "loop device was taken meanwhile";
    EXPECT_EQ(disk.lastErrno(), EINVAL);
    EXPECT_FALSE(disk.isOpen());
    EXPECT_EQ(out, "[2] " + free_loop + ": Failed to get drive block counts: 512, 0\n");
}

TEST(RawDisk, ClosedDiskAnswersEinvalAndLeavesErrnoAlone) {
    VX::RawDisk disk("/nonexistent/disk");
    char buf[512];
    errno = 1234;
    EXPECT_EQ(disk.read(buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(disk.lastErrno(), EINVAL);
    EXPECT_EQ(disk.write(buf, sizeof buf, 0), -1);
    EXPECT_EQ(disk.readWithTimeout(buf, sizeof buf, 0, nullptr), -1);
    EXPECT_EQ(disk.readWithShortTimeout(buf, sizeof buf, 0, nullptr), -1);
    EXPECT_EQ(disk.lastErrno(), EINVAL);
    using Switch = bool (VX::RawDisk::*)();
    for (Switch s : {&VX::RawDisk::enableCache, &VX::RawDisk::disableCache,
                     &VX::RawDisk::enableReadAhead, &VX::RawDisk::disableReadAhead,
                     &VX::RawDisk::fullSync}) {
        EXPECT_FALSE((disk.*s)());
        EXPECT_EQ(disk.lastErrno(), EINVAL);
    }
    EXPECT_EQ(errno, 1234);
    EXPECT_TRUE(disk.close());
    EXPECT_EQ(disk.lastErrno(), 0);
}

TEST(RawDisk, BareDeviceNamesStandForTheirDevice) {
    Image image(64 * 1024);
    sktest::LoopDevice loop(image.path);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
    VX::RawDisk byName(loop.name());
    EXPECT_EQ(byName.path(), loop.path());
    EXPECT_TRUE(byName.openRead());
    EXPECT_EQ(VX::RawDisk("no-such-device-name").path(), "no-such-device-name");
    EXPECT_EQ(VX::RawDisk(image.path).path(), image.path);
}

TEST(RawDisk, AFailedOpenKeepsTheLastGeometryAndClosesTheOldDescriptor) {
    Image image(64 * 1024);
    sktest::LoopDevice loop(image.path, 4096);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
    VX::RawDisk disk(loop.path());
    ASSERT_TRUE(disk.openRead());
    int fd = disk.descriptor();
    ASSERT_FALSE(disk.open(O_RDONLY | O_DIRECTORY));  // a disk is no directory
    EXPECT_EQ(disk.lastErrno(), ENOTDIR);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "old descriptor left open";
    EXPECT_EQ(disk.blockSize(), 4096u);
    EXPECT_EQ(disk.size(), image.bytes.size());
}

}  // namespace
