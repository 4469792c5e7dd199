#include "engine/media/clone/clone.h"

#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/clone/clone_internal.h"
#include "engine/media/media/media.h"
#include "tests/engine/media/report/report_fixture.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kPiece = 4096;  // copy_size of most cases
constexpr uint8_t kFill = 0xA5;

struct Read {
    int64_t offset;
    int32_t length;
    bool operator==(const Read &o) const { return offset == o.offset && length == o.length; }
};

std::ostream &operator<<(std::ostream &os, const Read &r) {
    return os << r.offset / kPiece << "(" << r.length << ")";
}

// Reads of whole pieces, by piece number.
std::vector<Read> pieces(std::initializer_list<int> numbers) {
    std::vector<Read> v;
    for (int n : numbers) v.push_back({n * kPiece, int32_t(kPiece)});
    return v;
}

class CloneTest : public sktest::MediaReportTest {
  protected:
    void SetUp() override {
        MediaReportTest::SetUp();
        ASSERT_TRUE(dir.ok());
        clone_register_prefs();
        set_setting("Clone", "copy_size", kPiece);
        set_setting("Clone", "fill_byte", kFill);
        saved_slow_us = clone_slow_read_us;
    }
    void TearDown() override {
        clone_slow_read_us = saved_slow_us;
        faultfile_free(&ff);
        MediaReportTest::TearDown();
    }

    // A failing source of size bytes of pattern, served as "fault:clone".
    void make_source(int64_t size) {
        faultfile_free(&ff);
        source_bytes = sktest::pattern_bytes(size_t(size), 7);
        image = (dir.path() / "source.img").string();
        ASSERT_TRUE(sktest::write_whole_file(image, source_bytes));
        ff = faultfile_new("fault:clone", image.c_str());
        ASSERT_NE(ff, nullptr);
        faultfile_set_observer(ff, observe, this);
    }
    static void observe(void *self, int64_t offset, int32_t length, int32_t) {
        auto *t = static_cast<CloneTest *>(self);
        std::lock_guard<std::mutex> lock(t->reads_mutex);
        t->reads.push_back({offset, length});
        if (t->on_read) t->on_read(int(t->reads.size()));
    }
    std::vector<Read> taken_reads() {
        std::lock_guard<std::mutex> lock(reads_mutex);
        return reads;
    }
    // The reads of whole pieces, without the block-by-block rereads of the
    // pieces that failed.
    std::vector<Read> piece_reads() {
        std::vector<Read> v;
        for (const Read &r : taken_reads())
            if (r.length > 512) v.push_back(r);
        return v;
    }
    // Of the block rereads, one per block of each failed piece.
    std::vector<Read> block_reads() {
        std::vector<Read> v;
        for (const Read &r : taken_reads())
            if (r.length <= 512) v.push_back(r);
        return v;
    }
    std::string target_path(const char *name = "target.img") {
        return (dir.path() / name).string();
    }

    std::string final_report(int64_t good, int64_t bad) {
        char g[64], b[64];
        size_string_buf(good, g, sizeof g);
        size_string_buf(bad, b, sizeof b);
        return std::string("Clone copied ") + g + " good, skipped " + b + " bad";
    }

    sktest::TempDir dir{"skclone"};
    std::string image;
    std::vector<uint8_t> source_bytes;
    FaultFile *ff = nullptr;
    std::mutex reads_mutex;
    std::vector<Read> reads;
    std::function<void(int)> on_read;  // with the number of reads so far
    int64_t saved_slow_us = 0;
};

