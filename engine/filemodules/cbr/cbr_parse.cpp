// Span parsing: every start of "spans" goes, in medium order, to the module
// that found it; accepted files go to "spans1", and the fence drops starts
// that lie inside an accepted file. "spans" is replaced only by a complete
// "spans1": an abort or a failed write keeps the starts for another try.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Drives the modules over the list of found starts and turns it into the list of accepted files. A
// ring holds the starts that follow the current one; cbr_parse_spans takes one at a time, lets its
// module work on c->span, and refills the ring from "spans". Modules look ahead with
// cbr_next_span, raise the fence and store names while this runs, all through state in
// FileSystemCbr. Write failures are only noted where they happen and end the parse at the next
// check in the loop. A suspended parse keeps its outputs and position so that it can go on later.
constexpr int32_t kSpanSize = int32_t(sizeof(SpanRecord));
// One slot stays free, because equal read and write positions mean an empty ring; a completely
// full ring would look the same.
constexpr int32_t kRingMax = kCbrRingSlots - 1;
constexpr int32_t kAheadBatch = 64;

int32_t ring_next(int32_t i) {
    return i + 1 == kCbrRingSlots ? 0 : i + 1;
}

// Parsing reads "spans" in order: kAheadBatch records through one read, not
// a read (and two seeks of its stream) per record. Emptied whenever
// "spans" is opened or closed.
struct SpanBatch {
    const FileSystemCbr *owner = nullptr;  // whose "spans" the records are
    int64_t first = 0;
    int32_t count = 0;
    SpanRecord records[kAheadBatch];
};
// Shared by the whole process, which is why each use compares the owner before trusting the
// records.
SpanBatch g_batch;

// Record n of "spans" (translated): 1, 0 past the end or on a short read.
bool read_span(FileSystemCbr *c, int64_t n, SpanRecord *out) {
    if (!c->span_in || n < 0 || n >= c->n_input) return false;
    // Reloads when n lies outside the batch: with first 0 and count 64, record 64 starts a new
    // batch at 64.
    if (g_batch.owner != c || n < g_batch.first || n >= g_batch.first + g_batch.count) {
        int32_t count = int32_t(c->n_input - n < kAheadBatch ? c->n_input - n : kAheadBatch);
        // Set to 0 before the read, so a failed read cannot leave half-overwritten records marked
        // as present.
        g_batch.count = 0;
        // A batch that cannot be read whole still gives the records before
        // the part that fails, one at a time.
        if (!cbr_peek_at(c->span_in, g_batch.records, count * kSpanSize, n * kSpanSize)) {
            count = 1;
            if (!cbr_peek_at(c->span_in, g_batch.records, kSpanSize, n * kSpanSize)) return false;
        }
        g_batch.owner = c;
        g_batch.first = n;
        g_batch.count = count;
    }
    *out = g_batch.records[n - g_batch.first];
    // The copy is translated and the batch keeps the stored codes, so a record served twice is not
    // translated twice.
    cbr_translate(c, out);
    return true;
}

// Closes what is needed only during the parse. "spans1" and the names file are left to the caller,
// because success, failure and suspension treat them differently.
void free_parse_files(FileSystemCbr *c) {
    file_free(&c->gaps_fp);
    file_free(&c->zspan_in);
    c->n_zspans = 0;
    file_free(&c->span_in);
    g_batch.count = 0;
}

// The flag is 1 only when the parse fails; a finished and a suspended parse both pass 0.
void end_modules(int aborted) {
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->parse_end) m->parse_end(m, aborted);
}

void add_gap(FileSystemCbr *c, int64_t gap) {
    // Gaps are optional data: without the file they are skipped. A failed write, though, ends the
    // parse.
    if (!c->gaps_fp) return;
    if (!cbr_put(c->gaps_fp, &gap, 8)) cbr_note_write_failure(c);
}

