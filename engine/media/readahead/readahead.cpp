// Creation, probing, handles and the small accessors of the read-ahead reader.
#include "engine/media/readahead/readahead.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/readahead/rd_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <unistd.h>

namespace {

// Shared by all readers in the process. It is atomic because rd_must_stop loads it on reader
// threads while rd_set_suspending_hook may be storing it; null means that no hook is asked.
std::atomic<rd_suspending_fn> suspending_hook{nullptr};

// rd_new copies the value into the reader once, so a changed setting reaches only readers created
// afterwards.
int32_t anti_starve_setting() {
    FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), FM_KIND_GROUP);
    return int32_t(fm_property_define_int(scanning, fm_desc(FmProp::anti_starve_msec),
                                          kRdAntiStarveDefault, 0));
}

uint32_t primary_type(int stdio) { return stdio ? FILE_TYPE_STDIO : FILE_TYPE_FD; }

// 1 when the block holds data or exists but cannot be read, 0 past the end.
// *got: the bytes the read returned (-1 for a failed read).
int block_present(File *f, uint8_t *buf, int32_t bs, int64_t absolute, int32_t *got) {
    *got = 0;
    // A seek that fails counts as past the end, unlike a read that fails.
    if (file_seek(f, absolute * bs, 1) != 0) return 0;
    const int32_t n = file_read(f, buf, bs);
    *got = n;
    // A negative count also gives 1, so a bad sector does not pass for the end; only a read of
    // zero bytes does.
    return n != 0;
}

// The medium's end in blocks past the base: from its size when the medium
// has one, else by reads (a failing block is inside; only end of file is
// the end). *end_bytes: the byte length past the base (0 when unknown).
int64_t probe_end(const char *path, int stdio, int32_t bs, int64_t base, uint8_t *buf,
                  int64_t *end_bytes) {
    *end_bytes = 0;
    File *f = file_open(path, "rb", primary_type(stdio));
    if (!f) return 0;
    int64_t end = 0;
    const int64_t size = file_size(f);
    if (size > 0) {
        // The size covers the whole medium, so the base is taken off first. With 2048-byte blocks,
        // size 5000 and base 1, rel is 2952 and end rounds up to 2 blocks. A base at or past the
        // size leaves both results 0.
        const int64_t rel = size - base * bs;
        if (rel > 0) {
            end = (rel + bs - 1) / bs;
            *end_bytes = rel;
        }
        file_free(&f);
        return end;
    }
    int32_t got = 0;
    if (!block_present(f, buf, bs, base, &got)) {
        file_free(&f);
        return 0;
    }
    // Keeps base + hi small enough that the byte position in block_present cannot overflow 64
    // bits.
    const int64_t cap = INT64_MAX / bs / 2 - base;
    // From here on lo is a block known to be present and hi one taken as absent. With 6 blocks, hi
    // goes 1, 2, 4, 8 and stops at 8 with lo at 4; the bisection then tries 6 (absent) and 5
    // (present), which gives end 6.
    int64_t lo = 0, hi = 1;
    while (hi < cap && block_present(f, buf, bs, base + hi, &got)) {
        lo = hi;
        hi = hi > cap / 2 ? cap : hi * 2;
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (block_present(f, buf, bs, base + mid, &got))
            lo = mid;
        else
            hi = mid;
    }
    end = lo + 1;
    // The last probe may have been of another block, so the final one is read again for its
    // length. If block 5 of 2048 bytes returns 100, the byte length is 5 * 2048 + 100 = 10340; a
    // failed read counts it as whole.
    block_present(f, buf, bs, base + lo, &got);
    *end_bytes = got > 0 && got < bs ? lo * bs + got : end * bs;
    file_free(&f);
    return end;
}

