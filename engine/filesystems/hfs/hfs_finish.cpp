// The finishing pass of an HFS catalog: the raw records a scan appended
// become one tree. Keys stream through the key cache; the small side lists
// (threads, orphans, link targets) are held as flat sorted arrays.
#include "engine/filesystems/hfs/hfs_finish.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Turns the keys of a finished scan into a linked catalog. hfs_initial_pass drives the steps:
// rewrite the keys, sort by id, drop copies, renumber clashing ids, rehome keys without a parent,
// sort by parent and name, then connect parents and links. fs->sort tells the steps that compare
// neighbours whether id order still holds, and CK_MARK carries decisions from one loop to a later
// one. Ids for new folders and renumbered keys come from fs->biggest_id. The last steps store key
// positions inside other keys, so the order must not change after them.
constexpr uint32_t kOrphanMark = 0x10000000u;
// Ids above this are ignored when biggest_id is worked out, so one stray huge id does not decide
// where new ids start. Even with a key exactly at the cap, 16 new ids still fit in 32 bits.
constexpr int64_t kBiggestIdCap = 0xFFFFFFEF;
// Highest link_keynum treated as a link number. Keys with a negative or larger value are neither
// collected as targets nor resolved.
constexpr uint32_t kMaxLinkNumber = 0x40000063;

bool aborted() {
    return __atomic_load_n(&bestatus()->abort_flag, __ATOMIC_ACQUIRE) != 0;
}

// Keys flagged CK_CACHE_ONLY are changed in place but not handed to fc_mark_dirty.
void dirty(FileSystem *fs, CatKey *k) {
    if (!(k->flags & CK_CACHE_ONLY)) fc_mark_dirty(fs->key_cache, k);
}

int64_t n_cached(FileSystem *fs) {
    return fs->key_cache ? fs->key_cache->count : 0;
}

void step(const char *log_text, const char *shown) {
    ++bestatus()->progress_step;
    log_printf("%s", log_text);
    fe_status(0, "%s", loc_str(shown));
}

// True means stop. The abort flag is polled every 256 items and the shown progress changes every
// 4096: i = 256 polls without updating, i = 4096 does both.
bool progress(int64_t i) {
    if ((i & 0xFFF) == 0) bestatus()->progress = i;
    return (i & 0xFF) == 0 && aborted();
}

// Without a scan context the keys are handled as those of a quick scan.
int scan_type(FileSystem *fs) {
    return fs->scan ? fs->scan->scan_type : SCAN_QUICK;
}

HfsModule *mod() {
    return hfs_module();
}

// Streams every cached key through fn into numbered file 0, then installs
// it as "keys". fn answers false to drop the key. -1 or -3 on failure.
template <class Fn>
int rewrite_keys(FileSystem *fs, int err_open, int err_abort, int err_install, int64_t *written,
                 Fn fn) {
    // fn gets a copy of each key, so its edits reach the new file and not the cached key. The new
    // file is installed after it has been written and closed, so a failure before that leaves the
    // installed keys in place. An abort returns -5.
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    File *out = tf_open_numbered(fs->folder, 0, "w");
    if (!out) {
        add_error(err_open);
        return -1;
    }
    const int64_t n = n_cached(fs);
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (progress(i)) {
            add_error(err_abort);
            file_free(&out);
            return -5;
        }
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) {
            file_free(&out);
            return -1;
        }
        CatKey copy = *k;
        if (!fn(i, &copy)) continue;
        if (file_write_full(out, &copy, int32_t(sizeof copy)) != 0) {
            file_free(&out);
            return -3;
        }
        ++kept;
    }
    // Buffered data may fail to reach the disk as late as the close, so the close status counts as
    // a write failure.
    const bool close_failed = file_close_status(out) != 0;
    file_free(&out);
    if (close_failed) return -3;
    // The cache is closed before the file behind it is replaced.
    cat_close(fs);
    fs->n_keys_total = kept;
    if (cat_install_sorted_keys(fs, 0) != 0) {
        add_error(err_install);
        return -1;
    }
    // Dropped keys shift the positions of those after them, so the old index is useless. Setting
    // sort to 0 makes steps that need id order refuse to run until the keys are sorted again.
    free(fs->key_index);
    fs->key_index = nullptr;
    fs->n_key_index = 0;
    fs->sort = 0;
    if (written) *written = kept;
    return 0;
}

// Equal name offsets mean the same stored name, so nothing is read. failed separates an unreadable
// name from a different one, since both return false.
bool same_name(FileSystem *fs, const CatKey &a, const CatKey &b, bool *failed) {
    if (a.name_offset == b.name_offset) return true;
    char x[kCatNameMax + 1], y[kCatNameMax + 1];
    if (cat_get_name(fs, &a, x, sizeof x) < 0 || cat_get_name(fs, &b, y, sizeof y) < 0) {
        *failed = true;
        return false;
    }
    return strcmp(x, y) == 0;
}

