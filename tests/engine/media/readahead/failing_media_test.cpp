#include "tests/engine/media/readahead/rd_fixture.h"

#include <atomic>

namespace sktest {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Whether off lies in a failed range of a held buffer.
bool marked_failed(RdReader *r, uint64_t off) {
    for (int32_t i = 0; i < r->buffer_count; ++i) {
        if (rd_buffer_failed(&r->buffers[i], off, off + 1, nullptr, nullptr) > 0) return true;
    }
    return false;
}

struct Checked {
    int64_t bytes = 0;
    int64_t bad_data = -1;      // first byte that is neither good data nor a marked zero
    int64_t failed_bytes = 0;   // reported by rd_request_failed
    int64_t first_failed = -1;  // first failed byte seen
};

// Streams with 1000-byte requests: every byte is the pattern, or zero and
// inside a failed range that rd_request_failed also counts.
Checked stream_checked(RdReader *r) {
    Checked c;
    for (;;) {
        int32_t got = 0;
        const uint8_t *p = rd_get(r, 1000, &got);
        if (!p || got <= 0) break;
        const uint64_t at = uint64_t(rd_tell(r)) - uint64_t(got);
        uint64_t fs = 0, fe = 0;
        const int32_t failed = rd_request_failed(r, &fs, &fe);
        c.failed_bytes += failed;
        if (failed && c.first_failed < 0) c.first_failed = int64_t(fs);
        int32_t marked = 0;
        for (int32_t i = 0; i < got && c.bad_data < 0; ++i) {
            const uint64_t off = at + uint64_t(i);
            if (marked_failed(r, off)) {
                marked++;
                if (p[i] != 0) c.bad_data = int64_t(off);
            } else if (p[i] != pattern_byte(off)) {
                c.bad_data = int64_t(off);
            }
        }
        if (c.bad_data < 0 && marked != failed) c.bad_data = int64_t(at);
        c.bytes += got;
    }
    return c;
}

struct FailCase {
    const char *name;
    int64_t bad_start, bad_end;
    int64_t lost_start, lost_end;  // the blocks that fail with it (the chunk is read again)
    int32_t threaded;
};

TEST_F(ReaderTest, FailedChunksReadAsMarkedZerosAndStreamingGoesOn) {
    const int64_t size = 64 * kBs;
    const std::string image = make_image(dir.path(), "fail.img", size);
    const FailCase cases[] = {
        {"middle, unthreaded", 20000, 20100, 19968, 20480, 0},
        {"middle, threaded", 20000, 20100, 19968, 20480, 1},
        {"block 0 fails, unthreaded", 0, 512, 0, 512, 0},
        {"block 0 fails, threaded", 0, 512, 0, 512, 1},
        {"across two blocks", 20400, 20600, 19968, 20992, 0},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        FaultFile *ff = faultfile_new("fault:fail", image.c_str());
        ASSERT_NE(ff, nullptr);
        faultfile_add_error(ff, c.bad_start, c.bad_end, -1);
        RdReader *r = open_reader("fault:fail", {8192, 3, 1000, 0, 0, c.threaded, 0});
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->blocks_per_read, 16);  // probed past the failing start
        const Checked got = stream_checked(r);
        EXPECT_EQ(got.bytes, size);
        EXPECT_EQ(got.bad_data, -1);
        EXPECT_EQ(got.failed_bytes, c.lost_end - c.lost_start);
        EXPECT_EQ(got.first_failed, c.lost_start);
        EXPECT_EQ(rd_get_error(r), EIO);
        EXPECT_EQ(rd_get_error_block(r), c.lost_end / kBs - 1);
        EXPECT_GT(faultfile_counts(ff).failed, 0);
        rd_clear_error(r);
        EXPECT_EQ(rd_get_error(r), 0);
        EXPECT_EQ(rd_get_error_block(r), 0);

        // With the failed chunk current, direct reads never hand out its
        // zeros: they go to the medium, which fails, and deliver nothing.
        ASSERT_EQ(rd_seek(r, c.lost_start), 0);
        int32_t n = 0;
        ASSERT_NE(rd_get(r, 1000, &n), nullptr);
        EXPECT_EQ(rd_request_failed(r, nullptr, nullptr),
                  std::min<int64_t>(1000, c.lost_end - c.lost_start));
        if (!c.threaded) {
            EXPECT_EQ(rd_get_fail_count(r), 1);
        }
        std::vector<uint8_t> out(300, 0xee);
        ASSERT_EQ(rd_seek_direct(r, c.bad_start), 0);
        EXPECT_EQ(rd_read_direct(r, out.data(), 300), 0);
        EXPECT_EQ(r->direct_position, uint64_t(c.bad_start));
        close_reader(&r);
        faultfile_free(&ff);
    }
}