// The largest read the medium serves, up to one buffer: halving from the
// buffer size at several places spread over the medium, so that unreadable
// first sectors do not pass for a medium that cannot be read. A read that
// ends at the medium's end counts as a whole one. 0 when nothing reads.
int32_t probe_read_size(RdReader *r) {
    File *f = file_open(r->path, "r", FILE_TYPE_FD);
    if (!f) return 0;
    const int32_t bs = r->block_size;
    // end_bytes is known only after a probe; an end block given by the caller is counted in whole
    // blocks.
    const int64_t limit = r->end_bytes > 0 ? r->end_bytes : r->end_block * bs;
    constexpr int kPlaces = 8;
    int32_t best = 0;
    int64_t previous = -1;
    for (int k = 0; k < kPlaces && best < r->buffer_size; ++k) {
        // An end of 80 blocks gives places 0, 10, 20 up to 70. Below 8 blocks the division yields
        // 0 for every k, and the check against previous keeps block 0 from being tried again.
        const int64_t block = r->end_block / kPlaces * k;
        if (block == previous) continue;
        previous = block;
        const int64_t pos = block * bs;
        // An empty medium stops here at the first place, so the result is 0 and rd_new refuses it.
        if (pos >= limit) break;
        // Only sizes above the best so far are tried, so a bad spot at a later place cannot lower
        // the result.
        for (int32_t size = r->buffer_size; size >= bs && size > best; size /= 2) {
            const int32_t want = int32_t(std::min<int64_t>(size, limit - pos));
            if (file_seek(f, (r->base_block + block) * bs, 1) != 0) break;
            // The ring serves as scratch space, which is possible only because no reader thread
            // runs yet.
            if (file_read(f, r->area_data, want) == want) {
                best = size;
                break;
            }
        }
    }
    file_free(&f);
    return best;
}

bool check_params(const RdParams *p) {
    if (!p || !p->path) {
        log_printf("rd_new: no path");
        return false;
    }
    if (p->block_size <= 0 || p->buffer_size <= 0 || p->buffer_size % p->block_size != 0) {
        log_printf("bufsize must be multiple of blocksize");
        return false;
    }
    if (p->buffer_count < 2) {
        log_printf("There must be at least 2 buffers");
        return false;
    }
    // A request spans at most two buffers and the overflow copy holds one
    // request, so the look-ahead cannot exceed a buffer.
    if (p->lookahead_size <= 0 || p->lookahead_size > p->buffer_size) {
        log_printf("rd_new: look-ahead size %d must be 1 to %d", p->lookahead_size,
                   p->buffer_size);
        return false;
    }
    if (p->base_block < 0 || p->first_block < 0 || p->end_block < 0) {
        log_printf("rd_new: negative block number");
        return false;
    }
    return true;
}

// The reader thread must have ended or never started: it uses the buffers freed here, and
// destroying a joinable std::thread terminates the process. An area passed in by the caller is
// left alone.
void free_record(RdReader *r) {
    if (r->filler_stat_fd >= 0) close(r->filler_stat_fd);
    delete[] r->buffers;
    delete[] r->failed_store;
    if (r->owns_area) membuf_free(r->area);
    // Destruction and release are separate steps so that the record can be overwritten in between.
    r->~RdReader();
    memset(static_cast<void *>(r), 0x88, sizeof *r);
    ::operator delete(static_cast<void *>(r));
}

// Descriptors, failed-range space and the overflow area over the ring.
bool setup_buffers(RdReader *r) {
    const int32_t n = r->buffer_count;
    const int32_t blocks = r->buffer_size / r->block_size;
    // One range per device read, rounded up: 32 blocks at 10 per read give 4. Blocks that fail
    // singly can need more; note_failed then stretches the last range over them, so that range may
    // also cover blocks that were read well.
    const int32_t per_buffer = (blocks + r->blocks_per_read - 1) / r->blocks_per_read;
    r->buffers = new (std::nothrow) RdBuffer[size_t(n)]();
    r->failed_store = new (std::nothrow) RdFailedRange[size_t(n) * size_t(per_buffer)];
    // Whichever allocation succeeded stays in the record for free_record to delete.
    if (!r->buffers || !r->failed_store) return false;
    for (int32_t i = 0; i < n; ++i) {
        RdBuffer &b = r->buffers[i];
        b.data = r->area_data + int64_t(i) * r->buffer_size;
        b.length = 0;
        b.full.store(0);
        b.offset = 0;
        b.failed = r->failed_store + int64_t(i) * per_buffer;
        b.failed_count = 0;
        b.failed_capacity = per_buffer;
    }
    // Starts right after the last buffer, so data copied here continues that buffer without a gap.
    r->overflow = r->area_data + int64_t(n) * r->buffer_size;
    r->wrap = 0;
    return true;
}

}  // namespace

bool rd_abort_requested() {
    BeStatus *s = bestatus();
    return __atomic_load_n(&s->abort_flag, __ATOMIC_RELAXED) != 0 ||
           __atomic_load_n(&s->early_end_flag, __ATOMIC_RELAXED) != 0;
}

bool rd_must_stop(RdReader *r) {
    if (rd_abort_requested() || !r->running.load()) return true;
    // Loaded once into a local, so that a hook removed meanwhile cannot turn null between the test
    // and the call.
    rd_suspending_fn fn = suspending_hook.load();
    return fn && fn() != 0;
}

