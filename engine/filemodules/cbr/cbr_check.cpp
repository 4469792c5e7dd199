// After span parsing: the files whose walks found their end marker have
// their content checked before they are shown as good. A file whose check
// fails is marked damaged; one whose content cannot be told (too large,
// unreadable, bytes after the image) keeps neither mark. The checks run on a
// pool of worker threads, one per core but one, reading the medium in turn
// through its reader; "spans" is rewritten whole, so a repeated step gives
// the same result.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/checks/span_checks.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kSpanSize = int32_t(sizeof(SpanRecord));
constexpr int64_t kBatch = 16384;          // spans read, checked and written at a time
constexpr int32_t kWindow = 1 << 20;       // each worker's read-ahead

// The medium's reader, used by one worker at a time.
struct SharedMedium {
    Media *media;
    FmReader reader;
    int fd = -1;  // a plain descriptor of the medium that workers read at once, or -1
    std::mutex lock;
};

// A worker's view of the medium: a window of bytes copied under the lock,
// never reaching past the end of the file being checked (for the files too
// large to be read ahead whole).
struct Window {
    SharedMedium *medium = nullptr;
    std::unique_ptr<uint8_t[]> bytes;  // kWindow, left uninitialised
    int32_t capacity = 0;
    int64_t base = 0;
    int32_t have = 0;
    int64_t stop = 0;  // end of the file being checked
};

int window_read(void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
    auto *w = static_cast<Window *>(ctx);
    *got = 0;
    if (pos >= w->base && pos + length <= w->base + w->have) {
        *out = w->bytes.get() + (pos - w->base);
        *got = length;
        return 0;
    }
    int64_t want = std::max<int64_t>(std::min<int64_t>(kWindow, w->stop - pos), length);
    want = std::min<int64_t>(want, w->capacity);
    int32_t filled = 0;
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(w->medium->lock);
        while (filled < want) {
            const uint8_t *p = nullptr;
            const int32_t piece = int32_t(std::min<int64_t>(kFmrMaxRequest, want - filled));
            const int32_t n = fmr_get_some(&w->medium->reader, pos + filled, piece, &p);
            if (n < 0) {
                error = n;
                break;
            }
            if (n == 0) break;
            std::memcpy(w->bytes.get() + filled, p, size_t(n));
            filled += n;
            if (n < piece) break;
        }
    }
    w->base = pos;
    w->have = filled;
    if (filled == 0 && error != 0) return error;
    *out = w->bytes.get();
    *got = std::min(length, filled);
    return 0;
}

struct Job {
    int64_t index;  // in the batch
    span_check_fn check;
};

// A file's bytes read ahead by the engine thread, in medium order (so the
// medium's reader streams); files above kInMemoryMax are read by their
// worker through the shared reader instead.
struct Loaded {
    size_t job;
    std::unique_ptr<uint8_t[]> bytes;  // null: read by the worker
    int64_t base, count;
};

constexpr int64_t kInMemoryMax = int64_t(16) << 20;
constexpr int64_t kInFlightMax = int64_t(128) << 20;  // bytes read and not yet checked

struct Pass {
    SharedMedium *medium;
    const SpanRecord *spans;
    const std::vector<Job> *jobs;
    std::vector<SpanCheck> *results;
    int64_t limit;
    std::mutex lock;
    std::condition_variable changed;  // queue, in_flight, running
    std::vector<Loaded> queue;        // taken from the front
    size_t head = 0;
    bool loading_done = false;
    bool stop = false;
    int64_t in_flight = 0;
    int64_t done = 0;
    int running = 0;
    double reading = 0, waiting = 0;  // seconds of the engine thread, for the log
};

int64_t check_end(const Pass *p, const SpanRecord &s) {
    return p->limit > 0 && s.end - s.start > p->limit ? s.start + p->limit : s.end;
}

// A file's bytes in memory, at their medium position.
struct View {
    const uint8_t *data;
    int64_t base;
};

int memory_read(void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
    const auto *v = static_cast<const View *>(ctx);
    // The reader's size is the buffer's end: pos and length lie inside it.
    *out = v->data + (pos - v->base);
    *got = length;
    return 0;
}