// The extents part of a file's extra record.
bool same_forks(const CatExtra &a, const CatExtra &b) {
    const CatFileForm &f = a.file, &g = b.file;
    if (f.data_size != g.data_size || f.rsrc_size != g.rsrc_size ||
        f.data_extents != g.data_extents || f.rsrc_extents != g.rsrc_extents)
        return false;
    // Compares as many descriptors as the two forks use together, 16 at most: 3 data and 2
    // resource extents compare 5.
    const int n = std::min(16, int(f.data_extents) + int(f.rsrc_extents));
    return memcmp(f.desc, g.desc, size_t(n) * sizeof f.desc[0]) == 0;
}

// Keys that belong directly under the root and must not be taken for orphans: the catalog's top
// folder, and the orphans and id_cbr folders if they are engine-made. An ordinary key with one of
// those last two ids gets the normal parent check.
bool special_top(FileSystem *fs, const CatKey &k) {
    if (k.pid != fs->id_root) return false;
    if (k.id == fs->id_catalog) return true;
    return (k.flags & CK_ENGINE_MADE) && (k.flags & CK_FOLDER) &&
           (k.id == fs->id_orphans || k.id == fs->id_cbr);
}

// A missing, short or unreadable file gives an empty list, and a partial record at the end is
// ignored. Callers see no difference between no threads and a failed read.
std::vector<HfsThreadRec> read_threads(FileSystem *fs) {
    std::vector<HfsThreadRec> v;
    const int64_t size = tf_file_size(fs->folder, "thread");
    if (size < int64_t(sizeof(HfsThreadRec))) return v;
    File *f = tf_open(fs->folder, "thread", "rb", FILE_TYPE_STDIO);
    if (!f) return v;
    v.resize(size_t(size / int64_t(sizeof(HfsThreadRec))));
    if (file_read_full(f, v.data(), int32_t(v.size() * sizeof(HfsThreadRec))) != 0) v.clear();
    file_free(&f);
    return v;
}

// Name of a thread record from "tnames": a length byte and the name.
bool thread_name(File *names, const HfsThreadRec &t, char *out, size_t size) {
    uint8_t entry[257];
    if (!names || file_seek_to(names, t.name_offset) != 0) {
        add_error(429);
        return false;
    }
    const int32_t got = file_read(names, entry, int32_t(sizeof entry));
    // A read cut short by the end of the file is fine if the whole name arrived: a length byte of
    // 5 needs at least 6 bytes.
    if (got < 1 || entry[0] + 1 > got) {
        add_error(430);
        return false;
    }
    const size_t l = std::min<size_t>(entry[0], size - 1);
    memcpy(out, entry + 1, l);
    out[l] = 0;
    return true;
}

// pid is the parent id that could not be used. It serves to group siblings and is not where the
// key ends up.
struct Orphan {
    int64_t id, pid;
};

}  // namespace

// Resets what later steps rely on: folder and file totals are counted afresh, parent positions are
// cleared, and biggest_id is set for handing out new ids.
int hfs_initial_pass_keys(FileSystem *fs) {
    step("Catalog info, initial pass", "Initial pass through scan data");
    bestatus()->max_progress = fs->n_keys_total;
    bestatus_set_progress_fmt(loc_str("Processed %p of %P keys"));
    fs->n_dirs_total = fs->n_files_total = 0;
    int64_t biggest = 0;
    int64_t n = 0;
    const int r = rewrite_keys(fs, 99, 100, 101, &n, [&](int64_t, CatKey *k) {
        k->flags &= ~uint32_t(0x1EE);
        k->parent_keynum = -1;
        if (k->flags & CK_FOLDER)
            ++fs->n_dirs_total;
        else
            ++fs->n_files_total;
        if (k->id <= kBiggestIdCap && k->id > biggest) biggest = k->id;
        return true;
    });
    if (r != 0) return r;
    // The floor of 2 makes the first new id 3 or higher even if the catalog has no keys.
    fs->biggest_id = std::max<int64_t>(biggest, 2);
    log_printf("Initial phase read %lu keys", (unsigned long)n);
    return 0;
}

// Keeps one thread per id, the one with the lowest parent: (20,7), (20,5), (21,2) become (20,5),
// (21,2). The file is left sorted by id, which the binary search in hfs_find_orphans depends on.
int hfs_reduce_threads(FileSystemHfs *fs) {
    FileSystem *base = &fs->fs;
    std::vector<HfsThreadRec> t = read_threads(base);
    log_printf("Processing %d threads", int(t.size()));
    fe_status(0, "%s", loc_str("Sorting threads by ID"));
    std::stable_sort(t.begin(), t.end(), [](const HfsThreadRec &a, const HfsThreadRec &b) {
        return a.id != b.id ? a.id < b.id : a.parent < b.parent;
    });
    t.erase(std::unique(t.begin(), t.end(),
                        [](const HfsThreadRec &a, const HfsThreadRec &b) { return a.id == b.id; }),
            t.end());
    File *f = tf_open(base->folder, "thread", "wb", FILE_TYPE_STDIO);
    if (!f) {
        add_error(453);
        return -1;
    }
    // An empty list skips the write and leaves an empty file, which read_threads reads back as no
    // threads.
    const bool bad =
        !t.empty() && file_write_full(f, t.data(), int32_t(t.size() * sizeof(HfsThreadRec))) != 0;
    const bool close_bad = file_close_status(f) != 0;
    file_free(&f);
    if (bad || close_bad) {
        add_error(454);
        return -3;
    }
    fs->n_threads = int32_t(t.size());
    return 0;
}

