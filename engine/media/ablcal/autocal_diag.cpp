// Further correlations of two start lists, kept for diagnosis.
#include "engine/media/ablcal/autocal_internal.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"

#include <algorithm>
#include <vector>

int32_t autocal_correlate_shifts(const int64_t *a, int32_t na, const int64_t *b, int32_t nb,
                                 int32_t keep, const TempFiles *dir, const char *name,
                                 MemBuf *out) {
    if (out) {
        out->element_size = sizeof(AutocalResult);
        out->count = 0;
    }
    if (!a || !b || na < 1 || nb < 1 || keep < 1) return 0;
    const int64_t shorter = std::min(na, nb);
    // overlap(s) = min(na, nb - s) - max(0, -s) must reach a tenth of shorter.
    const int64_t need = std::max<int64_t>(1, (shorter + 9) / 10);
    const int64_t lo = -(int64_t(na) - need), hi = int64_t(nb) - need;
    File *f = autocal_open_output(dir, name);
    bestatus_set_progress_fmt(loc_str("Processed %p of %P items"));
    autocal_report(loc_str("Correlating starts"));
    std::vector<AutocalResult> kept;
    std::vector<int64_t> diffs;
    for (int64_t s = lo; s <= hi; s++) {
        autocal_show_progress(s - lo, hi - lo + 1);
        if (autocal_aborted()) break;
        diffs.clear();
        const int64_t k_end = std::min<int64_t>(na, nb - s);
        for (int64_t k = std::max<int64_t>(0, -s); k < k_end; k++) diffs.push_back(a[k] - b[k + s]);
        if (diffs.empty()) continue;
        std::sort(diffs.begin(), diffs.end());
        int64_t best = diffs[0], best_n = 0;
        for (size_t k = 0; k < diffs.size();) {
            size_t end = k;
            while (end < diffs.size() && diffs[end] == diffs[k]) end++;
            if (int64_t(end - k) > best_n) {
                best = diffs[k];
                best_n = int64_t(end - k);
            }
            k = end;
        }
        if (f) file_printf(f, "%lld %lld\n", (long long)s, (long long)best_n);
        AutocalResult r = {};
        r.value = int32_t(s);
        r.count = int32_t(best_n);
        r.offset = best;
        auto at = std::upper_bound(kept.begin(), kept.end(), r,
                                   [](const AutocalResult &x, const AutocalResult &y) {
                                       return x.count > y.count;
                                   });
        if (at - kept.begin() < keep) kept.insert(at, r);
        if (int32_t(kept.size()) > keep) kept.pop_back();
    }
    file_free(&f);
    if (out)
        for (const AutocalResult &r : kept) membuf_append(out, &r, 1);
    return int32_t(kept.size());
}

void autocal_pattern_probe(const int64_t *a, int32_t na, const int64_t *b, int32_t nb) {
    if (!a || !b || na < 3) return;
    log_push_prefix("Corr2");
    const int64_t g1 = a[1] - a[0], g2 = a[2] - a[1];
    for (int32_t n = 2; n < nb; n++)
        if (b[n - 1] - b[n - 2] == g1 && b[n] - b[n - 1] == g2)
            log_printf("n=%d, %llx", n, (unsigned long long)(b[n] - a[2]));
    log_pop_prefix();
}