// The first zero run at or after from of at least zero_min bytes that starts
// before limit (0: none): 1 and the run in c->zero_span.
bool find_zero_run(FileSystemCbr *c, int64_t from, int64_t limit, int64_t zero_min) {
    // Each round finds the first run starting at or after from, and a run that is too short moves
    // from to its end. With runs 1000-1200 and 5000-9000, from 800 and a minimum of 1000, the
    // first is refused and the second is found from 1200 on.
    while (c->zspan_in && c->n_zspans > 0) {
        if (limit != 0 && from >= limit) return false;
        int64_t lo = 0, hi = c->n_zspans;
        CbrZeroSpan z{};
        // A binary search for the lower bound, which needs "zspans" ordered by start.
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (!cbr_peek_at(c->zspan_in, &z, int32_t(sizeof z), mid * int64_t(sizeof z)))
                return false;
            if (z.start < from)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= c->n_zspans) return false;
        // z still holds the last record probed, which need not be record lo, so it is read again.
        if (!cbr_peek_at(c->zspan_in, &z, int32_t(sizeof z), lo * int64_t(sizeof z)))
            return false;
        if (limit != 0 && z.start >= limit) return false;
        if (z.end - z.start >= zero_min) {
            c->zero_span.start = z.start;
            c->zero_span.end = z.end;
            return true;
        }
        // Runs never go backwards: a damaged record still moves the search on.
        from = z.end > z.start ? z.end : z.start + 1;
    }
    return false;
}

// The tests of cbr_next_span on one span: 1 answer it, -1 stop (limit), 0 go on.
int consider(const SpanRecord *s, const MemBuf *filter, int64_t pos, int64_t limit, int16_t min) {
    // The limit is inclusive: a start exactly on it is still considered. It is tested before the
    // filter, so a filtered type past the limit also stops the search.
    if (limit != 0 && s->start > limit) return -1;
    // The filter names types to pass over, not types to look for.
    if (filter && fm_type_entry_match(fm_type_key(s->fm_id, s->subtype), filter)) return 0;
    if (s->start > pos && (min == 0 || int16_t(s->achieved) >= min)) return 1;
    return 0;
}

// Archives and disk images hold files; their type paths lie under "Archives".
bool holds_files(const SpanRecord &s) {
    const uint64_t key = fm_type_key(s.fm_id, s.subtype);
    // Both the plain and the translated name are tried, since the type index may be keyed by
    // either.
    for (const char *path : {"Archives", loc_str("Archives")}) {
        const FmTypeEntry *e = fm_type_entry_find(path);
        if (e && fm_type_entry_has_key(e, key)) return true;
    }
    return false;
}

// A start inside the file that raised the fence is tried when that file's
// content check finds it broken before the start. Thumbnails and other parts
// a file of the same kind holds near its head ask for no check.
constexpr int64_t kOwnHead = 65536;

// The cheap tests come first, because the content check at the end has to examine the file. A file
// system whose fence has no known owner never passes them.
bool lifts_fence(FileSystem *fs, const FileSystemCbr *c, const SpanRecord &s, int64_t *at) {
    // A cleared owner has end equal to start and fails here. The owner must also end exactly at
    // the fence; if something else raised it further, a break in this file would not settle the
    // matter.
    const SpanRecord &o = c->fence_owner;
    if (o.end <= o.start || s.start <= o.start || s.start >= o.end || o.end != c->fence)
        return false;
    // A start of the same kind 5000 bytes into the owner is refused at once, while one 70000 bytes
    // in leads to a check.
    if (s.fm_id == o.fm_id && s.start - o.start < kOwnHead) return false;
    return cbr_breaks_before(fs, o, s.start, at);
}

// The common way out for failures, passing the result through. The modules are told before the
// files they may be using are closed.
int finish_failed_parse(FileSystemCbr *c, int result) {
    end_modules(1);
    free_parse_files(c);
    file_free(&c->span_fp);
    file_free(&c->names_fp);
    // The starts stay in "spans"; what parsing wrote is dropped.
    tf_unlink(c->common.folder, "spans1");
    log_printf("Parsing CBR spans aborted");
    return result;
}

}  // namespace

// Looks the pair (fm_id, subtype) up by binary search, so the table must be sorted by old_id and
// then old_subtype. Without a table, or without an entry for the pair, the span stays unchanged.
void cbr_translate(const FileSystemCbr *c, SpanRecord *span) {
    const MemBuf *t = c->translation;
    if (!t || t->count <= 0 || !span) return;
    const auto *e = reinterpret_cast<const CbrTranslation *>(t->data);
    int32_t lo = 0, hi = t->count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const bool less = e[mid].old_id < span->fm_id ||
                          (e[mid].old_id == span->fm_id && e[mid].old_subtype < span->subtype);
        if (less)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The search ends at the first entry not below the pair, which may be a larger one, so
    // equality is checked.
    if (lo < t->count && e[lo].old_id == span->fm_id && e[lo].old_subtype == span->subtype) {
        span->fm_id = e[lo].new_id;
        span->subtype = e[lo].new_subtype;
    }
}

bool cbr_put(File *f, const void *data, int32_t length) {
    return f && file_write_full(f, data, length) == 0;
}

