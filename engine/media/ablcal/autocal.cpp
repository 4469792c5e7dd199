// Start correlation: settings, hooks and the gap method.
#include "engine/media/ablcal/autocal.h"

#include "engine/media/ablcal/autocal_internal.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

AutocalHooks g_hooks = {};
AutocalConfig g_config = kAutocalDefaults;

// {i - j, run length, offset} of one common run.
struct OffsetRecord {
    int64_t di;
    int64_t length;
    int64_t offset;
};
static_assert(sizeof(OffsetRecord) == 24);

struct Group {
    uint32_t total;
    int64_t offset;
};
static_assert(sizeof(Group) == 16);

// a ranks before b among retained runs: longer, then found earlier.
bool run_before(const AutocalRun &a, const AutocalRun &b) {
    if (a.length != b.length) return a.length > b.length;
    return a.i != b.i ? a.i < b.i : a.j < b.j;
}

std::vector<uint8_t> gap_string(const int64_t *starts, int32_t n) {
    std::vector<uint8_t> gaps;
    if (n > 1) gaps.reserve(size_t(n - 1));
    for (int32_t k = 1; k < n; k++) gaps.push_back(uint8_t(uint64_t(starts[k] - starts[k - 1])));
    return gaps;
}

void log_groups(const std::vector<Group> &groups) {
    for (size_t k = 0; k < groups.size(); k++)
        log_printf("[%d]: %d %lld", int(k), int(groups[k].total), (long long)groups[k].offset);
}

void sort_by_total(std::vector<Group> &groups) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group &x, const Group &y) { return x.total > y.total; });
}

// Each group absorbs every later one whose offset is within the bin width.
std::vector<Group> bin_groups(std::vector<Group> groups) {
    std::vector<Group> bins;
    std::vector<bool> absorbed(groups.size(), false);
    for (size_t k = 0; k < groups.size(); k++) {
        if (absorbed[k]) continue;
        Group bin = groups[k];
        for (size_t m = k + 1; m < groups.size(); m++) {
            if (absorbed[m]) continue;
            const int64_t d = groups[m].offset - groups[k].offset;
            if (d >= -kAutocalBinWidth && d <= kAutocalBinWidth) {
                bin.total += groups[m].total;
                absorbed[m] = true;
            }
        }
        bins.push_back(bin);
    }
    sort_by_total(bins);
    return bins;
}

}  // namespace

void autocal_set_hooks(const AutocalHooks *hooks) { g_hooks = hooks ? *hooks : AutocalHooks{}; }

void autocal_report(const char *text) {
    if (g_hooks.status_report) g_hooks.status_report(text);
}

void autocal_show_progress(int64_t done, int64_t total) {
    BeStatus *st = bestatus();
    st->max_progress = total;
    st->progress = done;
}

bool autocal_aborted() { return bestatus()->abort_flag != 0; }

void autocal_init() {
    autocal_read_settings();
    autocal_coincidences();
}

void autocal_read_settings() {
    g_config = kAutocalDefaults;
    const char *module = g_hooks.hfs_module_name ? g_hooks.hfs_module_name() : nullptr;
    if (!module || !*module) return;
    const std::string path = std::string(loc_str("Scanning")) + "/" + module;
    FmInfoNode *node = fm_node_get(path.c_str(), 0);
    if (!node) return;
    // The engine does not enforce ranges, but a negative count would
    // wrap the list sizes: those mean "none".
    auto get = [node](FmProp which, int32_t dflt) {
        const int64_t v = fm_property_define_int(node, fm_desc(which), dflt, 0);
        return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX));
    };
    g_config.max_acorr_starts = get(FmProp::max_acorr_starts, kAutocalDefaults.max_acorr_starts);
    g_config.max_bcorr_starts = get(FmProp::max_bcorr_starts, kAutocalDefaults.max_bcorr_starts);
    g_config.corr_c1_retain = get(FmProp::corr_c1_retain, kAutocalDefaults.corr_c1_retain);
    g_config.corr_n_final = get(FmProp::corr_n_final, kAutocalDefaults.corr_n_final);
}

