// Hiding duplicate names and empty folders, and the list of files whose
// names match patterns.
#include "engine/control/catalog/cat_analysis.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_internal.h"
#include "engine/control/catalog/cat_pass_reader.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree_internal.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstring>

namespace {

// Must stay a power of two: step_progress masks with this value less one, here 0x3FF.
constexpr int64_t kProgressStep = 0x400;

void start_progress(int64_t max, const char *fmt) {
    BeStatus *st = bestatus();
    st->max_progress = max;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str_format(fmt));
}

// Stores i when it is a multiple of kProgressStep: 0, 1024, 2048 and so on. The passes set the
// final count themselves, or one over 1500 keys would end showing 1024.
void step_progress(int64_t i) {
    if ((i & (kProgressStep - 1)) == 0) bestatus()->progress = i;
}

bool visible_file(const CatKey *k) {
    return !(k->flags & (CK_FOLDER | CK_HIDDEN));
}

// Same stored name: prefix and hash first, the bytes only when they agree.
bool same_name(FileSystem *fs, const CatKey *a, const CatKey *b) {
    if (a->name_hash != b->name_hash || memcmp(a->name_prefix, b->name_prefix, 4) != 0)
        return false;
    // The bytes are compared by length, not as terminated strings. A negative length makes the
    // names count as different, so no file is hidden because of a name that was not read.
    uint8_t na[256], nb[256];
    const int la = cat_read_raw_name(fs->names_file, a->name_offset, na);
    const int lb = cat_read_raw_name(fs->names_file, b->name_offset, nb);
    return la >= 0 && la == lb && memcmp(na, nb, size_t(la)) == 0;
}

// Changes the flag in place in the key the lookup returned, so the key has to be marked dirty
// afterwards. A key that can't be looked up is left alone without an error.
void hide(FileSystem *fs, int64_t keynum, int hint) {
    CatKey *k = cat_get_key_by_num(fs, keynum, hint);
    if (!k) return;
    k->flags |= CK_HIDDEN;
    cat_key_dirty(fs, k);
}

// The running count is shown for each hidden key, the line naming the key just for a verbose
// catalog. fmt must fit with_ids: two long hex ids and the name when true, the name alone when
// false.
void report_hidden(FileSystem *fs, int64_t keynum, int64_t count, const char *fmt, bool with_ids) {
    bestatus_printf(3, loc_str_format("%u hidden"), unsigned(count));
    if (!cat_verbose(fs)) return;
    const CatKey *k = cat_get_key_by_num(fs, keynum, 0);
    if (!k) return;
    char name[kCatNameMax + 1];
    if (cat_get_name(fs, k, name, int(sizeof name)) < 0) name[0] = 0;
    if (with_ids)
        cat_report(loc_str_format(fmt), (unsigned long)k->id, (unsigned long)k->pid, name);
    else
        cat_report(loc_str_format(fmt), name);
}

// Checks the key order, opens the catalog and starts the progress: the
// number of keys, or -1.
int64_t begin_pass(FileSystem *fs, bool order_ok, const char *where, const char *status, int code) {
    // The callers rely on keys of one folder lying together, so a wrong order has to stop the pass
    // before a key is hidden.
    if (!order_ok) {
        log_printf("%s: keys not sorted properly: %d", where, fs->sort);
        add_error(code);
        return -1;
    }
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    fe_status(0, "%s", loc_str_format(status));
    // Without a key cache the pass covers 0 keys, and the callers end normally with nothing
    // hidden.
    const int64_t n = fs->key_cache ? fs->key_cache->count : 0;
    start_progress(n, "Processed %p of %P keys");
    return n;
}

// Keys hidden before the abort stay hidden; this adds the error, clears the summary and gives the
// caller its answer.
int64_t analysis_abort(int code) {
    add_error(code);
    bestatus_set_summary_fmt("");
    return -1;
}

}  // namespace

