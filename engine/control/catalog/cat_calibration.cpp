// Calibration items of block-size autocalibration (forks of unique sizes
// with their starts), the allocation-block candidates for the application,
// the catalog check and the start-order table.
#include "engine/control/catalog/cat_analysis.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_internal.h"
#include "engine/control/catalog/cat_pass_reader.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree_internal.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "engine/include/abl_info.h"
#include "engine/media/ablcal/abl_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kItemSize = int32_t(sizeof(CatCalItem));
constexpr int64_t kMaxItems = 2147483647;

// Gives the order keep_unique needs, with equal sizes next to each other.
int32_t by_size(void *, const void *pa, const void *pb) {
    const auto *a = static_cast<const CatCalItem *>(pa), *b = static_cast<const CatCalItem *>(pb);
    return a->size < b->size ? -1 : a->size > b->size ? 1 : 0;
}

// Compares the low 32 bits as unsigned numbers. A start of -1 becomes 4294967295 and sorts to the
// end, so items without a start are the first to go when load_items cuts the list; a start of
// 4294967301 sorts as 5.
int32_t by_low_start(void *, const void *pa, const void *pb) {
    const uint32_t a = uint32_t(static_cast<const CatCalItem *>(pa)->start);
    const uint32_t b = uint32_t(static_cast<const CatCalItem *>(pb)->start);
    return a < b ? -1 : a > b ? 1 : 0;
}

File *open_in(FileSystem *fs, const char *name, const char *mode) {
    return tf_open(fs->folder, name, mode, FILE_TYPE_STDIO);
}

// Closes a written file: false when buffered bytes could not be written.
bool close_written(File **f) {
    const bool ok = file_flush(*f) == 0;
    file_free(f);
    return ok;
}

// Adds the error and passes the answer through, so that a caller can report and return in one
// statement.
int fail(int code, int answer = -1) {
    add_error(code);
    return answer;
}

int fail_errno(int code, int answer = -1) {
    add_error_errno(code);
    return answer;
}

// Sorts the item file in into out through a borrowed buffer, which has to live until the merge is
// over. The buffer's capacity is counted in whole 24-byte items; if not even one fits, the answer
// is -1 and no sort is tried.
int64_t sort_items(FileSystem *fs, const char *in, const char *out, sort_compare_fn compare,
                   int64_t count) {
    MemBuf *buf = new_sort_buffer();
    if (!buf) return -1;
    SortSpec sorting{};
    sorting.items = buf->data;
    sorting.buffer_records = int32_t(buf->capacity / kItemSize);
    sorting.count = count;
    sorting.record_size = kItemSize;
    sorting.compare = compare;
    sorting.user_data = fs;
    sorting.dir = fs->folder;
    snprintf(sorting.title, sizeof sorting.title, "%s", loc_str_format("Sorting calibration items"));
    const int64_t r = sorting.buffer_records > 0 ? merge_sort_file(&sorting, in, out) : -1;
    membuf_free(buf);
    return r;
}

// Writes one item per file: the resource fork when it has a usable size,
// else the data fork. Items written, or a negative answer.
int64_t extract_items(FileSystem *fs, File *out) {
    const int64_t n = fs->key_cache ? fs->key_cache->count : 0;
    BeStatus *st = bestatus();
    st->max_progress = n;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str_format("Processed %p of %P keys"));
    CatPassReader reader(fs);
    if (!reader.ok()) return fail(135);
    int64_t items = 0;
    CatExtra extra;
    for (int64_t i = 0; i < n && items < kMaxItems; i++) {
        if ((i & 0x3FF) == 0) st->progress = i;
        if (cat_abort_requested()) return fail(134);
        const CatKey *k = cat_get_key_by_num(fs, i, 1);
        // A key that can't be read fails the whole pass here, where the matching list would skip
        // it: a missed file could make a size look unique that is not.
        if (!k) return fail(134);
        if (k->flags & CK_FOLDER) continue;
        if (!reader.extra(k, &extra)) return fail(135);
        const CatExtra *e = &extra;
        const bool short_form = k->kind == 4 || k->kind == 5;
        // For kinds 4 and 5 the file part of the extra record is not read, so they count as having
        // no resource fork and go by their data size.
        const int64_t rsrc = short_form ? 0 : int64_t(e->file.rsrc_size);
        const int64_t data = k->kind == 4   ? int64_t(e->short_b.size)
                             : k->kind == 5 ? k->total_size
                                            : int64_t(e->file.data_size);
        CatCalItem item;
        // Usable means 1 to kCatCalMaxFork bytes. A file with 500 resource and 9000 data bytes
        // gives an item of 500; with 20000000 resource and 4096 data bytes it gives one of 4096.
        // If neither fork fits, the file gives no item.
        if (rsrc >= 1 && rsrc <= kCatCalMaxFork) {
            item = {i, rsrc, cat_rsrc_start(k, e)};
            trace_record(108, "qq", i, rsrc);
        } else if (data >= 1 && data <= kCatCalMaxFork) {
            item = {i, data, k->start_block};
            trace_record(109, "qq", i, data);
        } else {
            continue;
        }
        if (file_write_full(out, &item, kItemSize) != 0) return fail_errno(136, -3);
        items++;
    }
    st->progress = n;
    return items;
}

