#include "engine/foundation/membuf/membuf.h"
#include "engine/media/readahead/rd_internal.h"
#include "tests/engine/media/readahead/rd_fixture.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace sktest {
namespace {

// Streams from the reader's position with requests of `request` bytes,
// checking every byte against the pattern; the bytes delivered.
struct StreamResult {
    int64_t bytes = 0;
    int64_t first_mismatch = -1;
    int32_t wrapped = 0;      // requests that ran past the last buffer
    int32_t short_last = -1;  // what the last non-empty request granted
};

StreamResult stream(RdReader *r, int32_t request) {
    StreamResult res;
    const uint8_t *ring_end = r->area_data + int64_t(r->buffer_size) * r->buffer_count;
    for (;;) {
        int32_t got = 0;
        const uint8_t *p = rd_get(r, request, &got);
        if (!p || got <= 0) break;
        const uint64_t at = uint64_t(rd_tell(r)) - uint64_t(got);
        if (res.first_mismatch < 0) res.first_mismatch = pattern_mismatch(p, at, got);
        if (p + got > ring_end) res.wrapped++;
        res.bytes += got;
        res.short_last = got;
    }
    return res;
}

// Takes requests of 1000 bytes from the start of the stream until it
// reaches a byte position or ends, checking every byte against the pattern.
struct Consumer {
    RdReader *r;
    int64_t bytes = 0;
    int64_t first_mismatch = -1;
    void to(int64_t end) {
        int32_t got = 0;
        while (bytes < end) {
            const uint8_t *p = rd_get(r, 1000, &got);
            if (!p || got <= 0) return;
            if (first_mismatch < 0) first_mismatch = pattern_mismatch(p, uint64_t(bytes), got);
            bytes += got;
        }
    }
};

struct StreamCase {
    const char *name;
    ReaderShape shape;
    int32_t request;
    int64_t image_bytes;
    int64_t expect_start;  // byte where the data begins
    int64_t expect_bytes;
    bool expect_wrap;
};

TEST_F(ReaderTest, StreamsEveryByteOnceThenReportsTheEnd) {
    const int64_t odd = 100 * kBs + 300;  // not whole blocks
    const StreamCase cases[] = {
        {"unthreaded, medium's own end", {4096, 3, 1000, 0, 0, 0, 0}, 1000, odd, 0, odd, true},
        {"threaded, medium's own end", {4096, 3, 1000, 0, 0, 1, 0}, 1000, odd, 0, odd, true},
        {"threaded stream, whole buffers", {4096, 4, 4096, 0, 0, 1, 1}, 4096, odd, 0, odd, false},
        {"two buffers, odd requests", {4096, 2, 1000, 0, 0, 1, 0}, 777, odd, 0, odd, true},
        {"given end", {4096, 3, 1000, 0, 64, 1, 0}, 1000, odd, 0, 64 * kBs, true},
        {"first block", {4096, 3, 1000, 10, 0, 0, 0}, 999, odd, 10 * kBs, odd - 10 * kBs, true},
        {"first block at the end", {4096, 3, 1000, 101, 0, 1, 0}, 1000, odd, 101 * kBs, 0, false},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = make_image(dir.path(), "stream.img", c.image_bytes);
        RdReader *r = open_reader(image, c.shape);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rd_tell(r), c.expect_start);
        const StreamResult res = stream(r, c.request);
        EXPECT_EQ(res.first_mismatch, -1);
        EXPECT_EQ(res.bytes, c.expect_bytes);
        EXPECT_EQ(res.wrapped > 0, c.expect_wrap);
        if (c.expect_bytes % c.request) {
            EXPECT_EQ(res.short_last, c.expect_bytes % c.request);
        }
        EXPECT_EQ(rd_tell(r), c.expect_start + c.expect_bytes);
        // The end stays the end.
        int32_t got = -1;
        EXPECT_NE(rd_get(r, c.request, &got), nullptr);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(rd_get_error(r), 0);
        close_reader(&r);
    }
}