// count bytes at pos through a descriptor that no one seeks (pread moves no
// shared position): whether they could all be read.
bool pread_whole(int fd, uint8_t *out, int64_t pos, int64_t count) {
    for (int64_t at = 0; at < count;) {
        const ssize_t n = ::pread(fd, out + at, size_t(count - at), off_t(pos + at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

void worker(Pass *p) {
    Window w;
    w.medium = p->medium;
    const FmReader shared{window_read, &w, p->medium->reader.size, p->medium->reader.block_size};
    std::vector<uint8_t> own;  // this worker's files, read by itself; grows to the largest
    for (;;) {
        Loaded item;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->changed.wait(hold, [p] {
                return p->stop || p->head < p->queue.size() || p->loading_done;
            });
            if (p->stop || p->head == p->queue.size()) break;
            item = std::move(p->queue[p->head++]);
        }
        const Job &job = (*p->jobs)[item.job];
        const SpanRecord &s = p->spans[job.index];
        const uint8_t *data = item.bytes.get();
        if (!data && p->medium->fd >= 0 && item.count <= kInMemoryMax) {
            if (int64_t(own.size()) < item.count) own.resize(size_t(item.count));
            if (pread_whole(p->medium->fd, own.data(), item.base, item.count)) data = own.data();
        }
        SpanCheck c;
        if (data) {
            View view{data, item.base};
            const FmReader r{memory_read, &view, item.base + item.count,
                             p->medium->reader.block_size};
            c = job.check(&r, s.start, s.end, check_end(p, s));
        } else {
            if (!w.bytes) {
                w.bytes.reset(new uint8_t[kWindow]);
                w.capacity = kWindow;
            }
            w.base = 0;
            w.have = 0;
            w.stop = s.end;
            c = job.check(&shared, s.start, s.end, check_end(p, s));
        }
        (*p->results)[item.job] = c;
        std::lock_guard<std::mutex> hold(p->lock);
        p->in_flight -= item.bytes ? item.count : 0;
        p->done += 1;
        p->changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(p->lock);
    if (--p->running == 0) p->changed.notify_all();
}

int worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? int(cores - 1) : 1;
}

Media *fs_medium(const FileSystem *fs) {
    if (fs->media) return fs->media;
    return fs->scan ? fs->scan->media : nullptr;
}

// The file's bytes from the medium, or null when it cannot be read whole
// (the worker then reads, and finds, what it can).
std::unique_ptr<uint8_t[]> load(Pass *p, int64_t start, int64_t count) {
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(count)]);
    if (!bytes) return bytes;
    Media *m = p->medium->media;
    // Pieces as large as the medium's reader serves at once.
    const int32_t most = m->max_read > kFmrMaxRequest ? m->max_read : kFmrMaxRequest;
    std::lock_guard<std::mutex> hold(p->medium->lock);
    if (start + count > p->medium->reader.size) return nullptr;
    if (m->byte_pos != start && media_seek(m, start) != 0) return nullptr;
    for (int64_t at = 0; at < count;) {
        const uint8_t *v = nullptr;
        int32_t n = 0;
        const int32_t piece = int32_t(std::min<int64_t>(most, count - at));
        if (media_get_bytes(m, &v, piece, &n) != 0 || n <= 0) return nullptr;
        std::memcpy(bytes.get() + at, v, size_t(n));
        at += n;
    }
    return bytes;
}

// Runs the batch's jobs on the pool while the engine thread reads their
// files in order and keeps the progress and the abort flag. False when
// aborted.
bool run_jobs(Pass *p, int64_t progress_base) {
    BeStatus *b = bestatus();
    const int n = std::min<int>(worker_count(), int(std::max<size_t>(p->jobs->size(), 1)));
    p->running = n;
    p->queue.reserve(p->jobs->size());
    std::vector<std::thread> pool;
    pool.reserve(size_t(n));
    for (int i = 0; i < n; ++i) pool.emplace_back(worker, p);
    auto report = [&] {
        b->progress = progress_base + p->done;
        if (b->abort_flag) p->stop = true;
    };
    for (size_t k = 0; k < p->jobs->size(); ++k) {
        const SpanRecord &s = p->spans[(*p->jobs)[k].index];
        const int64_t count = check_end(p, s) - s.start;
        Loaded item{k, nullptr, s.start, count};
        if (count <= kInMemoryMax && p->medium->fd < 0) {
            {
                std::unique_lock<std::mutex> hold(p->lock);
                while (!p->stop && p->in_flight > 0 && p->in_flight + count > kInFlightMax) {
                    p->changed.wait_for(hold, std::chrono::milliseconds(100));
                    report();
                }
                report();
                if (p->stop) break;
            }
            const auto t0 = std::chrono::steady_clock::now();
            item.bytes = load(p, s.start, count);
            p->reading += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        std::lock_guard<std::mutex> hold(p->lock);
        if (item.bytes) p->in_flight += count;
        p->queue.push_back(std::move(item));
        p->changed.notify_all();
    }
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> hold(p->lock);
        p->loading_done = true;
        p->changed.notify_all();
        while (p->running > 0) {
            p->changed.wait_for(hold, std::chrono::milliseconds(100));
            report();
            if (p->stop) p->changed.notify_all();
        }
    }
    for (std::thread &t : pool) t.join();
    p->waiting += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return !p->stop;
}

void apply(SpanRecord *s, const SpanCheck &c, int64_t limit, int32_t *damaged, int32_t *unmarked) {
    const char *code = fourcc_text(s->fm_id);
    if (c.verdict == SPAN_CHECK_GOOD) return;
    // A file without an end mark that could not be told keeps what it had.
    if (c.verdict != SPAN_CHECK_DAMAGED && !(s->flags & SPAN_END_FOUND)) return;
    s->flags = uint8_t(s->flags & ~SPAN_END_FOUND);
    if (c.verdict == SPAN_CHECK_DAMAGED) {
        s->flags |= SPAN_DAMAGED;
        *damaged += 1;
        log_printf("Content check: %s @ %llx damaged at %llx (%s)", code,
                   (unsigned long long)s->start, (unsigned long long)c.at, c.why);
        return;
    }
    *unmarked += 1;
    if (limit > 0 && s->end - s->start > limit)
        log_printf("Content check: %s @ %llx checked only up to %lld of %lld bytes", code,
                   (unsigned long long)s->start, (long long)limit, (long long)(s->end - s->start));
    else
        log_printf("Content check: %s @ %llx end not confirmed (%s)", code,
                   (unsigned long long)s->start, c.why);
}

// The check run while parsing for the file at s, or NULL.
const CbrEarlyCheck *early_check(const FileSystemCbr *c, const SpanRecord &s) {
    const MemBuf *list = c->early_checks;
    if (!list || list->count <= 0) return nullptr;
    const auto *e = reinterpret_cast<const CbrEarlyCheck *>(list->data);
    int32_t lo = 0, hi = list->count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (e[mid].start < s.start)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (; lo < list->count && e[lo].start == s.start; ++lo)
        if (e[lo].end == s.end && e[lo].fm_id == s.fm_id) return &e[lo];
    return nullptr;
}

bool checked_kind(const SpanRecord &s) {
    return (s.flags & SPAN_KEEP) &&
           ((s.flags & SPAN_END_FOUND) || span_check_without_end(s.fm_id)) &&
           !(s.flags & SPAN_DAMAGED) && s.end > s.start;
}

}  // namespace

