// After the block pass: headers gain points where their catalog or extents
// position holds a real header node, headers one volume size apart form
// pairs, and the best of them become AblTable candidates.
#include "engine/filesystems/hfs/hfs_deep.h"

#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/catalog/cat_analysis.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Compares instead of subtracting, so unsigned values can't wrap and 64-bit positions aren't
// narrowed: a difference of exactly 4 GiB cut to int32_t would read as "equal".
template <typename T>
int32_t order(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

const HfsVhRecord *vh(const void *p) {
    return static_cast<const HfsVhRecord *>(p);
}

// Reads a field by byte offset from a record whose type isn't used here. memcpy keeps this valid
// when the offset isn't aligned for T; the caller must keep offset plus sizeof(T) inside the
// record.
template <typename T>
T at(const void *p, size_t offset) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(p) + offset, sizeof v);
    return v;
}

// Points and possible points are packed in one word, so both halves are unpacked, raised and
// packed again. A plain addition on the word could carry from one half into the other.
uint32_t add_scores(uint32_t a, int points, int possible) {
    return hfs_pack(hfs_points(a) + points, hfs_possible(a) + possible);
}

// Sorts a file of fixed-size records from in to out, which may be the same name. The count comes
// from the file size by integer division, so an incomplete record at the end isn't counted. A
// negative result means failure.
int64_t sort_records(TempFiles *dir, const char *in, const char *out, int32_t size,
                     hfs_record_compare_fn compare, const char *title, uint32_t flags) {
    MemBuf *buf = new_sort_buffer();
    if (!buf) return -1;
    SortSpec sorting{};
    sorting.items = buf->data;
    sorting.buffer_records = int32_t(buf->capacity / size);
    sorting.count = tf_file_size(dir, in) / size;
    sorting.record_size = size;
    sorting.compare = compare;
    sorting.dir = dir;
    sorting.flags = flags;
    snprintf(sorting.title, sizeof sorting.title, "%s", title);
    // The merge sort is started only when the buffer holds at least four records; a larger record
    // size lowers that number. Either way the buffer is freed below.
    const int64_t r = sorting.buffer_records >= 4 ? merge_sort_file(&sorting, in, out) : -1;
    membuf_free(buf);
    return r;
}

// The tree's size and position in a header record, by pass.
int64_t tree_size(const HfsVhRecord *r, int by_extents) {
    // HFS+ keeps the size as a 64-bit big-endian field, plain HFS as a 32-bit one. Masking the top
    // bit keeps a garbage header from giving a negative size.
    if (r->is_hfsp) return int64_t(be64(r->header + (by_extents ? 192 : 272)) & INT64_MAX);
    return be32(r->header + (by_extents ? 130 : 146));
}
int64_t tree_pos(const HfsVhRecord *r, int by_extents) {
    return by_extents ? r->ext_pos : r->cat_pos;
}

// State of one merge. A callback that returns 0 ends the merge just as running out of headers
// does, so a write error has to be carried out in failed.
struct MatchWalk {
    File *out;
    int by_extents;
    bool failed;
};

// Input 0 the headers, input 1 the header nodes.
int32_t match_step(MergeSet *set) {
    // The result tells the merge which input to move on: 1 the headers, 2 the nodes, 3 both, 0
    // stops. Both inputs must be in ascending order of position, the headers by the tree that
    // by_extents selects.
    auto *w = static_cast<MatchWalk *>(set->owner);
    auto *r = static_cast<HfsVhRecord *>(set->inputs[0].record);
    const auto *node = static_cast<const HfsHdrNodeRecord *>(set->inputs[1].record);
    if (!r) return 0;
    int32_t advance = 1;
    if (node) {
        // A tree of size zero can't have a header node, so the header loses 32 points while its
        // possible points stay the same.
        if (tree_size(r, w->by_extents) == 0) {
            r->score = add_scores(r->score, -32, 0);
            if (r->trace) log_printf("TRACE VH no hdr match, score down");
        } else {
            const int64_t p = tree_pos(r, w->by_extents);
            // The node lies before the wanted position, so only the nodes move on. Returning ahead
            // of the write matters: the same header comes back for the next node and must reach
            // the output just once.
            if (node->pos < p) return 2;
            // Byte 8 of a B-tree node descriptor is the node's kind, and 1 is a header node. A
            // match adds 32 to both points and possible points, so a header matched in both passes
            // gains 64 of 64.
            if (node->pos == p && node->node[8] == 1) {
                r->score = add_scores(r->score, 32, 32);
                if (r->trace) log_printf("TRACE VH matched hdr node, score up");
                advance = 3;
            }
        }
    }
    // Headers without a match are written too, also after the nodes have run out, because this
    // output replaces the header file.
    if (file_write(w->out, r, int32_t(sizeof *r)) != int32_t(sizeof *r)) {
        w->failed = true;
        return 0;
    }
    return advance;
}

