// Binary searches, folding of neighbouring records and the merge-join walk.
#include "engine/foundation/dataset/dataset.h"

#include "engine/foundation/dataset/dataset_internal.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/record_io.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Search { kFind, kLowerBound, kFloor };

int64_t search(DataSet *ds, const void *key, void *dst, Search kind) {
    if (!ds || !ds->compare || !key || ds->count <= 0) return -1;
    void *rec = dst ? dst : malloc(size_t(ds_record_size(ds)));
    if (!rec) return -1;
    int64_t lo = -1, hi = ds->count, answer = -1;
    bool failed = false;
    while (lo + 1 < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (ds_read_record(ds, mid, rec) != 0) {
            failed = true;
            break;
        }
        const int32_t r = ds->compare(ds->user_data, rec, key);
        if (kind == kFloor ? r <= 0 : r < 0)
            lo = mid;
        else
            hi = mid;
    }
    if (!failed) {
        if (kind == kFloor) {
            if (lo >= 0 && ds_read_record(ds, lo, rec) == 0) answer = lo;
        } else if (hi < ds->count && ds_read_record(ds, hi, rec) == 0) {
            if (kind == kLowerBound || ds->compare(ds->user_data, rec, key) == 0) answer = hi;
        }
    }
    if (!dst) free(rec);
    return answer;
}

}  // namespace

int64_t ds_find(DataSet *ds, const void *key, void *dst) { return search(ds, key, dst, kFind); }

int64_t ds_lower_bound(DataSet *ds, const void *key, void *dst) {
    return search(ds, key, dst, kLowerBound);
}

int64_t ds_find_floor(DataSet *ds, const void *key, void *dst) {
    return search(ds, key, dst, kFloor);
}

int ds_merge_adjacent(DataSet *ds) {
    if (!ds || !ds->fold) return -1;
    if (ds_close_step(ds, true) != 0) return -1;
    const int32_t rs = ds_record_size(ds);
    // The folded records go to a new file that replaces the table only when
    // whole: a failure part-way leaves the table as it was.
    char tmp[sizeof ds->path + 8];
    snprintf(tmp, sizeof tmp, "%s.fold", ds->path);
    File *f = file_open(ds->path, "r", FILE_TYPE_FD);
    if (!f) {
        log_printf("ds: can't open %s to fold it", ds->path);
        return -1;
    }
    File *out = file_open(tmp, "w", FILE_TYPE_FD);
    const int64_t chunk = std::max<int64_t>(1, ds->buffer_size / rs);
    char *io = static_cast<char *>(malloc(size_t(2 * chunk * rs)));
    if (!out || !io || membuf_reserve(ds->buffer, 2 * int64_t(rs)) != 0) {
        if (!out) log_printf_errno("ds: can't make %s", tmp);
        free(io);
        file_free(&f);
        file_free(&out);
        unlink(tmp);
        return -1;
    }
    char *rbuf = io, *wbuf = io + chunk * rs;
    char *held = ds->buffer->data, *next = ds->buffer->data + rs;
    int64_t read_records = 0, written = 0, buffered = 0;
    bool have_held = false, marked = false, ok = true;
    auto flush = [&]() {
        if (buffered == 0) return true;
        if (record_write_all(out, wbuf, buffered * rs) != 0) return false;
        written += buffered;
        buffered = 0;
        return true;
    };
    auto emit = [&](const char *rec) {
        if (buffered == chunk && !flush()) return false;
        memcpy(wbuf + buffered * rs, rec, size_t(rs));
        buffered++;
        return true;
    };
    while (ok) {
        const int64_t got = record_read_fill(f, rbuf, chunk * rs);
        if (got < 0) {
            ok = false;
            break;
        }
        const int64_t k = got / rs;
        for (int64_t i = 0; i < k && ok; i++) {
            const char *rec = rbuf + i * rs;
            if (!have_held) {
                memcpy(held, rec, size_t(rs));
                have_held = true;
                marked = false;
                continue;
            }
            memcpy(next, rec, size_t(rs));
            const int32_t flags = ds->fold(ds->user_data, held, next);
            if (flags & DS_MARK) marked = true;
            if (!(flags & DS_FOLD)) {
                if (marked) ok = emit(held);
                memcpy(held, next, size_t(rs));
                marked = false;
            }
        }
        read_records += k;
        if (got < chunk * rs) break;
    }
    // Fewer records than the table counts: the file was cut, not folded.
    if (ok && read_records < ds->count) ok = false;
    if (ok && have_held && marked) ok = emit(held);
    if (ok) ok = flush();
    if (file_close_status(out) != 0) ok = false;
    file_free(&out);
    file_free(&f);
    if (ok && rename(tmp, ds->path) != 0) ok = false;
    if (!ok) {
        log_printf_errno("ds: folding %s failed after %lld records", ds->path,
                         (long long)read_records);
        unlink(tmp);
    }
    free(io);
    ds->buffer->count = 0;
    if (!ok) return -1;
    ds->count = written;
    return 0;
}

int ds_merge_compare(DataSet *a, int code_a, DataSet *b, int code_b) {
    if (!a || !b || !a->join) return -1;
    ds_reopen(a, code_a);
    ds_reopen(b, code_b);
    // Each side's next record; a null before the table's count is a failed
    // read, never the end of the table.
    int64_t read_a = 0, read_b = 0;
    bool failed = false;
    auto next = [&failed](DataSet *ds, int64_t *n) -> const void * {
        const void *r = *n < ds->count ? ds_next_record(ds) : nullptr;
        if (r)
            ++*n;
        else if (*n < ds->count)
            failed = true;
        return r;
    };
    const void *ra = next(a, &read_a);
    const void *rb = next(b, &read_b);
    while (!failed && (ra || rb)) {
        const int32_t flags = a->join(a->user_data, ra, rb);
        if (flags & DS_JOIN_STOP) break;
        bool moved = false;
        if ((flags & DS_JOIN_ADVANCE_A) && ra) {
            ra = next(a, &read_a);
            moved = true;
        }
        if ((flags & DS_JOIN_ADVANCE_B) && rb) {
            rb = next(b, &read_b);
            moved = true;
        }
        // Neither side moves: the callback would see the same pair forever.
        if (!moved) break;
    }
    ds_close_step(a, true);
    ds_close_step(b, true);
    if (failed) {
        log_printf("ds: reading %s or %s failed during the merge", a->path, b->path);
        add_error(36);
        return -1;
    }
    return 0;
}
