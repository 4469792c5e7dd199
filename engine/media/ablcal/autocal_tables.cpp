// The correlation over the start tables that the HFS scanner writes into the
// file system's folder.
#include "engine/media/ablcal/autocal_internal.h"

#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

DataSet *open_table(TempFiles *dir, const char *name) {
    DataSet *ds = name ? ds_new_in_dir(dir, name, 0) : nullptr;
    if (ds) ds_set_record_size(ds, kAutocalRecordSize);
    return ds;
}

AutocalSpan span_of(const void *record) {
    AutocalSpan s;
    memcpy(&s.start, static_cast<const char *>(record) + kAutocalStartAt, sizeof s.start);
    memcpy(&s.length, static_cast<const char *>(record) + kAutocalLengthAt, sizeof s.length);
    return s;
}

// The starts of the first max records in file order.
std::vector<int64_t> read_starts(DataSet *ds, int32_t max) {
    std::vector<int64_t> starts;
    if (ds_rewind(ds) == 0) {
        starts.reserve(size_t(std::clamp<int64_t>(ds->count, 0, max)));
        while (int32_t(starts.size()) < max) {
            const void *rec = ds_next_record(ds);
            if (!rec) break;
            starts.push_back(span_of(rec).start);
        }
    }
    ds_close(ds);
    return starts;
}

struct LengthJoin {
    AutocalLengthWalk walk;
    int64_t done;  // first-list records passed
    int64_t total;
};

int32_t join_lengths(void *user_data, const void *a, const void *b) {
    auto *join = static_cast<LengthJoin *>(user_data);
    AutocalSpan sa, sb;
    if (a) sa = span_of(a);
    if (b) sb = span_of(b);
    const int flags = autocal_match_lengths(&join->walk, a ? &sa : nullptr, b ? &sb : nullptr);
    if ((flags & AUTOCAL_ADVANCE_A) && a) autocal_show_progress(++join->done, join->total);
    return flags;
}

int correlate_tables_by_length(DataSet *first, DataSet *second, TempFiles *dir, MemBuf *out) {
    log_push_prefix("Corr-s/l");
    LengthJoin join = {};
    join.walk.limit = std::max(autocal_config()->max_acorr_starts, 8);
    join.walk.coincidences = autocal_coincidences();
    join.walk.coincidences->count = 0;
    join.total = first->count;
    first->join = join_lengths;
    first->user_data = &join;
    ds_set_title(first, "%s", loc_str("Matching lengths"));
    bestatus_set_progress_fmt(loc_str("Processed %p of %P items"));
    autocal_report(first->title);
    int rc = ds_merge_compare(first, 2, second, 2);
    if (rc < 0) {
        add_error(kAutocalLengthsFailed);
    } else {
        rc = autocal_score_coincidences(join.walk.coincidences, dir, out);
    }
    log_pop_prefix();
    return rc < 0 ? -1 : 0;
}

}  // namespace

int autocal_correlate_starts_lengths(TempFiles *dir, const char *const names[2], MemBuf *out,
                                     int method) {
    if (out) {
        out->element_size = sizeof(AutocalResult);
        out->count = 0;
    }
    if (!dir || !names) return -1;
    autocal_read_settings();
    DataSet *first = open_table(dir, names[0]);
    DataSet *second = open_table(dir, names[1]);
    int rc = -1;
    if (first && second) {
        if (method == AUTOCAL_GAPS) {
            const std::vector<int64_t> a = read_starts(first, autocal_config()->max_acorr_starts);
            const std::vector<int64_t> b = read_starts(second, autocal_config()->max_bcorr_starts);
            rc = autocal_correlate_gaps(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                        dir, out);
        } else {
            rc = correlate_tables_by_length(first, second, dir, out);
        }
    }
    ds_free(&first);
    ds_free(&second);
    return rc;
}
