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
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kSpanSize = int32_t(sizeof(SpanRecord));
constexpr int64_t kBatch = 16384;          // spans read, checked and written at a time
constexpr int32_t kWindow = 1 << 20;       // each worker's read-ahead
constexpr int32_t kWindowMin = kFmrMaxRequest;

// The medium's reader, used by one worker at a time.
struct SharedMedium {
    FmReader reader;
    std::mutex lock;
};

// A worker's view of the medium: a window of bytes copied under the lock,
// never reaching past the end of the file being checked.
struct Window {
    SharedMedium *medium = nullptr;
    std::vector<uint8_t> bytes;
    int64_t base = 0;
    int32_t have = 0;
    int64_t stop = 0;  // end of the file being checked
};

int window_read(void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
    auto *w = static_cast<Window *>(ctx);
    *got = 0;
    if (pos >= w->base && pos + length <= w->base + w->have) {
        *out = w->bytes.data() + (pos - w->base);
        *got = length;
        return 0;
    }
    int64_t want = std::max<int64_t>(std::min<int64_t>(kWindow, w->stop - pos), length);
    want = std::min<int64_t>(want, int64_t(w->bytes.size()));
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
            std::memcpy(w->bytes.data() + filled, p, size_t(n));
            filled += n;
            if (n < piece) break;
        }
    }
    w->base = pos;
    w->have = filled;
    if (filled == 0 && error != 0) return error;
    *out = w->bytes.data();
    *got = std::min(length, filled);
    return 0;
}

struct Job {
    int64_t index;  // in the batch
    span_check_fn check;
};

struct Pass {
    SharedMedium *medium;
    const SpanRecord *spans;
    const std::vector<Job> *jobs;
    std::vector<SpanCheck> *results;
    int64_t limit;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;
};

void worker(Pass *p) {
    Window w;
    w.medium = p->medium;
    w.bytes.resize(kWindow);
    const FmReader r{window_read, &w, p->medium->reader.size, p->medium->reader.block_size};
    for (;;) {
        if (p->stop.load(std::memory_order_relaxed)) break;
        const int64_t k = p->next.fetch_add(1);
        if (k >= int64_t(p->jobs->size())) break;
        const Job &job = (*p->jobs)[size_t(k)];
        const SpanRecord &s = p->spans[job.index];
        w.base = 0;
        w.have = 0;
        w.stop = s.end;
        const int64_t limit = p->limit > 0 && s.end - s.start > p->limit ? s.start + p->limit : s.end;
        (*p->results)[size_t(k)] = job.check(&r, s.start, s.end, limit);
        p->done.fetch_add(1, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> hold(p->lock);
    if (--p->running == 0) p->finished.notify_all();
}

int worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? int(cores - 1) : 1;
}

Media *fs_medium(const FileSystem *fs) {
    if (fs->media) return fs->media;
    return fs->scan ? fs->scan->media : nullptr;
}

// Runs the batch's jobs on the pool; the engine thread keeps the progress
// and the abort flag. False when aborted.
bool run_jobs(Pass *p, int64_t progress_base) {
    BeStatus *b = bestatus();
    const int n = std::min<int>(worker_count(), int(std::max<size_t>(p->jobs->size(), 1)));
    p->running = n;
    std::vector<std::thread> pool;
    pool.reserve(size_t(n));
    for (int i = 0; i < n; ++i) pool.emplace_back(worker, p);
    {
        std::unique_lock<std::mutex> hold(p->lock);
        while (p->running > 0) {
            p->finished.wait_for(hold, std::chrono::milliseconds(100));
            b->progress = progress_base + p->done.load(std::memory_order_relaxed);
            if (b->abort_flag) p->stop.store(true);
        }
    }
    for (std::thread &t : pool) t.join();
    return !p->stop.load();
}

void apply(SpanRecord *s, const SpanCheck &c, int64_t limit, int32_t *damaged, int32_t *unmarked) {
    const char *code = fourcc_text(s->fm_id);
    if (c.verdict == SPAN_CHECK_GOOD) return;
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

}  // namespace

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
    fe_status(0, "Checking %s files", fs_display_name(fs));
    BeStatus *b = bestatus();
    b->max_progress = n;
    bestatus_set_progress_fmt(loc_str("Checked %p of %P files"));
    SharedMedium medium;
    medium.reader = fmr_media(m);
    std::vector<SpanRecord> spans;
    std::vector<Job> jobs;
    std::vector<SpanCheck> results;
    int32_t checked = 0, damaged = 0, unmarked = 0;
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
            if (check && (s.flags & SPAN_KEEP) && (s.flags & SPAN_END_FOUND) &&
                !(s.flags & SPAN_DAMAGED) && s.end > s.start)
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
        for (size_t k = 0; k < jobs.size(); ++k)
            apply(&spans[size_t(jobs[k].index)], results[k], limit, &damaged, &unmarked);
        checked += int32_t(jobs.size());
        if (!cbr_put(out, spans.data(), int32_t(count * kSpanSize))) rc = -3;
    }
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
    log_printf("Checked %d files: %d damaged, %d without an end mark", checked, damaged, unmarked);
    return 0;
}