// The scan's pattern: the largest view at every block, then the request cut
// to the block. Views inside buffers already seen full skip the shared
// state; every view must still hold the medium's bytes at its position, run
// into the next buffer where that one is full, and shorten only at the end.
TEST_F(ReaderTest, LargestViewPerBlockHoldsTheMediumsBytes) {
    const int64_t bytes = 50 * kBs + 300;
    const std::string image = make_image(dir.path(), "views.img", bytes);
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        RdReader *r = open_reader(image, {4096, 3, 3000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        int64_t pos = 0, views = 0;
        for (;;) {
            int32_t got = 0;
            const uint8_t *p = rd_get(r, 3000, &got);
            ASSERT_NE(p, nullptr);
            if (got <= 0) break;
            EXPECT_EQ(got, int32_t(std::min<int64_t>(3000, bytes - pos))) << "at " << pos;
            EXPECT_EQ(pattern_mismatch(p, uint64_t(pos), got), -1) << "at " << pos;
            EXPECT_EQ(rd_advance(r, kBs), std::min(kBs, got));
            pos += std::min(kBs, got);
            ++views;
            // Now and then a seek back inside the current buffer.
            if (views % 7 == 0 && pos % 4096 >= 1024) {
                pos -= 1000;
                ASSERT_EQ(rd_seek(r, pos), 0);
            }
        }
        EXPECT_EQ(pos, bytes);
        close_reader(&r);
    }
}

// The scan's pattern through a slide: every window holds the medium's bytes
// at its position and as many of them as rd_get(window) and rd_advance(step)
// give at every step, across buffers, the ring's end and the data's end; the
// reader is left where those calls leave it.
TEST_F(ReaderTest, ASlideGivesTheWindowsOfGetAndAdvance) {
    struct SlideCase {
        const char *name;
        ReaderShape shape;
        int32_t window, step;
        int64_t stop;  // where the walk stops (the scan's end)
    };
    const int64_t bytes = 200 * kBs + 300;
    const SlideCase cases[] = {
        {"unthreaded, block steps", {4096, 3, 3000, 0, 0, 0, 0}, 3000, kBs, bytes},
        {"threaded, block steps", {4096, 3, 3000, 0, 0, 1, 0}, 3000, kBs, bytes},
        {"window below the look-ahead, odd steps", {4096, 2, 1000, 0, 0, 1, 0}, 700, 333, bytes},
        {"a whole buffer's window", {4096, 2, 4096, 0, 0, 0, 0}, 4096, kBs, bytes},
        {"steps longer than the window", {4096, 3, 1000, 0, 0, 0, 0}, 300, 1000, bytes},
        {"from a first block, stopped early", {4096, 3, 3000, 3, 0, 1, 0}, 3000, kBs, 31 * kBs + 7},
        {"across the ring's end page by page", {16384, 2, 12000, 0, 0, 1, 0}, 12000, kBs, bytes},
    };
    const std::string image = make_image(dir.path(), "slide.img", bytes);
    for (const SlideCase &c : cases) {
        SCOPED_TRACE(c.name);
        RdReader *ref = open_reader(image, c.shape);
        RdReader *r = open_reader(image, c.shape);
        ASSERT_NE(ref, nullptr);
        ASSERT_NE(r, nullptr);
        RdSlide slide;
        rd_slide_begin(&slide, r, c.window, c.step);
        int64_t pos = c.shape.first_block * kBs, windows = 0;
        while (pos < c.stop) {
            int32_t want = 0, got = 0;
            const uint8_t *expect = rd_get(ref, c.window, &want);
            rd_advance(ref, c.step);
            const uint8_t *p = rd_slide_next(&slide, &got);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(got, want) << "at " << pos;
            EXPECT_EQ(pattern_mismatch(p, uint64_t(pos), got), -1) << "at " << pos;
            EXPECT_EQ(memcmp(p, expect, size_t(got)), 0) << "at " << pos;
            pos += c.step;
            ++windows;
        }
        EXPECT_GT(windows, 2);
        rd_slide_end(&slide);
        EXPECT_EQ(rd_tell(r), rd_tell(ref));
        int32_t got = 0, want = 0;
        const uint8_t *p = rd_get(r, 1000, &got);
        rd_get(ref, 1000, &want);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(got, want);
        EXPECT_EQ(pattern_mismatch(p, uint64_t(rd_tell(r) - got), got), -1);
        close_reader(&ref);
        close_reader(&r);
    }
}

// A consumer that finds its next buffer in a fill the thread is stuck in
// waits for it once, then reads alone for a while: the same bytes, each
// chunk read once and in order, as without a thread.
TEST_F(ReaderTest, AConsumerHeldUpByTheThreadReadsAloneForAWhile) {
    const std::string image = make_image(dir.path(), "held.img", 256 * kBs);  // 32 buffers
    int64_t unthreaded_reads = -1;
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        FaultFile *ff = faultfile_new("fault:held", image.c_str());
        ASSERT_NE(ff, nullptr);
        faultfile_add_delay(ff, 3 * 4096, 3 * 4096 + 1, 300);  // the fourth buffer's fill
        RdReader *r = open_reader("fault:held", {4096, 4, 1000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        if (threaded) {
            ASSERT_TRUE(eventually([&] { return r->filling.load() && r->fill_index == 3; }));
        }
        const StreamResult res = stream(r, 1000);
        EXPECT_EQ(res.first_mismatch, -1);
        EXPECT_EQ(res.bytes, 256 * kBs);
        EXPECT_EQ(rd_get_error(r), 0);
        const int64_t reads = faultfile_counts(ff).reads;
        if (threaded) {
            EXPECT_GT(r->fills_left_to_consumer, 0);
            EXPECT_EQ(reads, unthreaded_reads);
        } else {
            unthreaded_reads = reads;
        }
        close_reader(&r);
        faultfile_free(&ff);
    }
}

// Held up again soon after it read alone, or kept waiting beside the thread
// longer per buffer than its own fills took, the consumer reads alone again
// and twice as long: on a machine that stays busy the waits for the thread
// become rare. The bytes stay the file's, each chunk read once.
TEST_F(ReaderTest, AConsumerHeldUpAgainReadsAloneLonger) {
    constexpr int32_t kBuffer = 4096, kCount = 4;
    constexpr int32_t kPeriod = kRdConsumerFills * kCount;  // the first period's fills
    constexpr int64_t kBuffers = 256;
    const std::string image = make_image(dir.path(), "again.img", kBuffers * kBuffer);
    int64_t unthreaded_reads = -1;
    {
        FaultFile *ff = faultfile_new("fault:again", image.c_str());
        ASSERT_NE(ff, nullptr);
        RdReader *r = open_reader("fault:again", {kBuffer, kCount, 1000, 0, 0, 0, 0});
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(stream(r, 1000).bytes, kBuffers * kBuffer);
        unthreaded_reads = faultfile_counts(ff).reads;
        close_reader(&r);
        faultfile_free(&ff);
    }
    for (const bool held_again : {true, false}) {
        SCOPED_TRACE(held_again ? "held up again" : "waits beside the thread");
        FaultFile *ff = faultfile_new("fault:again", image.c_str());
        ASSERT_NE(ff, nullptr);
        auto hold = [&](int64_t n) { faultfile_add_delay(ff, n * kBuffer, n * kBuffer + 1, -1); };
        // Alone through buffer 3 + kPeriod after the first hold; the second
        // holds the thread's third fill after that period. Both are set before
        // the thread reads ahead; each chunk is read once.
        const int64_t last_alone = 3 + kPeriod;
        hold(3);
        if (held_again) hold(last_alone + 3);
        RdReader *r = open_reader("fault:again", {kBuffer, kCount, 1000, 0, 0, 1, 0});
        ASSERT_NE(r, nullptr);
        auto alone_for = [&](int32_t fills) {
            std::lock_guard<std::mutex> lock(r->mutex);
            return r->fills_left_to_consumer > 0 && r->alone_fills == fills;
        };
        // Once the thread is held in a read, lets it go when the consumer gave
        // up waiting for it.
        auto release_when_alone_for = [&](int32_t fills) {
            EXPECT_TRUE(eventually([&] { return faultfile_held(ff) > 0; }));
            return std::thread([&, fills] {
                eventually([&] { return alone_for(fills); });
                faultfile_release(ff);
            });
        };
        Consumer consumer{r};
        std::thread release = release_when_alone_for(kPeriod);
        // The consumer stops inside the period's last buffer, so that the
        // thread reads on from the next one.
        consumer.to(last_alone * kBuffer + 2000);
        release.join();
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            EXPECT_EQ(r->alone_fills, kPeriod);
            EXPECT_EQ(r->fills_left_to_consumer, 0);
            if (!held_again) r->alone_fill_ns = 1;
        }
        if (held_again) {
            release = release_when_alone_for(2 * kPeriod);
            consumer.to(kBuffers * kBuffer);
            release.join();
        } else {
            consumer.to((last_alone + kPeriod + 4) * kBuffer);
            EXPECT_TRUE(alone_for(2 * kPeriod));
        }
        consumer.to(kBuffers * kBuffer + 1);
        EXPECT_GE(r->alone_fills, 2 * kPeriod);
        EXPECT_EQ(consumer.first_mismatch, -1);
        EXPECT_EQ(consumer.bytes, kBuffers * kBuffer);
        EXPECT_EQ(rd_get_error(r), 0);
        close_reader(&r);
        EXPECT_EQ(faultfile_counts(ff).reads, unthreaded_reads);
        faultfile_free(&ff);
    }
}

// A consumer that gets to its next buffer before the thread has started the
// fill fills it itself and wakes the thread for the next one; when the
// thread, so woken, has not started that one either, the consumer reads
// alone for a while instead of waking it after each of its fills. The same
// bytes, each chunk read once.
TEST_F(ReaderTest, AConsumerAheadOfTheWokenThreadReadsAlone) {
    constexpr int32_t kBuffer = 4096, kCount = 4;
    constexpr int64_t kBuffers = 32;
    const std::string image = make_image(dir.path(), "ahead.img", kBuffers * kBuffer);
    int64_t reads[2] = {-1, -1};
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        FaultFile *ff = faultfile_new("fault:ahead", image.c_str());
        ASSERT_NE(ff, nullptr);
        RdReader *r = open_reader("fault:ahead", {kBuffer, kCount, 1000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        Consumer consumer{r};
        auto locked = [&](auto f) {
            std::lock_guard<std::mutex> lock(r->mutex);
            return f();
        };
        // While a fill seems to run, the thread woken by the consumer's
        // releases goes back to sleep; the consumer stops in a buffer, the
        // seeming fill ends without a wake-up, and the consumer's next
        // request runs on into a buffer no fill has started.
        auto run_ahead = [&](int64_t stop, int64_t through, bool woken_in_vain) {
            locked([&] { r->filling.store(1); });
            consumer.to(stop);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            locked([&] {
                r->filling.store(0);
                if (woken_in_vain) r->consumer_filled_last = 1;
            });
            consumer.to(through);
        };
        if (threaded) {
            ASSERT_TRUE(
                eventually([&] { return locked([&] { return r->thread_fills == kCount; }); }));
            run_ahead(16000, 17000, false);
            EXPECT_EQ(locked([&] { return r->fills_left_to_consumer; }), 0);
            // The thread, woken, fills the two buffers the consumer left.
            ASSERT_TRUE(eventually([&] {
                return locked(
                    [&] { return r->thread_fills == kCount + 2 && !r->consumer_filled_last; });
            }));
            run_ahead(28000, 29000, true);
            EXPECT_GT(locked([&] { return r->fills_left_to_consumer; }), 0);
        }
        consumer.to(kBuffers * kBuffer + 1);
        EXPECT_EQ(consumer.first_mismatch, -1);
        EXPECT_EQ(consumer.bytes, kBuffers * kBuffer);
        EXPECT_EQ(rd_get_error(r), 0);
        close_reader(&r);
        reads[threaded] = faultfile_counts(ff).reads;
        faultfile_free(&ff);
    }
    EXPECT_EQ(reads[1], reads[0]);
}

// Processor seconds the reader's thread has used.
double thread_cpu_seconds(RdReader *r) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(r->thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The thread waits for the consumer asleep: with every buffer full, at the
// end of the data, and beside a consumer slower than the reads, it uses
// next to no processor time, which a busy scan needs.
TEST_F(ReaderTest, AThreadWithNothingToDoSleeps) {
    const std::string image = make_image(dir.path(), "idle.img", 256 * kBs);  // 32 buffers
    RdReader *r = open_reader(image, {4096, 4, 1000, 0, 0, 1, 0});
    ASSERT_NE(r, nullptr);
    int32_t got = 0;
    ASSERT_NE(rd_get(r, 1000, &got), nullptr);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(r->mutex);
        for (int32_t i = 0; i < r->buffer_count; ++i)
            if (!r->buffers[i].full.load()) return false;
        return true;
    }));
    auto idle_share = [&](std::chrono::milliseconds wait) {
        const double before = thread_cpu_seconds(r);
        std::this_thread::sleep_for(wait);
        return (thread_cpu_seconds(r) - before) / std::chrono::duration<double>(wait).count();
    };
    EXPECT_LT(idle_share(std::chrono::milliseconds(1500)), 0.01) << "every buffer full";
    // A consumer that takes a while over each buffer.
    const auto t = std::chrono::steady_clock::now();
    const double before = thread_cpu_seconds(r);
    int64_t bytes = got;
    while (bytes < 128 * kBs) {
        ASSERT_NE(rd_get(r, 1000, &got), nullptr);
        ASSERT_GT(got, 0);
        bytes += got;
        if (bytes % 4096 < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    EXPECT_LT((thread_cpu_seconds(r) - before) / wall, 0.05) << "slow consumer";
    while (rd_get(r, 1000, &got) && got > 0) bytes += got;
    EXPECT_EQ(bytes, 256 * kBs);
    EXPECT_LT(idle_share(std::chrono::milliseconds(1500)), 0.01) << "at the end";
    close_reader(&r);
}

TEST_F(ReaderTest, RequestNearTheRingEndIsContiguousThroughTheOverflowCopy) {
    const std::string image = make_image(dir.path(), "wrap.img", 64 * kBs);
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        RdReader *r = open_reader(image, {4096, 2, 1000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        int32_t got = 0;
        // Eight requests of 1000 bytes and one of 92 leave 100 bytes in the ring.
        for (int i = 0; i < 8; ++i) ASSERT_NE(rd_get(r, 1000, &got), nullptr);
        ASSERT_NE(rd_get(r, 92, &got), nullptr);
        const uint8_t *p = rd_get(r, 1000, &got);
        ASSERT_EQ(got, 1000);
        EXPECT_EQ(p, r->area_data + 8192 - 100);
        EXPECT_EQ(pattern_mismatch(p, 8092, 1000), -1);
        // And the next request starts in buffer 0 where the copy ended.
        p = rd_get(r, 1000, &got);
        ASSERT_EQ(got, 1000);
        EXPECT_EQ(p, r->area_data + 900);
        EXPECT_EQ(pattern_mismatch(p, 9092, 1000), -1);
        close_reader(&r);
    }
}

// The copy holds what requests reach past the ring's end: a request that
// first reaches a little way into it and then grows, and the next one that
// reaches further, see buffer 0's bytes.
TEST_F(ReaderTest, AGrowingRequestAtTheRingEndExtendsTheCopy) {
    const std::string image = make_image(dir.path(), "grow.img", 128 * kBs);
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        RdReader *r = open_reader(image, {16384, 2, 12000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        int32_t got = 0;
        for (int i = 0; i < 3; ++i) ASSERT_NE(rd_get(r, 10900, &got), nullptr);
        const uint8_t *p = rd_get(r, 200, &got);  // 32700: 68 bytes short of the end
        ASSERT_EQ(got, 200);
        EXPECT_EQ(pattern_mismatch(p, 32700, 200), -1);
        ASSERT_EQ(rd_advance(r, 6000), 6000);
        EXPECT_EQ(pattern_mismatch(p, 32700, 6000), -1);
        ASSERT_EQ(rd_seek(r, 32000), 0);
        p = rd_get(r, 12000, &got);
        ASSERT_EQ(got, 12000);
        EXPECT_EQ(pattern_mismatch(p, 32000, 12000), -1);
        close_reader(&r);
    }
}

TEST_F(ReaderTest, RequestLimitsAndShrinking) {
    const std::string image = make_image(dir.path(), "req.img", 64 * kBs);
    RdReader *r = open_reader(image, {4096, 3, 1000, 0, 0, 0, 0});
    ASSERT_NE(r, nullptr);
    int32_t got = -1;
    EXPECT_EQ(rd_get(r, 1001, &got), nullptr);
    EXPECT_EQ(got, 0);
    EXPECT_NE(log_text().find("Maximum read request is 1000, got 1001"), std::string::npos);
    const uint8_t *p = rd_get(r, 1000, &got);
    ASSERT_EQ(got, 1000);
    EXPECT_EQ(rd_advance(r, 1001), 0);
    EXPECT_NE(log_text().find("Maximum request length exceeded, reqlen=1000, n=1001"),
              std::string::npos);
    // A window that slides by less than it shows.
    EXPECT_EQ(rd_advance(r, 3), 3);
    EXPECT_EQ(rd_tell(r), 3);
    p = rd_get(r, 1000, &got);
    ASSERT_EQ(got, 1000);
    EXPECT_EQ(pattern_mismatch(p, 3, 1000), -1);
    // Growing the request again waits for data across the buffer's end.
    EXPECT_EQ(rd_seek(r, 4000), 0);
    p = rd_get(r, 10, &got);
    EXPECT_EQ(rd_advance(r, 1000), 1000);
    EXPECT_EQ(pattern_mismatch(p, 4000, 1000), -1);
    close_reader(&r);
}

// Seeks inside held buffers do no device read; seeks elsewhere restart the
// filler and the bytes then start at the target, also after the end.
TEST_F(ReaderTest, SeeksInsideBuffersDoNoIo) {
    const std::string image = make_image(dir.path(), "seek.img", 48 * kBs);  // six buffers
    FaultFile *ff = faultfile_new("fault:seek", image.c_str());
    ASSERT_NE(ff, nullptr);
    for (int32_t threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        RdReader *r = open_reader("fault:seek", {4096, 8, 1000, 0, 0, threaded, 0});
        ASSERT_NE(r, nullptr);
        int32_t got = 0;
        auto read_at = [&](int64_t off, int32_t n) {
            EXPECT_EQ(rd_seek(r, off), 0);
            const uint8_t *p = rd_get(r, n, &got);
            EXPECT_EQ(got, n);
            EXPECT_EQ(pattern_mismatch(p, uint64_t(off), got), -1) << "at " << off;
        };
        read_at(0, 1000);
        read_at(3900, 1000);  // buffers 0 and 1 are held now
        // A threaded filler holds all six and the end marker.
        if (threaded) {
            ASSERT_TRUE(eventually([&] { return r->buffers[6].full.load() != 0; }));
        }
        const int64_t reads = faultfile_counts(ff).reads;
        read_at(200, 1000);   // inside the current buffer
        read_at(6000, 1000);  // a later held buffer
        EXPECT_EQ(faultfile_counts(ff).reads, reads);
        read_at(100, 1000);  // buffer 0 was given up: the filler starts again
        EXPECT_GT(faultfile_counts(ff).reads, reads);
        read_at(24575 - 999, 999);
        EXPECT_EQ(rd_seek(r, 48 * kBs), 0);
        EXPECT_NE(rd_get(r, 1000, &got), nullptr);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(rd_seek(r, 48 * kBs + 1), -1);
        EXPECT_EQ(rd_seek(r, -1), -1);
        read_at(7, 1000);  // after the end, back to the start
        close_reader(&r);
    }
    faultfile_free(&ff);
}

TEST_F(ReaderTest, DirectReadsTakeHeldBytesAndReadTheRestAtTheRightPlace) {
    const std::string image = make_image(dir.path(), "direct.img", 48 * kBs);
    FaultFile *ff = faultfile_new("fault:direct", image.c_str());
    ASSERT_NE(ff, nullptr);
    RdReader *r = open_reader("fault:direct", {4096, 4, 1000, 0, 0, 0, 0});
    ASSERT_NE(r, nullptr);
    int32_t got = 0;
    ASSERT_NE(rd_get(r, 1000, &got), nullptr);  // buffer 0 holds [0, 4096)
    std::vector<uint8_t> out(600);
    struct Case {
        int64_t at;
        int32_t length;
        bool reads_device;
    };
    const Case cases[] = {{100, 200, false}, {4000, 500, true}, {20000, 600, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        const int64_t reads = faultfile_counts(ff).reads;
        ASSERT_EQ(rd_seek_direct(r, c.at), 0);
        EXPECT_EQ(rd_read_direct(r, out.data(), c.length), c.length);
        EXPECT_EQ(pattern_mismatch(out.data(), uint64_t(c.at), c.length), -1);
        EXPECT_EQ(r->direct_position, uint64_t(c.at + c.length));
        EXPECT_EQ(faultfile_counts(ff).reads > reads, c.reads_device);
    }
    EXPECT_EQ(rd_read_direct(r, out.data(), 0), -1);
    EXPECT_EQ(rd_seek_direct(r, -5), -1);
    // The stream did not move.
    EXPECT_EQ(rd_tell(r), 1000);
    close_reader(&r);
    faultfile_free(&ff);
}

struct RefuseCase {
    const char *name;
    ReaderShape shape;
    const char *path;  // NULL: the image
    const char *log;
};

TEST_F(ReaderTest, BadParametersAreRefusedWithTheirMessage) {
    const std::string image = make_image(dir.path(), "bad.img", 16 * kBs);
    const RefuseCase cases[] = {
        {"buffer not whole blocks", {4000, 4, 1000, 0, 0, 0, 0}, nullptr,
         "bufsize must be multiple of blocksize"},
        {"one buffer", {4096, 1, 1000, 0, 0, 0, 0}, nullptr, "There must be at least 2 buffers"},
        {"look-ahead over a buffer", {4096, 4, 4097, 0, 0, 0, 0}, nullptr,
         "look-ahead size 4097 must be 1 to 4096"},
        {"first block past the end", {4096, 4, 1000, 17, 0, 1, 0}, nullptr,
         "first block 17 is past the end block 16"},
        {"no such medium", {4096, 4, 1000, 0, 8, 0, 0}, "/nonexistent/disk",
         "Device /nonexistent/disk could not be read with any block size."},
    };
    for (const RefuseCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_reader(c.path ? c.path : image, c.shape), nullptr);
        EXPECT_NE(log_text().find(c.log), std::string::npos);
    }
}

TEST_F(ReaderTest, AreaComesFromTheCallerOrThePool) {
    const std::string image = make_image(dir.path(), "area.img", 16 * kBs);
    MemBuf *mine = membuf_alloc(0, 0);
    RdReader *r = open_reader(image, {4096, 2, 1000, 0, 0, 1, 0}, mine);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->area, mine);
    EXPECT_GE(reinterpret_cast<char *>(r->area_data), mine->data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->area_data) % kRdAreaAlign, 0u);
    close_reader(&r);
    EXPECT_GE(mine->capacity, 2 * 4096 + 1000);  // still the caller's
    membuf_free(mine);

    r = open_reader(image, {4096, 2, 1000, 0, 0, 0, 0});
    ASSERT_NE(r, nullptr);
    MemBuf *pooled = r->area;
    close_reader(&r);
    MemBuf *again = membuf_tagged_find("reader");
    EXPECT_EQ(again, pooled);  // given back
    membuf_free(again);
}

TEST_F(ReaderTest, AntiStarvePauseIsTheStoredSetting) {
    FmProperty *p = fm_property_find(loc_str("Scanning"), "anti_starve_msec", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fm_property_int_value(p), 0);  // the fixture's value
    fm_node_free(fm_root());
    prefs_clear_all();
    rd_register_prefs();
    p = fm_property_find(loc_str("Scanning"), "anti_starve_msec", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fm_property_int_value(p), 1000);
    set_anti_starve(25);  // above what the settings advertise: used as stored
    const std::string image = make_image(dir.path(), "prefs.img", 16 * kBs);
    RdReader *r = open_reader(image, {4096, 2, 1000, 0, 0, 0, 0});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->anti_starve_msec, 25);
    close_reader(&r);
}

}  // namespace
}  // namespace sktest

// The thread's state from its stat line: a name may hold ") " itself.
TEST(ReaderStatState, TheLetterAfterTheNamesLastParenthesis) {
    const struct {
        std::string line;
        char state;
    } cases[] = {
        {"1234 (skbackend) D 1 1234 1234 0 -1", 'D'},
        {"1234 (a) b) R 1 1234", 'R'},
        {"1234 (x) S", 'S'},
        {"1234 (x)", 0},
        {"1234 (x)D", 0},
        {"no name here", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(rd_stat_state(c.line.data(), c.line.size()), c.state);
    }
}