// Compares each visible file with the keys after it; the order by parent and name puts equal names
// side by side. Take one name at keys 10, 11 and 12 with dates 5, 9 and 7: key 10 is hidden
// against 11, then 12 is hidden against 11, and the outer loop passes over 12 as hidden. Key 11
// stays and the answer is 2.
int64_t cat_hide_duplicate_names(FileSystem *fs) {
    if (!fs) return -1;
    const int64_t n = begin_pass(fs, fs->sort == CAT_ORDER_PID_NAME, "cat_hide_duplicate_names",
                                 "Hiding duplicate file names in the same folder", 164);
    if (n < 0) return -1;
    BeStatus *st = bestatus();
    int64_t hidden = 0;
    for (int64_t i = 0; i < n; i++) {
        step_progress(i);
        if (cat_abort_requested()) return analysis_abort(165);
        const CatKey *ki = cat_get_key_by_num(fs, i, 1);
        if (!ki || !visible_file(ki)) continue;
        for (int64_t j = i + 1; j < n; j++) {
            // Both keys are looked up again on each round, with a hint of their own, because hide
            // and report_hidden make further lookups in between and older pointers are not relied
            // on past those.
            ki = cat_get_key_by_num(fs, i, 1);
            const CatKey *kj = cat_get_key_by_num(fs, j, 2);
            if (!ki || !kj || kj->pid != ki->pid) break;
            // A folder or hidden file is stepped over rather than ending the search, since another
            // file of the same name may follow it.
            if (!visible_file(kj)) continue;
            if (!same_name(fs, ki, kj)) break;
            // The older one goes; of equal dates the earlier key.
            const bool hide_i = ki->modified_date <= kj->modified_date;
            const int64_t victim = hide_i ? i : j;
            hide(fs, victim, hide_i ? 1 : 2);
            hidden++;
            report_hidden(fs, victim, hidden, "Hid duplicate file id=%lx pid=%lx %s", true);
            // A hidden key i has no more to compare; key j carries on when the outer loop reaches
            // it.
            if (hide_i) break;
        }
    }
    st->progress = n;
    cat_report(loc_str_format("%lu duplicate names hidden"), (unsigned long)hidden);
    fe_status(0, "%s", loc_str_format("Done"));
    bestatus_set_summary_fmt("");
    return hidden;
}

// A single pass that does not work its way up: if folder A holds only the empty folder B, B is
// hidden but A stays, because B is still found as its child.
int64_t cat_hide_empty_directories(FileSystem *fs) {
    if (!fs) return -1;
    // The order a child listing needs.
    const int64_t n = begin_pass(fs, fs->sort == CAT_ORDER_PID || fs->sort == CAT_ORDER_PID_NAME,
                                 "cat_get_children_keynums", "Hiding empty directories", 145);
    if (n < 0) return -1;
    BeStatus *st = bestatus();
    int64_t hidden = 0;
    for (int64_t i = 0; i < n; i++) {
        step_progress(i);
        if (cat_abort_requested()) return analysis_abort(166);
        const CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) {
            add_error(271);
            return -1;
        }
        // A hard-linked folder lists its target's children, never its own.
        if (!(k->flags & CK_FOLDER) || (k->flags & (CK_HIDDEN | CK_LINKED_FOLDER))) continue;
        const int64_t id = k->id;
        // Hidden children count: only a folder with no child at all goes.
        if (!load_cache_block(fs, id, 2)) {
            add_error(160);
            return -1;
        }
        // The block was loaded beforehand so that a failed load ends the pass with error 160 and
        // is not mistaken here for a folder without children.
        if (cat_get_key_by_pid(fs, id, 2)) continue;
        hide(fs, i, 1);
        hidden++;
        report_hidden(fs, i, hidden, "Hid empty directory %s", false);
    }
    st->progress = n;
    cat_report(loc_str_format("%lu empty directories hidden"), (unsigned long)hidden);
    bestatus_set_summary_fmt("");
    return hidden;
}

// "*.gz" matches "a.tar.gz", but "*.tar.gz" does not, because the text after "*." is compared with
// what follows the last dot alone. A pattern without a dot can match only a name without one, so
// "*" is no wildcard for all files. Case counts.
bool cat_name_matches(const char *name, const char *pattern) {
    if (!name || !pattern) return false;
    const char *dot = strrchr(name, '.');
    const bool pattern_dot = strchr(pattern, '.') != nullptr;
    if (!dot) return !pattern_dot && strcmp(pattern, name) == 0;
    if (!pattern_dot) return false;
    if (pattern[0] == '*' && pattern[1] == '.' && strcmp(pattern + 2, dot + 1) == 0) return true;
    return strcmp(pattern, name) == 0;
}

