// Block size, alignment and volume offset from the file starts every module
// found: the distribution of starts over 64 sectors, the gaps between
// starts, and the correlation of the catalog's file starts with the
// reconstruction's.
#include "engine/filesystems/hfs/hfs_deep.h"

#include "engine/control/catalog/cat_analysis.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/ablcal/autocal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Derives block size and alignment from bins, the number of file starts at each sector position
// modulo 64. Each level splits all starts by one bit of the position. While one class dominates,
// the block spans at least twice as many sectors and the bit belongs to the alignment; the first
// balanced level gives the block size. Starts at 3 modulo 8 pass bits 1, 2 and 4 and stop at level
// 4: 4096-byte blocks, alignment 3 * 512 = 1536.
void starts_from_bins(FileSystemHfs *fs, const int32_t *bins, int debug) {
    int64_t total = 0;
    for (int i = 0; i < 64; ++i) total += bins[i];
    if (debug) {
        log_printf("Start bins, total=%d:", int(total));
        for (int i = 0; i < 64; ++i) log_printf("  [%d]: %d", i, bins[i]);
    }
    // Too few starts to show a pattern; the starts_ fields of fs keep their values.
    if (total < 4) {
        log_printf("No block size/alignment info from starts");
        return;
    }
    int64_t c = 0;
    int32_t align_sectors = 0;  // the larger class's bit of every level passed
    int stopped = 0;
    for (int i = 1; i <= 5 && !stopped; ++i) {
        const int bit = 1 << (i - 1);
        int64_t sums[2] = {0, 0};
        for (int k = 0; k < 64; ++k) sums[(k & bit) ? 1 : 0] += bins[k];
        const int larger = sums[1] > sums[0] ? 1 : 0;
        // A class dominates when it holds more than four times the other: 81 against 19 passes, 80
        // against 20 stops.
        if (sums[larger] <= 4 * sums[1 - larger]) {
            stopped = i;
            break;
        }
        // The score uses the count from the last level passed. It stays 0 when the first level
        // already stops, which yields 512-byte blocks with no support.
        c = sums[larger];
        if (larger) align_sectors |= bit;
    }
    const int32_t alignment = align_sectors * 512;
    // When all five bits are one-sided the block has at least 32 sectors, and these bins are not
    // used to tell how many. The largest size reported is therefore 8192.
    if (!stopped) {
        log_printf("No block size/alignment info from starts");
        return;
    }
    const uint32_t block_size = 512u << (stopped - 1);
    // Halving both keeps their ratio while making them fit the int16_t arguments: 19000 of 20000
    // becomes 4750 of 5000.
    while (total > 8192) {
        total /= 2;
        c /= 2;
    }
    abl_add_hfsp_size_alignment(fs->fs.abl_table, "hfsp_analyze_starts",
                                abl_score(int16_t(c), int16_t(total)), block_size, alignment);
    fs->starts_block_size = int32_t(block_size);
    fs->starts_alignment = alignment;
}

// Offers the first two gap estimates as block sizes, each scored by its share of their common
// total: scores 30 and 10 count as 30 and 10 of 40. Values are in sectors, hence the factor 512.
// An estimate that is skipped still counts in the total.
void starts_from_gaps(FileSystemHfs *fs, const MemBuf *gaps) {
    if (!gaps || gaps->count <= 0) return;
    const auto *e = reinterpret_cast<const CbrGapEstimate *>(gaps->data);
    for (int32_t i = 0; i < gaps->count; ++i)
        log_printf("GCD block size estimate [%d]: %lld, count=%lld", i, (long long)e[i].value,
                   (long long)e[i].score);
    const int n = gaps->count >= 2 ? 2 : 1;
    const int64_t total = e[0].score + (n == 2 ? e[1].score : 0);
    for (int i = 0; i < n; ++i) {
        // A size beyond what a block size field holds is no estimate.
        if (e[i].value <= 0 || e[i].value > int64_t(UINT32_MAX / 512)) continue;
        abl_add_hfs_size(fs->fs.abl_table, "Starts gap analysis", hfs_count_score(total, e[i].score),
                         uint32_t(e[i].value * 512));
    }
}

// The caller frees the list, which may be null or empty; both cases are logged here, so callers
// just return or skip.
MemBuf *hfsp_entries(const FileSystemHfs *fs) {
    MemBuf *list = abl_sorted_hfsp_entries(fs->fs.abl_table, nullptr);
    if (!list || list->count == 0) log_printf("No ABL information available");
    return list;
}

// Modules with reliable starts (and lengths), by count.
MemBuf *contributors(FileSystemHfs *fs, int lengths) {
    MemBuf *list = membuf_new();
    if (!list) return nullptr;
    // The context pointer carries the flag itself as an integer, not an address.
    fm_collect_counts(nullptr, list, reinterpret_cast<void *>(intptr_t(lengths)));
    if (list->count > 1)
        qsort_r(list->data, size_t(list->count), sizeof(FmCountElem),
                [](const void *a, const void *b, void *) {
                    return int(hfs_fm_count_compare(nullptr, a, b));
                },
                nullptr);
    (void)fs;
    return list;
}

