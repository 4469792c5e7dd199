#include "engine/media/bytestream/byte_stream_raw_disk.h"

#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

class RawDiskStream : public ::testing::TestWithParam<unsigned> {};

TEST_P(RawDiskStream, UnalignedRangesReadEqualToTheImage) {
    const unsigned sector = GetParam();
    sktest::TempDir dir("rdstream");
    const std::string image = (dir.path() / "disk.img").string();
    std::vector<uint8_t> bytes = sktest::pattern_bytes(1024 * 1024, sector);
    sktest::write_whole_file(image, bytes);
    sktest::LoopDevice loop(image, sector);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";

    VX::ByteStreamRawDisk s(loop.name());
    ASSERT_TRUE(s.open(VX::ByteStream::kRead));
    EXPECT_EQ(s.length(), bytes.size());
    EXPECT_EQ(s.effectiveBlockSize(), sector);
    EXPECT_EQ(s.alignment(), sector);
    EXPECT_FALSE(s.lastError);

    struct Range {
        uint64_t position, count;
        int64_t expect;
    };
    const uint64_t size = bytes.size();
    const Range ranges[] = {
        {0, sector, sector},
        {1, 1, 1},
        {100, 1000, 1000},
        {sector - 3, 7, 7},
        {5 * sector + 11, 64 * 1024 + 5, 64 * 1024 + 5},
        {8 * sector, 16 * sector, 16 * sector},
        {size - 5, 5, 5},
        {size - 5, 50, 5},  // the device ends inside the read
        {size, 10, 0},      // the end itself is a valid position
    };
    for (const Range &r : ranges) {
        SCOPED_TRACE(testing::Message() << r.position << "+" << r.count);
        std::vector<uint8_t> dest(r.count + 1, 0xEE);
        EXPECT_EQ(s.readAt(r.position, dest.data(), r.count), r.expect);
        EXPECT_EQ(memcmp(dest.data(), bytes.data() + r.position, size_t(r.expect)), 0);
        EXPECT_EQ(dest[size_t(r.expect)], 0xEE);
    }
    // Sequential reads mixing both paths keep their place.
    ASSERT_TRUE(s.seek(sector / 2));
    std::vector<uint8_t> dest(3 * sector);
    ASSERT_TRUE(s.readExact(dest.data(), sector / 2));          // to a block edge
    ASSERT_TRUE(s.readExact(dest.data() + sector / 2, sector));  // whole block, no seek
    ASSERT_TRUE(s.readExact(dest.data() + 3 * sector / 2, 10));
    EXPECT_EQ(memcmp(dest.data(), bytes.data() + sector / 2, 3 * sector / 2 + 10), 0);
}

TEST_P(RawDiskStream, WritesReachTheImage) {
    const unsigned sector = GetParam();
    sktest::TempDir dir("rdstream");
    const std::string image = (dir.path() / "disk.img").string();
    std::vector<uint8_t> bytes = sktest::pattern_bytes(64 * 1024, 5);
    sktest::write_whole_file(image, bytes);
    sktest::LoopDevice loop(image, sector);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
    {
        VX::ByteStreamRawDisk s(loop.path());
        ASSERT_TRUE(s.open(VX::ByteStream::kReadWrite));
        std::vector<uint8_t> block(sector, 0x5A);
        ASSERT_TRUE(s.seek(2 * sector));
        EXPECT_EQ(s.write(block.data(), sector), int64_t(sector));
        EXPECT_EQ(s.position(), 3u * sector);
        EXPECT_EQ(s.write(block.data(), 10), -1);  // a raw disk takes whole blocks
        std::vector<uint8_t> back(sector);
        EXPECT_EQ(s.readAt(2 * sector, back.data(), sector), int64_t(sector));
        EXPECT_EQ(back, block);
    }
    std::string now = sktest::read_file(image);
    memset(bytes.data() + 2 * sector, 0x5A, sector);
    EXPECT_EQ(now, std::string(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, RawDiskStream, ::testing::Values(512u, 4096u));

TEST(RawDiskStreamOpen, APathThatIsNoDeviceFailsWithItsErrno) {
    sktest::TempDir dir("rdstream");
    const std::string file = (dir.path() / "plain").string();
    sktest::write_whole_file(file, std::vector<uint8_t>(4096, 0));
    struct Case {
        std::string path;
        int code;
    };
    for (const Case &c : {Case{file, EINVAL}, Case{(dir.path() / "none").string(), ENOENT}}) {
        SCOPED_TRACE(c.path);
        VX::ByteStreamRawDisk s(c.path);
        errno = 77;
        EXPECT_FALSE(s.open(VX::ByteStream::kRead));
        EXPECT_FALSE(s.isOpen());
        ASSERT_TRUE(s.lastError);
        EXPECT_EQ(s.lastError->domain(), "VX::SYSTEM");
        EXPECT_EQ(s.lastError->code(), c.code);
        EXPECT_EQ(std::string(s.lastError->message().c_str()), strerror(c.code));
        EXPECT_FALSE(s.rawDisk().isOpen());
    }
}

}  // namespace