bool cbr_get(File *f, void *buf, int32_t length) {
    return f && file_read_full(f, buf, length) == 0;
}

bool cbr_get_at(File *f, void *buf, int32_t length, int64_t offset) {
    return f && file_read_full_at(f, buf, length, offset) == 0;
}

bool cbr_peek_at(File *f, void *buf, int32_t length, int64_t offset) {
    return f && file_pread_full(f, buf, length, offset) == 0;
}

// The flag stays set until a parse clears it, so a failure inside a module's callback is still
// seen after that callback returns.
void cbr_note_write_failure(FileSystemCbr *c) {
    if (c) c->write_failed = 1;
}

// Opens the side files and starts the modules. A resumed parse appends to the gaps and names
// already written; a new one truncates them.
void cbr_parse_open(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return;
    const bool resuming = sr_is_resuming() != 0;
    const char *mode = resuming ? "a" : "w";
    file_free(&c->gaps_fp);
    file_free(&c->names_fp);
    c->gaps_fp = tf_open(fs->folder, "gaps", mode, FILE_TYPE_STDIO);
    c->names_fp = tf_open(fs->folder, "cbrnames", mode, FILE_TYPE_STDIO);
    // names_end is the offset the next name will get, so a resumed parse continues after the names
    // already stored.
    c->names_end = c->names_fp ? file_size(c->names_fp) : 0;
    if (c->names_end < 0) c->names_end = 0;
    if (!resuming || c->names_end == 0) {
        if (c->names_fp && c->names_end == 0) {
            // Three bytes, counting the terminator, fill the head of an empty names file. The
            // first real name therefore lies at offset 3, and 0 can mean "no name", as
            // cbr_name_get expects.
            if (cbr_put(c->names_fp, "xx", 3))
                c->names_end = 3;
            else
                cbr_note_write_failure(c);
        }
        if (!resuming) c->n_strong_fils = 0;
    }
    file_free(&c->zspan_in);
    c->n_zspans = 0;
    if (c->zspans) {
        c->zspan_in = tf_open(fs->folder, "zspans", "rb", FILE_TYPE_STDIO);
        const int64_t size = c->zspan_in ? file_size(c->zspan_in) : 0;
        // The division drops an incomplete record at the end of the file.
        c->n_zspans = size > 0 ? size / int64_t(sizeof(CbrZeroSpan)) : 0;
    }
    // Prepares the record that stands for a zero run; find_zero_run later fills in only its start
    // and end.
    std::memset(&c->zero_span, 0, sizeof c->zero_span);
    c->zero_span.fm_id = kZeroSpanFmId;
    c->zero_span.achieved = 128;
    c->zero_span.strength = 128;
    // Modules begin last, when the names file and the zero runs are ready for use.
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->parse_begin) m->parse_begin(m);
}