void rd_set_suspending_hook(rd_suspending_fn fn) { suspending_hook.store(fn); }

void rd_register_prefs() { anti_starve_setting(); }

RdReader *rd_new(const RdParams *p) {
    if (!check_params(p)) return nullptr;
    RdReader *r = new (std::nothrow) RdReader();
    if (!r) {
        log_printf("rd_new: Can't allocate %d bytes of memory", int(sizeof(RdReader)));
        return nullptr;
    }
    r->buffer_count = p->buffer_count;
    r->buffer_size = p->buffer_size;
    r->block_size = p->block_size;
    r->base_block = p->base_block;
    r->first_block = p->first_block;
    r->end_block = p->end_block;
    r->lookahead_size = p->lookahead_size;
    r->user_data = p->user_data;
    r->threaded = p->threaded ? 1 : 0;
    r->stdio = p->stdio ? 1u : 0u;
    r->running.store(1);

    // Computed in 64 bits, since the product alone can exceed an int32_t. The last term leaves
    // room to move the start up to an aligned address.
    const int64_t need = int64_t(p->lookahead_size) + int64_t(p->buffer_size) * p->buffer_count +
                         kRdAreaAlign;
    r->area = p->area;
    if (!r->area) {
        r->area = membuf_get_tagged("reader", 1);
        r->owns_area = r->area != nullptr;
    }
    if (!r->area || need > INT32_MAX || membuf_reserve(r->area, need) != 0) {
        log_printf("rd_new: Can't allocate %d bytes of memory",
                   int(std::min<int64_t>(need, INT32_MAX)));
        free_record(r);
        return nullptr;
    }
    // The outer remainder turns a full step into 0 when the address is already aligned. If the
    // alignment were 4096, an address 100 bytes past a boundary would move up by 3996.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(r->area->data);
    r->area_data = reinterpret_cast<uint8_t *>(r->area->data) +
                   (kRdAreaAlign - raw % kRdAreaAlign) % kRdAreaAlign;
    snprintf(r->path, sizeof r->path, "%s", p->path);

    // An end block of 0 asks for a probe. This must come before probe_read_size, which spreads its
    // places up to the end found here.
    if (r->end_block == 0)
        r->end_block =
            probe_end(r->path, r->stdio, r->block_size, r->base_block, r->area_data, &r->end_bytes);

    const int32_t read_size = probe_read_size(r);
    r->blocks_per_read = read_size / r->block_size;
    if (r->blocks_per_read <= 0) {
        log_printf("Device %s could not be read with any block size.", r->path);
        free_record(r);
        return nullptr;
    }
    // Replaces the probed size, even with a larger one, but never more than a buffer. It must
    // precede setup_buffers, which sizes the failed ranges from blocks_per_read.
    if (debug_flag(6) && debug_value(1) > 0) {
        r->blocks_per_read = std::min(debug_value(1), r->buffer_size / r->block_size);
        trace_record(137, "n", r->blocks_per_read);
    }
    // A first block equal to the end is accepted; the first fill then just writes the end marker.
    if (r->first_block > r->end_block) {
        log_printf("rd_new: first block %lld is past the end block %lld",
                   (long long)r->first_block, (long long)r->end_block);
        free_record(r);
        return nullptr;
    }
    if (rd_open(r) != 0 || !setup_buffers(r)) {
        rd_close_files(r);
        free_record(r);
        return nullptr;
    }
    r->cursor = r->first_block;
    r->request_start = r->request_end = uint64_t(r->first_block) * uint64_t(r->block_size);
    r->consumer_offset = 0;
    r->anti_starve_msec = anti_starve_setting();
    // The thread starts last, because it fills from the cursor at once and uses the handles,
    // buffers and pause set above.
    if (r->threaded && rd_start_thread(r) != 0) {
        log_printf("rd_new: Can't start the reader thread for %s", r->path);
        rd_close_files(r);
        free_record(r);
        return nullptr;
    }
    return r;
}

// Handles still open are kept, so it also serves to recover after a failed fill has closed them.
// On failure it returns at once, and a handle opened before stays open.
int rd_open(RdReader *r) {
    if (!r) return -1;
    struct Handle {
        File **f;
        const char *mode;
        uint32_t type;
        unsigned event;
    };
    const Handle handles[2] = {{&r->primary, "rb", primary_type(r->stdio), 165},
                               {&r->direct, "rb", FILE_TYPE_BLOCK, 166}};
    for (const Handle &h : handles) {
        if (*h.f && file_is_open(*h.f)) continue;
        bool ok;
        if (*h.f)
            ok = file_reopen(*h.f, h.mode, h.type) == 0;
        else
            ok = (*h.f = file_open_bs(r->path, h.mode, h.type, r->block_size)) != nullptr;
        if (!ok) {
            // Saved first, because the trace and log calls may change errno.
            const int e = errno;
            trace_record(h.event, "n", e);
            log_printf("rd_open: open(%s): %s", r->path, strerror(e));
            return -1;
        }
    }
    r->handles_failed.store(0);
    return 0;
}

