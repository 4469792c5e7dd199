// The consumer side of the read-ahead reader: requests, seeks, failed-range
// queries and direct reads.
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/media/readahead/rd_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

void forget_held(RdReader *r) { r->held_begin = r->held_end = 0; }

using Clock = std::chrono::steady_clock;

int64_t nanos_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

// Whether the thread sleeps in the kernel waiting for the medium (state
// "D"): its fill then takes as long as the medium does, and the consumer
// reading alone would give up the overlap of reading and scanning, the
// whole point of the thread on a cold medium.
bool filler_waits_for_medium(RdReader *r) {
    const int32_t tid = r->filler_tid.load();
    if (tid <= 0) return false;
    if (r->filler_stat_fd >= 0 && r->filler_stat_tid != tid) {
        close(r->filler_stat_fd);
        r->filler_stat_fd = -1;
    }
    if (r->filler_stat_fd < 0) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
        r->filler_stat_fd = open(path, O_RDONLY | O_CLOEXEC);
        if (r->filler_stat_fd < 0) return false;
        r->filler_stat_tid = tid;
    }
    char line[512];
    const ssize_t n = pread(r->filler_stat_fd, line, sizeof line - 1, 0);
    if (n <= 0) return false;
    return rd_stat_state(line, size_t(n)) == 'D';
}

