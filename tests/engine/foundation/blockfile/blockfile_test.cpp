#include "engine/foundation/file/file.h"
#include "engine/foundation/watchdog/sre.h"

#include "tests/support/io_counters.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string pattern(size_t n, int seed = 0) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = char('A' + (i * 7 + size_t(seed)) % 26);
    return s;
}

// Bytes of a file read past any cache of ours.
std::string bytes_at(const std::string &path, int64_t offset, size_t n) {
    std::string s(n, 0);
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = pread(fd, s.data(), n, offset);
    close(fd);
    return got > 0 ? s.substr(0, size_t(got)) : std::string();
}

// The window rules on a medium with block size bs: a plain file (512) or
// a loop device with 4096-byte sectors opened to bypass the cache.
class Windows : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        image_ = (dir_.path() / "image").string();
        bs_ = GetParam();
        const size_t size = bs_ == 512 ? 1000 : 1 << 20;
        data_ = pattern(size);
        std::ofstream(image_, std::ios::binary) << data_;
        path_ = image_;
        type_ = 3;
        if (bs_ != 512) {
            if (!sktest::have_root()) GTEST_SKIP() << "needs root for losetup";
            loop_ = std::make_unique<sktest::LoopDevice>(image_, bs_);
            if (!loop_->ok()) GTEST_SKIP() << "no loop device with " << bs_ << "-byte sectors";
            path_ = loop_->path();
            type_ = 0x13;
        }
    }
    File *open_medium(const char *mode) {
        File *f = file_open(path_.c_str(), mode, type_);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(file_get_block_size(f), bs_);
        }
        return f;
    }
    // What the medium holds now, from the image or the device.
    std::string medium_at(int64_t offset, size_t n) { return bytes_at(path_, offset, n); }

    sktest::TempDir dir_{"blocks"};
    std::string image_, path_, data_;
    int bs_ = 512;
    uint32_t type_ = 3;
    std::unique_ptr<sktest::LoopDevice> loop_;
};

TEST_P(Windows, ReadsStopAtTheZeroFilledBlockEnd) {
    File *f = open_medium("r");
    if (bs_ != 512) {
        EXPECT_EQ(f->direct, 1);
    }
    const int64_t size = int64_t(data_.size());
    const int64_t at = size - 100;
    std::string buf(600, '#');
    ASSERT_EQ(file_seek_to(f, at), 0);
    const int32_t expect = bs_ == 512 ? 124 : 100;  // 1000 bytes: up to 1024
    ASSERT_EQ(file_read(f, buf.data(), 600), expect);
    EXPECT_EQ(buf.substr(0, 100), data_.substr(size_t(at)));
    EXPECT_EQ(buf.substr(100, size_t(expect - 100)), std::string(size_t(expect - 100), '\0'));
    EXPECT_EQ(file_tell(f), at + expect);
    EXPECT_EQ(file_read(f, buf.data(), 10), 0);

    // A read crossing many windows comes back whole.
    std::string all(data_.size(), 0);
    ASSERT_EQ(file_read_full_at(f, all.data(), int32_t(size - 3), 3), 0);
    EXPECT_EQ(all.substr(0, size_t(size - 3)), data_.substr(3));
    file_free(&f);
}

TEST_P(Windows, PartialWriteReadsItsBlockAndWaitsForTheFlush) {
    File *f = open_medium("r+");
    sktest::IoCounts io = sktest::count_io([&] {
        ASSERT_EQ(file_seek_to(f, 5), 0);
        ASSERT_EQ(file_write(f, "0123456789", 10), 10);
    });
    EXPECT_EQ(io.reads, 1);
    EXPECT_EQ(io.writes, 0);
    EXPECT_EQ(medium_at(5, 10), data_.substr(5, 10));  // nothing went out yet
    EXPECT_EQ(file_flush(f), 0);
    EXPECT_EQ(medium_at(0, 20), data_.substr(0, 5) + "0123456789" + data_.substr(15, 5));
    file_free(&f);
}

TEST_P(Windows, WholeAlignedBlockNeedsNoRead) {
    File *f = open_medium("r+");
    const std::string block = pattern(size_t(bs_), 3);
    sktest::IoCounts io = sktest::count_io([&] {
        ASSERT_EQ(file_seek_to(f, bs_), 0);
        ASSERT_EQ(file_write(f, block.data(), bs_), bs_);
    });
    EXPECT_EQ(io.reads, 0);
    file_free(&f);  // writes the dirty block
    EXPECT_EQ(medium_at(bs_, size_t(bs_)), block);
}