// The offsets found, in bytes; -1 when there is none.
int hfs_correlate(FileSystemHfs *fs, int64_t block_size, int lengths, MemBuf *out) {
    const char *names[2] = {"dc1", "df1"};
    // The order matters: the catalog's elements come first, the scan's second. Both files must
    // already be written and sorted in the folder.
    if (autocal_correlate_starts_lengths(fs->fs.folder, names, out,
                                         lengths ? AUTOCAL_LENGTHS : AUTOCAL_GAPS) != 0)
        return -1;
    auto *r = reinterpret_cast<AutocalResult *>(out->data);
    log_printf("%s correlation produced %d values", lengths ? "S/L" : "S", out->count);
    for (int32_t i = 0; i < out->count; ++i) {
        int64_t bytes;
        // The correlation counts in blocks with the opposite sign, so -3 at 4096 bytes becomes
        // 12288. The list is rewritten in place and the caller reads bytes from it.
        if (__builtin_mul_overflow(r[i].offset, -block_size, &bytes)) bytes = -1;
        r[i].offset = bytes;
        log_printf("[%d]: %llx %d %d/%d", i, (unsigned long long)r[i].offset, r[i].value, r[i].num,
                   r[i].den);
    }
    // An empty list counts as failure, which lets the caller read the first result without
    // checking the count.
    return out->count > 0 ? 0 : -1;
}

// Phases "ABL2" (lengths) and "ABL" (starts only).
void correlate_phase(FileSystemHfs *fs, FileSystem *cbr, int lengths) {
    // A list taken before the loop, which adds new offsets to the table while it walks these
    // entries.
    MemBuf *entries = hfsp_entries(fs);
    if (!entries || entries->count == 0) {
        membuf_free(entries);
        return;
    }
    MemBuf *mods = contributors(fs, lengths);
    MemBuf *patterns = membuf_new();
    MemBuf *results = membuf_new();
    const int32_t n_mods = mods ? mods->count : 0;
    log_printf(lengths ? "%d contributing FMs with reliable starts and lengths"
                       : "%d contributing FMs with reliable starts",
               n_mods);
    if (lengths && fs->fs.debug) {
        const auto *e = reinterpret_cast<const FmCountElem *>(mods->data);
        for (int32_t i = 0; i < n_mods; ++i)
            log_printf("  %s %d", fourcc_text(e[i].module->fm_id), int(e[i].starts));
    }
    TempFiles *dir = fs->fs.folder;
    int64_t matches = 0;
    // If a buffer could not be allocated, matches stays 0 and the phase ends as if no names had
    // matched.
    if (n_mods > 0 && patterns && results) {
        fm_collect_patterns(nullptr, mods, patterns);
        matches = cat_make_matching_name_list(&fs->fs, patterns, "dc1", 0, 0);
    }
    if (n_mods > 0 && matches <= 0) {
        log_printf(lengths ? "No catalog entries with matching names for s/l correlation"
                           : "No catalog entries with matching names");
    } else if (n_mods > 0) {
        log_printf(lengths ? "%lld matching catalog entries for s/l correlation"
                           : "%lld matching catalog entries for starts correlation",
                   (long long)matches);
        // The catalog file does not depend on the candidate set, so it is written and sorted once,
        // whereas "df1" is rebuilt for each set. The length phase orders both files by size, the
        // starts phase by start; the two files must use the same order.
        const bool sorted =
            hfs_sort_starts_file(dir, "dc1", lengths ? hfs_cbr_size_compare : hfs_cat_start_compare,
                                 lengths ? "Sorting catalog start/length elements"
                                         : "Sorting catalog start elements") == 0;
        if (!sorted) add_error(384);
        MemBuf *path = tf_own_path(dir);
        const auto *e = reinterpret_cast<const AblEntry *>(entries->data);
        for (int32_t set = 0; sorted && path && set < entries->count; ++set) {
            const AblEntry &a = e[set];
            // Also keeps a zero block size out of the modulo below.
            if (a.block_size < 512) continue;
            int64_t align = 0;
            // A known alignment is preferred. Otherwise the volume offset is reduced to 0 up to
            // the block size, with the second modulo handling negative offsets: -1536 with
            // 4096-byte blocks gives 2560. With neither, starts are taken as aligned to 0.
            if (a.set_flags & ABL_SET_ALIGNMENT)
                align = a.alignment;
            else if (a.set_flags & ABL_SET_OFFSET)
                align = ((a.offset % int64_t(a.block_size)) + a.block_size) % a.block_size;
            log_printf("Using block size=%d from %s, alignment=%d from %s", int(a.block_size),
                       abl_size_sources(&a), int(align), abl_alignment_sources(&a));
            // Writes the starts of the contributing modules that fit this block size and
            // alignment, the latter passed in sectors: 2560 bytes become 5.
            const int64_t written = cbr_write_aligned_starts(
                cbr, reinterpret_cast<const char *>(path->data), mods, "df1", a.block_size,
                align / 512);
            if (written <= 0) {
                log_printf("No matching FM files for bsa_set %d", set + 1);
                continue;
            }
            log_printf("%lld matching FM files", (long long)written);
            // The gap method reads the starts in medium order.
            if (hfs_sort_starts_file(dir, "df1", lengths ? hfs_cbr_size_compare : hfs_cat_start_compare,
                                     lengths ? "Sorting CBR files by size"
                                             : "Sorting CBR files by start") != 0) {
                add_error(384);
                // A failed sort ends the loop, while a set without files or without a correlation
                // just moves on to the next one.
                break;
            }
            if (hfs_correlate(fs, a.block_size, lengths, results) != 0) {
                log_printf(lengths ? "Can't correlate starts/lengths info for bsa_set %d"
                                   : "Can't correlate starts info for bsa_set %d",
                           set + 1);
                continue;
            }
            const auto *r = reinterpret_cast<const AutocalResult *>(results->data);
            const char *first = lengths ? "Starts/lengths correlation" : "Starts correlation";
            const char *second = lengths ? "Starts/lengths correlation secondary"
                                         : "Starts correlation secondary";
            // The best result is entered whatever its ratio, as the score carries its weakness.
            abl_add_hfsp_size_offset(fs->fs.abl_table, first, abl_score(r[0].num, r[0].den),
                                     a.block_size, r[0].offset);
            // The runner-up needs at least 60 percent: 6 of 10 is entered, 5 of 10 is not. The
            // test of den keeps out 0 of 0, which would pass the comparison.
            if (results->count >= 2 && r[1].den > 0 && r[1].num * 10 >= r[1].den * 6)
                abl_add_hfsp_size_offset(fs->fs.abl_table, second, abl_score(r[1].num, r[1].den),
                                         a.block_size, r[1].offset);
        }
        membuf_free(path);
    }
    membuf_free(entries);
    // Read again because the loop may have added offsets; the old list shows the table as it was
    // before.
    entries = abl_sorted_hfsp_entries(fs->fs.abl_table, nullptr);
    if (entries && entries->count > 0) {
        log_printf("%d ABL combinations", entries->count);
        const auto *e = reinterpret_cast<const AblEntry *>(entries->data);
        for (int32_t i = 0; i < entries->count; ++i)
            log_printf("Set %d: block_size = %d, offset = 0x%llx", i + 1, int(e[i].block_size),
                       (unsigned long long)e[i].offset);
    } else {
        log_printf("No ABL information available");
    }
    abl_dump(fs->fs.abl_table);
    membuf_free(entries);
    membuf_free(mods);
    membuf_free(patterns);
    membuf_free(results);
}

}  // namespace

