#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/file/file.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A virtual file that answers every read with its own text.
int32_t text_read(File *f, void *buf, int32_t length) {
    const char *text = static_cast<const char *>(f->vf->data);
    int32_t n = std::min<int32_t>(length, int32_t(strlen(text)));
    memcpy(buf, text, size_t(n));
    f->position += n;
    return n;
}

int text_is_open(File *) {
    return 1;
}

const FileVfOps kTextOps = {nullptr, nullptr, nullptr, nullptr,     text_read, nullptr,
                            nullptr, nullptr, nullptr, nullptr,     nullptr,   nullptr,
                            nullptr, nullptr, nullptr, text_is_open};

std::string read_some(File *f, int32_t n) {
    std::string s(size_t(n), 0);
    int32_t got = file_read(f, s.data(), n);
    return got > 0 ? s.substr(0, size_t(got)) : std::string();
}

TEST(VirtualFiles, NameShadowsARealFileUntilUnregistered) {
    sktest::TempDir dir("vf");
    const std::string real = (dir.path() / "disk").string();
    std::ofstream(real) << "real bytes";
    static char text_a[] = "virtual a";
    static char text_b[] = "virtual b";
    file_vf_register(real.c_str(), &kTextOps, text_a);
    FileVfEntry *b = file_vf_register("vf:b", &kTextOps, text_b);
    EXPECT_EQ(file_vf_register("vf:b", &kTextOps, text_b), b);  // updated, not doubled

    File *f = file_open(real.c_str(), "r", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_some(f, 20), "virtual a");
    file_free(&f);

    file_vf_unregister(real.c_str());
    EXPECT_EQ(file_vf_find(real.c_str()), nullptr);
    EXPECT_EQ(file_vf_find("vf:b"), b);
    f = file_open(real.c_str(), "r", 1);
    EXPECT_EQ(read_some(f, 20), "real bytes");
    // Attaching: only a registered name, and never a second one.
    EXPECT_EQ(file_vf_attach(f, "vf:none"), -1);
    EXPECT_EQ(file_vf_attach(f, "vf:b"), 0);
    EXPECT_EQ(file_vf_attach(f, "vf:b"), 0);
    file_vf_register("vf:c", &kTextOps, text_a);
    EXPECT_EQ(file_vf_attach(f, "vf:c"), -1);
    EXPECT_EQ(read_some(f, 20), "virtual b");
    file_free(&f);

    File *g = file_open_vf("vf:d", "r", 1, 0, &kTextOps, text_b);  // registered by the open
    EXPECT_EQ(g, nullptr);  // no open slot and no such file: the type's own open fails
    EXPECT_NE(file_vf_find("vf:d"), nullptr);
    for (const char *n : {"vf:b", "vf:c", "vf:d"}) file_vf_unregister(n);
    EXPECT_EQ(file_vf_find("vf:b"), nullptr);
}

class FaultFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = (dir_.path() / "image").string();
        data_.resize(64 * 1024);
        for (size_t i = 0; i < data_.size(); i++) data_[i] = char(i * 13 % 251);
        std::ofstream(image_, std::ios::binary) << data_;
        ff_ = faultfile_new("fault:test", image_.c_str());
        ASSERT_NE(ff_, nullptr);
    }
    void TearDown() override { faultfile_free(&ff_); }
    sktest::TempDir dir_{"fault"};
    std::string image_, data_;
    FaultFile *ff_ = nullptr;
};