namespace {

// Copies each slot into a terminated buffer first, cutting it at 1023 bytes. Empty slots are
// skipped, as cat_name_matches would find an empty pattern equal to an empty name.
bool any_pattern(const char *name, const MemBuf *patterns) {
    if (!patterns || !patterns->data || patterns->element_size <= 0) return false;
    const int32_t size = patterns->element_size;
    char one[1024];
    for (int32_t p = 0; p < patterns->count; p++) {
        const char *slot = patterns->data + int64_t(p) * size;
        // A slot need not hold its terminator.
        const size_t len = strnlen(slot, size_t(size) < sizeof one ? size_t(size) : sizeof one - 1);
        memcpy(one, slot, len);
        one[len] = 0;
        if (one[0] && cat_name_matches(name, one)) return true;
    }
    return false;
}

// The kind decides which part of the extra record is read; for kind 5 the size comes from the key
// and e is not used.
int64_t data_size_of(const CatKey *k, const CatExtra *e) {
    if (k->kind == 4) return int64_t(e->short_b.size);
    if (k->kind == 5) return k->total_size;
    return int64_t(e->file.data_size);
}

bool write_match(File *out, const CatNameMatch &rec, int code) {
    if (file_write_full(out, &rec, int32_t(sizeof rec)) == 0) return true;
    add_error_errno(code);
    return false;
}

}  // namespace

int64_t cat_rsrc_start(const CatKey *k, const CatExtra *e) {
    if (k->kind == 4 || k->kind == 5 || (e->extent_form & CE_EXTENT_RUN) ||
        e->file.rsrc_extents == 0)
        return -1;
    // The resource extents follow the data extents among the 16.
    const int32_t first = e->file.data_extents;
    // With 3 data extents the resource fork starts at desc[3]; with 16 the array is used up and
    // the answer is -1.
    return first < 16 ? int64_t(e->file.desc[first].start_block) : -1;
}

// Writes up to two records per file and answers with the number of records, not files. The name
// decides on the data fork; with include_rsrc set, a flagged resource fork is listed whatever the
// name. min_size is tested per fork: at 1000, a matching file with 500 data and 2000 resource
// bytes gives one record, with fork 1.
int64_t cat_make_matching_name_list(FileSystem *fs, const MemBuf *patterns, const char *output_name,
                                    int64_t min_size, int32_t include_rsrc) {
    if (!fs || !output_name) return -1;
    log_printf("Making matching name list");
    File *out = tf_open(fs->folder, output_name, "w", FILE_TYPE_STDIO);
    CatPassReader reader(fs);
    if (!out) {
        log_printf("%s: can't create %s", fs_full_name(fs), output_name);
        return -1;
    }
    if (cat_open(fs, CAT_READ_CACHED) != 0 || !reader.ok()) {
        file_free(&out);
        return -1;
    }
    fe_status(0, "%s", loc_str_format("Matching names"));
    const int64_t n = fs->key_cache ? fs->key_cache->count : 0;
    start_progress(n, "Searched %p of %P items");
    int64_t written = 0;
    int64_t r = 0;
    char name[kCatNameMax + 1];
    for (int64_t i = 0; i < n && r == 0; i++) {
        step_progress(i);
        const CatKey *k = cat_get_key_by_num(fs, i, 1);
        // CK_HIDDEN is not tested, so files hidden by the passes above are still listed.
        if (!k || (k->flags & (CK_FOLDER | CK_ENGINE_MADE))) continue;
        if (reader.name(k, name, int(sizeof name)) < 0) continue;
        const bool match = any_pattern(name, patterns);
        const bool rsrc = include_rsrc && (k->flags & CK_RSRC_FORK);
        if (!match && !rsrc) continue;
        CatExtra extra;
        // Read only after the name and flag tests, so files that give no record cost no read of
        // their extra data.
        if (!reader.extra(k, &extra)) continue;
        const CatExtra *e = &extra;
        if (match) {
            const int64_t size = data_size_of(k, e);
            if (size >= min_size) {
                if (!write_match(out, {i, 0, k->start_block, size}, 373))
                    r = -3;
                else
                    written++;
            }
        }
        if (r == 0 && rsrc && int64_t(e->file.rsrc_size) >= min_size) {
            if (!write_match(out, {i, 1, cat_rsrc_start(k, e), int64_t(e->file.rsrc_size)}, 476))
                r = -3;
            else
                written++;
        }
    }
    bestatus()->progress = n;
    // Buffered records can fail to reach the file as late as here, so the flush counts as a write.
    // After an earlier failure r keeps its value and no second error is added.
    if (file_flush(out) != 0 && r == 0) {
        add_error_errno(373);
        r = -3;
    }
    file_free(&out);
    return r < 0 ? r : written;
}