// Waits for buffer index to be filled, or fills it now: without a thread,
// and with one when it is the next buffer to fill and no fill runs.
void wait_for_data(RdReader *r, int32_t index) {
    RdBuffer *b = &r->buffers[index];
    if (b->full.load()) return;
    if (!r->threaded) {
        if (rd_fill_buffer(r, b) >= 0) b->full.store(1);
        return;
    }
    const auto entered = Clock::now();
    std::unique_lock<std::mutex> lock(r->mutex);
    while (!b->full.load()) {
        if (rd_must_stop(r) || !r->filler_alive.load() || r->fill_failed) return;
        if (!r->filling.load() && !r->fill_ended && r->fill_index == index) {
            // The thread has not started this fill although the consumer's
            // last fill woke it: a consumer that passes a buffer faster than
            // the thread wakes up gains nothing from reading ahead and pays
            // a wake-up per buffer, after each of its fills, which the thread
            // sleeps through again. It reads alone for a while.
            if (r->fills_left_to_consumer == 0) {
                if (r->consumer_filled_last)
                    rd_read_alone(r, r->alone_fills > 0 &&
                                         r->thread_fills < kRdConsumerFills * r->buffer_count);
                else
                    r->consumer_filled_last = 1;
            }
            const auto started = Clock::now();
            if (rd_fill_next(r, lock) < 0) {
                r->fill_failed = 1;
                return;
            }
            if (r->fills_left_to_consumer > 0) {
                // What a fill costs the consumer when it reads alone.
                const int64_t took = nanos_since(started);
                r->alone_fill_ns = r->alone_fill_ns > 0 ? (r->alone_fill_ns * 7 + took) / 8 : took;
                if (--r->fills_left_to_consumer == 0) r->restart_cond.notify_all();
            }
            continue;
        }
        // The thread is filling, which takes as long as one read unless the
        // scheduler took its processor away.
        lock.unlock();
        const bool filled = rd_spin_until([r, b] { return b->full.load() != 0 || !r->filling.load(); });
        lock.lock();
        if (filled || b->full.load() || !r->filling.load()) continue;
        if (filler_waits_for_medium(r)) {
            r->fill_cond.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        // It did: on so busy a machine the thread's read-ahead costs more
        // than it saves, so for a while the consumer does the reading alone.
        rd_read_alone(r, r->alone_fills > 0 && r->thread_fills < kRdConsumerFills * r->buffer_count);
        if (r->fill_cond.wait_for(lock, std::chrono::seconds(5)) == std::cv_status::timeout &&
            !b->full.load() && r->filling.load())
            log_printf("q_wait_for_data: timed out");
    }
    if (r->fills_left_to_consumer == 0) r->waited_ns += nanos_since(entered);
}

// Keeps the start of buffer 0 after the last buffer, so that a request near
// the ring's end stays contiguous: the first `need` bytes, in whole pages.
// Only what requests reach is copied, on average half the look-ahead for a
// consumer of whole requests; one that grows its request or slides a window
// across the end extends the copy a page or more at a time.
void make_wrap_copy(RdReader *r, int32_t need) {
    RdBuffer *first = &r->buffers[0];
    if (!first->full.load()) return;
    if (!r->wrap || r->wrap_offset != first->offset) r->wrap_length = 0;
    if (need <= r->wrap_length) return;
    const int32_t length =
        std::min(r->lookahead_size, (need + kRdAreaAlign - 1) / kRdAreaAlign * kRdAreaAlign);
    memcpy(r->overflow + r->wrap_length, first->data + r->wrap_length,
           size_t(length - r->wrap_length));
    r->wrap = 1;
    r->wrap_offset = first->offset;
    r->wrap_length = length;
}

// Contiguous bytes from the consumer offset: the current buffer's rest, and
// the next buffer (or the overflow copy) while the data goes on.
int64_t available(RdReader *r) {
    if (r->restart_requested.load()) return 0;
    const int32_t size = r->buffer_size;
    const int32_t cur = r->consumer_offset / size;
    const int32_t within = r->consumer_offset - cur * size;
    const RdBuffer *c = &r->buffers[cur];
    if (!c->full.load()) return 0;
    int64_t avail = int64_t(c->length) - within;
    if (avail < 0) {
        log_printf("negative vlen");
        return 0;
    }
    if (c->length < size) return avail;
    const int32_t next = cur + 1;
    if (next < r->buffer_count) {
        const RdBuffer *n = &r->buffers[next];
        if (n->full.load() && n->offset == c->offset + uint64_t(size)) avail += n->length;
    } else if (r->wrap && r->buffers[0].full.load() &&
               r->wrap_offset == c->offset + uint64_t(size)) {
        avail += std::min(r->wrap_length, r->buffers[0].length);
    }
    return avail;
}

// The filler starts over at offset: through the thread's handshake, or at
// once when no thread runs (a thread that ended is started again).
void restart_at(RdReader *r, uint64_t offset) {
    forget_held(r);
    const int64_t block = int64_t(offset / uint64_t(r->block_size));
    const int32_t within = int32_t(offset % uint64_t(r->block_size));
    if (!r->threaded) {
        rd_drop_buffers(r);
        r->cursor = block;
        r->consumer_offset = within;
        return;
    }
    std::unique_lock<std::mutex> lock(r->mutex);
    if (!r->filler_alive.load()) {
        lock.unlock();
        if (r->thread.joinable()) r->thread.join();
        r->restart_requested.store(0);
        rd_drop_buffers(r);
        r->fill_index = 0;
        r->fill_ended = 0;
        r->fill_failed = 0;
        r->fills_left_to_consumer = 0;
        r->consumer_filled_last = 0;
        r->cursor = block;
        r->consumer_offset = within;
        // Handles a failed fill closed are opened again for the new run.
        if (r->running.load() && (rd_open(r) != 0 || rd_start_thread(r) != 0))
            log_printf("rd_seek: Can't start the reader thread for %s", r->path);
        return;
    }
    r->restart_block = block;
    r->restart_requested.store(1);
    for (int32_t i = 0; i < r->buffer_count; ++i) r->buffers[i].empty_cond.notify_all();
    r->restart_cond.notify_all();
    // Until the thread takes it (while it is pending no data is granted).
    while (r->restart_requested.load() && r->filler_alive.load() && !rd_must_stop(r))
        r->restart_cond.wait_for(lock, std::chrono::seconds(1));
    r->consumer_offset = within;
}

bool holds(const RdBuffer *b, uint64_t offset, int32_t size) {
    const uint64_t end = b->offset + uint64_t(b->length);
    // The end of the data counts as held by the buffer where it ends.
    return offset >= b->offset && (offset < end || (b->length < size && offset == end));
}

}  // namespace

void rd_release(RdReader *r, int32_t index) {
    RdBuffer *b = &r->buffers[index];
    if (r->held_begin == index * r->buffer_size) forget_held(r);
    if (r->threaded) {
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            b->full.store(0);
            if (index == 0) r->wrap = 0;
            // Once the consumer knows what reading alone costs it: beside the
            // thread, did it wait longer per buffer than that?
            if (r->fills_left_to_consumer == 0 && r->alone_fill_ns > 0 &&
                ++r->window_buffers >= kRdConsumerFills * r->buffer_count) {
                if (r->waited_ns > int64_t(r->window_buffers) * r->alone_fill_ns)
                    rd_read_alone(r, true);
                r->waited_ns = 0;
                r->window_buffers = 0;
            }
        }
        // Outside the mutex: a thread woken under it would at once sleep
        // again on the mutex, a second wake-up.
        b->empty_cond.notify_all();
        return;
    }
    b->full.store(0);
    if (index == 0) r->wrap = 0;
}

