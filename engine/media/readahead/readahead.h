// RdReader: streams a medium from a first block to an end block through a
// ring of large buffers that a reader thread fills ahead of the consumer.
// The consumer gets pointers into the buffers (no copy); a request may run
// across a buffer boundary and, through a copy of the start of buffer 0 kept
// after the last buffer, across the end of the ring. Seeks inside buffered
// data do no I/O. A second handle serves random reads elsewhere.
//
// Failing media: a chunk that cannot be read is zero-filled, recorded in its
// buffer's failed ranges and in the error state, and streaming goes on. The
// consumer asks rd_request_failed (or rd_buffer_failed) before it trusts the
// bytes of a request; rd_read_direct never hands out bytes of a failed chunk.
//
// Byte positions are relative to the base block. One consumer thread per
// reader. Buffers are filled strictly in order, one fill at a time, by the
// reader thread or, when the consumer needs a buffer that no fill has
// started, by the consumer itself: a consumer never waits for a thread that
// the scheduler keeps from a processor, and a busy machine reads as fast as
// a single reading process would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct File;
struct MemBuf;

constexpr int32_t kRdPathSize = 1024;
// A chunk whose read takes this long or longer counts as slow.
constexpr int64_t kRdSlowMicros = 1000001;
constexpr int32_t kRdAntiStarveDefault = 1000;
// The ring starts on this boundary inside its area.
constexpr int32_t kRdAreaAlign = 4096;

struct RdParams {
    const char *path;      // device or file to read
    int32_t block_size;
    int64_t base_block;    // added to every block number when the medium is addressed
    int64_t first_block;   // where streaming starts (relative to the base)
    int64_t end_block;     // exclusive, relative; 0 asks rd_new to find the medium's end
    int32_t lookahead_size;  // the largest request; at most one buffer
    int32_t buffer_size;   // a multiple of the block size
    int32_t buffer_count;  // at least 2
    void *user_data;
    int64_t reserved;
    int32_t threaded;      // non-zero runs a reader thread
    int32_t stdio;         // non-zero opens the primary handle as a buffered stream
    MemBuf *area;          // holds the buffers; NULL takes the pooled "reader" buffer
};

// A byte range [start, end) of a chunk whose read failed (zero-filled).
struct RdFailedRange {
    uint64_t start;
    uint64_t end;
};

struct RdBuffer {
    uint8_t *data;               // inside the area
    int32_t length;              // valid bytes; 0 marks the end of the data
    std::atomic<uint8_t> full;   // written under the reader's mutex
    uint64_t offset;             // byte position of data
    std::condition_variable full_cond;   // the consumer waits on it
    std::condition_variable empty_cond;  // the filler waits on it
    RdFailedRange *failed;       // failed chunks of this fill, in order, merged when adjacent
    int32_t failed_count;
    int32_t failed_capacity;
};