// State of the pair search. n_pairs counts the records written in full, and failed tells a write
// error from a normal end of the merge.
struct PairWalk {
    File *out;
    int32_t n_pairs;
    bool failed;
};

// Input 0 ordered by alternate position (A), input 1 by position (B).
int32_t pair_step(MergeSet *set) {
    auto *w = static_cast<PairWalk *>(set->owner);
    const HfsVhRecord *a = vh(set->inputs[0].record), *b = vh(set->inputs[1].record);
    if (!a || !b) return 0;
    const int64_t d = b->block_size;
    // The alternate position may miss B's position by about one block. With B at 81920 and blocks
    // of 4096, alternate positions from 77824 to 86015 are accepted; 86016 moves B on and 77823
    // moves A on.
    if (a->alt_pos >= b->pos + d) return 2;
    if (a->alt_pos + d < b->pos) return 1;
    // Being close isn't enough: both headers must describe the same volume geometry. If they
    // differ, both inputs move on and no pair is written.
    if (a->is_hfsp != b->is_hfsp || a->signature != b->signature ||
        a->block_size != b->block_size || a->total_blocks != b->total_blocks)
        return 3;
    log_printf("TRACE VH matching pair found at %llx, %llx", (unsigned long long)a->pos,
               (unsigned long long)b->pos);
    HfsPairRecord pair{};
    pair.first = *a;
    pair.second = *b;
    // Points and possible points are summed separately, so the pair keeps a proportion: 64 of 96
    // and 32 of 96 become 96 of 192.
    pair.score = hfs_pack(hfs_points(a->score) + hfs_points(b->score),
                          hfs_possible(a->score) + hfs_possible(b->score));
    if (file_write(w->out, &pair, int32_t(sizeof pair)) != int32_t(sizeof pair)) {
        add_error(237);
        w->failed = true;
        return 0;
    }
    ++w->n_pairs;
    return 3;
}

// The record's volume start, or the start it has as an alternate when the
// medium's middle lies below its own.
int64_t candidate_offset(const FileSystemHfs *fs, const HfsVhRecord *r) {
    const Media *m = fs->fs.media;
    if (m && media_get_middle(m) < r->vol_start) return r->vol_start_alt;
    return r->vol_start;
}

// The best one or two records of a file sorted by score.
int read_best(FileSystemHfs *fs, const char *name, HfsVhRecord best[2]) {
    // Relies on the file having been sorted with hfs_vh_score_compare just before. A file that
    // can't be opened gives 0, and a short read ends the list, so only the first n entries of best
    // are filled.
    File *f = tf_open(fs->fs.folder, name, "rb", FILE_TYPE_STDIO);
    if (!f) return 0;
    int n = 0;
    while (n < 2 && file_read(f, &best[n], int32_t(sizeof best[n])) == int32_t(sizeof best[n])) ++n;
    file_free(&f);
    return n;
}