void rd_close_files(RdReader *r) {
    if (!r) return;
    // The filler reads the primary handle: it goes first.
    rd_stop(r);
    file_free(&r->primary);
    file_free(&r->direct);
}

// Can be called repeatedly: after the join the thread is no longer joinable. It must not run on
// the reader thread itself, which cannot join itself.
void rd_stop(RdReader *r) {
    if (!r || !r->threaded || !r->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        // Cleared under the mutex, so a filler that has just found no reason to stop is already
        // waiting when the signals below come. It may sleep on any one buffer's empty_cond or on
        // restart_cond, hence all are signalled.
        r->running.store(0);
        for (int32_t i = 0; i < r->buffer_count; ++i) {
            r->buffers[i].full.store(0);
            r->buffers[i].empty_cond.notify_all();
            r->buffers[i].full_cond.notify_all();
        }
        r->wrap = 0;
        r->restart_cond.notify_all();
    }
    // Joined without the mutex, which the filler needs to return from a wait or a fill. A fill in
    // progress is completed first, since only an abort or early end cuts its reads short.
    r->thread.join();
}

void rd_free(RdReader *r) {
    if (!r) return;
    rd_stop(r);
    free_record(r);
}

// Probes afresh through a handle of its own and leaves the reader's end block unchanged. 0 can
// also mean that the open or the allocation failed.
int64_t rd_probe_end_block(RdReader *r) {
    if (!r || r->block_size <= 0) return 0;
    // A private buffer: the ring may be in use by a running thread.
    uint8_t *buf = new (std::nothrow) uint8_t[size_t(r->block_size)];
    if (!buf) return 0;
    int64_t bytes = 0;
    const int64_t end = probe_end(r->path, r->stdio, r->block_size, r->base_block, buf, &bytes);
    delete[] buf;
    return end;
}

// ---- Error and slow-read state ----

int32_t rd_get_error(RdReader *r) { return r ? r->last_errno.load() : 0; }
int32_t rd_errno(RdReader *r) { return rd_get_error(r); }
int64_t rd_get_error_block(RdReader *r) { return r ? r->error_block.load() : 0; }

void rd_clear_error(RdReader *r) {
    if (!r) return;
    r->last_errno.store(0);
    r->error_block.store(0);
}

int32_t rd_get_slow(RdReader *r) { return r ? r->slow.load() : 0; }
int64_t rd_get_slow_block(RdReader *r) { return r ? r->slow_block.load() : 0; }
// The block number stays: rd_read_chunk stores a new one before it raises the flag again, and
// while the flag is up it keeps the first slow block.
void rd_clear_slow(RdReader *r) {
    if (r) r->slow.store(0);
}
// Counts failed or slow reads in a row; a read that is neither sets it back to 0.
int32_t rd_get_fail_count(RdReader *r) { return r ? r->fail_count.load() : 0; }

// ---- Accessors ----

const char *rd_get_path(RdReader *r) { return r ? r->path : nullptr; }
int32_t rd_get_block_size(RdReader *r) { return r ? r->block_size : 0; }
int64_t rd_get_first_block(RdReader *r) { return r ? r->first_block : 0; }
int64_t rd_get_end_block(RdReader *r) { return r ? r->end_block : 0; }
int32_t rd_max_request(RdReader *r) { return r ? r->lookahead_size : 0; }
int32_t rd_current_index(RdReader *r) { return r ? r->consumer_offset / r->buffer_size : 0; }

RdBuffer *rd_current_buffer(RdReader *r) {
    return r ? &r->buffers[rd_current_index(r)] : nullptr;
}

RdBuffer *rd_next_buffer(RdReader *r) {
    return r ? &r->buffers[(rd_current_index(r) + 1) % r->buffer_count] : nullptr;
}

RdBuffer *rd_prev_buffer(RdReader *r) {
    if (!r) return nullptr;
    // Adding the count before subtracting keeps the dividend from going negative: index 0 of 4
    // gives 3 % 4, the last buffer.
    return &r->buffers[(rd_current_index(r) + r->buffer_count - 1) % r->buffer_count];
}