// Every strategy copies every byte once: the target is the source where it
// could be read and the fill byte over each piece that failed; the order of
// the reads is the strategy's, and the status block adds up.
TEST_F(CloneTest, StrategiesCopyAroundBadAndSlowPiecesInTheirOwnOrder) {
    struct Case {
        const char *what;
        int strategy;
        int segments;
        int n_pieces;
        std::vector<int> bad;   // pieces that always fail
        std::vector<int> slow;  // pieces that read slowly
        std::vector<Read> order;
        const char *name;  // in the summary
    };
    const Case cases[] = {
        {"straight", 0, 64, 8, {2}, {}, pieces({0, 1, 2, 3, 4, 5, 6, 7}), "straight"},
        {"reverse", 1, 64, 8, {2}, {}, pieces({7, 6, 5, 4, 3, 2, 1, 0}), "reverse"},
        // The far half after a bad piece comes first, the near half last.
        {"bisect", 2, 64, 8, {2}, {}, pieces({0, 1, 2, 5, 6, 7, 3, 4}), "bisect"},
        {"segment", 3, 4, 8, {2}, {}, pieces({0, 1, 2, 4, 5, 6, 7, 3}), "segment"},
        // A bad piece inside the first of two segments: the second segment,
        // then both halves of the first one's rest.
        {"segment, bad in first segment",
         3,
         2,
         16,
         {1},
         {},
         pieces({0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 5, 6, 7, 2, 3, 4}),
         "segment"},
        {"segment, slow piece", 3, 2, 8, {}, {1}, pieces({0, 1, 4, 5, 6, 7, 3, 2}), "segment"},
        {"bisect, slow and bad", 2, 64, 8, {5}, {1}, pieces({0, 1, 5, 7, 6, 2, 3, 4}), "bisect"},
        {"strategy 7 is segment", 7, 4, 8, {6, 7}, {}, pieces({0, 1, 2, 3, 4, 5, 6, 7}), "segment"},
        {"straight, all bad", 0, 64, 3, {0, 1, 2}, {}, pieces({0, 1, 2}), "straight"},
    };
    clone_slow_read_us = 100 * 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t n = c.n_pieces * kPiece;
        make_source(n);
        for (int p : c.bad) faultfile_add_error(ff, p * kPiece, (p + 1) * kPiece, -1);
        for (int p : c.slow) faultfile_add_delay(ff, p * kPiece, (p + 1) * kPiece, 200);
        set_setting("Clone", "clone_strategy", c.strategy);
        set_setting("Clone", "clone_segments", c.segments);
        reads.clear();
        reports().reset();
        const std::string target = target_path();
        std::filesystem::remove(target);

        EXPECT_EQ(clone_path("fault:clone", 0, n, target.c_str(), 0, n), CLONE_DONE);

        EXPECT_EQ(piece_reads(), c.order);
        // Each failed piece is read again block by block, once.
        std::vector<Read> rereads;
        for (const Read &r : c.order)
            if (std::find(c.bad.begin(), c.bad.end(), int(r.offset / kPiece)) != c.bad.end())
                for (int64_t b = 0; b < kPiece; b += 512) rereads.push_back({r.offset + b, 512});
        EXPECT_EQ(block_reads(), rereads);
        std::vector<uint8_t> want = source_bytes;
        for (int p : c.bad) memset(want.data() + p * kPiece, kFill, size_t(kPiece));
        const std::string got = sktest::read_file(target);
        EXPECT_TRUE(got.size() == want.size() && memcmp(got.data(), want.data(), want.size()) == 0);
        const int64_t bad = int64_t(c.bad.size()) * kPiece;
        BeStatus *st = bestatus();
        EXPECT_EQ(st->v[0], n - bad);
        EXPECT_EQ(st->v[1], bad);
        EXPECT_EQ(st->progress, n);
        EXPECT_EQ(st->max_progress, n);
        EXPECT_STREQ(st->summary_fmt,
                     (std::string("Cloned %z of %Z (strategy: ") + c.name + ").").c_str());
        EXPECT_STREQ(st->progress1_fmt, "(good: %V0, bad: %V1)");
        EXPECT_TRUE(reports().has_status("Cloning to " + target));
        EXPECT_TRUE(reports().has_status(final_report(n - bad, bad)));
        faultfile_free(&ff);
    }
}

