#include "engine/media/bytestream/byte_stream_range.h"

#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "tests/engine/media/bytestream/mem_stream.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Reads of a window over a parent: {position, count} -> result.
struct WindowRead {
    uint64_t position, count;
    int64_t expect;
};
const WindowRead kWindowReads[] = {
    {0, 100, 100},      // from the window's start
    {1000, 1, 0},       // at the end: the seek there is refused
    {10, 1000, 990},    // clipped to the window
    {999, 5, 1},        // last byte
    {333, 300, 300},    // unaligned inside the parent
};

void check_window(VX::ByteStreamRange &range, const std::vector<uint8_t> &parent,
                  uint64_t start) {
    for (const WindowRead &r : kWindowReads) {
        SCOPED_TRACE(testing::Message() << r.position << "+" << r.count);
        std::vector<uint8_t> dest(r.count, 0xEE);
        ASSERT_TRUE(range.seek(r.position));
        EXPECT_EQ(range.readBuffered(dest.data(), r.count), r.expect);
        if (r.expect > 0) {
            EXPECT_EQ(memcmp(dest.data(), parent.data() + start + r.position, size_t(r.expect)),
                      0);
        }
    }
}

TEST(ByteStreamRange, AWindowOfAMemoryStream) {
    auto parent = std::make_shared<sktest::MemStream>(4000, 0);
    ASSERT_TRUE(parent->open(VX::ByteStream::kRead));
    std::vector<uint8_t> bytes = parent->bytes;
    VX::ByteStreamRange range(parent, {1500, 1000});
    EXPECT_TRUE(range.isOpen());
    EXPECT_EQ(range.mode(), VX::ByteStream::kRead);
    EXPECT_EQ(range.length(), 1000u);
    EXPECT_EQ(range.alignment(), 0u);
    parent.reset();  // the window keeps its parent alive
    check_window(range, bytes, 1500);

    // A direct read that runs into the end returns what was left; the next
    // one, at the end, fails.
    ASSERT_TRUE(range.seek(900));
    uint8_t buf[200];
    EXPECT_EQ(range.readBuffered(buf, 200), 100);
    EXPECT_EQ(range.readBuffered(buf, 10), -1);
    EXPECT_EQ(range.write(buf, 10), -1);  // read-only like its parent

    // A parent that refuses to seek fails the window's read; it never looks
    // like the end of the window.
    auto refusing = std::make_shared<sktest::MemStream>(4000, 0);
    ASSERT_TRUE(refusing->open(VX::ByteStream::kRead));
    VX::ByteStreamRange behind(refusing, {1500, 1000});
    refusing->faults.refuseSeek = true;
    ASSERT_TRUE(behind.seek(100));
    EXPECT_EQ(behind.readBuffered(buf, 200), -1);
}

TEST(ByteStreamRange, AWindowOfARawDisk) {
    sktest::TempDir dir("range");
    const std::string image = (dir.path() / "disk.img").string();
    std::vector<uint8_t> bytes = sktest::pattern_bytes(256 * 1024, 11);
    sktest::write_whole_file(image, bytes);
    sktest::LoopDevice loop(image, 4096);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";

    auto disk = std::make_shared<VX::ByteStreamRawDisk>(loop.path());
    ASSERT_TRUE(disk->open(VX::ByteStream::kRead));
    const VX::ByteRange window{4096 * 3 + 17, 1000};
    ASSERT_TRUE(disk->containsRange(window));
    VX::ByteStreamRange range(disk, window);
    check_window(range, bytes, window.start);
}

TEST(ByteStreamRange, WritingIsNotSupplied) {
    auto parent = std::make_shared<sktest::MemStream>(100, 0);
    ASSERT_TRUE(parent->open(VX::ByteStream::kReadWrite));
    VX::ByteStreamRange range(parent, {10, 20});
    EXPECT_THROW(range.write("x", 1), std::runtime_error);
}

}  // namespace
