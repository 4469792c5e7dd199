// The orders in which a clone reads its source. Straight and reverse walk
// the range piece by piece; bisect and segment keep pending ranges and move
// away from a piece that failed or was slow, coming back to the damaged
// area last.
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/clone/clone_internal.h"
#include "engine/media/report/media_report.h"

#include <algorithm>

namespace {

struct PendingRange {
    int64_t source;
    int64_t target;
    int64_t length;
};
static_assert(sizeof(PendingRange) == 24);

void log_end(const char *done_log, const char *done_report, const char *abort_log, int result,
             const CloneCtx *c, int64_t bytes) {
    const long long n = bytes;
    if (result == CLONE_STOPPED && abort_log) {
        log_printf(abort_log, n, c->read_errors, c->write_errors);
        media_report_status(loc_str_format(abort_log), n, c->read_errors, c->write_errors);
        return;
    }
    log_printf(done_log, n, c->read_errors, c->write_errors);
    media_report_status(loc_str_format(done_report), n, c->read_errors, c->write_errors);
}

int run_straight(CloneCtx *c) {
    log_printf("Copying %lld bytes from %s to %s", (long long)c->length, c->source, c->target);
    if (clone_take_abort()) return CLONE_STOPPED;
    BeStatus *st = bestatus();
    int result = CLONE_DONE;
    int64_t done = 0;
    while (done < c->length) {
        const int32_t piece = int32_t(std::min<int64_t>(c->copy_size, c->length - done));
        clone_piece(c, c->source_start + done, c->target_start + done, piece, 2);
        done += piece;
        st->progress = done;
        if (clone_take_abort()) {
            result = CLONE_STOPPED;
            break;
        }
    }
    log_end("Copied %lld bytes with %d read errors, %d write errors",
            "Copied %lld bytes with %d read errors and %d write errors", nullptr, result, c, done);
    return result;
}

// From the end of the range towards its start. The first piece takes the
// odd remainder, so every later piece is a full copy size ending where the
// one before began.
int run_reverse(CloneCtx *c) {
    log_printf("Reverse copying %lld bytes from %s to %s", (long long)c->length, c->source,
               c->target);
    if (clone_take_abort()) return CLONE_STOPPED;
    BeStatus *st = bestatus();
    const int64_t rest = c->length % c->copy_size;
    int64_t piece = rest > 0 ? rest : c->copy_size;
    int64_t at = c->length - piece;
    int64_t done = 0;
    int result = CLONE_DONE;
    for (;;) {
        clone_piece(c, c->source_start + at, c->target_start + at, int32_t(piece), 2);
        done += piece;
        st->progress = done;
        if (clone_take_abort()) {
            result = CLONE_STOPPED;
            break;
        }
        if (at == 0) break;
        piece = c->copy_size;
        at -= piece;
    }
    log_end("Reverse copied %lld bytes with %d read errors, %d write errors",
            "Reverse copied %lld bytes with %d read errors and %d write errors", nullptr, result, c,
            done);
    return result;
}

// The part of r not handled by a segment copy that handled w bytes: the
// near half {r + w, b} and the far half after it, b a whole number of
// copy sizes. A rest of at most one copy size stays whole (far empty).
void split_rest(const CloneCtx *c, const PendingRange &r, int64_t w, PendingRange *near,
                PendingRange *far) {
    const int64_t rest = r.length - w;
    const int64_t h = (rest - 1) / c->copy_size;
    const int64_t b = h < 1 ? rest : c->copy_size * ((h + 1) / 2);
    *near = {r.source + w, r.target + w, b};
    *far = {r.source + w + b, r.target + w + b, rest - b};
}

struct Pending {
    MemBuf *mb;
    bool failed;  // a range could not be kept: the clone cannot go on
};

void keep(Pending *p, const PendingRange &r) {
    if (r.length > 0 && !membuf_push(p->mb, &r)) p->failed = true;
}

// Both pending-range strategies: take the next range (the last one pushed
// for bisect, the first one queued for segment), copy it, and keep what is
// left of it after a bad or slow piece.
int run_pending(CloneCtx *c, bool stack) {
    Pending p{membuf_new(), false};
    p.mb->element_size = sizeof(PendingRange);
    BeStatus *st = bestatus();
    st->progress = 0;
    if (stack) {
        log_printf("Bisection cloning %lld bytes from %s to %s", (long long)c->length, c->source,
                   c->target);
        keep(&p, {c->source_start, c->target_start, c->length});
    } else {
        const int64_t pieces = (c->length + c->copy_size - 1) / c->copy_size;
        const int64_t k = std::min<int64_t>(c->segments, pieces);
        const int64_t each = c->copy_size * (pieces / k);
        for (int64_t i = 0; i < k - 1; ++i)
            keep(&p, {c->source_start + i * each, c->target_start + i * each, each});
        keep(&p, {c->source_start + (k - 1) * each, c->target_start + (k - 1) * each,
                  c->length - (k - 1) * each});
        log_printf("Segment cloning %lld bytes from %s to %s", (long long)c->length, c->source,
                   c->target);
    }
    int result = CLONE_DONE;
    PendingRange r;
    while (!p.failed && (stack ? membuf_pop(p.mb, &r) : membuf_remove(p.mb, &r, 0, 1)) == 1) {
        const int64_t w = clone_copy_segment(c, r.source, r.target, r.length);
        if (w < 0) {
            result = int(w);
            break;
        }
        if (w >= r.length) continue;
        PendingRange near, far;
        split_rest(c, r, w, &near, &far);
        // The far half goes first, the near half (beside the bad spot) later.
        if (stack) {
            keep(&p, near);
            keep(&p, far);
        } else {
            keep(&p, far);
            keep(&p, near);
        }
    }
    if (p.failed) {
        log_printf("%s", loc_str("No memory"));
        result = CLONE_ERR_NOMEM;
    }
    membuf_free(p.mb);
    if (stack)
        log_end("Bisection cloned %lld bytes with %d read errors, %d write errors",
                "Bisection cloned %lld bytes with %d read errors and %d write errors",
                "Bisection clone user abort after %lld bytes, %d read errors, %d write errors",
                result, c, st->progress);
    else
        log_end("Segment cloned %lld bytes with %d read errors, %d write errors",
                "Segment cloned %lld bytes with %d read errors and %d write errors",
                "Segment clone user abort after %lld bytes, %d read errors, %d write errors",
                result, c, st->progress);
    return result;
}

int run_bisect(CloneCtx *c) {
    return run_pending(c, true);
}

int run_segment(CloneCtx *c) {
    return run_pending(c, false);
}

const CloneStrategy kStrategies[] = {
    {"straight", run_straight},
    {"reverse", run_reverse},
    {"bisect", run_bisect},
    {"segment", run_segment},
};

}  // namespace

const CloneStrategy *clone_strategy(int32_t strategy) {
    if (strategy < CLONE_STRAIGHT || strategy > CLONE_SEGMENT) strategy = CLONE_SEGMENT;
    return &kStrategies[strategy];
}