// Returns 0 when done, -21 when suspended, -5 when aborted, -3 for a write error and -1 for other
// failures.
int cbr_parse_spans(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return -1;
    log_printf("Parsing %lld spans", (long long)c->n_spans);
    fe_status(0, "Postprocessing %s data", fs_display_name(fs));
    const bool resuming = sr_is_resuming() != 0;
    if (!resuming) {
        c->n_spans = 0;
        c->i_span = 0;
        // Clears the block of members from _clear up to _cbr_archive_end, so the order of members
        // in the struct decides what a new parse resets. The members whose empty value is -1 are
        // set again afterwards.
        std::memset(&c->_clear, 0,
                    offsetof(FileSystemCbr, _cbr_archive_end) - offsetof(FileSystemCbr, _clear));
        c->_cbr_archive_end = kCbrArchiveEnd;
        c->bn0 = -1;
        c->zspan_start = -1;
        c->fence_fm_id = 0;
        c->fence_start = 0;
    }
    // These are reset even when resuming. A fence carried over from before the suspension thus has
    // no owner and stays in force until starts pass it.
    std::memset(&c->fence_owner, 0, sizeof c->fence_owner);
    cbr_forget_early_checks(c);
    c->document_end = 0;
    file_free(&c->span_fp);
    file_free(&c->span_in);
    g_batch.count = 0;
    c->span_in = tf_open(fs->folder, "spans", "rb", FILE_TYPE_STDIO);
    if (!c->span_in) return finish_failed_parse(c, -1);
    const int64_t size = file_size(c->span_in);
    c->n_input = size > 0 ? size / kSpanSize : 0;
    if (size % kSpanSize != 0) log_printf("spans: %lld trailing bytes ignored", (long long)(size % kSpanSize));
    const int64_t n = c->n_input;
    // No starts is a success: the empty list is removed, and no module is told of a parse.
    if (n == 0) {
        file_free(&c->span_in);
        c->n_spans = 0;
        tf_unlink(fs->folder, "spans");
        log_printf("No CBR spans to process");
        return 0;
    }
    if (c->i_span < 0 || c->i_span > n) c->i_span = 0;
    // Resuming appends, which keeps the files accepted before the suspension.
    c->span_fp = tf_open(fs->folder, "spans1", resuming ? "a" : "w", FILE_TYPE_STDIO);
    if (!c->span_fp) return finish_failed_parse(c, -1);

    // The ring always restarts at the parse position.
    const int64_t fill = n - c->i_span < kRingMax ? n - c->i_span : kRingMax;
    c->sc_r = 0;
    c->sc_w = 0;
    for (int64_t k = 0; k < fill; ++k) {
        if (!read_span(c, c->i_span + k, &c->span_cache[c->sc_w])) return finish_failed_parse(c, -1);
        c->sc_w = ring_next(c->sc_w);
    }
    // From here on the ring holds the records just before next_unread, and cbr_next_span continues
    // from this number when the ring runs out.
    c->next_unread = c->i_span + fill;

    BeStatus *b = bestatus();
    b->max_progress = n;
    bestatus_set_progress_fmt(loc_str("Processed %p of %P items"));
    bestatus_set_progress1_fmt("(%t)");
    bestatus_set_summary_fmt(loc_str("Reconstructed %p of %P files (phase %e of %E)."));
    cbr_parse_open(fs);
    file_clear_write_failed();
    c->write_failed = 0;
    // The permission is switched on for the loop alone and put back after it.
    const int could_suspend = bestatus_can_suspend();
    bestatus_set_can_suspend(1);

    int result = 0;
    int64_t i = c->i_span;
    for (; i < n; ++i) {
        if (b->abort_flag) {
            result = -5;
            break;
        }
        if (sr_checkpoint("parse") == 1) {
            // Start i has not been taken yet, so the resumed parse begins with it; nothing is
            // skipped or parsed twice.
            c->i_span = i;
            result = -21;
            break;
        }
        b->progress = i;
        if (c->sc_r == c->sc_w) break;
        const SpanRecord s = c->span_cache[c->sc_r];
        // The read position moves on before the module runs, so a look ahead with cbr_next_span
        // begins at the following start.
        c->sc_r = ring_next(c->sc_r);
        const bool traced = (s.flags & SPAN_TRACED) != 0;
        int64_t broken_at = -1;
        // Starts come in medium order, so comparing with one fence is enough. The content check is
        // tried only for a start the fence would drop.
        if (s.start < c->fence && lifts_fence(fs, c, s, &broken_at)) {
            // The file that holds it is damaged before it: it is looked at
            // as if that file had ended at the break.
            char owner[8];
            std::snprintf(owner, sizeof owner, "%s", fourcc_text(c->fence_owner.fm_id));
            log_printf("Start %s @ %llx lies past the break of %s @ %llx at %llx",
                       fourcc_text(s.fm_id), (unsigned long long)s.start, owner,
                       (unsigned long long)c->fence_owner.start, (unsigned long long)broken_at);
            // The one place where the fence goes down. With the owner cleared, the same file is
            // not asked again for later starts.
            c->fence = broken_at;
            std::memset(&c->fence_owner, 0, sizeof c->fence_owner);
        }
        // A start exactly at the fence is parsed, since the file before it ends there.
        if (s.start < c->fence) {
            if (traced)
                log_printf("TRX: eclipsed by %s @ %llx", fourcc_text(c->fence_fm_id),
                           (unsigned long long)c->fence_start);
        } else {
            // The module works on this copy and may change it, while s keeps the start as it was
            // found.
            c->span = s;
            if (traced) log_printf("TRX: parsing");
            b->fm_id = s.fm_id;
            const int64_t before = c->fence;
            FilModule *m = fm_find(s.fm_id);
            int rc = -1;
            if (m && m->parse) {
                // The module object is shared by all starts of its kind, so its subtype, fence and
                // position are set anew for each one.
                m->subtype = s.subtype;
                m->fence = c->fence;
                m->cand_pos = m->cand_start = s.start;
                rc = m->parse(m);
                // The module may raise its own fence or call cbr_raise_fence, which changes
                // c->fence directly; the higher of the two stays.
                if (m->fence > c->fence) c->fence = m->fence;
            }
            // rc can be 0 only when a module was found and ran, so m is not null here. File system
            // modules take no part in the document end or the start statistics.
            if (rc == 0 && !m->is_fs) {
                // Containers are left out, because their end says nothing about where single
                // documents end.
                if (c->span.end > c->document_end && !holds_files(c->span))
                    c->document_end = c->span.end;
                const int64_t sector = s.start / 512;
                // Counts starts by sector modulo 64: a start at byte 66560 is sector 130 and goes
                // to bin 2.
                c->start_bin[sector % 64] += 1;
                // Accepted starts at bytes 51200 and 71680 are sectors 100 and 140 and add a gap
                // of 40. The first start has no predecessor, and two starts in one sector add
                // nothing.
                if (c->bn0 >= 0 && sector - c->bn0 > 0) add_gap(c, sector - c->bn0);
                c->bn0 = sector;
            } else if (rc != 0 && traced) {
                log_printf("TRX: parse failed");
            }
            // A module can raise the fence even when it refuses the start, so this does not depend
            // on rc.
            if (c->fence > before) {
                c->fence_fm_id = s.fm_id;
                c->fence_start = s.start;
                // Only an accepted file whose start was not moved becomes the owner; otherwise the
                // fence stays without one and cannot be lifted.
                if (rc == 0 && c->span.start == s.start)
                    c->fence_owner = c->span;
                else
                    std::memset(&c->fence_owner, 0, sizeof c->fence_owner);
            }
        }
        // Checked after every start, so a full disk ends the parse at once instead of losing
        // further files.
        if (file_write_failed() || c->write_failed) {
            add_error(423);
            result = -3;
            break;
        }
        bool short_read = false;
        // Refills until one slot is free, so modules see as far ahead as the ring allows.
        while (c->next_unread < n && ring_next(c->sc_w) != c->sc_r) {
            if (!read_span(c, c->next_unread, &c->span_cache[c->sc_w])) {
                short_read = true;
                break;
            }
            c->sc_w = ring_next(c->sc_w);
            c->next_unread += 1;
        }
        // An unreadable record is an error, not the end of the list. Treating it as the end would
        // replace "spans" by a list that lacks the remaining starts.
        if (short_read) {
            result = -1;
            break;
        }
    }
    // The later steps keep the engine's own permission.
    bestatus_set_can_suspend(could_suspend);
    bestatus_set_progress1_fmt("");
    bestatus_set_minor_phase("");
    // Suspension is not a failure: "spans1" and the names stay on disk for the resumed parse to
    // append to.
    if (result == -21) {
        end_modules(0);
        free_parse_files(c);
        // Reopenable: the archive of the suspended scan records their state.
        if (c->names_fp) file_close(c->names_fp);
        if (c->span_fp) file_close(c->span_fp);
        log_printf("Suspended parsing CBR spans");
        return -21;
    }
    if (result != 0) return finish_failed_parse(c, result);
    end_modules(0);
    free_parse_files(c);
    if (c->names_fp && file_flush(c->names_fp) != 0) c->write_failed = 1;
    // The last buffered records may fail only on closing, so the result is needed before "spans"
    // is replaced.
    const int close_rc = c->span_fp ? file_close_status(c->span_fp) : -1;
    file_free(&c->span_fp);
    if (close_rc != 0 || c->write_failed || file_write_failed()) {
        add_error(423);
        return finish_failed_parse(c, -3);
    }
    // The point of no return: until this succeeds the starts are intact, and afterwards "spans"
    // holds the accepted files.
    if (tf_rename(fs->folder, "spans1", "spans") != 0) {
        add_error_errno(423);
        return finish_failed_parse(c, -3);
    }
    // Taken from the file and not counted in the loop, so files accepted before a suspension are
    // included.
    const int64_t kept = tf_file_size(fs->folder, "spans");
    c->n_spans = kept > 0 ? kept / kSpanSize : 0;
    log_printf("Done parsing CBR spans, %lld spans", (long long)c->n_spans);
    return 0;
}