TEST_F(FaultFileTest, FailingRangesAndCounters) {
    ASSERT_EQ(faultfile_add_error(ff_, 4096, 8192, -1), 0);   // always
    ASSERT_EQ(faultfile_add_error(ff_, 20000, 20001, 2), 0);  // twice
    EXPECT_EQ(faultfile_add_error(ff_, 10, 10, 1), -1);
    std::vector<std::pair<int64_t, int32_t>> seen;
    faultfile_set_observer(
        ff_,
        [](void *d, int64_t off, int32_t, int32_t r) {
            static_cast<std::vector<std::pair<int64_t, int32_t>> *>(d)->push_back({off, r});
        },
        &seen);
    for (uint32_t type : {1u, 3u}) {
        SCOPED_TRACE(type);
        File *f = file_open("fault:test", "r", type);
        ASSERT_NE(f, nullptr);
        std::string buf(4096, 0);
        struct Case {
            int64_t offset;
            int32_t length, result;
        };
        const Case cases[] = {
            {0, 4096, 4096},
            {4095, 2, -1},
            {8192, 100, 100},
            {8000, 4096, -1},
            {20000, 1, type == 1 ? -1 : 1},
            {20000, 1, type == 1 ? -1 : 1},
            {20000, 1, 1},
            {65536 - 10, 100, 10},
            {70000, 10, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.offset);
            ASSERT_EQ(file_seek_to(f, c.offset), 0);
            EXPECT_EQ(file_read(f, buf.data(), c.length), c.result);
            if (c.result > 0) {
                EXPECT_EQ(buf.substr(0, size_t(c.result)),
                          data_.substr(size_t(c.offset), size_t(c.result)));
                EXPECT_EQ(file_tell(f), c.offset + c.result);
            } else if (c.result < 0) {
                EXPECT_EQ(file_get_error(f), EIO);
                EXPECT_EQ(file_tell(f), c.offset);
            }
        }
        EXPECT_EQ(file_size(f), int64_t(data_.size()));
        file_free(&f);
    }
    FaultFileCounts counts = faultfile_counts(ff_);
    EXPECT_EQ(counts.reads, 18);
    EXPECT_EQ(counts.failed, 6);
    EXPECT_EQ(seen.size(), size_t(counts.reads));
    EXPECT_EQ(seen[1], (std::pair<int64_t, int32_t>{4095, -1}));
    faultfile_reset_counts(ff_);
    EXPECT_EQ(faultfile_counts(ff_).reads, 0);
    faultfile_set_observer(ff_, nullptr, nullptr);
}

TEST_F(FaultFileTest, SlowAndHeldReads) {
    ASSERT_EQ(faultfile_add_delay(ff_, 0, 4096, 60), 0);
    ASSERT_EQ(faultfile_add_delay(ff_, 32768, 32769, -1), 0);
    File *f = file_open("fault:test", "r", 1);
    char buf[16];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(file_read_at(f, buf, 16, 100), 16);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    // Outside the range the read is not delayed (told by the count, which a
    // busy machine's scheduling cannot blur as a time would).
    const int64_t delayed = faultfile_counts(ff_).delayed;
    EXPECT_EQ(delayed, 1);
    EXPECT_EQ(file_read_at(f, buf, 16, 5000), 16);
    EXPECT_EQ(faultfile_counts(ff_).delayed, delayed);

    std::atomic<int32_t> result{-100};
    std::thread reader([&] { result = file_read_at(f, buf, 16, 32760); });
    for (int i = 0; i < 5000 && faultfile_held(ff_) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(faultfile_held(ff_), 1);
    EXPECT_EQ(result.load(), -100);
    faultfile_release(ff_);
    reader.join();
    EXPECT_EQ(result.load(), 16);
    EXPECT_EQ(faultfile_counts(ff_).delayed, 2);
    faultfile_clear(ff_);
    EXPECT_EQ(file_read_at(f, buf, 16, 32760), 16);
    file_free(&f);
}

TEST_F(FaultFileTest, WritesReachTheImageWithoutTruncating) {
    File *f = file_open("fault:test", "w", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write_at(f, "XYZ", 3, 1000), 3);
    file_free(&f);
    std::string now = sktest::read_file(image_);
    ASSERT_EQ(now.size(), data_.size());
    EXPECT_EQ(now.substr(1000, 3), "XYZ");
    EXPECT_EQ(now.substr(0, 1000), data_.substr(0, 1000));
    data_ = now;

    char buf[5];
    f = file_open("fault:test", "r+", 3);
    EXPECT_EQ(file_write_at(f, "QQ", 2, 2000), 2);
    EXPECT_EQ(file_read_at(f, buf, 4, 1999), 4);  // sees the written blocks
    EXPECT_EQ(std::string(buf, 4), data_.substr(1999, 1) + "QQ" + data_.substr(2002, 1));
    file_close(f);
    ASSERT_EQ(file_reopen(f, nullptr, 3), 0);
    EXPECT_EQ(file_read_at(f, buf, 2, 2000), 2);
    EXPECT_EQ(std::string(buf, 2), "QQ");
    file_free(&f);
    EXPECT_EQ(file_open("fault:test", "r", 2), nullptr);  // descriptor types only
    EXPECT_EQ(faultfile_new("fault:other", (dir_.path() / "missing").c_str()), nullptr);
}

}  // namespace