TEST_P(Windows, DirtyBlocksGoOutInRuns) {
    if (bs_ == 512) {  // a 1000-byte file has two blocks: take eight
        data_ = pattern(8 * 512);
        std::ofstream(image_, std::ios::binary) << data_;
    }
    File *f = open_medium("r+");
    ASSERT_EQ(file_seek_to(f, 0), 0);
    std::string buf(10, 0);
    ASSERT_EQ(file_read(f, buf.data(), 10), 10);  // loads the window
    for (int block : {0, 1, 3})
        ASSERT_EQ(file_write_at(f, "dirty", 5, int64_t(block) * bs_ + 7), 5);
    sktest::IoCounts io = sktest::count_io([&] { ASSERT_EQ(file_flush(f), 0); });
    EXPECT_EQ(io.writes, 2);  // blocks 0-1, then block 3
    EXPECT_EQ(io.reads, 0);
    for (int block : {0, 1, 3}) EXPECT_EQ(medium_at(int64_t(block) * bs_ + 7, 5), "dirty");
    EXPECT_EQ(medium_at(2 * bs_ + 7, 5), data_.substr(size_t(2 * bs_ + 7), 5));
    file_free(&f);
}

INSTANTIATE_TEST_SUITE_P(Media, Windows, ::testing::Values(512, 4096),
                         [](const auto &info) { return "bs" + std::to_string(info.param); });

class BlockFile : public ::testing::Test {
  protected:
    std::string make(const std::string &contents) {
        std::string p = (dir_.path() / ("f" + std::to_string(n_++))).string();
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    sktest::TempDir dir_{"blockfile"};
    int n_ = 0;
};

TEST_F(BlockFile, WriteAcrossWindowsFlushesTheFirstBeforeLoadingTheNext) {
    const std::string data = pattern(64 * 512);
    const std::string path = make(data);
    File *f = file_open(path.c_str(), "r+", 3);
    char first[10];
    ASSERT_EQ(file_read(f, first, 10), 10);  // window 1: blocks 0-31
    const int64_t at = 32 * 512 - 50;        // 50 bytes in window 1, 50 in window 2
    const std::string text = pattern(100, 9);
    ASSERT_EQ(file_write_at(f, text.data(), 100, at), 100);
    EXPECT_EQ(bytes_at(path, at, 50), text.substr(0, 50));                     // written back
    EXPECT_EQ(bytes_at(path, at + 50, 50), data.substr(size_t(at + 50), 50));  // still dirty
    file_close(f);
    EXPECT_EQ(bytes_at(path, at, 100), text);
    file_free(&f);
}

// The device bytes around a partial write must be read; when they cannot
// be, the write fails rather than putting zeros over them.
TEST_F(BlockFile, UnreadableBlocksFailThePartialWrite) {
    const std::string data = pattern(4096);
    const std::string path = make(data);
    File *f = file_open(path.c_str(), "W", 3);  // write-only: no reads possible
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write_at(f, "xyz", 3, 5), -1);
    EXPECT_EQ(file_get_error(f), EBADF);
    const std::string block(512, 'B');
    EXPECT_EQ(file_write_at(f, block.data(), 512, 1024), 512);  // whole: no read needed
    file_free(&f);
    EXPECT_EQ(sktest::read_file(path), data.substr(0, 1024) + block + data.substr(1536));

    // Past the end of a file there is nothing to keep: new files take
    // partial writes, extended to whole blocks.
    const std::string fresh = (dir_.path() / "fresh").string();
    f = file_open(fresh.c_str(), "w", 3);
    EXPECT_EQ(file_write(f, "abc", 3), 3);
    EXPECT_EQ(file_write(f, "def", 3), 3);
    file_free(&f);
    EXPECT_EQ(sktest::read_file(fresh), "abcdef" + std::string(506, '\0'));
}

