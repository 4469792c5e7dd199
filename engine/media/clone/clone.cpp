// Set-up of a clone, the piece reader every strategy uses, and the stop on
// removal of the source drive.
#include "engine/media/clone/clone.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/clone/clone_internal.h"
#include "engine/media/report/media_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

int64_t clone_slow_read_us = 5001000;

namespace {

constexpr int32_t kDefaultStrategy = CLONE_SEGMENT;
constexpr int32_t kDefaultSegments = 64;
constexpr int32_t kDefaultCopySize = 0x20000;
constexpr int32_t kBusyClone = 11;
// Alignment of the copy buffer, enough for direct reads of any device.
constexpr int64_t kBufferAlign = 4096;
// Anomalous-condition codes of the clone.
constexpr int kCodeNoMemory = 224;
constexpr int kCodeNothingToCopy = 710;
constexpr int kCodeOpen = 711;
constexpr int kCodeSame = 712;
constexpr int kCodeWrite = 713;

// The running clone's source disk, for clone_device_removed (main thread).
std::mutex source_mutex;
char source_disk[kDevPathSize];
std::atomic<bool> source_removed{false};

FmInfoNode *clone_group() {
    return fm_node_get(loc_str("Clone"), FM_KIND_GROUP);
}

int32_t define(FmProp which, int32_t dflt) {
    return int32_t(fm_property_define_int(clone_group(), fm_desc(which), dflt, 0));
}

int32_t positive_or_default(const char *name, int32_t value, int32_t dflt) {
    if (value > 0) return value;
    log_printf("%s %d is not usable, using %d", name, value, dflt);
    return dflt;
}

// Opens the target for writing without truncating it; a missing file is
// made (never through a link) and given to the real user.
File *open_target(const char *path) {
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    for (int tries = 0; fd < 0 && errno == ENOENT && tries < 2; ++tries) {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            if (geteuid() == 0 && fchown(fd, be_real_uid(), be_real_gid()) != 0)
                log_printf_errno("Can't give %s to the user", path);
        } else if (errno == EEXIST) {
            fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        }
    }
    if (fd < 0) return nullptr;
    File *f = file_from_fd(fd);
    if (!f) close(fd);
    return f;
}

// 1 when the two ranges of the opened Files are bytes of the same regular
// file or device: the opened pair is checked again, in case a path changed
// since the check. Disjoint ranges of one disk (two partitions a kernel made
// no nodes for) share nothing.
bool same_storage(File *a, int64_t a_start, File *b, int64_t b_start, int64_t length) {
    struct stat sa, sb;
    if (fstat(file_fileno(a), &sa) != 0 || fstat(file_fileno(b), &sb) != 0) return false;
    const bool same = S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)
                          ? sa.st_rdev == sb.st_rdev
                          : sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return same && a_start < b_start + length && b_start < a_start + length;
}

// A block-device source is read past the system's cache, so that a failing
// drive is asked only for the pieces the clone wants and each one only once.
// Needs every piece on whole device blocks.
void use_direct_reads(CloneCtx *c) {
    File *f = c->source_file;
    if (f->vf) return;
    const int fd = file_fileno(f);
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISBLK(sb.st_mode)) return;
    const int64_t bs = fd_block_size(fd);
    if (bs <= 0 || bs > kBufferAlign || c->source_start % bs || c->length % bs || c->copy_size % bs)
        return;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_DIRECT);
}

void drop_direct_reads(File *f) {
    const int fd = file_fileno(f);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_DIRECT)) fcntl(fd, F_SETFL, flags & ~O_DIRECT);
}

bool direct_reads(File *f) {
    const int flags = f->vf ? -1 : fcntl(file_fileno(f), F_GETFL);
    return flags >= 0 && (flags & O_DIRECT);
}

int32_t timed_read(CloneCtx *c, int64_t s, int32_t length, bool *slow) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    int32_t n =
        file_seek_to(c->source_file, s) < 0 ? -1 : file_read(c->source_file, c->buf, length);
    if (n < 0 && direct_reads(c->source_file) && file_get_error(c->source_file) == EINVAL) {
        // The device refused the direct transfer: read through the cache.
        drop_direct_reads(c->source_file);
        n = file_seek_to(c->source_file, s) < 0 ? -1 : file_read(c->source_file, c->buf, length);
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
    *slow = us >= clone_slow_read_us;
    return n;
}

// One block of a damaged piece, at the source's position.
int32_t timed_block_read(CloneCtx *c, uint8_t *dest, int32_t length, bool *slow) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const int32_t n = file_read(c->source_file, dest, length);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
    *slow = us >= clone_slow_read_us;
    return n;
}

// The unit a damaged piece is read again in: the source device's logical
// block, 512 bytes for files.
int32_t retry_block_size(File *f) {
    const int fd = f->vf ? -1 : file_fileno(f);
    struct stat sb;
    if (fd >= 0 && fstat(fd, &sb) == 0 && S_ISBLK(sb.st_mode)) {
        const int64_t bs = fd_block_size(fd);
        if (bs >= 512 && bs <= kBufferAlign) return int32_t(bs);
    }
    return 512;
}