// Works in two phases: marks copies in the cache, then rewrites the keys without the marked ones.
// Id order puts possible copies next to each other, so the inner loop can stop at the first
// different id. Returns the number purged, or a negative value on failure.
int hfs_purge_true_duplicates(FileSystem *fs) {
    log_printf("Purging true duplicates");
    fe_status(0, "%s", loc_str("Purging true duplicate nodes"));
    if (fs->sort != CAT_ORDER_ID) {
        log_printf("%s: keys not sorted properly", "hfs_purge_true_duplicates");
        add_error(103);
        return -1;
    }
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    const bool reduce = mod() && mod()->reduce_cruft;
    const int64_t n = n_cached(fs);
    int64_t purged = 0;
    // Mark first: every later copy equal to an earlier unmarked key.
    for (int64_t i = 0; i < n; ++i) {
        if (progress(i)) {
            add_error(105);
            return -1;
        }
        CatKey *ki = cat_get_key_by_num(fs, i, 1);
        if (!ki) return -1;
        if (ki->flags & CK_MARK) continue;
        // The comparison uses a copy, so fetching other keys cannot change what they are compared
        // with.
        const CatKey a = *ki;
        CatExtra ea{};
        bool have_ea = false;
        for (int64_t j = i + 1; j < n; ++j) {
            CatKey *kj = cat_get_key_by_num(fs, j, 2);
            if (!kj || kj->id != a.id) break;
            if (kj->flags & CK_MARK) continue;
            // The scan writes the volume's root before the walk finds the
            // real one: the real record stays whatever the names say. In a
            // Deleted Files Scan the root is the journal's folder, and the
            // old root record a replay brings back gives way to it.
            if (a.id == fs->id_catalog && a.pid == fs->id_root && kj->pid == a.pid &&
                (a.flags & kj->flags & CK_FOLDER) && ((a.flags ^ kj->flags) & CK_ENGINE_MADE)) {
                // One of the two is engine-made and the other is not. If a is the engine-made one,
                // a normal scan drops a, while SCAN_DELETED keeps a and marks kj.
                const bool keep_synth = scan_type(fs) == SCAN_DELETED;
                const bool drop_a = ((a.flags & CK_ENGINE_MADE) != 0) != keep_synth;
                CatKey *victim = drop_a ? cat_get_key_by_num(fs, i, 1) : kj;
                if (!victim) return -1;
                victim->flags |= CK_MARK;
                dirty(fs, victim);
                // Once a is marked it must not remove further keys; the remaining copies are
                // compared when the surviving key becomes i.
                if (drop_a) break;
                continue;
            }
            // These fields are in the key itself, so most different keys are ruled out before any
            // name or extra record is read.
            if (kj->pid != a.pid || kj->total_size != a.total_size ||
                kj->name_hash != a.name_hash || ((kj->flags ^ a.flags) & CK_FOLDER))
                continue;
            const CatKey b = *kj;
            bool failed = false;
            if (!same_name(fs, a, b, &failed)) {
                if (failed) {
                    add_error(106);
                    return -1;
                }
                continue;
            }
            // Files must also have the same extents, unless reduce_cruft is set. The extra record
            // of a is loaded when first needed and reused for the other copies.
            if (!(a.flags & CK_FOLDER) && !reduce) {
                if (!have_ea) {
                    const CatExtra *e = cat_get_extra(fs, &a, 0);
                    if (!e) {
                        log_printf("Can't find extra information %d", 0);
                        add_error(107);
                        return -1;
                    }
                    ea = *e;
                    have_ea = true;
                }
                const CatExtra *eb = cat_get_extra(fs, &b, 1);
                if (!eb) {
                    log_printf("Can't find extra information %d", 0);
                    add_error(107);
                    return -1;
                }
                if (!same_forks(ea, *eb)) continue;
            }
            // The catalog's own copy is kept over one replayed from the journal.
            if ((a.flags & CK_FROM_JOURNAL) && !(b.flags & CK_FROM_JOURNAL)) {
                ki = cat_get_key_by_num(fs, i, 1);
                if (!ki) return -1;
                ki->flags |= CK_MARK;
                dirty(fs, ki);
                break;
            }
            kj = cat_get_key_by_num(fs, j, 2);
            if (!kj) return -1;
            kj->flags |= CK_MARK;
            dirty(fs, kj);
            if (kj->flags & CK_TRACED) log_printf("TRX %s marked", "purge");
            if (fs->verbose) {
                char name[kCatNameMax + 1] = "";
                cat_get_name(fs, &b, name, sizeof name);
                cat_report(loc_str_format("Purging duplicate \"%s\""), name);
            }
        }
    }
    int64_t kept = 0;
    const int r = rewrite_keys(fs, 104, 105, 109, &kept, [&](int64_t, CatKey *k) {
        if (!(k->flags & CK_MARK)) return true;
        ++purged;
        return false;
    });
    // An abort during the rewrite is reported as -1, like one during marking.
    if (r != 0) return r == -5 ? -1 : r;
    // Removing keys shifted positions: the id index is rebuilt.
    if (cat_sort(fs, CAT_ORDER_ID) < 0) return -1;
    cat_report(loc_str_format("Purged %d true duplicate nodes"), int(purged));
    return int(purged);
}

