#include "engine/foundation/recstream/recstream.h"

#include "engine/foundation/errors/errors.h"
#include "tests/support/error_codes.h"
#include "tests/support/full_tmpfs.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void write_ints(const fs::path &p, int n) {
    std::ofstream out(p, std::ios::binary);
    for (int32_t i = 0; i < n; i++) out.write(reinterpret_cast<const char *>(&i), 4);
}

std::vector<int32_t> ints_in(const fs::path &p) {
    std::string b = sktest::read_file(p);
    std::vector<int32_t> v(b.size() / 4);
    if (!v.empty()) memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

class RecordStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        clear_engine_errors();
    }
    void TearDown() override { rstream_free(&s_); }
    sktest::TempDir dir_{"rstream"};
    fs::path path_ = dir_.path() / "col";
    RecordStream *s_ = nullptr;
};

TEST_F(RecordStreamTest, HandsOutEveryRecordOnceRefillingWhenEmpty) {
    write_ints(path_, 10);
    s_ = rstream_open(path_.c_str(), 4, 4, "r");
    ASSERT_NE(s_, nullptr);
    EXPECT_EQ(s_->count, 4);  // "r" fills the first buffer at once
    std::vector<int32_t> seen;
    std::vector<int64_t> refill_before;
    int32_t got = 0;
    for (;;) {
        if (s_->count == 0) refill_before.push_back(s_->position);
        auto *p = static_cast<int32_t *>(rstream_next(s_, 1, &got));
        if (!p) break;
        EXPECT_EQ(got, 1);
        seen.push_back(*p);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(refill_before, (std::vector<int64_t>{4, 8, 10}));
    EXPECT_EQ(rstream_next(s_, 1, &got), nullptr);
}

TEST_F(RecordStreamTest, NextHandsOutAtMostWhatTheBufferHolds) {
    write_ints(path_, 7);
    s_ = rstream_open(path_.c_str(), 4, 4, "rb");
    ASSERT_NE(s_, nullptr);
    EXPECT_EQ(s_->count, 0);  // only exactly "r" reads at open
    int32_t got = 0;
    auto *p = static_cast<int32_t *>(rstream_next(s_, 10, &got));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(got, 4);
    p = static_cast<int32_t *>(rstream_next(s_, 10, &got));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(p[2], 6);
    ASSERT_EQ(rstream_seek(s_, 5), 0);
    p = static_cast<int32_t *>(rstream_next(s_, 10, &got));
    EXPECT_EQ(got, 2);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(rstream_seek(s_, 7), -1);
}

TEST_F(RecordStreamTest, WritesWholeBuffersAndKeepsTheRestUntilFlush) {
    s_ = rstream_open(path_.c_str(), 4, 4, "w");
    ASSERT_NE(s_, nullptr);
    std::vector<int32_t> v{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto *copy = static_cast<int32_t *>(rstream_write(s_, v.data(), 10));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 8);
    EXPECT_EQ(s_->count, 2);
    EXPECT_EQ(ints_in(path_), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(rstream_seek(s_, 0), -1);
    ASSERT_EQ(rstream_flush(s_), 0);
    EXPECT_EQ(ints_in(path_), v);
    // Switching to reading starts from the first record.
    rstream_set_mode(s_, 'r');
    int32_t got = 0;
    auto *p = static_cast<int32_t *>(rstream_next(s_, 3, &got));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[2], 2);
    EXPECT_EQ(rstream_write(s_, v.data(), 1), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(401));
    rstream_set_mode(s_, 'w');
    EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(RecordStreamTest, OpenRefusesWhatItCannotServe) {
    EXPECT_EQ(rstream_open((dir_.path() / "missing").c_str(), 4, 4, "r"), nullptr);
    EXPECT_EQ(rstream_open(dir_.path().c_str(), 4, 4, "r"), nullptr);  // a folder
    EXPECT_EQ(rstream_open(path_.c_str(), 4, 4, "a"), nullptr);
    EXPECT_EQ(rstream_open(path_.c_str(), 0, 4, "w"), nullptr);
    write_ints(path_, 3);
    s_ = rstream_open(path_.c_str(), 4, 4, "w");
    ASSERT_NE(s_, nullptr);
    EXPECT_FALSE(fs::exists(path_));  // a write stream starts over
}

TEST_F(RecordStreamTest, AFailedFlushKeepsTheRecordsAndLeavesNoPartialBatch) {
    s_ = rstream_open(path_.c_str(), 4, 4, "w");
    ASSERT_NE(s_, nullptr);
    snprintf(s_->path, sizeof s_->path, "%s", "/dev/full");  // every write fails
    std::vector<int32_t> v{1, 2, 3};
    ASSERT_NE(rstream_write(s_, v.data(), 3), nullptr);
    EXPECT_EQ(rstream_flush(s_), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(400));
    EXPECT_EQ(s_->count, 3);
    std::string target = (dir_.path() / "later").string();
    snprintf(s_->path, sizeof s_->path, "%s", target.c_str());
    ASSERT_EQ(rstream_flush(s_), 0);
    EXPECT_EQ(ints_in(target), v);
}

// Switching to reading on a volume that takes only part of the buffered
// records: the switch fails, the stream stays writing with every record, the
// file holds no partial batch, and a later switch with room delivers all.
TEST_F(RecordStreamTest, SwitchToReadingThatCannotFlushKeepsWriting) {
    const std::string vol = (dir_.path() / "vol").string();
    const int r = sktest::in_small_tmpfs(vol, 64, [](const std::string &v) {
        const std::string file = v + "/col";
        RecordStream *s = rstream_open(file.c_str(), 4, 4096, "w");
        if (!s) return 1;
        std::vector<int32_t> recs(3000);
        for (int32_t i = 0; i < 3000; i++) recs[size_t(i)] = i;
        if (!rstream_write(s, recs.data(), 3000)) return 2;
        if (!sktest::fill_leaving(v, 4096)) return 3;  // 1024 of the 3000 fit
        if (rstream_set_mode(s, 'r') != -1) return 4;
        if (s->mode != 'w' || s->count != 3000) return 5;
        struct stat sb;
        if (stat(file.c_str(), &sb) == 0 && sb.st_size != 0) return 6;
        unlink((v + "/.filler").c_str());
        if (rstream_set_mode(s, 'r') != 0 || s->mode != 'r') return 7;
        int32_t got = 0, next = 0;
        while (const void *p = rstream_next(s, 4096, &got)) {
            for (int32_t i = 0; i < got; i++)
                if (static_cast<const int32_t *>(p)[i] != next++) return 8;
        }
        rstream_free(&s);
        return next == 3000 ? 0 : 9;
    });
    if (r == sktest::kNoTmpfs) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(r, 0);
    EXPECT_EQ(rstream_set_mode(nullptr, 'r'), -1);
}

TEST_F(RecordStreamTest, TextLinesAndTokens) {
    {
        std::ofstream out(path_);
        out << "a,b\n\nlong line with trailing blanks \t\r\nx,,y";
    }
    s_ = rstream_open(path_.c_str(), 1, 12, "rt");
    ASSERT_NE(s_, nullptr);
    std::vector<std::string> tokens;
    while (char *t = rstream_next_token(s_, ",")) tokens.push_back(t);
    // Lines longer than the buffer come in pieces of at most 11 bytes.
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "long line w", "ith trailin",
                                                "g blanks", "x", "", "y"}));
    s_->line_position = 0;
    EXPECT_STREQ(rstream_read_line(s_), "a,b");
    EXPECT_STREQ(rstream_read_line(s_), "");
    EXPECT_EQ(s_->line_position, 5);
}

// Opened exactly "r", the buffer is full of records that have no end: the
// tokens still come from lines.
TEST_F(RecordStreamTest, TokensAfterAnOpenThatFilledTheBufferComeFromLines) {
    {
        std::ofstream out(path_);
        out << "abcdefgh ijklmnop qrstuvwx\n1 2\n";
    }
    s_ = rstream_open(path_.c_str(), 1, 8, "r");
    ASSERT_NE(s_, nullptr);
    ASSERT_EQ(s_->count, 8);
    std::vector<std::string> tokens;
    while (char *t = rstream_next_token(s_, " ")) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"abcdefg", "h", "ijklm", "nop", "qrs", "tuvwx",
                                                "1", "2"}));
}

}  // namespace