struct RdReader {
    char path[kRdPathSize];
    int32_t buffer_size;
    int32_t buffer_count;
    int32_t lookahead_size;
    int32_t block_size;
    int64_t base_block;
    int64_t first_block;
    int64_t end_block;
    int32_t blocks_per_read;  // chunk size of device reads, found by probing
    int64_t cursor;           // next block the filler reads
    uint8_t *area_data;       // buffer i at area_data + i * buffer_size, then the overflow area
    MemBuf *area;
    int32_t owns_area;
    void *user_data;
    std::atomic<int16_t> last_errno;  // of the last failed chunk, 0 none
    int32_t threaded;
    uint32_t stdio;
    std::atomic<int32_t> restart_requested;  // the handshake of a threaded reposition
    int64_t restart_block;                   // under the mutex
    std::thread thread;
    std::mutex mutex;
    std::condition_variable restart_cond;
    std::atomic<int64_t> error_block;  // absolute block (base included) of the last failed chunk
    std::atomic<int32_t> slow;
    std::atomic<int64_t> slow_block;   // relative block of the first slow chunk since cleared
    std::atomic<int32_t> fail_count;   // consecutive chunks that failed or were slow
    File *primary;
    File *direct;
    uint64_t direct_position;  // relative byte position of the direct handle
    int32_t consumer_offset;   // byte offset of the current request in the ring
    int32_t request_length;
    // Ring offsets of the data of the buffer the consumer stands in, and of
    // the next one, once seen full (they stay so until the consumer moves
    // on): requests from inside the first need no look at the shared state.
    // Empty when begin == end.
    int32_t held_begin;
    int32_t held_end;
    RdBuffer *buffers;
    uint8_t *overflow;
    uint8_t wrap;              // overflow holds a copy of the start of buffer 0
    uint64_t wrap_offset;
    int32_t wrap_length;       // the bytes of that copy
    uint64_t request_start;
    uint64_t request_end;
    int32_t anti_starve_msec;
    // The order of fills, shared by the thread and the consumer: whichever
    // side gets there first fills the next buffer (under the mutex).
    int32_t fill_index;                 // the buffer the next fill goes to
    std::atomic<uint8_t> filling;       // a fill runs outside the mutex
    uint8_t fill_ended;                 // the end marker stands; idle until a restart
    uint8_t fill_failed;                // the consumer's fill failed: the thread ends
    int32_t fills_left_to_consumer;     // after a wait for the thread: fills it leaves alone
    int32_t alone_fills;                // length of the last such period, 0 before the first
    int32_t thread_fills;               // the thread's fills since that period began
    uint8_t consumer_filled_last;       // the consumer's was the last fill; it woke the thread
    int64_t alone_fill_ns;              // the consumer's own fill time when alone (average)
    int64_t waited_ns;                  // the consumer's waits beside the thread, this window
    int32_t window_buffers;             // buffers the consumer left in this window
    std::condition_variable fill_cond;  // a fill ended (the consumer waits on it)
    std::atomic<int32_t> running;       // cleared by rd_stop: the thread must end
    std::atomic<int32_t> filler_alive;  // the thread exists and has not ended
    std::atomic<int32_t> filler_tid;    // the thread's kernel id, 0 before it runs
    int filler_stat_fd = -1;            // its /proc stat, opened by the consumer
    int32_t filler_stat_tid = 0;        // the thread that descriptor is of
    std::atomic<int32_t> handles_failed;  // the filler closed the primary handle
    int64_t end_bytes;         // the medium's byte length past the base when known, else 0
    RdFailedRange *failed_store;  // every buffer's failed ranges
};

// ---- Life cycle ----

// NULL on failure (the cause is logged; nothing stays allocated).
RdReader *rd_new(const RdParams *params);
// Opens the primary handle ("rb", a descriptor or a buffered stream) and the
// direct handle ("rb", block-buffered) where not open. 0 or -1.
int rd_open(RdReader *r);
void rd_close_files(RdReader *r);
// Ends a running reader thread; the reader streams no more.
void rd_stop(RdReader *r);
// Stops the thread, gives an owned area back to its pool and frees the
// record. The handles are closed separately (rd_close_files).
void rd_free(RdReader *r);

// ---- Streaming ----

// Consumes the previous request, then grants up to length contiguous bytes
// at the new position: the pointer and *count (fewer than asked only where
// the data ends, or on abort). NULL when length exceeds the look-ahead size.
// Valid until the next rd_get or rd_seek.
const uint8_t *rd_get(RdReader *r, int32_t length, int32_t *count);
// Sets the current request's length to n; growing waits for the data. The
// bytes granted (0 for n above the look-ahead size).
int32_t rd_advance(RdReader *r, int32_t n);
// 0, or -1 for an offset below 0 or past end block x block size.
int rd_seek(RdReader *r, int64_t offset);
// The byte position just after the current request.
int64_t rd_tell(RdReader *r);