namespace {

// Which of two clashing keys gets a new id: 0 for s, 1 for p, -1 fatal.
int pick_renumbered(FileSystem *fs, const CatKey &s, const CatKey &p) {
    // The rules apply in order, and the first that decides wins: an engine-made key keeps its id,
    // a journal record yields, a folder wins over a file. After these, text encoding and then
    // scanner flag or date decide. Two engine-made keys with one id are fatal, as neither may
    // change.
    const bool ss = s.flags & CK_ENGINE_MADE, ps = p.flags & CK_ENGINE_MADE;
    if (ss && ps) {
        log_printf(
            "Renumbering clash between two synthetic items %.4s and %.4s id=%llx pid0=%llx "
            "pid1=%llx",
            s.name_prefix, p.name_prefix, (unsigned long long)s.id, (unsigned long long)s.pid,
            (unsigned long long)p.pid);
        add_error(467);
        return -1;
    }
    if (ss) return 1;
    if (ps) return 0;
    // A record replayed from the journal yields to the catalog's own: the
    // catalog's children point at the live folder.
    const bool sj = s.flags & CK_FROM_JOURNAL, pj = p.flags & CK_FROM_JOURNAL;
    if (sj != pj) return sj ? 0 : 1;
    // The folder keeps its id because children refer to their parent by id; a new id would cut
    // them off.
    if ((s.flags ^ p.flags) & CK_FOLDER) return (s.flags & CK_FOLDER) ? 1 : 0;
    CatExtra es{}, ep{};
    const CatExtra *e = cat_get_extra(fs, &s, 0);
    if (!e) return 1;
    es = *e;
    e = cat_get_extra(fs, &p, 1);
    if (!e) return 0;
    ep = *e;
    // Within one cat_grp the lower encoding gives way: with 0 in s and 1 in p, s is renumbered.
    if (s.cat_grp == p.cat_grp && es.text_encoding != ep.text_encoding)
        return es.text_encoding < ep.text_encoding ? 0 : 1;
    const uint32_t ds = std::max(s.modified_date, es.access_date);
    const uint32_t dp = std::max(p.modified_date, ep.access_date);
    int chosen;
    const bool st = s.flags & CK_SCANNER18, pt = p.flags & CK_SCANNER18;
    // If just one key has CK_SCANNER18, that key keeps its id and the dates are not compared.
    if (st != pt)
        chosen = st ? 1 : 0;
    else
        chosen = (int32_t(dp) < 0 || (int32_t(ds) >= 0 && ds >= dp)) ? 1 : 0;
    // A key from a node the preliminary pass read is kept when the other
    // one was not read there.
    const bool sq = s.flags & CK_IN_QS_CAT, pq = p.flags & CK_IN_QS_CAT;
    if (chosen == 1 && pq && !sq)
        chosen = 0;
    else if (chosen == 0 && sq && !pq)
        chosen = 1;
    return chosen;
}

}  // namespace