// Three small bad spots (one sector, 64 KiB across two chunks, the last
// sector) cost exactly their own bytes, in chunks of the default size, and
// every other byte arrives as data.
TEST_F(ReaderTest, OnlyTheFailingBlocksOfAChunkAreLost) {
    const int64_t size = 4 << 20;
    const std::string image = make_image(dir.path(), "spots.img", size);
    struct Spot {
        int64_t start, end;
    };
    const Spot spots[] = {{300 * kBs, 301 * kBs},
                          {(1 << 20) + (224 << 10), (1 << 20) + (288 << 10)},
                          {size - kBs, size}};
    int64_t lost = 0;
    for (const Spot &s : spots) lost += s.end - s.start;
    ASSERT_EQ(lost, 66560);
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        FaultFile *ff = faultfile_new("fault:spots", image.c_str());
        ASSERT_NE(ff, nullptr);
        for (const Spot &s : spots) faultfile_add_error(ff, s.start, s.end, -1);
        RdReader *r = open_reader("fault:spots", {256 << 10, 3, 1000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        const Checked got = stream_checked(r);
        EXPECT_EQ(got.bytes, size);
        EXPECT_EQ(got.bad_data, -1);
        EXPECT_EQ(got.failed_bytes, lost);
        EXPECT_EQ(got.first_failed, spots[0].start);
        close_reader(&r);
        faultfile_free(&ff);
    }
}

struct ProbeCase {
    const char *name;
    bool sizeless;
    int32_t max_read;
    int64_t bad_start, bad_end;
    int32_t debug_limit;
    int32_t blocks_per_read;
    int64_t failed_bytes;
};

// With no end given the reader covers the whole medium, also one that
// cannot tell its size, whose length is not whole blocks, or that has a
// failing block where a doubling probe would stop; chunks are the largest
// reads the medium serves.
TEST_F(ReaderTest, ProbesFindTheRealEndAndTheLargestRead) {
    const int64_t size = 3000 * kBs + 100;
    const std::string image = make_image(dir.path(), "probe.img", size);
    const ProbeCase cases[] = {
        {"sized", false, 0, 0, 0, 0, 8, 0},
        {"sizeless", true, 0, 0, 0, 0, 8, 0},
        {"sizeless, failing block 2048", true, 0, 2048 * kBs, 2049 * kBs, 0, 8, kBs},
        {"reads limited to 1 KB", false, 1024, 0, 0, 0, 2, 0},
        {"failing first sector, reads limited", true, 2048, 0, kBs, 0, 4, kBs},
        {"debug limit", false, 0, 0, 0, 3, 3, 0},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMedium m{"test:probe", image, c.sizeless, c.max_read, c.bad_start, c.bad_end};
        ScopedMedium registered(m);
        if (c.debug_limit) {
            debug_settings()->flags = 1u << 6;
            debug_settings()->values[1] = c.debug_limit;
        }
        RdReader *r = open_reader("test:probe", {4096, 4, 1000, 0, 0, 1, 0});
        debug_settings()->flags = 0;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rd_get_end_block(r), 3001);
        EXPECT_EQ(rd_probe_end_block(r), 3001);
        EXPECT_EQ(r->blocks_per_read, c.blocks_per_read);
        const Checked got = stream_checked(r);
        EXPECT_EQ(got.bytes, size);
        EXPECT_EQ(got.bad_data, -1);
        EXPECT_EQ(got.failed_bytes, c.failed_bytes);
        close_reader(&r);
    }
}

struct SlowCase {
    int32_t anti_starve;
};