// Three small bad spots (one sector, 64 KiB across two pieces, the last
// sector) cost exactly their own bytes in every strategy, with pieces of
// the default size, and the totals count real bytes.
TEST_F(CloneTest, OnlyTheFailingBlocksOfAPieceAreFilled) {
    const int64_t size = 4 << 20;
    struct Spot {
        int64_t start, end;
    };
    const Spot spots[] = {{300 * 512, 301 * 512},
                          {(1 << 20) + (96 << 10), (1 << 20) + (160 << 10)},
                          {size - 512, size}};
    int64_t lost = 0;
    for (const Spot &s : spots) lost += s.end - s.start;
    ASSERT_EQ(lost, 66560);
    set_setting("Clone", "copy_size", 0x20000);
    set_setting("Clone", "clone_segments", 8);
    for (int strategy : {CLONE_STRAIGHT, CLONE_REVERSE, CLONE_BISECT, CLONE_SEGMENT}) {
        SCOPED_TRACE(clone_strategy_name(strategy));
        make_source(size);
        for (const Spot &s : spots) faultfile_add_error(ff, s.start, s.end, -1);
        set_setting("Clone", "clone_strategy", strategy);
        const std::string target = target_path();
        std::filesystem::remove(target);
        EXPECT_EQ(clone_path("fault:clone", 0, size, target.c_str(), 0, size), CLONE_DONE);
        std::vector<uint8_t> want = source_bytes;
        for (const Spot &s : spots) memset(want.data() + s.start, kFill, size_t(s.end - s.start));
        const std::string got = sktest::read_file(target);
        ASSERT_EQ(got.size(), want.size());
        int64_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i) differ += uint8_t(got[i]) != want[i];
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(bestatus()->v[0], size - lost);
        EXPECT_EQ(bestatus()->v[1], lost);
        EXPECT_TRUE(reports().has_status(final_report(size - lost, lost)));
        faultfile_free(&ff);
    }
}