// With counting set this is a dry run: it picks losers by the same rules and marks them so that
// each is counted once, but leaves the ids alone and clears the marks at the end. Three keys with
// one id make two conflicts. Needs id order, as clashing keys are found as neighbours.
int hfs_renumber_duplicate_ids(FileSystem *fs, int counting) {
    log_printf("%s", counting ? "Counting duplicate IDs" : "Renumbering duplicate IDs");
    fe_status(0, "%s",
              loc_str(counting ? "Counting duplicate node IDs" : "Renumbering duplicate node IDs"));
    if (fs->sort != CAT_ORDER_ID) {
        log_printf("%s: keys not sorted properly", "hfs_renumber_duplicate_ids");
        add_error(110);
        return -1;
    }
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    const int64_t n = n_cached(fs);
    int32_t conflicts = 0;
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (progress(i)) {
            add_error(111);
            return -1;
        }
        CatKey *ks = cat_get_key_by_num(fs, i, 1);
        if (!ks) return -1;
        // A marked key has already lost a clash, so it takes no further part; its mark is cleared
        // in passing.
        if (ks->flags & CK_MARK) {
            ks->flags &= ~uint32_t(CK_MARK);
            dirty(fs, ks);
            continue;
        }
        const CatKey s = *ks;
        for (int64_t j = i + 1; j < n; ++j) {
            CatKey *kp = cat_get_key_by_num(fs, j, 2);
            if (!kp || kp->id != s.id) break;
            if (kp->flags & CK_MARK) continue;
            const CatKey p = *kp;
            ++conflicts;
            // Adds the midpoint of the two catalog positions: 1000 and 3000 add 2000. The mean is
            // stored below, and as the renumbering pass adds nothing, it stores 0.
            if (counting) sum += (double(s.cat_start) + double(p.cat_start)) / 2;
            const int c = pick_renumbered(fs, s, p);
            if (c < 0) return -1;
            if ((s.flags | p.flags) & CK_ENGINE_MADE)
                log_printf("Synthetic node caused renumbering");
            if (fs->verbose) {
                char a[kCatNameMax + 1] = "", b[kCatNameMax + 1] = "";
                cat_get_name(fs, &s, a, sizeof a);
                cat_get_name(fs, &p, b, sizeof b);
                cat_report(loc_str_format("ID conflict %s vs %s, renumbered %s"), a, b,
                           c == 0 ? "1" : "2");
            }
            CatKey *k = cat_get_key_by_num(fs, c == 0 ? i : j, 2);
            if (!k) return -1;
            k->flags |= CK_MARK;
            if (!counting) {
                // The new id breaks id order, so sort is cleared and hfs_initial_pass sorts again.
                // If no key was renumbered, the order still holds and that sort is skipped.
                k->id = ++fs->biggest_id;
                fs->sort = 0;
            }
            dirty(fs, k);
            // s has lost its id and cannot clash any more. The keys between i and j are already
            // marked, so the winner at j is the next to be compared with the rest of the run.
            if (c == 0) break;
        }
    }
    fs->n_id_conflicts = conflicts;
    fs->mean_id_conflict_block = conflicts ? int64_t(sum / conflicts) : 0;
    if (counting) {
        for (int64_t i = 0; i < n; ++i) {
            if (progress(i)) {
                add_error(111);
                return -5;
            }
            CatKey *k = cat_get_key_by_num(fs, i, 1);
            if (k && (k->flags & CK_MARK)) {
                k->flags &= ~uint32_t(CK_MARK);
                dirty(fs, k);
            }
        }
        cat_report(loc_str_format("Found %d duplicate node IDs"), conflicts);
    } else {
        cat_report(loc_str_format("Renumbered %d duplicate node IDs"), conflicts);
    }
    return conflicts;
}

