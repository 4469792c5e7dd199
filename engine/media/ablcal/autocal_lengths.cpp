// The length method: files of a length that occurs once in each list are
// probably the same file, and their starts differ by the volume's offset.
#include "engine/media/ablcal/autocal_internal.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <vector>

namespace {

MemBuf *g_coincidences = nullptr;

struct Coincidence {
    int64_t first;
    int64_t second;
    int64_t length;
};
static_assert(sizeof(Coincidence) == 24);

struct OffsetGroup {
    int64_t offset;
    int64_t count;
};

constexpr int kKeptGroups = 4;
constexpr int kReturned = 2;

}  // namespace

MemBuf *autocal_coincidences() {
    if (!g_coincidences) {
        g_coincidences = membuf_alloc(0, 0);
        if (g_coincidences) g_coincidences->element_size = sizeof(Coincidence);
    }
    return g_coincidences;
}

int autocal_match_lengths(AutocalLengthWalk *walk, const AutocalSpan *a, const AutocalSpan *b) {
    if (!walk || !a || !b) return AUTOCAL_STOP;
    AutocalSpan *pending = walk->pending;
    if (!walk->started) {
        walk->started = 1;
        pending[0] = *a;
        pending[1] = *b;
        return AUTOCAL_ADVANCE_A | AUTOCAL_ADVANCE_B;
    }
    // A length repeated within one list says nothing: only its first
    // record stays pending.
    const bool repeat_a = a->length == pending[0].length;
    const bool repeat_b = b->length == pending[1].length;
    if (repeat_a || repeat_b)
        return (repeat_a ? AUTOCAL_ADVANCE_A : 0) | (repeat_b ? AUTOCAL_ADVANCE_B : 0);
    if (pending[0].length == pending[1].length) {
        const Coincidence c = {pending[0].start, pending[1].start, pending[0].length};
        if (walk->coincidences) membuf_append(walk->coincidences, &c, 1);
        pending[0] = *a;
        pending[1] = *b;
        if (walk->coincidences && walk->coincidences->count >= walk->limit) return AUTOCAL_STOP;
        return AUTOCAL_ADVANCE_A | AUTOCAL_ADVANCE_B;
    }
    if (pending[0].length > pending[1].length) {
        pending[0] = *a;
        return AUTOCAL_ADVANCE_A;
    }
    pending[1] = *b;
    return AUTOCAL_ADVANCE_B;
}

int autocal_score_coincidences(const MemBuf *coincidences, const TempFiles *dir, MemBuf *out) {
    if (out) out->count = 0;
    const int32_t n = coincidences ? coincidences->count : 0;
    log_printf("Found %d coincident sizes", n);
    if (n < 2) return -1;
    const auto *c = reinterpret_cast<const Coincidence *>(coincidences->data);
    if (File *f = autocal_open_output(dir, "csl.out")) {
        for (int32_t k = 0; k < n; k++)
            file_printf(f, "%lld %lld\n", (long long)c[k].first, (long long)c[k].second);
        file_free(&f);
    }
    std::vector<int64_t> offsets(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++) offsets[size_t(k)] = c[k].first - c[k].second;
    std::sort(offsets.begin(), offsets.end());

    std::vector<OffsetGroup> kept;  // the largest groups, a later equal count after
    for (size_t k = 0; k < offsets.size();) {
        size_t end = k;
        while (end < offsets.size() && offsets[end] == offsets[k]) end++;
        const OffsetGroup g = {offsets[k], int64_t(end - k)};
        k = end;
        auto at = std::upper_bound(kept.begin(), kept.end(), g,
                                   [](const OffsetGroup &x, const OffsetGroup &y) {
                                       return x.count > y.count;
                                   });
        if (at - kept.begin() < kKeptGroups) kept.insert(at, g);
        if (kept.size() > size_t(kKeptGroups)) kept.pop_back();
    }
    std::vector<AutocalResult> results;
    for (size_t k = 0; k < kept.size() && k < size_t(kReturned); k++) {
        const int64_t cnt = kept[k].count;
        const int64_t next = k + 1 < kept.size() ? kept[k + 1].count : 1;
        AutocalResult r = {};
        r.offset = kept[k].offset;
        int64_t hi = cnt, lo = next;
        while (lo > 16383 || hi + lo > INT16_MAX) {
            hi /= 2;
            lo /= 2;
        }
        autocal_fit_score(hi - lo, hi + lo, &r);
        results.push_back(r);
    }
    autocal_put_results(results, out);
    return results.empty() ? -1 : 0;
}

int autocal_correlate_lengths(const AutocalSpan *a, int32_t na, const AutocalSpan *b, int32_t nb,
                              const TempFiles *dir, MemBuf *out) {
    log_push_prefix("Corr-s/l");
    MemBuf *list = autocal_coincidences();
    list->count = 0;
    AutocalLengthWalk walk = {};
    walk.limit = std::max(autocal_config()->max_acorr_starts, 8);
    walk.coincidences = list;
    int32_t ia = 0, ib = 0;
    for (;;) {
        const AutocalSpan *ra = a && ia < na ? &a[ia] : nullptr;
        const AutocalSpan *rb = b && ib < nb ? &b[ib] : nullptr;
        if (!ra && !rb) break;
        const int flags = autocal_match_lengths(&walk, ra, rb);
        if (flags & AUTOCAL_STOP) break;
        if ((flags & AUTOCAL_ADVANCE_A) && ra) ia++;
        if ((flags & AUTOCAL_ADVANCE_B) && rb) ib++;
    }
    const int rc = autocal_score_coincidences(list, dir, out);
    log_pop_prefix();
    return rc;
}