void close_files(CloneCtx *c) {
    const int fd = c->target_file ? file_fileno(c->target_file) : -1;
    // EINVAL: a special file that keeps nothing to flush.
    if (fd >= 0 && fsync(fd) != 0 && errno != EINVAL) {
        // What the target holds is unknown: nothing of it counts as written.
        log_printf_errno("Can't flush %s", c->target);
        c->write_errors++;
        c->unwritten = c->length;
    }
    file_free(&c->source_file);
    file_free(&c->target_file);
}

}  // namespace

CloneSettings clone_read_settings() {
    CloneSettings s;
    s.strategy = define(FmProp::clone_strategy, kDefaultStrategy);
    if (s.strategy < CLONE_STRAIGHT || s.strategy > CLONE_SEGMENT) s.strategy = CLONE_SEGMENT;
    s.segments = positive_or_default(
        "clone_segments", define(FmProp::clone_segments, kDefaultSegments), kDefaultSegments);
    s.copy_size = positive_or_default("copy_size", define(FmProp::copy_size, kDefaultCopySize),
                                      kDefaultCopySize);
    int32_t fill = define(FmProp::fill_byte, 0);
    if (fill < 0 || fill > 255) {
        log_printf("fill_byte %d is not a byte, using 0", fill);
        fill = 0;
    }
    s.fill_byte = uint8_t(fill);
    return s;
}

void clone_register_prefs() {
    clone_read_settings();
}

const char *clone_strategy_name(int32_t strategy) {
    return loc_str(clone_strategy(strategy)->name);
}

int clone_take_abort() {
    int32_t *flag = &bestatus()->abort_flag;
    if (!__atomic_load_n(flag, __ATOMIC_RELAXED)) return 0;
    __atomic_store_n(flag, 0, __ATOMIC_RELAXED);
    return 1;
}

ClonePiece clone_piece(CloneCtx *c, int64_t s, int64_t t, int32_t length, int32_t min_read) {
    BeStatus *st = bestatus();
    st->block = s / 512;
    ClonePiece p{};
    const int32_t n = timed_read(c, s, length, &p.slow);
    if (n >= length) {
        p.got = length;
        c->good += length;
    } else {
        // One bad sector must not cost the whole piece: what the first read
        // did not give is read again block by block, and only the blocks
        // that still fail are filled.
        c->read_errors++;
        p.failed = true;
        p.got = n < min_read ? 0 : n;
        const int32_t bs = c->retry_block;
        int32_t at = p.got / bs * bs;
        int64_t good = at;
        while (at < length) {
            const int32_t k = std::min(bs, length - at);
            bool slow = false;
            const int32_t r = file_seek_to(c->source_file, s + at) < 0
                                  ? -1
                                  : timed_block_read(c, c->buf + at, k, &slow);
            p.slow = p.slow || slow;
            if (r >= k) {
                good += k;
            } else {
                const int32_t kept = std::max(r, 0);
                memset(c->buf + at + kept, c->fill_byte, size_t(k - kept));
                good += kept;
            }
            at += k;
        }
        c->good += good;
        c->bad += length - good;
    }
    st->v[0] = c->good;
    st->v[1] = c->bad;
    // Every strategy stays inside the range; a piece that would not is a
    // fault of ours and is never written.
    const bool inside = t >= c->target_start && t + length <= c->target_start + c->length;
    if (!inside || file_seek_to(c->target_file, t) < 0 ||
        file_write_full(c->target_file, c->buf, length) != 0) {
        if (!inside) log_printf("Clone piece %lld+%d outside the target", (long long)t, length);
        c->write_errors++;
        c->unwritten += length;
    }
    return p;
}

int64_t clone_copy_segment(CloneCtx *c, int64_t s, int64_t t, int64_t length) {
    if (length <= 0) return -1;
    BeStatus *st = bestatus();
    int64_t done = 0;
    for (;;) {
        if (clone_take_abort()) return CLONE_STOPPED;
        const int32_t piece = int32_t(std::min<int64_t>(c->copy_size, length - done));
        const ClonePiece p = clone_piece(c, s + done, t + done, piece, 1);
        if (p.slow) c->slow_reads++;
        st->progress += piece;
        done += piece;
        if (p.failed || p.slow || done == length) return done;
    }
}