// Turns the top of a score-sorted header file into candidates, at most two, or one when count is
// below 2. Returns how many were added, which is 0 when the file can't be read.
int add_unmatched(FileSystemHfs *fs, const char *name, int32_t count, bool hfsp,
                  const char *first, const char *second) {
    HfsVhRecord best[2];
    const int n = read_best(fs, name, best);
    AblTable *t = fs->fs.abl_table;
    int added = 0;
    for (int i = 0; i < n && i < (count >= 2 ? 2 : 1); ++i) {
        const char *source = i == 0 ? first : second;
        const int64_t offset = candidate_offset(fs, &best[i]);
        const int32_t score = int32_t(best[i].score);
        if (hfsp)
            abl_add_hfsp_size_offset(t, source, score, best[i].block_size, offset);
        else
            abl_add_hfs_size_offset(t, source, score, best[i].block_size, offset);
        ++added;
    }
    return added;
}

// A journaled volume copies its header block into the journal buffer at
// every transaction, so the buffer holds volume headers that look like
// starts of volumes inside the real one. The journal's place is read from the
// info block that each header points at, taken both as a primary and as an
// alternate; [start, end) of the info block and of the journal buffer.
struct Range {
    int64_t start, end;
};

void journal_ranges(FileSystemHfs *fs, const HfsVhRecord &r, std::vector<Range> *out) {
    constexpr uint32_t kJournaled = 0x2000, kJournalInFs = 1;
    constexpr uint32_t kJournalMagic = 0x4a4e4c78, kEndian = 0x12345678;
    // Only an HFS+ header with the journaled attribute names an info block, so other headers add
    // no range.
    if (!r.is_hfsp || !(be32(r.header + 4) & kJournaled)) return;
    const uint32_t jib = be32(r.header + 12);
    const int64_t bs = r.block_size, volume = int64_t(r.block_size) * r.total_blocks;
    // Block 0 means no info block is set. The block number must lie inside the volume, and a block
    // must hold the 512 bytes read below.
    if (jib == 0 || bs < 512 || jib >= r.total_blocks) return;
    // It isn't known yet whether the header is the primary or the alternate, so both volume starts
    // are tried. A wrong guess normally fails the checks on the info block or the journal magic.
    // The overflow test comes first, so that start plus any offset inside the volume fits in
    // int64_t.
    for (const int64_t start : {r.vol_start, r.vol_start_alt}) {
        if (start < 0 || volume > INT64_MAX - start) continue;
        uint8_t info[512], head[512];
        const int64_t info_pos = start + int64_t(jib) * bs;
        if (hfs_read_at(fs, info, sizeof info, info_pos) != 0) continue;
        const uint64_t offset = be64(info + 36), size = be64(info + 44);
        // The journal must be inside this file system and lie wholly within the volume. The size
        // is compared with what remains after offset, since offset + size could wrap for garbage
        // values.
        if (!(be32(info) & kJournalInFs) || size == 0 || offset >= uint64_t(volume) ||
            size > uint64_t(volume) - offset)
            continue;
        if (hfs_read_at(fs, head, sizeof head, start + int64_t(offset)) != 0) continue;
        const uint32_t magic = be32(head), endian = be32(head + 4);
        // The journal header is stored in the byte order of the machine that wrote it, so both
        // orders are accepted. Read as big-endian, one written by a little-endian machine shows
        // 0x784c4e4a and 0x78563412.
        const bool big = magic == kJournalMagic && endian == kEndian;
        const bool little =
            magic == __builtin_bswap32(kJournalMagic) && endian == __builtin_bswap32(kEndian);
        if (!big && !little) continue;
        // Several headers of one volume can add the same ranges again. Duplicates do no harm,
        // because the caller stops at the first range that holds a header.
        out->push_back({info_pos, info_pos + bs});
        out->push_back({start + int64_t(offset), start + int64_t(offset + size)});
    }
}