void cbr_forget_early_checks(FileSystemCbr *c) {
    if (c && c->early_checks) membuf_free(c->early_checks);
    if (c) c->early_checks = nullptr;
}

bool cbr_breaks_before(FileSystem *fs, const SpanRecord &file, int64_t pos, int64_t *at) {
    FileSystemCbr *c = cbr_fs(fs);
    const span_check_fn check = span_check_for(file.fm_id);
    if (!c || !check || !checked_kind(file)) return false;
    const CbrEarlyCheck *known = early_check(c, file);
    CbrEarlyCheck e{};
    if (known) {
        e = *known;
    } else {
        Media *m = fs_medium(fs);
        if (!m) return false;
        const FmReader r = fmr_media(m);
        const int64_t limit = c->max_check_size;
        const int64_t stop =
            limit > 0 && file.end - file.start > limit ? file.start + limit : file.end;
        const SpanCheck v = check(&r, file.start, file.end, stop);
        e = {file.start, file.end, file.fm_id, v.verdict, v.at, v.why};
        if (!c->early_checks) {
            c->early_checks = membuf_new();
            if (!c->early_checks) return false;
            c->early_checks->element_size = sizeof(CbrEarlyCheck);
        }
        // Parsing goes in start order: the list stays sorted.
        const int32_t n = c->early_checks->count;
        const auto *last = reinterpret_cast<const CbrEarlyCheck *>(c->early_checks->data);
        if (n == 0 || last[n - 1].start <= e.start) membuf_append(c->early_checks, &e, 1);
    }
    if (e.verdict != SPAN_CHECK_DAMAGED || e.at < file.start || e.at > pos) return false;
    *at = e.at;
    return true;
}

