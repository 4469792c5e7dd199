// The filler side of the read-ahead reader: device reads in chunks, buffer
// fills and the reader thread.
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/readahead/rd_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// After a slow read the drive and the rest of the system get a pause; it
// ends early when the reader must stop.
void anti_starve(RdReader *r) {
    const int32_t ms = r->anti_starve_msec;
    if (ms <= 0) return;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!rd_must_stop(r)) {
        const auto now = Clock::now();
        if (now >= until) break;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
}

void note_failed(RdBuffer *b, uint64_t start, uint64_t end) {
    if (b->failed_count > 0 && b->failed[b->failed_count - 1].end == start) {
        b->failed[b->failed_count - 1].end = end;
    } else if (b->failed_count < b->failed_capacity) {
        b->failed[b->failed_count++] = {start, end};
    } else if (b->failed_count > 0) {
        b->failed[b->failed_count - 1].end = end;
    }
}

// The read's own error where the file layer kept one.
int read_errno(File *f) {
    const int e = f ? file_get_error(f) : 0;
    return e ? e : EIO;
}

}  // namespace

int rd_read_chunk(RdReader *r, void *dest, int64_t block, int32_t count) {
    const auto started = Clock::now();
    const int32_t bs = r->block_size;
    const int64_t absolute = block + r->base_block;
    const int32_t want = count * bs;
    uint8_t *out = static_cast<uint8_t *>(dest);
    int result = 0;
    int err = 0;
    file_clear_error(r->primary);
    const int sought = file_seek(r->primary, absolute * bs, 0);
    if (sought != 0) {
        err = errno ? errno : EBADF;
        trace_record(164, "qn", absolute, err);
        result = sought;
    } else {
        int32_t got = 0;
        int32_t n = 0;
        while (got < want && (n = file_read(r->primary, out + got, want - got)) > 0) got += n;
        // A medium whose size is not whole blocks ends inside its last one.
        const bool tail = n == 0 && r->end_bytes > 0 &&
                          uint64_t(block) * uint64_t(bs) + uint64_t(got) == uint64_t(r->end_bytes);
        if (got != want && tail) {
            memset(out + got, 0, size_t(want - got));
        } else if (got != want) {
            err = n < 0 ? read_errno(r->primary) : EIO;
            trace_record(134, "qnn", absolute, want, got);
            result = got > 0 ? got : -1;
        }
    }
    if (result != 0) {
        r->last_errno.store(int16_t(err));
        r->error_block.store(absolute);
    }
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    const bool slow = micros >= kRdSlowMicros;
    if (slow) {
        if (!r->slow.load()) {
            r->slow_block.store(block);
            r->slow.store(1);
        }
        anti_starve(r);
    }
    if (result != 0 || slow)
        r->fail_count.fetch_add(1);
    else
        r->fail_count.store(0);
    return result;
}

int32_t rd_read_blocks_into(RdReader *r, uint8_t *dest, int64_t block, int32_t count, RdBuffer *b) {
    const int32_t bs = r->block_size;
    int32_t attempted = 0;
    while (attempted < count && block < r->end_block && r->blocks_per_read > 0) {
        int32_t chunk = std::min(r->blocks_per_read, count - attempted);
        bool cut = false;
        if (block + chunk > r->end_block) {
            chunk = int32_t(r->end_block - block);
            cut = true;
        }
        if (rd_read_chunk(r, dest, block, chunk) != 0) {
            trace_record(135, "qn", block + r->base_block, chunk);
            if (chunk == 1) {
                // Never stale bytes as data: the block reads as zeros and is marked.
                memset(dest, 0, size_t(bs));
                if (b) note_failed(b, uint64_t(block) * bs, uint64_t(block + 1) * bs);
            } else {
                // One bad sector must not cost the whole chunk: it is read
                // again block by block and only the blocks that still fail
                // are zeroed and marked. The chunk still counts as failed.
                const int32_t failed_chunks = r->fail_count.load();
                for (int32_t i = 0; i < chunk; ++i) {
                    uint8_t *at = dest + size_t(i) * size_t(bs);
                    // Stopped: what is not read again stays lost.
                    if (!rd_abort_requested() && rd_read_chunk(r, at, block + i, 1) == 0) continue;
                    memset(at, 0, size_t(bs));
                    if (b) note_failed(b, uint64_t(block + i) * bs, uint64_t(block + i + 1) * bs);
                }
                r->fail_count.store(failed_chunks);
            }
        }
        attempted += chunk;
        if (cut || rd_abort_requested()) break;
        block += chunk;
        dest += size_t(chunk) * size_t(bs);
    }
    return attempted;
}

int32_t rd_read_blocks(RdReader *r, void *dest, int64_t block, int32_t count) {
    if (!r || !dest || count <= 0) return 0;
    return rd_read_blocks_into(r, static_cast<uint8_t *>(dest), block, count, nullptr);
}