TEST_F(CloneTest, PiecesFollowTheRangeLength) {
    struct Case {
        const char *what;
        int strategy;
        int64_t copy_size;
        int64_t n;
        std::vector<Read> order;
    };
    const Case cases[] = {
        // The odd half piece at the end comes first.
        {"reverse, 2.5 pieces",
         1,
         kPiece,
         5 * kPiece / 2,
         {{2 * kPiece, int32_t(kPiece / 2)}, {kPiece, int32_t(kPiece)}, {0, int32_t(kPiece)}}},
        {"straight, 2.5 pieces",
         0,
         kPiece,
         5 * kPiece / 2,
         {{0, int32_t(kPiece)}, {kPiece, int32_t(kPiece)}, {2 * kPiece, int32_t(kPiece / 2)}}},
        // The defaults: 1 MiB in 64 segments of 128 KiB makes 8 segments.
        {"segment, defaults",
         3,
         0x20000,
         1 << 20,
         {{0, 0x20000},
          {0x20000, 0x20000},
          {0x40000, 0x20000},
          {0x60000, 0x20000},
          {0x80000, 0x20000},
          {0xa0000, 0x20000},
          {0xc0000, 0x20000},
          {0xe0000, 0x20000}}},
        {"bisect, one short piece", 2, kPiece, 100, {{0, 100}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_source(c.n);
        set_setting("Clone", "clone_strategy", c.strategy);
        set_setting("Clone", "clone_segments", 64);
        set_setting("Clone", "copy_size", c.copy_size);
        reads.clear();
        const std::string target = target_path();
        std::filesystem::remove(target);
        EXPECT_EQ(clone_path("fault:clone", 0, c.n, target.c_str(), 0, c.n), CLONE_DONE);
        EXPECT_EQ(taken_reads(), c.order);
        EXPECT_EQ(sktest::read_file(target), std::string(source_bytes.begin(), source_bytes.end()));
    }
}

// Only the shorter range's length is copied, from the start of each range;
// nothing outside the target range changes and the target keeps its size.
TEST_F(CloneTest, WritesStayInsideTheTargetRangeAndNeverTruncate) {
    struct Case {
        const char *what;
        int strategy;
        int64_t s_start, s_end, t_start, t_end;
    };
    const int64_t P = kPiece;
    const Case cases[] = {
        {"reverse, source longer", 1, 0, 10 * P, 3 * P, 11 * P},
        {"reverse, odd lengths", 1, 512, 512 + 9 * P + 1000, 2 * P + 7, 2 * P + 7 + 5 * P / 2},
        {"straight, source longer", 0, P, 11 * P, 2 * P, 10 * P},
        {"bisect, target longer", 2, 2 * P, 7 * P, P, 12 * P},
        {"segment, odd lengths", 3, 100, 100 + 7 * P + 3, 3 * P, 9 * P - 11},
    };
    const int64_t target_size = 16 * P;
    set_setting("Clone", "clone_segments", 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_source(12 * P);
        faultfile_add_error(ff, 5 * P, 5 * P + 1, -1);
        set_setting("Clone", "clone_strategy", c.strategy);
        const std::string target = target_path();
        const std::vector<uint8_t> before(size_t(target_size), 0xEE);
        ASSERT_TRUE(sktest::write_whole_file(target, before));

        EXPECT_EQ(clone_path("fault:clone", c.s_start, c.s_end, target.c_str(), c.t_start, c.t_end),
                  CLONE_DONE);

        const int64_t n = std::min(c.s_end - c.s_start, c.t_end - c.t_start);
        const std::string got = sktest::read_file(target);
        ASSERT_EQ(int64_t(got.size()), target_size);
        int64_t outside = 0, differ = 0, not_fill = 0;
        for (int64_t i = 0; i < target_size; ++i) {
            const uint8_t b = uint8_t(got[size_t(i)]);
            if (i < c.t_start || i >= c.t_start + n) {
                outside += b != 0xEE;
            } else if (b != source_bytes[size_t(c.s_start + i - c.t_start)]) {
                ++differ;
                not_fill += b != kFill;
            }
        }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(not_fill, 0);
        // The piece over the bad byte is filled when the range holds it.
        const bool holds_bad = 5 * P >= c.s_start && 5 * P < c.s_start + n;
        EXPECT_EQ(bestatus()->v[1] > 0, holds_bad);
        EXPECT_LE(bestatus()->v[1], P);
        EXPECT_LE(differ, bestatus()->v[1]);
        EXPECT_EQ(bestatus()->v[0] + bestatus()->v[1], n);
        EXPECT_EQ(bestatus()->progress, n);
        faultfile_free(&ff);
    }
}

// Settings that would copy nothing or divide by zero fall back to their
// defaults: the clone still copies everything.
TEST_F(CloneTest, UnusableSettingsFallBackToDefaults) {
    struct Case {
        const char *name;
        int64_t value;
        const char *log_line;
        int64_t reads;  // of a 1 MiB source
    };
    const Case cases[] = {
        {"copy_size", 0, "copy_size 0 is not usable, using 131072", 8},
        {"copy_size", -4096, "copy_size -4096 is not usable, using 131072", 8},
        {"clone_segments", 0, "clone_segments 0 is not usable, using 64", 256},
        {"clone_segments", -3, "clone_segments -3 is not usable, using 64", 256},
        {"fill_byte", 300, "fill_byte 300 is not a byte, using 0", 256},
        {"clone_strategy", -1, nullptr, 256},
    };
    const int64_t n = 1 << 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        make_source(n);
        fm_reset_defaults();
        set_setting("Clone", "copy_size", kPiece);
        set_setting("Clone", c.name, c.value);
        reads.clear();
        const std::string target = target_path();
        std::filesystem::remove(target);
        EXPECT_EQ(clone_path("fault:clone", 0, n, target.c_str(), 0, n), CLONE_DONE);
        EXPECT_EQ(int64_t(taken_reads().size()), c.reads);
        EXPECT_EQ(sktest::read_file(target), std::string(source_bytes.begin(), source_bytes.end()));
        if (c.log_line) {
            EXPECT_NE(log_text().find(c.log_line), std::string::npos);
        }
        faultfile_free(&ff);
    }
    // An unreadable piece with fill_byte 300 is written as 0.
    set_setting("Clone", "fill_byte", 300);
    make_source(4 * kPiece);
    faultfile_add_error(ff, kPiece, 2 * kPiece, -1);
    const std::string target = target_path();
    std::filesystem::remove(target);
    EXPECT_EQ(clone_path("fault:clone", 0, 4 * kPiece, target.c_str(), 0, 4 * kPiece), CLONE_DONE);
    EXPECT_EQ(sktest::read_file(target).substr(size_t(kPiece), size_t(kPiece)),
              std::string(size_t(kPiece), '\0'));
}

// A stop ends every strategy at once, with the stop's result, and leaves the
// flag cleared; the final report still follows.
TEST_F(CloneTest, AbortStopsEveryStrategy) {
    const int64_t n = 8 * kPiece;
    for (int strategy = 0; strategy <= 3; ++strategy) {
        SCOPED_TRACE(strategy);
        make_source(n);
        set_setting("Clone", "clone_strategy", strategy);
        set_setting("Clone", "clone_segments", 2);
        reads.clear();
        reports().reset();
        on_read = [](int count) {
            if (count == 3) bestatus_set_abort_flag();
        };
        const std::string target = target_path();
        std::filesystem::remove(target);
        EXPECT_EQ(clone_path("fault:clone", 0, n, target.c_str(), 0, n), CLONE_STOPPED);
        on_read = nullptr;
        EXPECT_EQ(taken_reads().size(), 3u);
        EXPECT_EQ(bestatus()->abort_flag, 0);
        EXPECT_EQ(bestatus()->v[0], 3 * kPiece);
        EXPECT_TRUE(reports().has_status(final_report(3 * kPiece, 0)));
        faultfile_free(&ff);
    }
    // A stop asked for before the clone starts copies nothing.
    make_source(n);
    set_setting("Clone", "clone_strategy", 0);
    reads.clear();
    bestatus_set_abort_flag();
    const std::string target = target_path();
    EXPECT_EQ(clone_path("fault:clone", 0, n, target.c_str(), 0, n), CLONE_STOPPED);
    EXPECT_TRUE(taken_reads().empty());
    EXPECT_EQ(bestatus()->abort_flag, 0);
}

// The source drive going away while a read hangs ends the clone with the
// removal's result.
TEST_F(CloneTest, RemovalOfTheSourceDriveEndsTheClone) {
    const int64_t n = 8 * kPiece;
    make_source(n);
    faultfile_add_delay(ff, 3 * kPiece, 4 * kPiece, -1);
    set_setting("Clone", "clone_strategy", 3);
    bestatus()->state = 11;
    const std::string target = target_path();
    std::atomic<int> result{1};
    std::thread clone([&] { result = clone_path("fault:clone", 0, n, target.c_str(), 0, n); });
    for (int i = 0; i < 500 && faultfile_held(ff) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(faultfile_held(ff), 1);
    EXPECT_EQ(clone_device_removed("fault:other"), 0);
    bestatus()->state = 3;
    EXPECT_EQ(clone_device_removed("fault:clone"), 0);  // no clone by the busy code
    bestatus()->state = 11;
    EXPECT_EQ(clone_device_removed("fault:clone"), 1);
    faultfile_release(ff);
    clone.join();
    EXPECT_EQ(result.load(), CLONE_SOURCE_GONE);
    EXPECT_EQ(taken_reads().size(), 4u);
    EXPECT_TRUE(reports().has_status(final_report(4 * kPiece, 0)));
    // A later clone that is stopped by the user is not taken for a removal.
    faultfile_clear(ff);
    on_read = [](int count) {
        if (count == 6) bestatus_set_abort_flag();
    };
    EXPECT_EQ(clone_path("fault:clone", 0, n, target.c_str(), 0, n), CLONE_STOPPED);
    on_read = nullptr;
}

TEST_F(CloneTest, FailuresAreReportedAsFailures) {
    make_source(4 * kPiece);
    const std::string target = target_path();
    const std::string missing_dir = (dir.path() / "no" / "such.img").string();
    const std::string link = target_path("link.img");
    const std::string elsewhere = target_path("elsewhere.img");
    ASSERT_TRUE(sktest::write_whole_file(elsewhere, std::vector<uint8_t>(10, 1)));
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    struct Case {
        const char *what;
        std::string source, target;
        int64_t length;
        int result;
        const char *log_line;
    };
    const Case cases[] = {
        {"missing source", (dir.path() / "none").string(), target, 4 * kPiece, CLONE_ERR_OPEN,
         "Can't open one of the devices"},
        {"target folder missing", "fault:clone", missing_dir, 4 * kPiece, CLONE_ERR_OPEN,
         "Can't open one of the devices"},
        {"target is a link", "fault:clone", link, 4 * kPiece, CLONE_ERR_OPEN,
         "Can't open one of the devices"},
        {"target is the source", "fault:clone", image, 4 * kPiece, CLONE_ERR_SAME, "are the same"},
        {"empty range", "fault:clone", target, 0, CLONE_ERR_OPEN, "Nothing to clone"},
        // Every write fails with ENOSPC.
        {"target takes nothing", "fault:clone", "/dev/full", 4 * kPiece, CLONE_ERR_WRITE,
         "4 write errors, 16384 bytes not written"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_restart();
        EXPECT_EQ(clone_path(c.source.c_str(), 0, c.length, c.target.c_str(), 0, c.length),
                  c.result);
        EXPECT_NE(log_text().find(c.log_line), std::string::npos);
    }
    EXPECT_EQ(sktest::read_file(elsewhere), std::string(10, '\1'));
    EXPECT_EQ(sktest::read_file(image), std::string(source_bytes.begin(), source_bytes.end()));
}

// Two ranges of one file or disk share storage only where they meet: a
// later range of the source's own file takes a copy, an overlapping one is
// refused with nothing written.
TEST_F(CloneTest, RangesOfOneFileShareOnlyWhereTheyMeet) {
    make_source(4 * kPiece);
    EXPECT_EQ(
        clone_path(image.c_str(), kPiece, 3 * kPiece, image.c_str(), kPiece / 2, 5 * kPiece / 2),
        CLONE_ERR_SAME);
    EXPECT_EQ(sktest::read_file(image), std::string(source_bytes.begin(), source_bytes.end()));
    EXPECT_EQ(clone_path(image.c_str(), 0, kPiece, image.c_str(), 3 * kPiece, 4 * kPiece),
              CLONE_DONE);
    std::vector<uint8_t> want = source_bytes;
    std::copy(want.begin(), want.begin() + kPiece, want.begin() + 3 * kPiece);
    EXPECT_EQ(sktest::read_file(image), std::string(want.begin(), want.end()));
}

// The command layer hands the source over as its media record.
TEST_F(CloneTest, MediaRecordSource) {
    make_source(6 * kPiece);
    Media *m = media_new(image.c_str(), "source", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
    ASSERT_NE(m, nullptr);
    const std::string target = target_path();
    EXPECT_EQ(media_clone(m, kPiece, 6 * kPiece, target.c_str(), 0, 5 * kPiece), CLONE_DONE);
    EXPECT_EQ(sktest::read_file(target),
              std::string(source_bytes.begin() + kPiece, source_bytes.end()));
    media_free(&m);
    EXPECT_EQ(media_clone(nullptr, 0, kPiece, target.c_str(), 0, kPiece), CLONE_ERR_OPEN);
}

// A real block device (a partition of it where the kernel makes them): read
// past the cache, byte-exact, and the removal of its whole disk stops a clone
// of it.
TEST_F(CloneTest, RealDiskSource) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    const std::string disk_image = (dir.path() / "disk.img").string();
    ASSERT_TRUE(sktest::write_whole_file(disk_image, sktest::pattern_bytes(4 << 20, 3)));
    if (sktest::run_quiet("printf 'start=2048, size=4096\\n' | sfdisk -q '" + disk_image + "'") !=
        0)
        GTEST_SKIP() << "sfdisk not available";
    const std::string image_bytes = sktest::read_file(disk_image);
    std::string loop = sktest::run_output("losetup -f --show -P '" + disk_image + "' 2>/dev/null");
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device";
    struct Detach {
        std::string dev;
        ~Detach() { sktest::run_quiet("losetup -d " + dev); }
    } detach{loop};
    std::string source = loop + "p1";
    for (int i = 0; i < 25 && access(source.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t start = 0;
    if (access(source.c_str(), F_OK) != 0) {
        // No partition devices here: the same range of the whole disk.
        source = loop;
        start = 2048 * 512;
    }

    const int64_t n = 4096 * 512;
    set_setting("Clone", "copy_size", 0x20000);
    const std::string target = target_path();
    EXPECT_EQ(clone_path(source.c_str(), start, start + n, target.c_str(), 0, n), CLONE_DONE);
    EXPECT_EQ(sktest::read_file(target), image_bytes.substr(2048 * 512, size_t(n)));

    // The disk goes away as soon as the clone has begun.
    bestatus()->state = 11;
    reports().on_status = [&](const std::string &text) {
        if (text.rfind("Cloning to", 0) == 0) {
            EXPECT_EQ(clone_device_removed(loop.c_str()), 1);
        }
    };
    EXPECT_EQ(clone_path(source.c_str(), start, start + n, target.c_str(), 0, n),
              CLONE_SOURCE_GONE);
    reports().on_status = nullptr;
    EXPECT_EQ(clone_device_removed((loop + "0").c_str()), 0);
}

}  // namespace