// Finds the next start after pos that passes the filter and the minimum score, first in the ring
// and then in the file. The result points to a ring slot, to zero_span or to next_copy, so it must
// be used before the parse moves on or the function is called again.
const SpanRecord *cbr_next_span(FileSystem *fs, const MemBuf *filter, int64_t pos, int64_t limit,
                                uint32_t min_score, int64_t *last, int64_t zero_min) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return nullptr;
    // The zero run is looked up once. It is answered as soon as a start behind it comes up, even
    // one the filter would pass over, so whichever lies first on the medium wins.
    const bool zero = zero_min > 0 && c->zspans && find_zero_run(c, pos, limit, zero_min);
    if (c->sc_r == c->sc_w) return nullptr;
    const auto min = int16_t(min_score & 0xFFFF);
    int64_t looked = -1;
    bool any = false;
    for (int32_t k = c->sc_r; k != c->sc_w; k = ring_next(k)) {
        const SpanRecord *s = &c->span_cache[k];
        if (zero && c->zero_span.start < s->start) return &c->zero_span;
        const int verdict = consider(s, filter, pos, limit, min);
        if (verdict < 0) {
            // last gets the start of the last span looked at and refused, and is written only when
            // the answer is null. If no span was looked at, the caller's value stays.
            if (last && any) *last = looked;
            return nullptr;
        }
        if (verdict > 0) return s;
        looked = s->start;
        any = true;
    }
    // Beyond the ring: read ahead in "spans" without moving its position.
    SpanRecord batch[kAheadBatch];
    for (int64_t n = c->next_unread; c->span_in && n < c->n_input;) {
        const int64_t left = c->n_input - n;
        const int32_t count = int32_t(left < kAheadBatch ? left : kAheadBatch);
        // A failed read ends the look ahead like the end of the list; the main loop reports it
        // when it reaches that record.
        if (!cbr_peek_at(c->span_in, batch, count * kSpanSize, n * kSpanSize))
            break;
        for (int32_t k = 0; k < count; ++k) {
            SpanRecord *s = &batch[k];
            cbr_translate(c, s);
            if (zero && c->zero_span.start < s->start) return &c->zero_span;
            const int verdict = consider(s, filter, pos, limit, min);
            if (verdict < 0) {
                if (last && any) *last = looked;
                return nullptr;
            }
            if (verdict > 0) {
                // batch lives on the stack, so the record is copied to a member before its address
                // is returned.
                c->next_copy = *s;
                return &c->next_copy;
            }
            looked = s->start;
            any = true;
        }
        n += count;
    }
    if (last && any) *last = looked;
    return nullptr;
}