const AutocalConfig *autocal_config() { return &g_config; }

void autocal_set_config(const AutocalConfig *config) {
    g_config = config ? *config : kAutocalDefaults;
}

File *autocal_open_output(const TempFiles *dir, const char *name) {
    if (!dir || !name) return nullptr;
    File *f = tf_open(dir, name, "w", FILE_TYPE_STDIO);
    if (!f) log_printf("can't create %s", name);
    return f;
}

void autocal_put_results(const std::vector<AutocalResult> &results, MemBuf *out) {
    if (!out) return;
    out->element_size = sizeof(AutocalResult);
    out->count = 0;
    for (const AutocalResult &r : results) membuf_append(out, &r, 1);
}

void autocal_fit_score(int64_t num, int64_t den, AutocalResult *r) {
    while (den > INT16_MAX || num > INT16_MAX) {
        num /= 2;
        den /= 2;
    }
    r->num = int16_t(num);
    r->den = int16_t(den);
}

int32_t autocal_common_runs(const uint8_t *ga, int32_t na, const uint8_t *gb, int32_t nb,
                            int32_t keep, MemBuf *runs) {
    if (runs) {
        runs->element_size = sizeof(AutocalRun);
        runs->count = 0;
    }
    if (!ga || !gb || na < 1 || nb < 1 || keep < 1) return 0;
    // A run is reported where it ends; only whole runs (a mismatch or a
    // string's edge on both sides) can be retained, since a run's tail
    // ends at the same pair of positions and is shorter.
    std::vector<AutocalRun> kept;
    kept.reserve(size_t(keep) + 1);
    std::vector<int32_t> prev(size_t(nb) + 1, 0), cur(size_t(nb) + 1, 0);
    bestatus_set_progress_fmt(loc_str("Processed %p of %P items"));
    for (int32_t i = 0; i < na; i++) {
        autocal_show_progress(i, na);
        if (autocal_aborted()) return -1;
        const uint8_t gi = ga[i];
        const bool last_i = i + 1 == na;
        for (int32_t j = 0; j < nb; j++) {
            if (gb[j] != gi) {
                cur[size_t(j) + 1] = 0;
                continue;
            }
            const int32_t len = prev[size_t(j)] + 1;
            cur[size_t(j) + 1] = len;
            if (!last_i && j + 1 < nb && ga[i + 1] == gb[j + 1]) continue;
            if (int32_t(kept.size()) == keep && len < kept.back().length) continue;
            const AutocalRun run = {i - len + 1, j - len + 1, len};
            if (int32_t(kept.size()) == keep && !run_before(run, kept.back())) continue;
            kept.insert(std::upper_bound(kept.begin(), kept.end(), run, run_before), run);
            if (int32_t(kept.size()) > keep) kept.pop_back();
        }
        std::swap(prev, cur);
    }
    autocal_show_progress(na, na);
    if (runs)
        for (const AutocalRun &r : kept) membuf_append(runs, &r, 1);
    return int32_t(kept.size());
}

int autocal_match_shifts(const int64_t *a, int32_t na, const int64_t *b, int32_t nb, int64_t d,
                         const TempFiles *dir, const char *name, AutocalResult *result) {
    struct Best {
        int64_t shift;
        int32_t matches;
    } best[2] = {};
    int found = 0;
    File *f = autocal_open_output(dir, name);
    for (int64_t s = d - kAutocalBinWidth; s < d + kAutocalBinWidth; s++) {
        int32_t matches = 0;
        int32_t p = 0;
        for (int32_t k = 0; k < nb; k++) {
            const int64_t target = b[k] + s;
            while (p < na && a[p] < target) p++;
            if (p == na) break;
            if (a[p] == target) matches++;
        }
        if (f) file_printf(f, "%lld %d\n", (long long)s, matches);
        if (matches == 0) continue;
        if (found == 0 || matches > best[0].matches) {
            best[1] = best[0];
            best[0] = {s, matches};
            found = found < 2 ? found + 1 : 2;
        } else if (found == 1 || matches > best[1].matches) {
            best[1] = {s, matches};
            found = 2;
        }
    }
    file_free(&f);
    if (result) {
        *result = {};
        if (found > 0) {
            result->value = int32_t(best[0].shift);
            result->count = best[0].matches;
            result->offset = best[0].shift;
            const int32_t second = found > 1 ? best[1].matches : best[0].matches;
            autocal_fit_score(best[0].matches, int64_t(best[0].matches) + second, result);
        }
    }
    return found > 0 ? best[0].matches : 0;
}