// A write-back that fails keeps its blocks, and the window with them.
TEST_F(BlockFile, FailedWriteBackKeepsTheChangedBlocks) {
    if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    File *f = file_open("/dev/full", "r+", 3);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(file_write_at(f, "kept", 4, 0), 4);
    EXPECT_EQ(file_flush(f), -1);
    EXPECT_EQ(f->any_dirty, 1);
    EXPECT_EQ(file_get_error(f), ENOSPC);
    char buf[8];
    EXPECT_EQ(file_read_at(f, buf, 8, 1 << 20), -1);  // moving would drop them
    EXPECT_EQ(f->win_start, 0);
    EXPECT_EQ(file_read_at(f, buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "kept");
    file_free(&f);
}

// Reads of at least a window from a block boundary skip the window: the
// same bytes (the window's changes, the zeros up to the last block's end)
// in fewer reads; simulated errors still fail a window at a time.
TEST_F(BlockFile, LongReadsGiveTheWindowsBytesInOneRead) {
    const std::string data = pattern(400 * 512 + 300);
    const std::string path = make(data);
    const std::string whole = data + std::string(212, '\0');  // up to the last block's end
    struct Case {
        int64_t at;
        int32_t length;
        int32_t expect;  // bytes read
        int64_t reads;   // most read calls (through the window: 8, 14, 10, 2)
    } cases[] = {
        {0, 256 * 512, 256 * 512, 1},
        {512, 500 * 512, 400 * 512, 3},  // to the end: the last block zero-filled
        {3, 300 * 512, 300 * 512, 3},    // the first window, then from its end
        {390 * 512, 32 * 512, 11 * 512, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        File *f = file_open(path.c_str(), "r", 3);
        ASSERT_EQ(f->buffer_size, 32 * 512);
        std::string buf(size_t(c.length), '#');
        int32_t got = -1;
        sktest::IoCounts io = sktest::count_io([&] {
            ASSERT_EQ(file_seek_to(f, c.at), 0);
            got = file_read(f, buf.data(), c.length);
        });
        EXPECT_EQ(got, c.expect);
        EXPECT_LE(io.reads, c.reads);
        EXPECT_EQ(buf.substr(0, size_t(c.expect)), whole.substr(size_t(c.at), size_t(c.expect)));
        EXPECT_EQ(file_tell(f), c.at + c.expect);
        file_free(&f);
    }

    // A changed block in the range is written back first and read with the rest.
    File *f = file_open(path.c_str(), "r+", 3);
    ASSERT_EQ(file_write_at(f, "xyz", 3, 40 * 512 + 5), 3);
    std::string buf(64 * 512, 0);
    ASSERT_EQ(file_read_full_at(f, buf.data(), 64 * 512, 0), 0);
    EXPECT_EQ(buf, data.substr(0, 40 * 512 + 5) + "xyz" + data.substr(40 * 512 + 8, 24 * 512 - 8));
    file_free(&f);

    // An error in the second window: the first still comes back.
    f = file_open(path.c_str(), "r", 3);
    file_set_sre(f, sre_new(40 * 512, 41 * 512, 1));
    EXPECT_EQ(file_read(f, buf.data(), 64 * 512), 32 * 512);
    EXPECT_EQ(buf.substr(0, 32 * 512), data.substr(0, 32 * 512));
    file_free(&f);
}

TEST_F(BlockFile, SizeChangesAndLargeBuffers) {
    const std::string data = pattern(200 * 512);
    const std::string path = make(data);
    File *f = file_open(path.c_str(), "r+", 3);
    uint8_t *buf = f->block_buf;
    EXPECT_EQ(file_set_block_size(f, 512), 0);
    EXPECT_EQ(f->block_buf, buf);  // same size: nothing changes
    // A buffer of more than 32 blocks keeps a dirty flag for every block.
    ASSERT_EQ(file_set_buffer_size(f, 100 * 512), 0);
    EXPECT_EQ(f->dirty_count, 100);
    const std::string text = pattern(90 * 512 + 11, 5);
    ASSERT_EQ(file_write_at(f, text.data(), int32_t(text.size()), 3), int32_t(text.size()));
    ASSERT_EQ(file_set_block_size(f, 1024), 0);  // flushes first
    EXPECT_EQ(f->buffer_size, 32 * 1024);
    EXPECT_EQ(bytes_at(path, 3, text.size()), text);
    std::string back(100, 0);
    ASSERT_EQ(file_read_full_at(f, back.data(), 100, 50000), 0);
    EXPECT_EQ(back, (data.substr(0, 3) + text + data.substr(3 + text.size())).substr(50000, 100));
    EXPECT_EQ(file_set_block_size(f, 0), -1);
    file_free(&f);

    File *plain = file_open(path.c_str(), "r", 1);
    EXPECT_EQ(file_set_buffer_size(plain, 4096), FILE_ERR_UNSUPPORTED);
    EXPECT_EQ(file_get_block_size(plain), 512);
    file_free(&plain);
}

}  // namespace
