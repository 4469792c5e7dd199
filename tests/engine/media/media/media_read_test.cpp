#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"
#include "engine/media/media/media_hooks.h"
#include "engine/media/readahead/readahead.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_backtraces;

class MediaRead : public sktest::MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        path_ = file_path("pattern.bin");
        bytes_ = sktest::pattern_bytes(kSize, 5);
        ASSERT_TRUE(sktest::write_whole_file(path_, bytes_));
        m_ = media_new(path_.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
        ASSERT_NE(m_, nullptr);
        g_backtraces.clear();
        MediaFsHooks hooks = {};
        hooks.log_backtrace = [](const char *title) { g_backtraces.push_back(title); };
        media_set_fs_hooks(&hooks);
        clear_engine_errors();
    }
    void TearDown() override {
        if (m_) media_close_reader(m_);
        media_set_fs_hooks(nullptr);
        MediaTest::TearDown();
    }
    bool same_bytes(const uint8_t *p, int64_t at, int32_t n) const {
        return memcmp(p, bytes_.data() + at, size_t(n)) == 0;
    }

    static constexpr int64_t kSize = 300000;
    std::string path_;
    std::vector<uint8_t> bytes_;
    Media *m_ = nullptr;
};

TEST_F(MediaRead, WithoutAReaderRequestsAreRefused) {
    sktest::LogCapture log;
    const uint8_t *p = nullptr;
    int32_t count = 7;
    EXPECT_EQ(media_get_bytes(m_, &p, 10, &count), -15);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(media_get_bytes_full(m_, &p, 10), -15);
    EXPECT_EQ(media_get_max_bytes(m_, &p, 0), -15);
    EXPECT_EQ(m_->byte_pos, 0);
    const std::string text = log.text();
    const std::string line = "media_get_bytes: null md->rd";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_NE(text.find("media_get_bytes_full: null md->rd"), std::string::npos);
}

TEST_F(MediaRead, RequestsUpToTheLargestOneSucceed) {
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        g_backtraces.clear();
        m_->byte_pos = 0;
        ASSERT_EQ(setup_reader(m_, nullptr, threaded, nullptr), 0);
        const int32_t max = rd_max_request(m_->rd);
        EXPECT_EQ(max, 102400);
        const uint8_t *p = nullptr;
        int32_t count = 0;
        sktest::LogCapture log;
        EXPECT_EQ(media_get_bytes(m_, &p, max + 1, &count), -15);
        EXPECT_TRUE(log.has("media_get_bytes: read request too large: 102401"));
        ASSERT_EQ(g_backtraces.size(), 1u);
        EXPECT_EQ(g_backtraces[0], "media_get_bytes()");
        EXPECT_EQ(media_get_bytes_full(m_, &p, max + 1), -15);
        EXPECT_EQ(g_backtraces.back(), "media_get_bytes_full()");
        EXPECT_EQ(m_->byte_pos, 0);

        ASSERT_EQ(media_get_bytes(m_, &p, max, &count), 0);
        EXPECT_EQ(count, max);
        EXPECT_TRUE(same_bytes(p, 0, max));
        ASSERT_EQ(media_get_bytes_full(m_, &p, max), 0);
        EXPECT_EQ(m_->data_pos, max);
        EXPECT_EQ(m_->byte_pos, 2 * max);
        EXPECT_TRUE(same_bytes(p, max, max));

        // A seek inside and then a read across the reader's buffers.
        ASSERT_EQ(media_seek(m_, 262100), 0);
        ASSERT_EQ(media_get_bytes_full(m_, &p, 1000), 0);
        EXPECT_TRUE(same_bytes(p, 262100, 1000));
        media_close_reader(m_);
        EXPECT_EQ(m_->rd, nullptr);
    }
}

TEST_F(MediaRead, AtTheEndReadsComeBackShort) {
    m_->byte_pos = kSize - 100;
    ASSERT_EQ(setup_reader(m_, nullptr, 0, nullptr), 0);
    const uint8_t *p = nullptr;
    EXPECT_EQ(media_get_bytes_full(m_, &p, 1000), -18);
    EXPECT_EQ(m_->data_pos, kSize - 100);
    EXPECT_EQ(m_->byte_pos, kSize) << "the positions advance by the partial count";
    EXPECT_TRUE(same_bytes(p, kSize - 100, 100));
    int32_t count = -1;
    EXPECT_EQ(media_get_bytes(m_, &p, 1000, &count), -18);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m_->byte_pos, kSize);

    ASSERT_EQ(media_seek(m_, kSize - 50), 0);
    ASSERT_EQ(media_get_bytes(m_, &p, 1000, &count), 0);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(media_seek(m_, kSize + 1), -1);
    EXPECT_EQ(m_->byte_pos, kSize) << "a failed seek leaves the positions";
}

TEST_F(MediaRead, AReaderStartsAtAnUnalignedPosition) {
    const std::string image = file_path("dev.img");
    ASSERT_TRUE(sktest::write_whole_file(image, bytes_));
    sktest::LoopDevice loop(image, 4096);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
    Media *dev = media_new(loop.path().c_str(), nullptr, MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->block_size, 4096);
    dev->byte_pos = 4096 * 3 + 10;
    ASSERT_EQ(setup_reader(dev, nullptr, 1, nullptr), 0);
    const uint8_t *p = nullptr;
    ASSERT_EQ(media_get_bytes_full(dev, &p, 5000), 0);
    EXPECT_EQ(dev->data_pos, 4096 * 3 + 10);
    EXPECT_TRUE(same_bytes(p, 4096 * 3 + 10, 5000));
    media_close_reader(dev);
    media_free(&dev);
}