// Headers inside a journal found through any header keep their record but
// lose their points, so that no copy the journal keeps outranks a header
// of the volume itself; the volume starts they would give go to *starts.
// The number of headers changed, or -1.
int drop_journal_copies(FileSystemHfs *fs, const char *name, std::vector<int64_t> *starts) {
    // Works in two passes over the file. All ranges must be known before any header is judged,
    // since a journal copy may come earlier in the file than the header that leads to its journal.
    TempFiles *dir = fs->fs.folder;
    std::vector<Range> ranges;
    File *in = tf_open(dir, name, "rb", FILE_TYPE_STDIO);
    if (!in) return -1;
    HfsVhRecord r;
    while (file_read(in, &r, int32_t(sizeof r)) == int32_t(sizeof r))
        journal_ranges(fs, r, &ranges);
    file_free(&in);
    // Without a journal the file is left untouched and no copy is made.
    if (ranges.empty()) return 0;
    std::sort(ranges.begin(), ranges.end(),
              [](const Range &a, const Range &b) { return a.start < b.start; });
    char scratch[64];
    snprintf(scratch, sizeof scratch, "%s.j", name);
    in = tf_open(dir, name, "rb", FILE_TYPE_STDIO);
    File *out = tf_open(dir, scratch, "w", FILE_TYPE_STDIO);
    int changed = 0;
    bool failed = !in || !out;
    while (!failed && file_read(in, &r, int32_t(sizeof r)) == int32_t(sizeof r)) {
        for (const Range &g : ranges) {
            // Ranges are sorted by start, so none after this one can hold the header. The end is
            // exclusive: with a range 0x5000 to 0x9000, a header at 0x5000 loses its points and
            // one at 0x9000 keeps them.
            if (g.start > r.pos) break;
            if (r.pos < g.end && hfs_points(r.score) > 0) {
                log_printf("VH at %llx lies in a journal (%llx-%llx): no points as a volume start",
                           (unsigned long long)r.pos, (unsigned long long)g.start,
                           (unsigned long long)g.end);
                // Possible points stay, so 64 of 96 becomes 0 of 96 and the header sorts behind
                // those that have points. One already without points isn't counted and adds no
                // start.
                r.score = hfs_pack(0, hfs_possible(r.score));
                starts->push_back(r.vol_start);
                ++changed;
                break;
            }
        }
        if (file_write(out, &r, int32_t(sizeof r)) != int32_t(sizeof r)) failed = true;
    }
    file_free(&in);
    // Closing can still report a failed write of buffered data, so its status is checked before
    // the copy may replace the header file.
    if (out && file_close_status(out) != 0) failed = true;
    file_free(&out);
    if (failed || tf_rename(dir, scratch, name) != 0) {
        tf_unlink(dir, scratch);
        return -1;
    }
    return changed;
}

// Other sources (the preliminary quick scan's header search, the block-size
// histogram) may have proposed a journal copy's volume start too: such an
// entry keeps its sources but no points.
void unrank_journal_starts(AblTable *t, const std::vector<int64_t> &starts) {
    // A null table is skipped by the loop condition. An entry's offset is compared only when its
    // flag says that one was set, and it must equal a collected start exactly.
    for (int i = 0; t && i < t->count; ++i) {
        AblEntry &e = t->entries[i];
        if (e.cls != ABL_CLASS_HFSP || !(e.set_flags & ABL_SET_OFFSET)) continue;
        if (std::find(starts.begin(), starts.end(), e.offset) == starts.end()) continue;
        log_printf("Volume start %llx is a journal copy's: no points",
                   (unsigned long long)e.offset);
        e.score = abl_score(0, abl_score_den(e.score));
    }
}

}  // namespace