// A key is an orphan if its parent is missing, is not a folder, or is the key itself. A missing
// parent is first looked for among the threads and can be recreated from there. The remaining
// orphans are moved into new folders below the orphans folder, which is not created if there are
// none.
int hfs_find_orphans(FileSystemHfs *hfs, int use_threads) {
    FileSystem *fs = &hfs->fs;
    log_printf("Finding orphan nodes");
    tf_unlink(fs->folder, "newdirs");
    fs->n_orphans = 0;
    if (fs->sort != CAT_ORDER_ID) {
        log_printf("%s: keys not sorted properly", "hfs_find_orphans");
        add_error(113);
        return 0;
    }
    std::vector<HfsThreadRec> threads;
    if (use_threads) threads = read_threads(fs);
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    std::vector<Orphan> orphans;
    std::vector<HfsThreadRec> thrnew;
    int32_t rescued = 0;
    const int64_t n = n_cached(fs);
    for (int64_t i = 0; i < n; ++i) {
        if (progress(i)) {
            add_error(116);
            return -5;
        }
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        // Removes marks left by renumbering: a key that lost as s keeps its mark, because that
        // loop has already gone past it.
        if (k->flags & CK_MARK) {
            k->flags &= ~uint32_t(CK_MARK);
            dirty(fs, k);
        }
        const CatKey key = *k;
        if (special_top(fs, key)) continue;
        const CatKey *parent = cat_get_key_by_id(fs, key.pid, 2);
        if (!parent) {
            // The binary search needs the id order written by hfs_reduce_threads. With use_threads
            // off the list is empty and nothing is rescued.
            auto it = std::lower_bound(
                threads.begin(), threads.end(), key.pid,
                [](const HfsThreadRec &t, int64_t id) { return int64_t(t.id) < id; });
            if (it != threads.end() && int64_t(it->id) == key.pid) {
                // Several children of one lost folder add the same thread repeatedly. Sorting by
                // id and the prev check below create the folder once.
                thrnew.push_back(*it);
                ++rescued;
                if (fs->verbose) cat_report("key ID %llx rescued", (unsigned long long)key.id);
                continue;
            }
        } else if ((parent->flags & CK_FOLDER) && parent->id != key.id) {
            continue;
        }
        if (fs->verbose > 1) {
            char name[kCatNameMax + 1] = "";
            cat_get_name(fs, &key, name, sizeof name);
            cat_report(loc_str_format("Node ID %lu (%s) is an orphan"), (unsigned long)key.id,
                       name);
        }
        orphans.push_back({key.id, key.pid});
        bestatus()->progress = int64_t(orphans.size());
    }
    log_printf("Rescued %d items, %lld orphans remaining", rescued, (long long)orphans.size());
    cat_report(loc_str_format("Rescued %d items, %d orphans remaining"), rescued,
               int(orphans.size()));

    // Folders recreated from their threads; one whose own parent is gone is
    // an orphan too.
    log_printf("Merging thread dirs");
    int32_t thr_orphans = 0;
    for (HfsThreadRec &t : thrnew) {
        // The parent is looked up among the keys as they stand before any thread folder is added.
        const CatKey *p = cat_get_key_by_id(fs, t.parent, 2);
        const bool ok = p && (p->flags & CK_FOLDER);
        // The mark lives in this in-memory copy and tells the loop below which new folders to add
        // to the orphans.
        t.flags = ok ? (t.flags & ~kOrphanMark) : (t.flags | kOrphanMark);
        if (!ok) ++thr_orphans;
    }
    if (!thrnew.empty())
        cat_report(loc_str_format("%d of %d new thread dirs were orphans"), thr_orphans,
                   int(thrnew.size()));
    std::sort(thrnew.begin(), thrnew.end(),
              [](const HfsThreadRec &a, const HfsThreadRec &b) { return a.id < b.id; });
    const int64_t keys_before = fs->n_keys_total;
    if (!thrnew.empty()) {
        if (cat_open(fs, CAT_APPEND) != 0) {
            add_error(471);
            return -1;
        }
        File *names = tf_open(fs->folder, "tnames", "rb", FILE_TYPE_STDIO);
        int32_t added = 0, added_orphans = 0;
        int64_t prev = -1;
        for (const HfsThreadRec &t : thrnew) {
            if (int64_t(t.id) == prev) continue;
            prev = t.id;
            char name[kCatNameMax + 1];
            if (!thread_name(names, t, name, sizeof name) || !name[0]) continue;
            const int r = cat_write_dir(fs, name, t.id, t.parent, 0);
            if (r != 0) {
                file_free(&names);
                return r < 0 ? r : -3;
            }
            ++added;
            if (t.flags & kOrphanMark) {
                orphans.push_back({int64_t(t.id), int64_t(t.parent)});
                ++added_orphans;
            }
        }
        file_free(&names);
        log_printf("Added %d new thread dirs (%d orphans)", added, added_orphans);
    }
    // Appended folders are out of id order, and the reparenting below looks keys up by id.
    if (fs->n_keys_total != keys_before && cat_sort(fs, CAT_ORDER_ID) < 0) return -1;
    fs->n_orphans = int64_t(orphans.size());
    if (orphans.empty()) {
        cat_report(loc_str_format("Found %d orphans"), 0);
        return 0;
    }

    fe_status(0, "%s", loc_str("Sorting orphans"));
    std::stable_sort(orphans.begin(), orphans.end(),
                     [](const Orphan &a, const Orphan &b) { return a.pid < b.pid; });
    log_printf("Reparenting orphans");
    struct NewDir {
        int64_t id;
        int64_t pid;
        uint32_t flags;
    };
    std::vector<NewDir> newdirs{{fs->id_orphans, fs->id_root, 0}};
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    const int64_t max_entries = fs->max_dir_entries > 0 ? fs->max_dir_entries : 10000;
    int64_t shared = -1, in_shared = 0;
    for (size_t i = 0; i < orphans.size(); ++i) {
        if (progress(int64_t(i))) {
            add_error(119);
            return -5;
        }
        const int64_t lost = orphans[i].pid;
        // Sorting by lost parent puts siblings side by side, so checking both neighbours is
        // enough. Lost parents 7, 7, 9, 12 give one folder for the two children of 7 and a shared
        // folder for the other two.
        const bool grouped = (i + 1 < orphans.size() && orphans[i + 1].pid == lost) ||
                             (i > 0 && orphans[i - 1].pid == lost);
        int64_t parent;
        if (grouped) {
            // The first sibling creates the folder and the rest use newdirs.back(). That works
            // because a group is contiguous, so no other folder is added before it ends.
            if (i == 0 || orphans[i - 1].pid != lost)
                newdirs.push_back({++fs->biggest_id, fs->id_orphans, CK_MARK});
            parent = newdirs.back().id;
        } else {
            // Single orphans share a folder until it holds max_entries, then a new one is started.
            // Its id is kept in shared, since groups may add folders in between.
            if (shared < 0 || in_shared >= max_entries) {
                newdirs.push_back({++fs->biggest_id, fs->id_orphans, 0});
                shared = newdirs.back().id;
                in_shared = 0;
            }
            ++in_shared;
            parent = shared;
        }
        CatKey *k = cat_get_key_by_id(fs, orphans[i].id, 1);
        if (!k) {
            log_printf("Can't find key ID %llx", (unsigned long long)orphans[i].id);
            continue;
        }
        // Only pid changes here, so id order and the lookups by id stay valid. The folder this id
        // refers to is written after the loop.
        k->pid = parent;
        dirty(fs, k);
    }
    log_printf("Adding new directories for orphans");
    if (cat_open(fs, CAT_APPEND) != 0) {
        add_error(124);
        return -1;
    }
    for (size_t j = 0; j < newdirs.size(); ++j) {
        char name[kCatNameMax + 1];
        // Entry 0 is the orphans folder itself, so the numbered names start at 1, matching the
        // index in newdirs.
        if (j == 0)
            snprintf(name, sizeof name, "%s",
                     fs->orphans_name[0] ? fs->orphans_name : loc_str("Orphans Folder"));
        else
            snprintf(name, sizeof name, loc_str_format("Folder %05lu"), (unsigned long)j);
        const int r = cat_write_made_folder(fs, name, newdirs[j].id, newdirs[j].pid,
                                            newdirs[j].flags, 0040000 | 0777);
        if (r != 0) {
            add_error(128);
            return r < 0 ? r : -3;
        }
    }
    cat_close(fs);
    cat_report(loc_str_format("Found %d orphans"), int(orphans.size()));
    return 0;
}