int cbr_check_spans(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return -1;
    if (c->n_spans <= 0) return 0;
    Media *m = fs_medium(fs);
    if (!m) return -1;
    File *in = tf_open(fs->folder, "spans", "rb", FILE_TYPE_STDIO);
    if (!in) {
        add_error(171);
        return -1;
    }
    File *out = tf_open(fs->folder, "spans1", "w", FILE_TYPE_STDIO);
    if (!out) {
        file_free(&in);
        return -1;
    }
    const int64_t size = file_size(in);
    const int64_t n = size > 0 ? size / kSpanSize : 0;
    const int64_t limit = c->max_check_size;
    log_printf("Checking the content of %lld spans", (long long)n);
    const auto began = std::chrono::steady_clock::now();
    fe_status(0, "Checking %s files", fs_display_name(fs));
    BeStatus *b = bestatus();
    b->max_progress = n;
    bestatus_set_progress_fmt(loc_str("Checked %p of %P files"));
    SharedMedium medium;
    medium.media = m;
    medium.reader = fmr_media(m);
    // An image file's descriptor is read by the workers themselves, side by
    // side (pread moves no shared position); anything else (devices opened
    // for aligned direct reads, virtual files) goes through the medium's
    // reader in medium order.
    File *held = media_retain_fp(m);
    // The source is only read, so a block-buffered file holds nothing its
    // descriptor does not.
    if (held && (held->type == FILE_TYPE_FD || held->type == FILE_TYPE_BLOCK) && !held->vf &&
        !held->direct && held->fd >= 0)
        medium.fd = held->fd;
    std::vector<SpanRecord> spans;
    std::vector<Job> jobs;
    std::vector<SpanCheck> results;
    int32_t checked = 0, damaged = 0, unmarked = 0;
    double reading = 0, waiting = 0;
    int64_t checked_bytes = 0;
    int rc = 0;
    for (int64_t at = 0; at < n && rc == 0; at += kBatch) {
        const int64_t count = std::min(kBatch, n - at);
        spans.resize(size_t(count));
        if (!cbr_get_at(in, spans.data(), int32_t(count * kSpanSize), at * kSpanSize)) {
            rc = -1;
            break;
        }
        jobs.clear();
        for (int64_t i = 0; i < count; ++i) {
            // The records stay as stored; the tree translates them again.
            SpanRecord s = spans[size_t(i)];
            cbr_translate(c, &s);
            const span_check_fn check = span_check_for(s.fm_id);
            if (!check || !checked_kind(s)) continue;
            // Checked already while parsing: the same verdict.
            if (const CbrEarlyCheck *e = early_check(c, s)) {
                apply(&spans[size_t(i)], SpanCheck{e->verdict, e->at, e->why}, limit, &damaged,
                      &unmarked);
                checked += 1;
                checked_bytes += s.end - s.start;
                continue;
            }
            jobs.push_back({i, check});
        }
        results.assign(jobs.size(), span_check_unchecked("not checked"));
        Pass p;
        p.medium = &medium;
        p.spans = spans.data();
        p.jobs = &jobs;
        p.results = &results;
        p.limit = limit;
        if (!jobs.empty() && !run_jobs(&p, at)) {
            add_error(173);
            rc = -5;
            break;
        }
        reading += p.reading;
        waiting += p.waiting;
        for (size_t k = 0; k < jobs.size(); ++k)
            apply(&spans[size_t(jobs[k].index)], results[k], limit, &damaged, &unmarked);
        checked += int32_t(jobs.size());
        for (const Job &j : jobs) checked_bytes += spans[size_t(j.index)].end - spans[size_t(j.index)].start;
        if (!cbr_put(out, spans.data(), int32_t(count * kSpanSize))) rc = -3;
    }
    if (held) media_release_fp(m);
    file_free(&in);
    const int close_rc = file_close_status(out);
    file_free(&out);
    if (rc == 0 && close_rc != 0) rc = -3;
    if (rc == 0 && tf_rename(fs->folder, "spans1", "spans") != 0) rc = -3;
    if (rc != 0) {
        tf_unlink(fs->folder, "spans1");
        if (rc == -3) add_error(423);
        log_printf("Checking CBR spans aborted");
        return rc;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    log_printf("Checked %d files (%lld bytes) in %.3f s (reading %.3f s, then waiting %.3f s for "
               "the checks): %d damaged, %d without an end mark",
               checked, (long long)checked_bytes, secs, reading, waiting, damaged, unmarked);
    return 0;
}