// Best first, by points alone: 64 of 96 comes before 32 of 32. Ties go to the lower position, so
// the choice of the best two doesn't depend on the input order.
int32_t hfs_vh_score_compare(void *, const void *a, const void *b) {
    const int p = hfs_points(vh(a)->score), q = hfs_points(vh(b)->score);
    if (p != q) return p > q ? -1 : 1;
    return order(vh(a)->pos, vh(b)->pos);
}
// Gives the order match_step needs in the catalog pass. Headers that share a catalog position are
// kept in order of their own position.
int32_t hfs_vh_catpos_compare(void *, const void *a, const void *b) {
    const int32_t c = order(vh(a)->cat_pos, vh(b)->cat_pos);
    return c ? c : order(vh(a)->pos, vh(b)->pos);
}
int32_t hfs_vh_extpos_compare(void *, const void *a, const void *b) {
    const int32_t c = order(vh(a)->ext_pos, vh(b)->ext_pos);
    return c ? c : order(vh(a)->pos, vh(b)->pos);
}
// Order of the A side in pair_step; hfs_vh_pos_compare gives the order of the B side.
int32_t hfs_vh_altpos_compare(void *, const void *a, const void *b) {
    return order(vh(a)->alt_pos, vh(b)->alt_pos);
}
int32_t hfs_vh_pos_compare(void *, const void *a, const void *b) {
    return order(vh(a)->pos, vh(b)->pos);
}
// The arguments are swapped, so the largest count comes first. The other count order and the size
// order below do the same, while the order by start is ascending.
int32_t hfs_fm_count_compare(void *, const void *a, const void *b) {
    return order(at<uint32_t>(b, 12), at<uint32_t>(a, 12));
}
int32_t hfs_cbr_size_compare(void *, const void *a, const void *b) {
    return order(at<int64_t>(b, 24), at<int64_t>(a, 24));
}
int32_t hfs_cat_start_compare(void *, const void *a, const void *b) {
    return order(at<int64_t>(a, 16), at<int64_t>(b, 16));
}
int32_t hfs_bs_count_compare(void *, const void *a, const void *b) {
    return order(at<uint32_t>(b, 4), at<uint32_t>(a, 4));
}

int hfs_sort_vh_file(FileSystemHfs *fs, const char *in, const char *out,
                     hfs_record_compare_fn compare, const char *title) {
    // A file without one whole record is an error here, not an empty success, so callers check
    // their header count first.
    if (tf_file_size(fs->fs.folder, in) < int64_t(sizeof(HfsVhRecord))) {
        add_error(228);
        return -1;
    }
    // Sorting into another file must keep the input: hfs_find_vh_pairs sorts the same header file
    // twice, and hfs_scan_end still needs it afterwards.
    const uint32_t flags = strcmp(in, out) != 0 ? uint32_t(SORT_KEEP_INPUT) : 0u;
    if (sort_records(fs->fs.folder, in, out, int32_t(sizeof(HfsVhRecord)), compare, title,
                     flags) < 0) {
        add_error(223);
        return -1;
    }
    return 0;
}

// For files of 32-byte records only; the comparator given must not read past that length. Sorts in
// place.
int hfs_sort_starts_file(TempFiles *folder, const char *name, hfs_record_compare_fn compare,
                         const char *title) {
    return sort_records(folder, name, name, 32, compare, title, 0) < 0 ? -1 : 0;
}

// Sorts the headers by the position of one tree, then merges them with the header nodes to adjust
// scores. The rewritten file stays in that position order, so it has to be sorted again before its
// best records can be read.
int hfs_match_hdr_nodes(FileSystemHfs *fs, const char *name, int by_extents) {
    const char *title = by_extents ? "Sorting volume headers by extents file location"
                                   : "Sorting volume headers by catalog file location";
    if (hfs_sort_vh_file(fs, name, name, by_extents ? hfs_vh_extpos_compare : hfs_vh_catpos_compare,
                         title) != 0) {
        add_error(229);
        return -1;
    }
    TempFiles *dir = fs->fs.folder;
    char scratch[64];
    snprintf(scratch, sizeof scratch, "%s.1", name);
    MatchWalk w{tf_open(dir, scratch, "w", FILE_TYPE_STDIO), by_extents, false};
    if (!w.out) {
        add_error_errno(229);
        return -1;
    }
    MergeSet set{};
    set.count = 2;
    set.inputs[0] = {name, int32_t(sizeof(HfsVhRecord)), nullptr};
    // This file isn't sorted here, so it must already be in ascending order of position.
    set.inputs[1] = {"bt_hnodes", int32_t(sizeof(HfsHdrNodeRecord)), nullptr};
    set.callback = match_step;
    set.owner = &w;
    set.dir = dir;
    const int32_t r = merge_sorted_files(&set);
    const int closed = file_close_status(w.out);
    file_free(&w.out);
    // The scratch file takes the header file's name only after the merge, each write and the close
    // have succeeded. Otherwise it is removed and the call fails.
    if (r < 0 || w.failed || closed != 0 || tf_rename(dir, scratch, name) != 0) {
        tf_unlink(dir, scratch);
        add_error(229);
        return -1;
    }
    return 0;
}