int autocal_correlate_gaps(const int64_t *a, int32_t na, const int64_t *b, int32_t nb,
                           const TempFiles *dir, MemBuf *out) {
    if (out) out->count = 0;
    const AutocalConfig cfg = g_config;
    na = std::min(std::max(na, 0), cfg.max_acorr_starts);
    nb = std::min(std::max(nb, 0), cfg.max_bcorr_starts);
    if (!a) na = 0;
    if (!b) nb = 0;
    log_push_prefix("Corr");
    const std::vector<uint8_t> ga = gap_string(a, na), gb = gap_string(b, nb);
    MemBuf *run_buf = membuf_new();
    const int32_t n_runs = autocal_common_runs(ga.data(), int32_t(ga.size()), gb.data(),
                                               int32_t(gb.size()), cfg.corr_c1_retain, run_buf);
    if (n_runs <= 0) {
        if (n_runs == 0) log_printf("No results from correlate3");
        membuf_free(run_buf);
        log_pop_prefix();
        return -1;
    }
    std::vector<OffsetRecord> offsets;
    const auto *runs = reinterpret_cast<const AutocalRun *>(run_buf->data);
    for (int32_t r = 0; r < n_runs; r++) {
        log_printf("score %d @ i=%d, j=%d", runs[r].length, runs[r].i, runs[r].j);
        offsets.push_back({int64_t(runs[r].i) - runs[r].j, runs[r].length,
                           a[runs[r].i] - b[runs[r].j]});
    }
    membuf_free(run_buf);
    std::stable_sort(offsets.begin(), offsets.end(), [](const OffsetRecord &x,
                                                        const OffsetRecord &y) {
        return x.offset < y.offset;
    });
    std::vector<Group> groups;
    for (const OffsetRecord &o : offsets) {
        if (groups.empty() || groups.back().offset != o.offset)
            groups.push_back({0, o.offset});
        groups.back().total += uint32_t(o.length);
    }
    sort_by_total(groups);
    log_groups(groups);
    if (int32_t(groups.size()) > cfg.corr_c1_retain) groups.resize(size_t(cfg.corr_c1_retain));
    const std::vector<Group> bins = bin_groups(groups);
    log_printf("Binned results\n");
    log_groups(bins);

    // Shifts are counted over the starts in ascending order.
    std::vector<int64_t> sa(a, a + na), sb(b, b + nb);
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    const int32_t n_final = std::min(cfg.corr_n_final, int32_t(bins.size()));
    bestatus_set_progress_fmt(loc_str("Processed %p of %P items"));
    autocal_report(loc_str("Refining starts correlation"));
    std::vector<AutocalResult> results;
    for (int32_t k = 0; k < n_final; k++) {
        autocal_show_progress(k, n_final);
        if (autocal_aborted()) {
            results.clear();
            break;
        }
        char name[32];
        snprintf(name, sizeof name, "c2-%d.out", k);
        AutocalResult r;
        if (autocal_match_shifts(sa.data(), na, sb.data(), nb, bins[size_t(k)].offset, dir, name,
                                 &r) > 0)
            results.push_back(r);
    }
    autocal_show_progress(n_final, n_final);
    std::stable_sort(results.begin(), results.end(), [](const AutocalResult &x,
                                                         const AutocalResult &y) {
        return double(x.num) / double(x.den) > double(y.num) / double(y.den);
    });
    autocal_put_results(results, out);
    log_pop_prefix();
    return results.empty() ? -1 : 0;
}