char rd_stat_state(const char *line, size_t length) {
    const char *end = line + length;
    const char *close_paren = nullptr;
    for (const char *p = line; p < end; ++p)
        if (*p == ')') close_paren = p;
    if (!close_paren || end - close_paren < 3 || close_paren[1] != ' ') return 0;
    return close_paren[2];
}

void rd_read_alone(RdReader *r, bool again) {
    const int32_t base = kRdConsumerFills * r->buffer_count;
    r->alone_fills =
        again && r->alone_fills > 0 ? std::min(r->alone_fills * 2, base << kRdAloneDoublings) : base;
    r->fills_left_to_consumer = r->alone_fills;
    r->thread_fills = 0;
    r->waited_ns = 0;
    r->window_buffers = 0;
}

const uint8_t *rd_get(RdReader *r, int32_t length, int32_t *count) {
    if (count) *count = 0;
    if (!r) return nullptr;
    if (length > r->lookahead_size) {
        log_printf("Maximum read request is %d, got %d", r->lookahead_size, length);
        return nullptr;
    }
    const int32_t size = r->buffer_size;
    const int32_t ring = size * r->buffer_count;
    int32_t offset = r->consumer_offset + r->request_length;
    if (offset >= ring) offset -= ring;
    // Inside the held buffer (the request may run on into the next one when
    // that was full too): what the general path below grants.
    if (offset >= r->held_begin && offset < r->held_begin + size && offset < r->held_end &&
        length > 0 && length <= r->held_end - offset) {
        r->request_start = r->request_end;
        r->consumer_offset = offset;
        r->request_length = length;
        r->request_end = r->request_start + uint64_t(length);
        if (count) *count = length;
        return r->area_data + offset;
    }
    const int32_t before = r->consumer_offset / size;
    r->request_start = r->request_end;
    r->consumer_offset = offset;
    r->request_length = 0;
    if (offset / size != before) rd_release(r, before);
    const int32_t got = rd_advance(r, length);
    if (count) *count = got;
    return r->area_data + r->consumer_offset;
}

int32_t rd_advance(RdReader *r, int32_t n) {
    if (!r) return 0;
    if (n > r->lookahead_size) {
        log_printf("Maximum request length exceeded, reqlen=%d, n=%d", r->request_length, n);
        return 0;
    }
    if (n < 0) n = 0;
    if (n > r->request_length) {
        const int32_t size = r->buffer_size;
        const int32_t cur = r->consumer_offset / size;
        wait_for_data(r, cur);
        const RdBuffer *c = &r->buffers[cur];
        if (r->consumer_offset - cur * size + n > size && c->full.load() && c->length == size) {
            const int32_t next = (cur + 1) % r->buffer_count;
            wait_for_data(r, next);
            if (next == 0) make_wrap_copy(r, r->consumer_offset - cur * size + n - size);
        }
        n = int32_t(std::min<int64_t>(n, available(r)));
        if (!r->restart_requested.load() && c->full.load()) {
            r->held_begin = cur * size;
            r->held_end = cur * size + c->length;
            // The next buffer stays full too until the consumer leaves this
            // one; past the ring's end the wrap copy is the general path's.
            const RdBuffer *nb = cur + 1 < r->buffer_count ? &r->buffers[cur + 1] : nullptr;
            if (c->length == size && nb && nb->full.load() && nb->offset == c->offset + uint64_t(size))
                r->held_end += nb->length;
        }
    }
    r->request_length = n;
    r->request_end = r->request_start + uint64_t(n);
    return n;
}

int rd_seek(RdReader *r, int64_t offset) {
    if (!r) return -1;
    if (offset < 0 || offset > r->end_block * r->block_size) return -1;
    const uint64_t target = uint64_t(offset);
    forget_held(r);
    r->request_start = r->request_end = target;
    r->request_length = 0;
    const int32_t size = r->buffer_size;
    const int32_t cur = r->consumer_offset / size;
    if (r->buffers[cur].full.load() && !r->restart_requested.load()) {
        for (int32_t i = 0; i < r->buffer_count; ++i) {
            const int32_t index = (cur + i) % r->buffer_count;
            const RdBuffer *b = &r->buffers[index];
            if (!b->full.load() || b->offset > target) break;
            if (holds(b, target, size)) {
                r->consumer_offset = index * size + int32_t(target - b->offset);
                return 0;
            }
            rd_release(r, index);
        }
    }
    restart_at(r, target);
    return 0;
}

int64_t rd_tell(RdReader *r) { return r ? int64_t(r->request_end) : 0; }

void rd_slide_begin(RdSlide *s, RdReader *r, int32_t window, int32_t step) {
    *s = RdSlide{};
    s->reader = r;
    s->window = window;
    s->step = step;
}