// Joins the header file with itself: one copy ordered by alternate position, the other by
// position, so a single merge finds each header whose alternate place holds another one. Returns
// the number of pairs, or -1.
int hfs_find_vh_pairs(FileSystemHfs *fs, const char *name, const char *pairs) {
    if (hfs_sort_vh_file(fs, name, "pvh0", hfs_vh_altpos_compare,
                         "Sorting vol hdrs by alt position") != 0) {
        add_error(233);
        return -1;
    }
    if (hfs_sort_vh_file(fs, name, "pvh1", hfs_vh_pos_compare, "Sorting vol hdrs by position") !=
        0) {
        add_error(234);
        return -1;
    }
    fs->n_pairs = 0;
    TempFiles *dir = fs->fs.folder;
    PairWalk w{tf_open(dir, pairs, "w", FILE_TYPE_STDIO), 0, false};
    if (!w.out) {
        add_error_errno(236);
        return -1;
    }
    MergeSet set{};
    set.count = 2;
    set.inputs[0] = {"pvh0", int32_t(sizeof(HfsVhRecord)), nullptr};
    set.inputs[1] = {"pvh1", int32_t(sizeof(HfsVhRecord)), nullptr};
    set.callback = pair_step;
    set.owner = &w;
    set.dir = dir;
    snprintf(set.title, sizeof set.title, "%s", "Looking for vol hdr pairs");
    const int32_t r = merge_sorted_files(&set);
    const int closed = file_close_status(w.out);
    file_free(&w.out);
    if (r < 0) add_error(235);
    // pair_step has already recorded this error for a failed write, so it is added here only when
    // closing alone failed.
    if (closed != 0 && !w.failed) add_error(237);
    fs->n_pairs = w.n_pairs;
    return r < 0 || w.failed || closed != 0 ? -1 : w.n_pairs;
}