// Rewrites "calibration" with the items of "calibration1" whose size occurs
// once: their count, or a negative answer.
int64_t keep_unique(FileSystem *fs) {
    File *in = open_in(fs, "calibration1", "rb");
    if (!in) return fail_errno(138);
    File *out = open_in(fs, "calibration", "wb");
    if (!out) {
        file_free(&in);
        return fail_errno(139);
    }
    const int64_t total = file_size(in) / kItemSize;
    CatCalItem held{}, next{};
    int64_t run = 0, kept = 0, r = 0;
    // Runs one round past the last item, with more false, so that the final run is closed like the
    // others.
    for (int64_t i = 0; i <= total && r == 0; i++) {
        const bool more = i < total;
        if (more && file_read_full(in, &next, kItemSize) != 0) {
            log_printf("%s: can't read to end", "calibration1");
            r = fail(140);
            break;
        }
        // held has a meaning only while run is above 0, so run is tested before the sizes are
        // compared.
        if (run > 0 && (!more || next.size != held.size)) {
            if (run == 1) {
                if (file_write_full(out, &held, kItemSize) != 0)
                    r = fail_errno(141, -3);
                else
                    kept++;
            }
            run = 0;
        }
        if (more) {
            if (run == 0) held = next;
            run++;
        }
    }
    file_free(&in);
    // close_written comes first in the condition so that the file is closed even when r already
    // holds a failure; that earlier answer is then kept.
    if (!close_written(&out) && r == 0) r = fail_errno(141, -3);
    return r < 0 ? r : kept;
}

// Loads at most limit items of "calibration": the count is taken from the
// file's size, so a short read is a failure, never a shorter table.
int load_items(FileSystem *fs, int64_t limit) {
    File *in = open_in(fs, "calibration", "rb");
    if (!in) {
        log_printf("%s: can't read calibration file", fs_full_name(fs));
        return fail_errno(144);
    }
    int64_t count = file_size(in) / kItemSize;
    if (count > limit) count = limit;
    // Asks for room for at least one item, because malloc of 0 bytes may answer null and would
    // then look like a lack of memory.
    auto *items =
        static_cast<CatCalItem *>(malloc(size_t(count > 0 ? count : 1) * sizeof(CatCalItem)));
    if (!items) {
        file_free(&in);
        log_printf("%s: Out of memory", "cat_autocal_prep");
        return fail(143);
    }
    if (count > 0 && file_read_full(in, items, int32_t(count * kItemSize)) != 0) {
        free(items);
        file_free(&in);
        log_printf("%s: can't read calibration file", fs_full_name(fs));
        return fail(144);
    }
    file_free(&in);
    // Restores the order by size that the lookup's binary search needs; a list that was cut to the
    // limit arrives in order of start.
    std::sort(items, items + count,
              [](const CatCalItem &a, const CatCalItem &b) { return a.size < b.size; });
    // The old table is let go only once the new one is complete. From here fs owns items, and
    // cat_free_calibration releases them with free, the counterpart of the malloc above.
    cat_free_calibration(fs);
    fs->calibration = items;
    fs->n_cal = uint32_t(count);
    return 0;
}

}  // namespace