// Collects link targets as pairs of link number and key position. The positions are valid for the
// current key order, so this runs after the final sort. The lists come out in key order and must
// be sorted by number before hfs_resolve_links uses them.
int hfs_add_parent_indices(FileSystemHfs *hfs, std::vector<LinkTarget> *inodes,
                           std::vector<LinkTarget> *dirs) {
    FileSystem *fs = &hfs->fs;
    log_printf("Adding HFS parent indices");
    const int r = cat_add_parent_indices(fs);
    if (r != 0) return r;
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    const int64_t n = n_cached(fs);
    for (int64_t i = 0; i < n; ++i) {
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        if (k->link_keynum < 0 || k->link_keynum > kMaxLinkNumber) continue;
        // The conditions exclude each other, so a key goes into at most one list: inodes for files
        // and dirs for folders.
        if (!(k->flags & CK_FOLDER) && (k->flags & CK_SCANNER16) && !(k->flags & CK_LINKED_FILE))
            inodes->push_back({uint32_t(k->link_keynum), i});
        else if ((k->flags & CK_FOLDER) && (k->flags & CK_SCANNER18))
            dirs->push_back({uint32_t(k->link_keynum), i});
    }
    return 0;
}

// Joins file and folder links to their targets. Both lists must be sorted by number because find
// uses a binary search; for duplicate numbers it takes the first entry. A link without a usable
// target is left unchanged.
int hfs_resolve_links(FileSystemHfs *hfs, const std::vector<LinkTarget> &inodes,
                      const std::vector<LinkTarget> &dirs) {
    FileSystem *fs = &hfs->fs;
    log_printf("Converting HFS inode refs to indices");
    if (inodes.empty() && dirs.empty()) return 0;
    if (cat_open(fs, CAT_READ_CACHED) != 0) {
        add_error(625);
        return -1;
    }
    auto find = [](const std::vector<LinkTarget> &v, int64_t number) -> int64_t {
        auto it = std::lower_bound(v.begin(), v.end(), number,
                                   [](const LinkTarget &t, int64_t x) { return t.number < x; });
        return it != v.end() && it->number == number ? it->keynum : -1;
    };
    const int64_t n = n_cached(fs);
    for (int64_t i = 0; i < n; ++i) {
        if (progress(i)) return -5;
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        const bool hard = !(k->flags & CK_FOLDER) && (k->flags & CK_LINKED_FILE);
        const bool dlink = !(k->flags & CK_FOLDER) && !hard && (k->flags & CK_LINKED_FOLDER);
        if ((!hard && !dlink) || k->link_keynum < 0 || k->link_keynum > kMaxLinkNumber) continue;
        const int64_t t = find(hard ? inodes : dirs, k->link_keynum);
        if (t < 0) continue;
        CatKey *target = cat_get_key_by_num(fs, t, 2);
        if (!target) continue;
        // The target is copied before the link key is fetched again, so the assignments below do
        // not depend on two cached keys at once.
        const CatKey tk = *target;
        k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        if (hard) {
            if (!(tk.flags & CK_SCANNER16) || (tk.flags & CK_LINKED_FILE)) continue;
            constexpr uint32_t kTaken = 0x1 | 0x200 | 0x400 | 0x2000 | 0x4000;
            // The link keeps its own name, id and parent but takes date, size and fork data from
            // the target. Flags in kTaken are replaced, not merged: a link with 0x400 and a target
            // with 0x200 end with 0x200, and bits outside the mask stay the link's own.
            k->modified_date = tk.modified_date;
            k->start_block = tk.start_block;
            k->extra_index = tk.extra_index;
            k->total_size = tk.total_size;
            k->flags = (k->flags & ~kTaken) | (tk.flags & kTaken);
        } else {
            if (!(tk.flags & CK_SCANNER18)) continue;
            constexpr uint32_t kTaken = 0x1 | 0x4000;
            k->modified_date = tk.modified_date;
            k->extra_index = tk.extra_index;
            // Taking the target's child position and count makes the link lead to the same
            // children.
            k->child_keynum = tk.child_keynum;
            k->n_children = tk.n_children;
            k->flags = (k->flags & ~kTaken) | (tk.flags & kTaken);
        }
        // From here on link_keynum is a key position and no longer a link number. Running this
        // step again would look positions up as numbers.
        k->link_keynum = t;
        dirty(fs, k);
    }
    return 0;
}