void hfs_scan_end(FilModule *m, int) {
    FileSystemHfs *fs = m && m->fs ? hfs_of(m->fs) : nullptr;
    ScanContext *scan = m ? m->scan : nullptr;
    if (!fs || !scan || (scan->scan_type != SCAN_QUICK && scan->scan_type != SCAN_DEEP)) return;
    // A suspended scan only closes its side files. Matching, pairing and ranking are left undone.
    if (scan->state == SCX_SUSPENDING) {
        hfs_close_side_files(fs, true);
        return;
    }
    // The side files are closed before the sorts and merges below open such files by name, so that
    // buffered records are in them.
    hfs_close_side_files(fs, false);
    // Span parsing opens the catalog only when there are spans; the
    // finishing pass needs one, if empty. Nothing is in it before the parse.
    if (hfs_cat_mode(fs, 1) == 0) hfs_cat_mode(fs, 0);
    if (fs->fs.cat_loc_trace && ds_open_cached(fs->fs.cat_loc_trace) != 0)
        ds_free(&fs->fs.cat_loc_trace);
    log_printf("* Post scan. n_hdr_nodes=%d, n_hfs_vhs=%d, n_hfsp_vhs=%d", fs->n_hdr_nodes,
               fs->n_hfs_vhs, fs->n_hfsp_vhs);
    // Without header nodes the matching could change no score, so both passes are skipped.
    if (fs->n_hdr_nodes > 0) {
        const struct {
            const char *name;
            int32_t count;
        } files[] = {{"hfsp_vh", fs->n_hfsp_vhs}, {"hfs_vh", fs->n_hfs_vhs}};
        for (const auto &f : files) {
            if (f.count <= 0) continue;
            if (hfs_match_hdr_nodes(fs, f.name, 0) != 0) {
                add_error(230);
                return;
            }
            if (hfs_match_hdr_nodes(fs, f.name, 1) != 0) {
                add_error(231);
                return;
            }
        }
    }
    fs->n_hfsp_pairs = fs->n_hfsp_vhs >= 2 ? hfs_find_vh_pairs(fs, "hfsp_vh", "hfsp_pairs") : 0;
    fs->n_hfs_pairs = fs->n_hfs_vhs >= 2 ? hfs_find_vh_pairs(fs, "hfs_vh", "hfs_pairs") : 0;
    // A failed pair search counts as no pairs, so the ranking of unmatched headers can still give
    // candidates.
    if (fs->n_hfsp_pairs < 0) fs->n_hfsp_pairs = 0;
    if (fs->n_hfs_pairs < 0) fs->n_hfs_pairs = 0;
    if (HfsModule *hm = hfs_module()) {
        if (hm->counters[HFSC_HFSP_PAIRS]) *hm->counters[HFSC_HFSP_PAIRS] = uint32_t(fs->n_hfsp_pairs);
        if (hm->counters[HFSC_HFS_PAIRS]) *hm->counters[HFSC_HFS_PAIRS] = uint32_t(fs->n_hfs_pairs);
    }
    log_printf("n_hfs_pairs=%d, n_hfsp_pairs=%d", fs->n_hfs_pairs, fs->n_hfsp_pairs);

    AblTable *table = fs->fs.abl_table;
    int added = 0;
    if (fs->n_hfsp_pairs > 0) {
        File *f = tf_open(fs->fs.folder, "hfsp_pairs", "rb", FILE_TYPE_STDIO);
        HfsPairRecord pair;
        const char *source = fs->n_hfsp_pairs == 1 ? "One HFSP VH pair" : "Matching HFSP VH pair";
        while (f && file_read(f, &pair, int32_t(sizeof pair)) == int32_t(sizeof pair)) {
            // Each HFS+ pair becomes a candidate, placed at the volume start of the header whose
            // alternate position led to the other.
            abl_add_hfsp_size_offset(table, source, int32_t(pair.score), pair.first.block_size,
                                     pair.first.vol_start);
            ++added;
        }
        file_free(&f);
    }
    // Unmatched headers count only when no pair was found: only then are
    // they sorted by score.
    if (fs->n_hfsp_vhs > 0 && added == 0) {
        std::vector<int64_t> copies;
        // Must come before the sort by score, which reads the points this changes. A failure is
        // only logged, and the ranking goes on.
        if (drop_journal_copies(fs, "hfsp_vh", &copies) < 0)
            log_printf("Can't check HFS+ headers against journals");
        if (hfs_sort_vh_file(fs, "hfsp_vh", "hfsp_vh", hfs_vh_score_compare,
                             "Sorting HFS+ headers by score") != 0) {
            add_error(232);
            return;
        }
        added += add_unmatched(fs, "hfsp_vh", fs->n_hfsp_vhs, true, "Unmatched HFSP VH",
                               "Unmatched second HFSP VH");
        // Runs after add_unmatched, so that entries it has just added are covered as well as those
        // from other sources.
        unrank_journal_starts(table, copies);
    }
    // Unlike HFS+, plain HFS pairs are used only when there is exactly one. With three pairs none
    // is added, and the choice falls to the unmatched headers below if there is no candidate yet.
    if (fs->n_hfs_pairs == 1) {
        File *f = tf_open(fs->fs.folder, "hfs_pairs", "rb", FILE_TYPE_STDIO);
        HfsPairRecord pair;
        if (f && file_read(f, &pair, int32_t(sizeof pair)) == int32_t(sizeof pair)) {
            abl_add_hfs_size_offset(table, "One HFS VH pair", int32_t(pair.score),
                                    pair.first.block_size, pair.first.vol_start);
            ++added;
        }
        file_free(&f);
    }
    // added also counts the HFS+ candidates, so a single one of those keeps unmatched plain HFS
    // headers out of the table.
    if (fs->n_hfs_vhs > 0 && added == 0) {
        if (hfs_sort_vh_file(fs, "hfs_vh", "hfs_vh", hfs_vh_score_compare,
                             "Sorting HFS headers by score") != 0) {
            add_error(232);
            return;
        }
        add_unmatched(fs, "hfs_vh", fs->n_hfs_vhs, false, "Unmatched HFS VH",
                      "Unmatched second HFS VH");
    }
}