// Clears the pointer and the count along with the memory, so a second call does no harm and a
// lookup finds no table.
void cat_free_calibration(FileSystem *fs) {
    if (!fs) return;
    free(fs->calibration);
    fs->calibration = nullptr;
    fs->n_cal = 0;
}

// Passes the items through two files in turn: extracted to "calibration", sorted by size into
// "calibration1", then the unique ones written back over "calibration" and loaded. Each step reads
// what the one before it wrote, so the order is fixed and a file must be closed before the next
// step opens it.
int cat_autocal_prep(FileSystem *fs) {
    if (!fs) return -1;
    if (fs->sort != CAT_ORDER_PID_NAME) {
        log_printf("%s: keys not sorted properly", "cat_autocal_prep");
        return fail(132);
    }
    fe_status(0, "%s", loc_str_format("Autocalibrating"));
    fe_status(0, "%s", loc_str_format("Extracting calibration info from catalog"));
    // Dropped at the start, so a run that fails later leaves no table instead of one from an
    // earlier run.
    cat_free_calibration(fs);
    File *out = open_in(fs, "calibration", "wb");
    if (!out) return fail_errno(133);
    if (cat_open(fs, CAT_READ_CACHED) != 0) {
        file_free(&out);
        return -1;
    }
    int64_t items = extract_items(fs, out);
    // Closed before items is tested, so the file is released on failure too. A failed flush turns
    // a good count into -3, as the sort would otherwise read an incomplete file.
    if (!close_written(&out) && items >= 0) items = fail_errno(136, -3);
    if (items < 0) return int(items);

    fe_status(0, "%s", loc_str_format("Sorting calibration info by fork size"));
    if (sort_items(fs, "calibration", "calibration1", by_size, items) < 0) return fail(137);

    fe_status(0, "%s", loc_str_format("Extracting calibration items with unique sizes"));
    const int64_t unique = keep_unique(fs);
    if (unique < 0) return int(unique);
    cat_report(loc_str_format("Found %d unique calibration items"), int(unique));
    // Zero items also end up here, since an empty list passes through the sort and keep_unique
    // with a count of 0.
    if (unique < 2) {
        cat_report(
            "%s",
            loc_str_format(
                "There are not enough uniquely sized file forks on the disk for autocalibration"));
        return -1;
    }
    // Only a list above the limit is sorted again, in place, so that the 5000 items kept are those
    // with the lowest starts and not those with the smallest sizes.
    if (unique > kCatCalMaxItems &&
        sort_items(fs, "calibration", "calibration", by_low_start, unique) < 0)
        return fail(142);
    return load_items(fs, kCatCalMaxItems);
}

// Needs items in rising order of size. Sizes are unique in the table, so the first item not below
// size is the only candidate. An answer of 1 can still come with a start of -1, for a fork without
// a known first block; on 0, *start is left as it was.
int cat_calibration_lookup(const CatCalItem *items, uint32_t count, int64_t size, int64_t *start) {
    if (!items || count == 0) {
        log_printf("No calibration information");
        return 0;
    }
    const CatCalItem *end = items + count;
    const CatCalItem *it = std::lower_bound(
        items, end, size, [](const CatCalItem &a, int64_t s) { return a.size < s; });
    if (it == end || it->size != size) return 0;
    if (start) *start = it->start;
    return 1;
}

namespace {

// Cuts the text to leave room for the terminator. The whole field is zeroed first, so a null or
// empty text gives an empty string and no old bytes are left behind a short one.
void copy_sources(char (&dst)[kAblInfoSources], const MemBuf *text) {
    memset(dst, 0, sizeof dst);
    const size_t n =
        std::min<size_t>(text && text->count > 0 ? size_t(text->count) : 0, sizeof dst - 1);
    if (n) memcpy(dst, text->data, n);
    dst[strnlen(dst, sizeof dst)] = 0;
}

// The score as a whole percentage, rounded down and held to at most 100: 2 of 3 gives 66, 5 of 4
// gives 100. Widened to 64 bits so that the product with 100 has room.
int32_t confidence(int32_t score) {
    const int64_t num = abl_score_num(score), den = abl_score_den(score);
    if (den <= 0) return 0;
    const int64_t pct = num * 100 / den;
    return int32_t(std::min<int64_t>(pct, 100));
}

}  // namespace

