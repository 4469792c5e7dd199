// What the start positions tell about the medium: the gaps between accepted
// starts give block-size estimates, and the starts at one offset within a
// block can be listed for the HFS block-size analysis.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/fs/fs_settings.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

// Turns the gaps recorded while parsing into ranked block-size guesses, and lists starts by their
// position within a block. The analysis sorts the "gaps" file, counts equal gaps, takes the
// greatest common divisors of the most frequent ones and leaves the scored result in
// gap_estimates, where cbr_start_gaps finds it. The listing is independent of that: it reads
// "spans" and writes the matching records to a file named by the caller.
constexpr int32_t kMaxGapEntries = 32;
constexpr int32_t kMaxEstimates = 8;

// Compares instead of subtracting, because a 64-bit difference would not fit the 32-bit result.
int32_t compare_i64(void *, const void *a, const void *b) {
    const int64_t x = *static_cast<const int64_t *>(a);
    const int64_t y = *static_cast<const int64_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Inserts in front of the first entry with a smaller count (equal counts
// keep their order of arrival); the list keeps at most cap entries.
void insert_ranked(std::vector<CbrGapEstimate> *list, CbrGapEstimate e, size_t cap) {
    // With scores 9, 5, 3 a new 5 goes between the 5 and the 3. Past the cap the lowest entry
    // drops out, which may be the new one.
    auto it = std::find_if(list->begin(), list->end(),
                           [&](const CbrGapEstimate &x) { return x.score < e.score; });
    list->insert(it, e);
    if (list->size() > cap) list->resize(cap);
}

}  // namespace

// Null until an analysis has produced estimates. The buffer stays owned by the file system and is
// refilled in place by a later analysis.
const MemBuf *cbr_start_gaps(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    return c ? c->gap_estimates : nullptr;
}

void cbr_analyze_start_gaps(FilModule *m) {
    // While the scan is suspending, the gaps are still incomplete and are left for a later run.
    if (sr_is_suspending() || !m || !m->scan) return;
    FileSystemCbr *c = cbr_fs(m->scan->cbr);
    if (!c) return;
    FileSystem *fs = &c->common;
    const int64_t size = tf_file_size(fs->folder, "gaps");
    // Each gap is one 8-byte integer, so a smaller file holds none.
    if (size < 8) return;
    MemBuf *buf = fs_new_sort_buffer();
    if (!buf) return;
    SortSpec order{};
    order.items = buf->data;
    order.buffer_records = int32_t(buf->capacity / 8);
    order.count = size / 8;
    order.record_size = 8;
    order.compare = compare_i64;
    order.dir = fs->folder;
    std::snprintf(order.title, sizeof order.title, loc_str_format("Sorting %s start gaps"),
                  fs_display_name(fs));
    // The file is sorted onto itself, and the buffer is needed just for this call. A buffer of
    // fewer than four records counts as a failed sort.
    const int64_t sorted = order.buffer_records >= 4 ? merge_sort_file(&order, "gaps", "gaps") : -1;
    membuf_free(buf);
    if (sorted < 0) {
        add_error(424);
        return;
    }
    File *in = tf_open(fs->folder, "gaps", "rb", FILE_TYPE_STDIO);
    if (!in) return;
    std::vector<CbrGapEstimate> gaps;
    int64_t value = 0, run = 0, v = 0;
    while (cbr_get(in, &v, 8)) {
        // Equal gaps are neighbours after the sort, so counting runs is enough. run is 0 only
        // before the first value, which keeps the initial value of 0 from being counted as a gap.
        if (run > 0 && v == value) {
            ++run;
            continue;
        }
        if (run > 0) insert_ranked(&gaps, {value, run}, kMaxGapEntries);
        value = v;
        run = 1;
    }
    // The last run has no different value after it to close it, so it is added here.
    if (run > 0) insert_ranked(&gaps, {value, run}, kMaxGapEntries);
    file_free(&in);
    for (size_t i = 0; i < gaps.size(); ++i)
        log_printf("gap[%d]: value=%llx count=%lld", int(i), (unsigned long long)gaps[i].value,
                   (long long)gaps[i].score);
    const size_t n = std::min<size_t>(gaps.size(), kMaxEstimates);
    // A divisor needs two different gaps. With fewer, estimates from an earlier analysis stay as
    // they are.
    if (n < 2) return;
    struct Pair {
        int64_t g;
        long double weight;
    };
    std::vector<Pair> pairs;
    long double big_g = 0, big_w = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            // A block size divides the distances between starts, so each pair votes for its common
            // divisor, weighted by both counts. Gap 24 seen 10 times and gap 40 seen 5 times give
            // g = 8 and w = 8 * 10 * 5 = 400.
            const int64_t g = std::gcd(gaps[i].value, gaps[j].value);
            const long double w = (long double)g * gaps[i].score * gaps[j].score;
            pairs.push_back({g, w});
            // The reference maxima come from pairs with the most frequent gap alone, so another
            // pair can score above 1000.
            if (i == 0) {
                big_g = std::max(big_g, (long double)g);
                big_w = std::max(big_w, w);
            }
        }
    // Both values are divisors in the score below.
    if (big_g <= 0 || big_w <= 0) return;
    // Brings equal divisors together, which the grouping loop relies on.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.g < b.g; });
    std::vector<CbrGapEstimate> estimates;
    for (size_t i = 0; i < pairs.size();) {
        int64_t total = 0;
        size_t k = i;
        for (; k < pairs.size() && pairs[k].g == pairs[i].g; ++k) {
            const long double g = pairs[k].g;
            // The score is 1000 * (w / big_w) * (g / big_g)^2, which favours large divisors. Half
            // the top weight at half the top divisor gives 1000 * 0.5 * 0.25 = 125.
            const long double s = 1000.0L * pairs[k].weight * g * g / (big_w * big_g * big_g);
            // Each pair adds at least 1, so a weak divisor still appears with a nonzero score.
            total += s < 1 ? 1 : int64_t(s);
        }
        insert_ranked(&estimates, {pairs[i].g, total}, kMaxEstimates);
        i = k;
    }
    if (!c->gap_estimates) c->gap_estimates = membuf_new();
    // Emptying the count drops the previous estimates while the buffer is reused.
    c->gap_estimates->count = 0;
    c->gap_estimates->element_size = int32_t(sizeof(CbrGapEstimate));
    membuf_append(c->gap_estimates, estimates.data(), int32_t(estimates.size()));
}