int clone_run(Media *media, const char *source, int64_t source_start, int64_t source_end,
              const char *target, int64_t target_start, int64_t target_end) {
    if (!source || !target) {
        log_printf("Can't open one of the devices %s or %s", source ? source : "(null)",
                   target ? target : "(null)");
        return add_error_ret(CLONE_ERR_OPEN, kCodeOpen);
    }
    const CloneSettings settings = clone_read_settings();
    CloneCtx *c = static_cast<CloneCtx *>(calloc(1, sizeof(CloneCtx)));
    if (!c) {
        log_printf("%s", loc_str("No memory"));
        return add_error_ret(CLONE_ERR_NOMEM, kCodeNoMemory);
    }
    c->source_media = media;
    c->source = source;
    c->target = target;
    c->strategy = settings.strategy;
    c->segments = settings.segments;
    c->copy_size = settings.copy_size;
    c->fill_byte = settings.fill_byte;
    c->source_start = source_start;
    c->source_end = source_end;
    c->target_start = target_start;
    c->target_end = target_end;
    c->copy_buffer = membuf_get_tagged("copy", 1);
    if (c->copy_buffer && membuf_reserve(c->copy_buffer, c->copy_size + kBufferAlign) == 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(c->copy_buffer->data);
        c->buf = reinterpret_cast<uint8_t *>((at + kBufferAlign - 1) / kBufferAlign * kBufferAlign);
    }

    source_removed.store(false);
    {
        std::lock_guard<std::mutex> lock(source_mutex);
        snprintf(source_disk, sizeof source_disk, "%s", source);
        dev_whole_disk_path(source_disk, sizeof source_disk);
    }

    BeStatus *st = bestatus();
    st->v[0] = st->v[1] = 0;
    st->progress = 0;
    bestatus_set_progress1_fmt(loc_str("(good: %V0, bad: %V1)"));
    media_report_status(loc_str_format("Cloning to %s"), target);
    bestatus_set_progress_fmt(loc_str("block %b"));
    bestatus_printf_summary_fmt(loc_str_format("Cloned %%z of %%Z (strategy: %s)."),
                                clone_strategy_name(c->strategy));

    c->length = std::min(target_end - target_start, source_end - source_start);
    int result = CLONE_DONE;
    if (c->length <= 0 || source_start < 0 || target_start < 0) {
        log_printf("Nothing to clone from %s %lld..%lld to %s %lld..%lld", source,
                   (long long)source_start, (long long)source_end, target, (long long)target_start,
                   (long long)target_end);
        result = add_error_ret(CLONE_ERR_OPEN, kCodeNothingToCopy);
    } else {
        c->source_file = file_open(source, "r", FILE_TYPE_FD);
        // Refused before the target is opened for writing, nothing written.
        int refused = c->source_file
                          ? clone_check_target(source, source_start, source_start + c->length,
                                               target, target_start, target_start + c->length)
                          : 0;
        if (c->source_file && !refused)
            refused = clone_target_holds_source(source, source_start, source_end, target,
                                                target_start, target_end);
        c->target_file = c->source_file && !refused ? open_target(target) : nullptr;
        if (refused) {
            file_free(&c->source_file);
            result = add_error_ret(CLONE_ERR_SAME, kCodeSame);
        } else if (!c->source_file || !c->target_file) {
            file_free(&c->source_file);
            file_free(&c->target_file);
            log_printf("Can't open one of the devices %s or %s", source, target);
            result = add_error_ret(CLONE_ERR_OPEN, kCodeOpen);
        } else if (same_storage(c->source_file, source_start, c->target_file, target_start,
                                c->length)) {
            log_printf("Clone source %s and target %s are the same", source, target);
            result = add_error_ret(CLONE_ERR_SAME, kCodeSame);
        } else if (!c->buf) {
            log_printf("%s", loc_str("No memory"));
            result = add_error_ret(CLONE_ERR_NOMEM, kCodeNoMemory);
        }
    }

    const bool ran = result == CLONE_DONE;
    if (ran) {
        st->max_progress = c->length;
        c->retry_block = retry_block_size(c->source_file);
        use_direct_reads(c);
        result = clone_strategy(c->strategy)->run(c);
    }
    close_files(c);
    if (ran) {
        char good[64], bad[64];
        size_string_buf(c->good, good, sizeof good);
        size_string_buf(c->bad, bad, sizeof bad);
        media_report_status(loc_str_format("Clone copied %s good, skipped %s bad"), good, bad);
        if (result == CLONE_STOPPED && source_removed.load()) result = CLONE_SOURCE_GONE;
        if (result == CLONE_DONE && c->write_errors > 0) {
            // The target misses data: a clone that cannot be trusted failed.
            log_printf("Clone to %s failed: %d write errors, %lld bytes not written", target,
                       c->write_errors, (long long)c->unwritten);
            result = add_error_ret(CLONE_ERR_WRITE, kCodeWrite);
        }
    }
    membuf_free(c->copy_buffer);
    free(c);
    return result;
}

int clone_path(const char *source, int64_t source_start, int64_t source_end, const char *target,
               int64_t target_start, int64_t target_end) {
    return clone_run(nullptr, source, source_start, source_end, target, target_start, target_end);
}

int clone_device_removed(const char *whole_disk_path) {
    if (!whole_disk_path || __atomic_load_n(&bestatus()->state, __ATOMIC_RELAXED) != kBusyClone)
        return 0;
    {
        std::lock_guard<std::mutex> lock(source_mutex);
        if (!source_disk[0] || strcmp(source_disk, whole_disk_path) != 0) return 0;
    }
    source_removed.store(true);
    bestatus_set_abort_flag();
    return 1;
}