// Runs after a quick or deep scan's modules have collected starts, and feeds its findings to the
// AblTable step by step. The bins and gaps come first because the block sizes they add are
// candidates for the correlations. The length phase runs before the starts phase, which reads the
// table anew and so also tries what the length phase added.
void hfsp_analyze_starts(FilModule *m) {
    FileSystemHfs *fs = m && m->fs ? hfs_of(m->fs) : nullptr;
    ScanContext *scan = m ? m->scan : nullptr;
    if (!fs || !scan || (scan->scan_type != SCAN_QUICK && scan->scan_type != SCAN_DEEP)) return;
    FileSystemCbr *c = cbr_fs(scan->cbr);
    if (!c) return;
    starts_from_bins(fs, c->start_bin, m->debug);
    starts_from_gaps(fs, cbr_start_gaps(scan->cbr));

    // This phase just logs which modules contribute; it adds nothing to the table.
    log_push_prefix("ABL4");
    MemBuf *entries = hfsp_entries(fs);
    if (entries && entries->count > 0) {
        MemBuf *mods = contributors(fs, 0);
        const int32_t n = mods ? mods->count : 0;
        if (n > 0) {
            log_printf("%d contributing FMs with reliable starts", n);
            if (m->debug) {
                log_printf("Contributing FMs:");
                const auto *e = reinterpret_cast<const FmCountElem *>(mods->data);
                for (int32_t i = 0; i < n; ++i)
                    log_printf("  %s subtype=%d: %d", fourcc_text(e[i].module->fm_id),
                               e[i].module->subtype, int(e[i].starts));
            }
        } else {
            log_printf("No contributing FM modules for starts correlation");
        }
        membuf_free(mods);
    }
    membuf_free(entries);
    log_pop_prefix();
    log_push_prefix("ABL2");
    // The phase can return early, so the prefix is pushed and popped out here, where every path
    // passes both calls.
    correlate_phase(fs, scan->cbr, 1);
    log_pop_prefix();
    log_push_prefix("ABL");
    correlate_phase(fs, scan->cbr, 0);
    log_pop_prefix();
}