// A window of `window` bytes (at most the look-ahead size) moved by `step`
// bytes (> 0) along the stream: each window is what rd_get(window) and then
// rd_advance(step) would give, but the reader is called once per run of
// windows that lie in bytes it already holds, not twice per window. Nothing
// else may use the stream while a slide runs; rd_slide_end leaves the
// reader where those calls would have.
struct RdSlide {
    RdReader *reader;
    int32_t window;
    int32_t step;
    const uint8_t *at;  // the current window
    int32_t taken;      // windows given since the last reader call
    int32_t left;       // whole windows held after the current one
};

void rd_slide_begin(RdSlide *s, RdReader *r, int32_t window, int32_t step);
// The next window from the reader; rd_slide_next's slow path.
const uint8_t *rd_slide_fetch(RdSlide *s, int32_t *count);
// The next window and *count, its bytes (fewer than the window only where
// the data ends, or on abort); NULL as from rd_get.
inline const uint8_t *rd_slide_next(RdSlide *s, int32_t *count) {
    if (s->left > 0) {
        --s->left;
        ++s->taken;
        s->at += s->step;
        *count = s->window;
        return s->at;
    }
    return rd_slide_fetch(s, count);
}
void rd_slide_end(RdSlide *s);

// Bytes of the current request that came from failed chunks (0: every byte
// was read); *fail_start / *fail_end (when given) bound the first of them.
int32_t rd_request_failed(RdReader *r, uint64_t *fail_start, uint64_t *fail_end);
// The same for [start, end) within one buffer.
int32_t rd_buffer_failed(const RdBuffer *b, uint64_t start, uint64_t end, uint64_t *fail_start,
                         uint64_t *fail_end);

// ---- Random reads through the direct handle ----

int rd_seek_direct(RdReader *r, int64_t offset);
// Up to length bytes from the direct position (from the current buffer when
// it holds them, else through the direct handle); advances by what was
// delivered. -1 for length <= 0.
int32_t rd_read_direct(RdReader *r, void *dest, int32_t length);

// ---- Device reads (not while a reader thread runs) ----

// One read of count blocks at block: 0, or the seek's error or the read's count.
int rd_read_chunk(RdReader *r, void *dest, int64_t block, int32_t count);
// Blocks attempted from block on (cut at the end block); failed chunks are
// zero-filled and recorded in the error state.
int32_t rd_read_blocks(RdReader *r, void *dest, int64_t block, int32_t count);
// The medium's end (relative blocks) found as rd_new finds it, through a
// handle of its own; 0 when the medium cannot be opened.
int64_t rd_probe_end_block(RdReader *r);

// ---- Error and slow-read state ----

int32_t rd_get_error(RdReader *r);
int32_t rd_errno(RdReader *r);
int64_t rd_get_error_block(RdReader *r);
void rd_clear_error(RdReader *r);
int32_t rd_get_slow(RdReader *r);
int64_t rd_get_slow_block(RdReader *r);
void rd_clear_slow(RdReader *r);
int32_t rd_get_fail_count(RdReader *r);

// ---- Accessors ----

const char *rd_get_path(RdReader *r);
int32_t rd_get_block_size(RdReader *r);
int64_t rd_get_first_block(RdReader *r);
int64_t rd_get_end_block(RdReader *r);
int32_t rd_max_request(RdReader *r);
int32_t rd_current_index(RdReader *r);
RdBuffer *rd_current_buffer(RdReader *r);
RdBuffer *rd_next_buffer(RdReader *r);
RdBuffer *rd_prev_buffer(RdReader *r);

// ---- Settings and hooks ----

// At engine start: declares "anti_starve_msec" in the "Scanning" group.
void rd_register_prefs();
// The scan engine's "a suspend is in progress" test; every wait of the
// reader ends while it answers non-zero. NULL: never.
typedef int (*rd_suspending_fn)();
void rd_set_suspending_hook(rd_suspending_fn fn);