const uint8_t *rd_slide_fetch(RdSlide *s, int32_t *count) {
    RdReader *r = s->reader;
    // The windows given so far moved the request's start by their steps:
    // one advance within what the request was granted (or, after a short
    // window at the end, as far as the data goes, as after one rd_get).
    if (s->taken > 0) rd_advance(r, s->taken * s->step);
    s->taken = 0;
    s->left = 0;
    int32_t got = 0;
    const uint8_t *p = rd_get(r, s->window, &got);
    *count = got;
    s->at = p;
    if (!p) return nullptr;
    s->taken = 1;
    if (s->step > 0) {
        // Later windows whose bytes are all held (none after a short one);
        // their steps together stay within this request, so that the next
        // fetch only shrinks it.
        const int64_t held = available(r);
        const int64_t fit = (held - s->window) / s->step;
        const int64_t limit = std::min(got, r->lookahead_size) / s->step - 1;
        s->left = int32_t(std::max<int64_t>(0, std::min(fit, limit)));
    }
    return p;
}

void rd_slide_end(RdSlide *s) {
    if (s->taken > 0) rd_advance(s->reader, s->taken * s->step);
    s->taken = 0;
    s->left = 0;
}

int32_t rd_buffer_failed(const RdBuffer *b, uint64_t start, uint64_t end, uint64_t *fail_start,
                         uint64_t *fail_end) {
    if (!b || !b->full.load() || end <= start) return 0;
    int64_t total = 0;
    bool first = true;
    for (int32_t i = 0; i < b->failed_count; ++i) {
        const uint64_t s = std::max(start, b->failed[i].start);
        const uint64_t e = std::min(end, b->failed[i].end);
        if (s >= e) continue;
        total += int64_t(e - s);
        if (first) {
            if (fail_start) *fail_start = s;
            if (fail_end) *fail_end = e;
            first = false;
        }
    }
    return int32_t(total);
}

int32_t rd_request_failed(RdReader *r, uint64_t *fail_start, uint64_t *fail_end) {
    if (!r || r->request_length <= 0) return 0;
    const int32_t cur = r->consumer_offset / r->buffer_size;
    const RdBuffer *c = &r->buffers[cur];
    uint64_t s2 = 0, e2 = 0;
    int32_t total = rd_buffer_failed(c, r->request_start, r->request_end, fail_start, fail_end);
    const bool first_found = total > 0;
    if (r->request_end > c->offset + uint64_t(c->length)) {
        const RdBuffer *n = &r->buffers[(cur + 1) % r->buffer_count];
        const int32_t more = rd_buffer_failed(n, r->request_start, r->request_end, &s2, &e2);
        if (more > 0 && !first_found) {
            if (fail_start) *fail_start = s2;
            if (fail_end) *fail_end = e2;
        }
        total += more;
    }
    return total;
}

int rd_seek_direct(RdReader *r, int64_t offset) {
    if (!r || offset < 0 || !r->direct) return -1;
    if (file_seek(r->direct, offset + r->base_block * r->block_size, 0) != 0) return -1;
    r->direct_position = uint64_t(offset);
    return 0;
}

int32_t rd_read_direct(RdReader *r, void *dest, int32_t length) {
    if (!r || !dest || length <= 0) return -1;
    // The filler closed its handle after a failure: the direct one follows.
    if (r->handles_failed.load() && r->direct) file_close(r->direct);
    uint8_t *out = static_cast<uint8_t *>(dest);
    const uint64_t pos = r->direct_position;
    int32_t copied = 0;
    const RdBuffer *b = rd_current_buffer(r);
    if (b->full.load() && !r->restart_requested.load() && pos >= b->offset &&
        pos < b->offset + uint64_t(b->length)) {
        uint64_t n = std::min<uint64_t>(uint64_t(length), b->offset + b->length - pos);
        // Bytes of a failed chunk are read again through the handle instead.
        for (int32_t i = 0; i < b->failed_count; ++i) {
            if (b->failed[i].end <= pos || b->failed[i].start >= pos + n) continue;
            n = b->failed[i].start > pos ? b->failed[i].start - pos : 0;
            break;
        }
        memcpy(out, b->data + (pos - b->offset), size_t(n));
        copied = int32_t(n);
    }
    if (copied < length && r->direct &&
        file_seek(r->direct, int64_t(pos) + copied + r->base_block * r->block_size, 0) == 0) {
        const int32_t n = file_read(r->direct, out + copied, length - copied);
        if (n > 0) copied += n;
    }
    r->direct_position = pos + uint64_t(copied);
    return copied;
}