// Returns the number of records written, -1 for bad arguments or a file that cannot be opened, and
// -3 when writing or closing the output fails.
int64_t cbr_write_aligned_starts(FileSystem *fs, const char *folder, const MemBuf *modules,
                                 const char *name, int64_t block_size, int64_t sector_index) {
    FileSystemCbr *c = cbr_fs(fs);
    // The block size must be a power of two, because block_size - 1 serves as a bit mask below.
    if (!c || !folder || !name || block_size < 512 || (block_size & (block_size - 1)) != 0)
        return -1;
    File *in = tf_open(fs->folder, "spans", "rb", FILE_TYPE_STDIO);
    if (!in) return -1;
    char path[1024];
    const int len = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    File *out = len > 0 && size_t(len) < sizeof path ? file_open(path, "w", FILE_TYPE_STDIO) : nullptr;
    if (!out) {
        file_free(&in);
        return -1;
    }
    const int32_t n_mod = modules ? modules->count : 0;
    // Each element begins with a module pointer. An element size too small for one means it was
    // not set, and the step of FmCountElem is used.
    const int32_t step = modules && modules->element_size >= int32_t(sizeof(FilModule *))
                             ? modules->element_size
                             : int32_t(sizeof(FmCountElem));
    int64_t written = 0, index = 0;
    SpanRecord s;
    while (cbr_get(in, &s, int32_t(sizeof s))) {
        // Counts every record read, skipped ones too, so the stored number is the record's
        // position in "spans".
        const int64_t n = index++;
        // Must precede the module comparison, which needs the current code and not the one of a
        // loaded scan.
        cbr_translate(c, &s);
        // With 4096-byte blocks, start 22016 lies 1536 bytes into block 5, which is sector index
        // 3.
        if (s.start < 0 || ((s.start & (block_size - 1)) / 512) != sector_index) continue;
        // Without a module list nothing matches, and the output stays empty.
        bool listed = false;
        for (int32_t k = 0; k < n_mod && !listed; ++k) {
            const FilModule *m = *reinterpret_cast<FilModule *const *>(modules->data + size_t(k) * step);
            listed = m && m->fm_id == s.fm_id;
        }
        if (!listed) continue;
        const CbrAlignedStart r = {n, 0, s.start / block_size, s.end - s.start};
        if (!cbr_put(out, &r, int32_t(sizeof r))) {
            file_free(&in);
            file_free(&out);
            return -3;
        }
        ++written;
    }
    file_free(&in);
    // Buffered data may fail only when the file is closed, so the close result decides whether the
    // count is returned.
    const int rc = file_close_status(out);
    file_free(&out);
    return rc == 0 ? written : -3;
}