TEST_F(ReaderTest, SlowChunksAreRecordedAndPauseTheFiller) {
    const std::string image = make_image(dir.path(), "slow.img", 48 * kBs);
    for (const SlowCase &c : {SlowCase{0}, SlowCase{400}}) {
        SCOPED_TRACE(c.anti_starve);
        set_anti_starve(c.anti_starve);
        FaultFile *ff = faultfile_new("fault:slow", image.c_str());
        ASSERT_NE(ff, nullptr);
        faultfile_add_delay(ff, 8192, 8193, 1050);
        RdReader *r = open_reader("fault:slow", {8192, 2, 1000, 0, 0, 0, 0});
        ASSERT_NE(r, nullptr);
        int32_t got = 0;
        ASSERT_NE(rd_get(r, 1000, &got), nullptr);
        EXPECT_EQ(rd_get_slow(r), 0);
        ASSERT_EQ(rd_seek(r, 8192), 0);
        const auto t = Clock::now();
        const uint8_t *p = rd_get(r, 1000, &got);
        const int64_t took = ms_since(t);
        EXPECT_EQ(got, 1000);
        EXPECT_EQ(pattern_mismatch(p, 8192, got), -1);  // slow, not failed
        EXPECT_GE(took, 1050 + c.anti_starve);
        EXPECT_LT(took, 1050 + c.anti_starve + 700);
        EXPECT_EQ(rd_get_slow(r), 1);
        EXPECT_EQ(rd_get_slow_block(r), 16);
        EXPECT_EQ(rd_get_fail_count(r), 1);
        EXPECT_EQ(rd_get_error(r), 0);
        ASSERT_EQ(rd_seek(r, 16384), 0);
        ASSERT_NE(rd_get(r, 1000, &got), nullptr);  // a fast chunk
        EXPECT_EQ(rd_get_fail_count(r), 0);
        EXPECT_EQ(rd_get_slow(r), 1);  // until the consumer clears it
        rd_clear_slow(r);
        EXPECT_EQ(rd_get_slow(r), 0);
        EXPECT_EQ(rd_get_slow_block(r), 16);
        close_reader(&r);
        faultfile_free(&ff);
    }
}

std::atomic<int> suspending{0};
int suspending_now() {
    return suspending.load();
}

enum class Stop { abort_flag, early_end, suspend, rd_stop };

// A stop request ends the consumer's waits (fewer bytes than the medium),
// and once it is withdrawn a seek streams the medium again.
TEST_F(ReaderTest, StopRequestsEndEveryWait) {
    const int64_t size = 128 * kBs;
    const std::string image = make_image(dir.path(), "stop.img", size);
    rd_set_suspending_hook(suspending_now);
    for (Stop stop : {Stop::abort_flag, Stop::early_end, Stop::suspend, Stop::rd_stop}) {
        SCOPED_TRACE(int(stop));
        FaultFile *ff = faultfile_new("fault:stop", image.c_str());
        ASSERT_NE(ff, nullptr);
        faultfile_add_delay(ff, 16384, size, 150);
        RdReader *r = open_reader("fault:stop", {8192, 3, 1000, 0, 0, 1, 0});
        ASSERT_NE(r, nullptr);
        std::thread requester([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stop == Stop::abort_flag) bestatus_set_abort_flag();
            if (stop == Stop::early_end)
                __atomic_store_n(&bestatus()->early_end_flag, 1, __ATOMIC_RELAXED);
            if (stop == Stop::suspend) suspending.store(1);
        });
        if (stop == Stop::rd_stop) {
            requester.join();
            rd_stop(r);
        }
        const auto t = Clock::now();
        int64_t bytes = 0;
        int32_t got = 0;
        while (rd_get(r, 1000, &got) && got > 0) bytes += got;
        EXPECT_LT(ms_since(t), 3000);
        EXPECT_LT(bytes, size);
        if (requester.joinable()) requester.join();
        clear_flags();
        suspending.store(0);
        if (stop != Stop::rd_stop) {
            ASSERT_EQ(rd_seek(r, 0), 0);
            faultfile_clear(ff);
            const Checked again = stream_checked(r);
            EXPECT_EQ(again.bytes, size);
            EXPECT_EQ(again.bad_data, -1);
        }
        close_reader(&r);
        faultfile_free(&ff);
    }
}

}  // namespace
}  // namespace sktest