void cbr_raise_fence(FileSystem *fs, int64_t end) {
    FileSystemCbr *c = cbr_fs(fs);
    // A lower end is ignored, so a module cannot shorten the range another file holds.
    if (c && end > c->fence) c->fence = end;
}

int64_t cbr_document_end(FileSystem *fs) {
    const FileSystemCbr *c = cbr_fs(fs);
    return c ? c->document_end : 0;
}

// Appends the name with its terminator and returns its offset, the handle for cbr_name_get. In a
// new names file "a.txt" gets offset 3 and moves names_end to 9. Names longer than 4096 bytes are
// refused with -1.
int64_t cbr_name_add(FileSystem *fs, const char *name) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c || !c->names_fp || !name) return -1;
    const size_t len = std::strlen(name);
    if (len > 4096) return -1;
    const int64_t offset = c->names_end;
    const int32_t n = file_write(c->names_fp, name, int32_t(len + 1));
    if (n != int32_t(len + 1)) {
        cbr_note_write_failure(c);
        return -1;
    }
    c->names_end += n;
    return offset;
}

// Reads up to size - 1 bytes from the offset, which may run into the following names; the stored
// terminator ends the string. A longer name is cut to fit, and the buffer holds an empty string
// after a failure.
int cbr_name_get(FileSystem *fs, int64_t offset, char *buffer, int32_t size) {
    if (!buffer || size <= 0) return -1;
    std::memset(buffer, 0, size_t(size));
    FileSystemCbr *c = cbr_fs(fs);
    if (!c || !c->names_fp || offset <= 0) return -1;
    // names_end is 0 when no parse has set it, and the file's size is then used as the bound.
    const int64_t end = c->names_end > 0 ? c->names_end : file_size(c->names_fp);
    if (offset >= end) return -1;
    const int64_t avail = end - offset;
    // With 5 bytes left and a 32-byte buffer, 5 are read; with 100 left, 31 are, which keeps room
    // for the terminator. A buffer of size 1 gives an empty string and success.
    const int32_t want = int32_t(avail < size - 1 ? avail : size - 1);
    if (want <= 0) return 0;
    if (!cbr_peek_at(c->names_fp, buffer, want, offset)) {
        std::memset(buffer, 0, size_t(size));
        return -1;
    }
    buffer[size - 1] = 0;
    return 0;
}