// Each step runs only while r is 0, and halted() is checked before it, so the first failure or
// abort skips the rest. Every exit goes through stop, which sets the catalog mode back to 0 and
// clears in_postprocess.
int hfs_initial_pass(FileSystem *fs) {
    FileSystemHfs *hfs = hfs_of(fs);
    BeStatus *st = bestatus();
    bestatus_set_summary_fmt("Finishing (phase %e of %E).");
    st->hideTimeRemaining = 1;
    st->n_progress_steps = 15;
    st->progress_step = 0;
    fs->in_postprocess = 1;
    auto stop = [&](int r) {
        hfs_cat_mode(hfs, 0);
        fs->in_postprocess = 0;
        return r;
    };
    // The caller gets -5 for an abort and -3 for a failed write; the abort wins if both happened.
    auto halted = [&]() { return aborted() ? -5 : file_write_failed() ? -3 : 0; };
    // The scan's writers are done; every step opens what it needs.
    if (int r = hfs_cat_mode(hfs, 0); r != 0) return stop(r);
    int r = hfs_initial_pass_keys(fs);
    if (r == 0 && !(r = halted()) && scan_type(fs) != SCAN_DELETED) {
        ++st->progress_step;
        r = hfs_reduce_threads(hfs);
    } else if (scan_type(fs) == SCAN_DELETED) {
        // A deleted scan uses no threads: the count is zeroed here, and hfs_find_orphans is later
        // told to ignore the file.
        hfs->n_threads = 0;
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        if (cat_sort(fs, CAT_ORDER_ID) < 0) r = -1;
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        const int p = hfs_purge_true_duplicates(fs);
        r = p < 0 ? p : 0;
    }
    if (r == 0 && !(r = halted()) && scan_type(fs) == SCAN_DEEP) {
        ++st->progress_step;
        const int c = hfs_renumber_duplicate_ids(fs, 1);
        const float threshold = mod() ? mod()->repartition_threshold : 1.0f;
        // The threshold is a percentage of the files: at 1.0 with 50000 files, more than 500
        // conflicts are needed. A single conflict is never enough, however small the catalog.
        if (c > 1 && double(c) > double(threshold) * double(fs->n_files_total) / 100)
            log_printf("* Recommend repartitioning at position %llx",
                       (unsigned long long)cat_repartition_position(fs));
        // The counting pass clears the marks itself when it runs through.
        if (c < 0) {
            cat_clear_key_mark(fs);
            r = c;
        }
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        const int c = hfs_renumber_duplicate_ids(fs, 0);
        r = c < 0 ? c : 0;
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        if (fs->sort != CAT_ORDER_ID && cat_sort(fs, CAT_ORDER_ID) < 0) r = -1;
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        r = hfs_find_orphans(hfs, scan_type(fs) != SCAN_DELETED);
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        // Id order ends here, so the steps that check for it must come earlier. Positions in this
        // new order are what the parent and link steps store.
        if (cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER) < 0) r = -1;
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        cat_close(fs);
        // The calls run left to right and stop at the first failure, so the filter sees entries
        // already in file order.
        if (cat_ext_sort(fs, CAT_EXT_ORDER_FILE) != 0 || cat_filter_overflow_extents(fs) != 0 ||
            cat_ext_sort(fs, CAT_EXT_ORDER_FILE) != 0)
            r = -1;
    }
    std::vector<LinkTarget> inodes, dirs;
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        r = hfs_add_parent_indices(hfs, &inodes, &dirs);
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        log_printf("Sorting HFS+ inode files by number");
        auto by_number = [](const LinkTarget &a, const LinkTarget &b) {
            return a.number < b.number;
        };
        // A stable sort leaves equal numbers in key order, so a lookup finds the target with the
        // lowest key position.
        std::stable_sort(inodes.begin(), inodes.end(), by_number);
        std::stable_sort(dirs.begin(), dirs.end(), by_number);
        ++st->progress_step;
        r = hfs_resolve_links(hfs, inodes, dirs);
    }
    if (r == 0 && !(r = halted())) {
        ++st->progress_step;
        if (hfs_cat_mode(hfs, 0) != 0) r = -3;
        if (r == 0) r = fs_make_file_locations(fs);
    }
    // Catches an abort or write failure during the last step, which has no later check of its own.
    if (r == 0) r = halted();
    return stop(r);
}