TEST_F(MediaRead, SlidingWindows) {
    ASSERT_EQ(setup_reader(m_, nullptr, 0, nullptr), 0);
    m_->max_read = rd_max_request(m_->rd);
    const uint8_t *p = nullptr;
    ASSERT_EQ(media_get_max_bytes(m_, &p, 2), 0);
    EXPECT_EQ(m_->max_read_got, m_->max_read);
    EXPECT_TRUE(same_bytes(p, 0, m_->max_read_got));
    EXPECT_EQ(m_->byte_pos, 2);
    ASSERT_EQ(media_get_max_bytes(m_, &p, 512), 0);
    EXPECT_EQ(m_->data_pos, 2);
    EXPECT_TRUE(same_bytes(p, 2, m_->max_read_got));
    ASSERT_EQ(media_get_max_bytes(m_, &p, 0), 0);
    EXPECT_EQ(m_->data_pos, 514);
    EXPECT_EQ(m_->byte_pos, 514 + m_->max_read_got);
    // Near the end the window holds what is left.
    ASSERT_EQ(media_seek(m_, kSize - 10), 0);
    ASSERT_EQ(media_get_max_bytes(m_, &p, 0), 0);
    EXPECT_EQ(m_->max_read_got, 10);
}

TEST_F(MediaRead, ByteSearchFindsTheFirstByteOfAMatch) {
    struct Case {
        int64_t from;
        int64_t at;      // where the pattern is written, -1 none
        int32_t length;  // pattern length
    };
    const Case cases[] = {
        {0, 0, 4},
        {0, 16384 - 5, 12},  // across the first two pieces
        {1000, 1000 + 16384 - 3, 9},
        {0, 100000, 20},
        {0, -1, 6},
    };
    for (const Case &c : cases) {
        for (bool reader : {true, false}) {
            SCOPED_TRACE(std::to_string(c.at) + (reader ? " reader" : " file"));
            // A pattern that occurs nowhere else in the file.
            std::vector<uint8_t> pattern(size_t(c.length), 0xA5);
            for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(0xA5 ^ (i * 37));
            auto bytes = bytes_;
            for (int64_t i = 0; i + c.length <= kSize; ++i)
                if (memcmp(bytes.data() + i, pattern.data(), pattern.size()) == 0) bytes[i] ^= 1;
            if (c.at >= 0) memcpy(bytes.data() + c.at, pattern.data(), pattern.size());
            ASSERT_TRUE(sktest::write_whole_file(path_, bytes));
            if (reader) {
                ASSERT_EQ(setup_reader(m_, nullptr, 0, nullptr), 0);
                EXPECT_EQ(media_byte_search(m_, c.from, kSize, pattern.data(), c.length), c.at);
                media_close_reader(m_);
            } else {
                ASSERT_NE(media_retain_fp(m_), nullptr);
                EXPECT_EQ(media_byte_search(m_, c.from, kSize, pattern.data(), c.length), c.at);
                media_release_fp(m_);
            }
        }
    }
}

TEST_F(MediaRead, TheSharedFileCountsItsUsers) {
    File *f = media_retain_fp(m_);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(media_retain_fp(m_), f);
    EXPECT_EQ(m_->fp_retain_count, 2);
    sktest::LogCapture log;
    media_close_fp(m_);
    EXPECT_EQ(m_->fp_retain_count, 0);
    EXPECT_FALSE(file_is_open(f));
    EXPECT_TRUE(log.has(path_ + ": fp_retain_count = 2"));
    media_release_fp(m_);
    EXPECT_STREQ(engine_errors_string(), "[557 556]");

    clear_engine_errors();
    uint8_t buf[100];
    ASSERT_NE(media_retain_fp(m_), nullptr);
    ASSERT_EQ(file_seek_to(m_->fp, 500), 0);
    m_->byte_pos = 500;
    EXPECT_EQ(media_read_fp(m_, buf, 100), 100);
    EXPECT_EQ(m_->data_pos, 500);
    EXPECT_EQ(m_->byte_pos, 600);
    EXPECT_EQ(memcmp(buf, bytes_.data() + 500, 100), 0);
    // The same mode keeps the open File where it is; another reopens it.
    ASSERT_EQ(m_->fp->type, FILE_TYPE_BLOCK);
    EXPECT_EQ(media_set_io_mode(m_, "r", FILE_TYPE_FD), 0);
    EXPECT_EQ(m_->fp->type, FILE_TYPE_BLOCK);
    EXPECT_EQ(m_->io_mode, FILE_TYPE_FD);
    EXPECT_EQ(media_set_io_mode(m_, "rb", FILE_TYPE_FD), 0);
    EXPECT_EQ(m_->fp->type, FILE_TYPE_FD);
    EXPECT_STREQ(m_->mode, "rb");
    media_release_fp(m_);
    EXPECT_EQ(m_->fp_retain_count, 0);
    EXPECT_EQ(engine_error_count(), 0);

    MemBuf *got = media_read_at(m_, 1234, 4000);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->count, 4000);
    EXPECT_EQ(memcmp(got->data, bytes_.data() + 1234, 4000), 0);
    EXPECT_EQ(m_->byte_pos, 5234);
    membuf_free(got);
    got = media_data_by_id(m_->media_id, kSize - 10, 100);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->count, 10);
    membuf_free(got);
    EXPECT_EQ(media_data_by_id(-5, 0, 10), nullptr);
    EXPECT_EQ(m_->fp_retain_count, 0);

    m_->mode[0] = 0;
    EXPECT_EQ(media_read_at(m_, 0, 10), nullptr);
    EXPECT_STREQ(engine_errors_string(), "[554]");
    media_release_fp(nullptr);
    EXPECT_STREQ(engine_errors_string(), "[554 555]");
}

}  // namespace