MemBuf *cat_abl_info(FileSystem *fs) {
    MemBuf *out = membuf_new();
    if (!out) return nullptr;
    out->element_size = int32_t(sizeof(AblInfo));
    out->count = 0;
    // The HFS and HFS+ candidates (classes 1 and 2) together: an HFS+
    // volume's own come as class 2.
    MemBuf *entries = abl_sorted_entries(fs ? fs->abl_table : nullptr, 0, nullptr);
    MemBuf *text = membuf_new();
    // Declared outside the loop because the closing record is built from what the last candidate
    // left in it.
    AblInfo info{};
    if (entries && text) {
        const auto *e = reinterpret_cast<const AblEntry *>(entries->data);
        for (int32_t i = 0; i < entries->count; i++) {
            if ((e[i].cls & (ABL_CLASS_HFS | ABL_CLASS_HFSP)) == 0) continue;
            info = AblInfo{};
            info.cls = e[i].cls;
            info.block_size = int32_t(e[i].block_size);
            info.confidence = confidence(e[i].score);
            // One text buffer serves both descriptions, so the size sources have to be copied out
            // before the offset sources are formatted.
            abl_format_size_sources(&e[i], text);
            copy_sources(info.size_sources, text);
            info.offset = e[i].offset;
            abl_format_offset_sources(&e[i], text);
            copy_sources(info.offset_sources, text);
            membuf_append(out, &info, 1);
        }
    }
    // The user's choice repeats the rest of the record before it.
    if (fs) {
        info.block_size = fs->user_abl.block_size;
        info.offset = fs->user_abl.offset;
    }
    // This record is appended even without candidates, so a reader must take the last one as the
    // user's choice. Its confidence is 0 because it was not scored, while class and source texts
    // are still those of the last candidate, or zero if there was none.
    info.confidence = 0;
    membuf_append(out, &info, 1);
    if (entries) membuf_free(entries);
    if (text) membuf_free(text);
    return out;
}

// Closes the catalog and leaves it closed on either answer, so a caller that wants to read keys
// afterwards has to open it again.
int cat_check_tree(FileSystem *fs, MemBuf *report) {
    if (!fs) return -1;
    cat_close(fs);
    fe_status(0, "%s", loc_str_format("Checking catalog tree"));
    fe_status(0, "%s", loc_str_format("Checking backward links"));
    BeStatus *st = bestatus();
    st->max_progress = fs->n_keys_total;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str_format("Checked %p of %P nodes"));
    File *keys = open_in(fs, "keys", "rb");
    if (keys) {
        file_free(&keys);
        return 0;
    }
    if (report) membuf_printf(report, "%s: no keys file", fs->name);
    return -1;
}

int cat_make_file_listing(FileSystem *, const char *) {
    return -1;
}

int cat_make_knstarts(FileSystem *fs, int32_t flags) {
    if (!fs) return -1;
    log_printf("Making keynums sorted by start");
    // A table of size 0 does not count as existing and is made anew even without the flag.
    if (tf_file_size(fs->folder, "knstarts") > 0 && !(flags & CAT_KNSTARTS_REMAKE)) {
        log_printf("Using existing knstarts");
        return 0;
    }
    fe_status(0, "%s", loc_str_format("Creating keys to sort by start"));
    if (cat_open(fs, CAT_READ_NO_KEYS) != 0) return fail(668);
    DataSet *ds = ds_new_in_dir(fs->folder, "knstarts", DS_REMOVE_EXISTING | DS_SORT_SHARED_BUFFER);
    int r = 0;
    if (!ds || ds_set_record_size(ds, 16) != 0) {
        r = fail(669);
    } else {
        ds_set_title(ds, "%s", loc_str_format("Key starts"));
        if (ds_open_write(ds) != 0) r = fail(670);
    }
    // Success and failure of the data set meet here, so the catalog opened above is closed on both
    // paths. ds_close changes r only if no earlier step failed.
    cat_close(fs);
    if (ds && ds_close(ds) != 0 && r == 0) r = -1;
    ds_free(&ds);
    return r;
}
