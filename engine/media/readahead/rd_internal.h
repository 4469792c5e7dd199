// Pieces of the read-ahead reader shared by its own files.
#pragma once

#include "engine/media/readahead/readahead.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <sched.h>

// Abort, early end, a suspend in progress, or rd_stop.
bool rd_must_stop(RdReader *r);
// Abort or early end only (what ends a run of device reads).
bool rd_abort_requested();

// A fill from the cache takes tens of microseconds: the consumer, which has
// nothing else to do while it waits, watches the thread's flag that long
// before it sleeps, which spares a sleep and a wake-up per buffer. It yields
// between looks, so that on a busy machine it does not keep the thread from
// a processor. The thread itself always sleeps.
constexpr std::chrono::microseconds kRdSpin{100};

// Rounds of the ring the consumer reads alone after it waited for a fill of
// the thread's that the scheduler held up, or had to fill a buffer itself
// twice in a row. Held up again within as many of the thread's fills, it
// reads alone twice as long as the last time, up to 2^kRdAloneDoublings
// times: each such wait costs a scheduler's time slice, which on a machine
// that stays busy would otherwise come back every few tens of megabytes.
constexpr int32_t kRdConsumerFills = 16;
constexpr int32_t kRdAloneDoublings = 6;

template <typename Cond>
bool rd_spin_until(Cond cond) {
    const auto until = std::chrono::steady_clock::now() + kRdSpin;
    do {
        for (int i = 0; i < 64; ++i) {
            if (cond()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return cond();
}

// The scheduling state letter of a line of /proc/<pid>/task/<tid>/stat
// (after the last ')' of the name), or 0 when the line has none.
char rd_stat_state(const char *line, size_t length);

// Starts a period of fills the consumer does alone (under the mutex): twice
// as long as the last one when again, else the shortest.
void rd_read_alone(RdReader *r, bool again);

// The filler's fill of one buffer: 0 full, 1 end of the data, -1 failure.
int rd_fill_buffer(RdReader *r, RdBuffer *b);
// rd_read_blocks recording the failed ranges in b (when given).
int32_t rd_read_blocks_into(RdReader *r, uint8_t *dest, int64_t block, int32_t count,
                            RdBuffer *b);
// Writes the end marker into buf (the fill position is at the end).
void rd_mark_end(RdReader *r, RdBuffer *buf);
// The next fill in order, by whichever thread holds lock (the reader's
// mutex, released during the read): 0, or -1 when the fill failed.
int rd_fill_next(RdReader *r, std::unique_lock<std::mutex> &lock);
// The reader thread's body.
void rd_reader_main(RdReader *r);
// Starts the reader thread from the cursor. 0 or -1.
int rd_start_thread(RdReader *r);

// Marks a buffer empty (under the mutex and signalled when a reader thread
// runs); releasing buffer 0 drops the wrap copy.
void rd_release(RdReader *r, int32_t index);
// Every buffer empty and no wrap copy; the caller holds the mutex or runs
// without a thread.
void rd_drop_buffers(RdReader *r);
