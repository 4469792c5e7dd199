// Binary searches, folding of neighbouring records and the merge-join walk.
#include "engine/foundation/dataset/dataset.h"

#include "engine/foundation/dataset/dataset_internal.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/record_io.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <algorithm>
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
    File *f = ds->own_path || !ds->dir
                  ? file_open(ds->path, "r+", FILE_TYPE_FD)
                  : tf_open(ds->dir, ds->name, "r+", FILE_TYPE_FD);
    if (!f) {
        log_printf("ds: can't open %s to fold it", ds->path);
        return -1;
    }
    // Records move in whole buffers; the write position never passes what
    // has been read, so the compaction runs in place.
    const int64_t chunk = std::max<int64_t>(1, ds->buffer_size / rs);
    char *io = static_cast<char *>(malloc(size_t(2 * chunk * rs)));
    if (!io || membuf_reserve(ds->buffer, 2 * int64_t(rs)) != 0) {
        free(io);
        file_free(&f);
        return -1;
    }
    char *rbuf = io, *wbuf = io + chunk * rs;
    char *held = ds->buffer->data, *next = ds->buffer->data + rs;
    int64_t read_at = 0, written = 0, buffered = 0;
    bool have_held = false, marked = false, ok = true;
    auto flush = [&]() {
        if (buffered == 0) return true;
        if (file_seek(f, written * rs, 1) != 0 || record_write_all(f, wbuf, buffered * rs) != 0)
            return false;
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
        int64_t got = -1;
        if (file_seek(f, read_at, 1) == 0) got = record_read_fill(f, rbuf, chunk * rs);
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
        read_at += k * rs;
        if (got < chunk * rs) break;
    }
    if (ok && have_held && marked) ok = emit(held);
    if (ok) ok = flush();
    if (ok && file_truncate(f, written * rs) != 0) ok = false;
    if (!ok) log_printf_errno("ds: folding %s failed after %lld records", ds->path,
                              (long long)(read_at / rs));
    file_free(&f);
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
    const void *ra = ds_next_record(a);
    const void *rb = ds_next_record(b);
    while (ra || rb) {
        const int32_t flags = a->join(a->user_data, ra, rb);
        if (flags & DS_JOIN_STOP) break;
        bool moved = false;
        if ((flags & DS_JOIN_ADVANCE_A) && ra) {
            ra = ds_next_record(a);
            moved = true;
        }
        if ((flags & DS_JOIN_ADVANCE_B) && rb) {
            rb = ds_next_record(b);
            moved = true;
        }
        // Neither side moves: the callback would see the same pair forever.
        if (!moved) break;
    }
    ds_close_step(a, true);
    ds_close_step(b, true);
    return 0;
}