int rd_fill_buffer(RdReader *r, RdBuffer *b) {
    const int32_t bs = r->block_size;
    const int32_t size = r->buffer_size;
    b->failed_count = 0;
    b->offset = uint64_t(r->cursor) * uint64_t(bs);
    const int32_t n = rd_read_blocks_into(r, b->data, r->cursor, size / bs, b);
    if (n == 0) {
        // Nothing left to read: the end marker.
        memset(b->data, 0, size_t(size));
        b->length = 0;
        return 1;
    }
    int32_t length = n * bs;
    if (r->end_bytes > 0 && b->offset + uint64_t(length) > uint64_t(r->end_bytes))
        length = int32_t(uint64_t(r->end_bytes) - b->offset);
    b->length = length;
    r->cursor += n;
    if (length == size) return 0;
    memset(b->data + length, 0, size_t(size - length));
    if (r->cursor >= r->end_block) return 1;
    // Cut short by an abort: those blocks are read again by a later fill.
    r->cursor -= n;
    b->length = 0;
    log_printf("fill_buffer: short read(%s): %s", r->path, strerror(r->last_errno.load()));
    if (r->threaded) {
        // The consumer owns the direct handle; it closes it when it sees this.
        file_close(r->primary);
        r->handles_failed.store(1);
    } else {
        file_close(r->primary);
        file_close(r->direct);
    }
    return -1;
}

void rd_drop_buffers(RdReader *r) {
    for (int32_t i = 0; i < r->buffer_count; ++i) r->buffers[i].full.store(0);
    r->wrap = 0;
}

void rd_mark_end(RdReader *r, RdBuffer *buf) {
    memset(buf->data, 0, size_t(r->buffer_size));
    buf->length = 0;
    buf->failed_count = 0;
    buf->offset = uint64_t(r->cursor) * uint64_t(r->block_size);
    r->fill_ended = 1;
}

int rd_fill_next(RdReader *r, std::unique_lock<std::mutex> &lock) {
    RdBuffer *buf = &r->buffers[r->fill_index];
    int rc = 1;
    if (r->cursor >= r->end_block) {
        rd_mark_end(r, buf);
    } else {
        r->filling.store(1);
        lock.unlock();
        rc = rd_fill_buffer(r, buf);
        lock.lock();
        r->filling.store(0);
        if (rc < 0) {
            r->fill_cond.notify_all();
            r->restart_cond.notify_all();
            return -1;
        }
    }
    buf->full.store(1);
    buf->full_cond.notify_all();
    if (!r->fill_ended) r->fill_index = (r->fill_index + 1) % r->buffer_count;
    r->fill_cond.notify_all();
    // A thread that leaves the fills to the consumer sleeps through them.
    if (r->fills_left_to_consumer == 0) r->restart_cond.notify_all();
    return 0;
}

void rd_reader_main(RdReader *r) {
    r->filler_tid.store(int32_t(gettid()));
    const int32_t count = r->buffer_count;
    std::unique_lock<std::mutex> lock(r->mutex);
    for (;;) {
        // A pending restart goes first, even when stopping, so that the
        // consumer never sees buffers of the old position.
        if (r->restart_requested) {
            rd_drop_buffers(r);
            r->cursor = r->restart_block;
            r->restart_requested = 0;
            r->fill_index = 0;
            r->fill_ended = 0;
            r->fills_left_to_consumer = 0;
            r->consumer_filled_last = 0;
            r->restart_cond.notify_all();
            continue;
        }
        if (rd_must_stop(r) || r->fill_failed) break;
        if (r->fill_ended || r->fills_left_to_consumer > 0) {
            r->restart_cond.wait_for(lock, std::chrono::seconds(1));
            continue;
        }
        // Waits sleep rather than spin: the consumer's pass over a buffer
        // takes far longer than a wake-up, and a spinning thread takes a
        // processor from the scan on a busy machine. Every change waited for
        // is made under the mutex and signalled; the timeout covers an abort.
        if (r->filling.load()) {
            // The consumer is filling the next buffer: the one after is ours.
            r->restart_cond.wait_for(lock, std::chrono::seconds(1));
            continue;
        }
        RdBuffer *buf = &r->buffers[r->fill_index];
        if (buf->full.load()) {
            // The ring is full: the thread sleeps until the consumer has left
            // half of it (buffers are left in order), so that a consumer
            // slower than the reads wakes it once per half ring, not once
            // per buffer, and it then fills them back to back.
            const int32_t last = (r->fill_index + std::max(1, count / 2) - 1) % count;
            r->buffers[last].empty_cond.wait_for(lock, std::chrono::seconds(1));
            continue;
        }
        if (rd_fill_next(r, lock) < 0) break;
        if (r->thread_fills < INT32_MAX) ++r->thread_fills;
        r->consumer_filled_last = 0;
    }
    r->filler_alive.store(0);
    for (int32_t i = 0; i < count; ++i) {
        r->buffers[i].full_cond.notify_all();
        r->buffers[i].empty_cond.notify_all();
    }
    r->fill_cond.notify_all();
    r->restart_cond.notify_all();
}

int rd_start_thread(RdReader *r) {
    r->filler_alive.store(1);
    try {
        r->thread = std::thread(rd_reader_main, r);
    } catch (...) {
        r->filler_alive.store(0);
        return -1;
    }
    return 0;
}
