// The files of a result set and the combination of sets: keyref files made
// from result files, union and intersection into "comb.out", and a result
// set written back in the search's own format.
#include "engine/control/search/search.h"

#include "engine/control/search/ws_files.h"

#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/be_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char kCombOut[] = "comb.out";
// Holds the keyrefs that still named a node while comb_write_set rebuilds a set. It replaces the
// set's keyref file only when some keyref was dropped.
constexpr const char kCombKeep[] = "comb.kr";
constexpr int32_t kKeyrefChunk = 8192;  // keyrefs read at a time

// Compares instead of subtracting, because the difference of two int64 values can overflow and
// turn the order round. The values are copied out with memcpy, so the records need no alignment.
int32_t compare_signed(void *, const void *a, const void *b) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Catalog order; keyrefs the order calls equal (nodes of a scan that is
// gone, equal names) stay apart by value, so that only true duplicates are
// dropped.
int32_t compare_catalog(void *, const void *a, const void *b) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    const int c = scx_compare_keyrefs(x, y, 0);
    if (c != 0) return c < 0 ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<int32_t> set_numbers(const MemBuf *sets) {
    std::vector<int32_t> v;
    if (!sets || !sets->data || sets->count <= 0) return v;
    // An element size of zero or less counts as one byte, so count is then a byte length: 3
    // elements of 4 bytes and 12 elements of size 0 both give 12 bytes and 3 set numbers. A tail
    // shorter than 4 bytes is ignored.
    const int64_t bytes = int64_t(sets->count) * (sets->element_size > 0 ? sets->element_size : 1);
    v.resize(size_t(bytes / 4));
    if (!v.empty()) memcpy(v.data(), sets->data, v.size() * 4);
    return v;
}

// Sorts a file of 8-byte keyrefs in place: 0, -15 for a size that is not a
// whole number of keyrefs, else the sort's failure.
int sort_keyref_file(TempFiles *root, const char *name, ds_compare_fn compare) {
    const int64_t size = tf_file_size(root, name);
    if (size < 0) return -1;
    if (size % 8 != 0) {
        log_printf("%s: %lld bytes are no whole number of keyrefs", name, (long long)size);
        return -15;
    }
    DataSet *ds = ds_new_in_dir(root, name, 0);
    if (!ds) return -1;
    ds_set_record_size(ds, 8);
    ds_set_compare(ds, compare, nullptr);
    const int r = ds_sort_titled(ds, loc_str("Sorting search results"),
                                 DS_SORT_SHARED_BUFFER | DS_SORT_DROP_DUPLICATES);
    ds_free(&ds);
    return r;
}

// The argument of put_keyref. The flag marks an output failure, and search_make_keyref_file also
// sets it when the close fails after every record was read well.
struct KeyrefSink {
    File *out;
    int failed;
};

// Keeps just the keyref of each record. The -1 stops search_read_results at the first failed
// write, since it hands back any non-zero answer.
int put_keyref(void *arg, const SearchResult *r) {
    KeyrefSink *s = static_cast<KeyrefSink *>(arg);
    if (file_write_full(s->out, &r->node.keyref, 8) != 0) {
        s->failed = 1;
        return -1;
    }
    return 0;
}

// Writes records in batches through a gzip stream.
struct ResultWriter {
    File *file = nullptr;
    MemBuf *buffer = nullptr;
    int32_t count = 0;
    bool failed = false;

    // Answers whether the writer is still good. An empty buffer is no failure and writes nothing,
    // and a failure sticks, so one check at the end covers all batches.
    bool flush() {
        if (failed || buffer->count == 0) return !failed;
        if (file_write_large(file, buffer->data, int64_t(buffer->count) * int64_t(sizeof(SearchResult))) != 0)
            failed = true;
        buffer->count = 0;
        return !failed;
    }
    // Writes lazily: the 5001st record pushes out the first 5000. The last batch therefore stays
    // in the buffer until the caller flushes, and count is the number of records accepted, not yet
    // the number on disk.
    void add(const SearchResult &r) {
        if (buffer->count >= kSearchBatch && !flush()) return;
        if (!membuf_append(buffer, &r, 1)) failed = true;
        else count++;
    }
};

// A record made as the search makes it: the node and its parent's name.
bool make_result(int64_t keyref, SearchResult *r) {
    if (fs_node_info_by_keyref(keyref, &r->node) != 0) return false;
    NodeInfo parent;
    // A node whose parent cannot be looked up fails like a missing node, so comb_write_set drops
    // it too.
    if (fs_node_info_by_keyref(r->node.parent_keyref, &parent) != 0) return false;
    // The caller reuses one record for many nodes. Without the fill, the tail of a longer parent
    // name from the node before would stay behind a shorter one.
    memset(r->parent_name, 0, sizeof r->parent_name);
    memcpy(r->parent_name, parent.name, strnlen(parent.name, sizeof parent.name - 1));
    return true;
}

// Takes over fd and closes it on every path: by hand until gzdopen succeeds, then through gzclose.
int read_results_fd(int fd, search_result_fn fn, void *arg) {
    unsigned char magic[2] = {0, 0};
    // pread leaves the file offset at 0, so zlib still starts at the header. The test is needed
    // because gzread passes data without the gzip magic through unchanged, and plain bytes would
    // be taken for records.
    const ssize_t got = pread(fd, magic, 2, 0);
    if (got == 0) {
        close(fd);
        return -15;
    }
    if (got != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
        close(fd);
        return -15;
    }
    gzFile gz = gzdopen(fd, "rb");
    if (!gz) {
        close(fd);
        return -1;
    }
    SearchResult rec;
    int result = 0;
    for (;;) {
        size_t have = 0;
        // gzread may give fewer bytes than asked, so a record is filled piece by piece. Zero and
        // negative answers both end the loop, and the checks after it tell a clean end from an
        // error.
        while (have < sizeof rec) {
            const int n = gzread(gz, reinterpret_cast<char *>(&rec) + have, unsigned(sizeof rec - have));
            if (n <= 0) break;
            have += size_t(n);
        }
        // Looked at before the byte count, because a stream cut exactly between two records also
        // leaves have at 0 and would otherwise pass for a normal end.
        int err = Z_OK;
        gzerror(gz, &err);
        if (err != Z_OK && err != Z_STREAM_END) {
            result = -15;  // a damaged or cut stream
            break;
        }
        if (have == 0) break;
        if (have < sizeof rec) {
            result = -15;  // the stream ends inside a record
            break;
        }
        // The names come from disk, so both are terminated here before fn may treat them as C
        // strings.
        rec.node.name[sizeof rec.node.name - 1] = 0;
        rec.parent_name[sizeof rec.parent_name - 1] = 0;
        const int r = fn(arg, &rec);
        if (r != 0) {
            result = r;
            break;
        }
    }
    gzclose(gz);
    return result;
}

}  // namespace

// ---- Reading ----

int search_read_results(const char *path, search_result_fn fn, void *arg) {
    if (!path || !fn) return -1;
    // Never a link, a pipe or a device: only a file the engine wrote.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat sb;
    // The check is made on the open descriptor, so it speaks of the very file that is read.
    // O_NONBLOCK let the open return at once even for a pipe with no writer.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return -15;
    }
    return read_results_fd(fd, fn, arg);
}

// An empty buffer is valid and gives 0, even with null data. The values -5, 3, 9 give 3, while -5,
// 3, 3 give -15 because a repeat is not an ascent.
int64_t search_check_keyrefs(const void *data, size_t size) {
    if (size % 8 != 0 || (size && !data)) return -15;
    const auto *p = static_cast<const unsigned char *>(data);
    int64_t prev = 0;
    for (size_t i = 0; i < size / 8; i++) {
        int64_t v;
        memcpy(&v, p + i * 8, 8);
        // The first value has no predecessor; comparing it with the initial 0 would refuse a list
        // that starts with a negative keyref.
        if (i > 0 && v <= prev) return -15;
        prev = v;
    }
    return int64_t(size / 8);
}

// ---- Keyref files ----

int search_sort_set(TempFiles *root, int32_t set) {
    return sort_keyref_file(root, search_keyref_file_name(set), compare_signed);
}

int search_make_keyref_file(TempFiles *root, int32_t set) {
    // Copied into strings because the name functions return rotating static buffers, which later
    // calls overwrite.
    const std::string kr = search_keyref_file_name(set);
    const std::string results = search_file_name(set);
    if (!search_file_exists(root, set)) return -15;
    // An existing keyref file is kept as it is after a size check. Its order is not tested here;
    // intersect_step tests it while reading.
    if (search_keyref_file_exists(root, set)) {
        const int64_t size = tf_file_size(root, kr.c_str());
        return size >= 0 && size % 8 == 0 ? 0 : -15;
    }
    // The keyrefs are gathered and sorted under a temporary name and renamed last. A file under
    // the final name would be accepted by the check above, so an unsorted or partial one must not
    // appear there.
    const std::string tmp = kr + ".new";
    char path[1100];
    if (tf_path_into(root, results.c_str(), path, sizeof path) != 0) return -1;
    File *out = ws_create_file(root, tmp.c_str(), FILE_TYPE_STDIO);
    if (!out) return -1;
    KeyrefSink sink{out, 0};
    int r = search_read_results(path, put_keyref, &sink);
    // Buffered bytes may reach the disk only at the close, so its status counts as a write. The
    // file must also be closed before it is sorted by name.
    if (file_close_status(out) != 0) sink.failed = 1;
    file_free(&out);
    if (r == 0 && sink.failed) r = -1;
    if (r == 0) r = sort_keyref_file(root, tmp.c_str(), compare_signed);
    if (r == 0 && tf_rename(root, tmp.c_str(), kr.c_str()) != 0) r = -1;
    if (r != 0) {
        tf_unlink(root, tmp.c_str());
        // Only damage keeps its own code; prepare_sets relies on this to tell a damaged set from a
        // failed sort.
        return r == -15 ? -15 : -1;
    }
    return 0;
}

namespace {

// The keyref files of every set, made where missing (the log lines and
// codes of the command's tag).
int prepare_sets(TempFiles *root, const std::vector<int32_t> &sets, const char *tag) {
    for (int32_t set : sets) {
        if (!search_file_exists(root, set)) {
            log_printf("%s: search file %d didn't exist", tag, set);
            add_error(638);
            return -15;
        }
        // A set listed twice does no harm here: the second pass finds the keyref file made by the
        // first.
        const int r = search_make_keyref_file(root, set);
        if (r == -15) {
            log_printf("%s: search file %d is damaged", tag, set);
            return -15;
        }
        if (r != 0) {
            log_printf("%s: Couldn't sort search file %d", tag, set);
            add_error(639);
            return -1;
        }
    }
    return 0;
}

}  // namespace

// ---- Combination ----

int comb_union(TempFiles *root, const MemBuf *sets, int32_t options) {
    static const char tag[] = "comb_union:options:";
    // The union is a concatenation followed by a sort that drops duplicates: sets 3, 7 and 5, 7
    // are appended as 3, 7, 5, 7 and end as 3, 5, 7, so the answer is 3.
    const std::vector<int32_t> list = set_numbers(sets);
    int r = prepare_sets(root, list, tag);
    if (r != 0) return r;
    File *out = ws_create_file(root, kCombOut, FILE_TYPE_STDIO);
    if (!out) {
        log_printf("%s: Can't open %s", tag, "comb");
        add_error_errno(631);
        return -1;
    }
    BeStatus *st = bestatus();
    st->progress = 0;
    int64_t total = 0;
    for (int32_t set : list) {
        const int64_t size = tf_file_size(root, search_keyref_file_name(set));
        if (size > 0) total += size;
    }
    // Progress is measured in bytes to copy, so the total over all sets must be known before the
    // first copy starts.
    st->max_progress = total;
    for (int32_t set : list) {
        const std::string name = search_keyref_file_name(set);
        File *in = ws_open_file(root, name.c_str(), FILE_TYPE_STDIO);
        if (!in) {
            log_printf("%s: can't open %s", tag, name.c_str());
            add_error_errno(632);
            r = -1;
            break;
        }
        const int64_t size = file_size(in);
        if (size < 0 || size % 8 != 0) {
            log_printf("%s: %s is damaged", tag, name.c_str());
            file_free(&in);
            r = -15;
            break;
        }
        const int c = fp_copy_bytes_show(in, out, size);
        file_free(&in);
        if (c != 0) {
            log_printf("%s: can't append %lld bytes to comb.out from %s", tag, (long long)size,
                       name.c_str());
            add_error_errno(633);
            r = c == -5 ? -5 : -1;
            break;
        }
    }
    // The close comes first in the condition so that it happens after a failed copy as well; its
    // own failure is reported only when nothing failed earlier.
    if (file_close_status(out) != 0 && r == 0) {
        log_printf("%s: can't write comb.out", tag);
        add_error_errno(633);
        r = -1;
    }
    file_free(&out);
    if (r != 0) return r;
    DataSet *ds = ds_new_in_dir(root, kCombOut, 0);
    if (!ds) return -1;
    ds_set_record_size(ds, 8);
    // Bit 0 of options leaves comb.out in catalog order instead of by value. comb_write_set needs
    // the same bit to sort the keyref file back by value.
    ds_set_compare(ds, (options & 1) ? compare_catalog : compare_signed, nullptr);
    r = ds_sort_titled(ds, loc_str("Sorting search results"),
                       DS_SORT_SHARED_BUFFER | DS_SORT_DROP_DUPLICATES);
    // Read before ds_free, which takes the data set away.
    const int64_t n = ds->count;
    ds_free(&ds);
    if (r != 0) return r;
    return n > INT32_MAX ? INT32_MAX : int(n);
}

namespace {

// What intersect_step remembers between calls, indexed by input. The flags also carry the reason
// for a stop out to comb_intersection, since the step itself can only answer 0.
struct Intersection {
    bool started[kSortMaxWays] = {};
    int64_t previous[kSortMaxWays] = {};
    int32_t advanced = 0;  // inputs moved by the last step
    bool damaged = false;
    bool write_failed = false;
};

// Answers a bit mask of the inputs to move on, or 0 to stop. Inputs below the largest current
// value move; when all are equal, the value is common, is written, and all move. With 1, 4, 9 and
// 4, 9 the first step sees 1 and 4 and answers 1, the next writes 4 and answers 3, the next writes
// 9, and then an input has ended.
int32_t intersect_step(MergeSet *set) {
    Intersection *x = static_cast<Intersection *>(set->owner);
    int64_t v[kSortMaxWays];
    for (int i = 0; i < set->count; i++) {
        if (!set->inputs[i].record) return 0;  // one set has ended
        memcpy(&v[i], set->inputs[i].record, 8);
        // Every keyref file ascends strictly; anything else is damage.
        if ((x->advanced >> i & 1) || !x->started[i]) {
            // Only an input that moved is compared with its previous value. One that stayed shows
            // the same record again, which would look like a duplicate.
            if (x->started[i] && v[i] <= x->previous[i]) {
                x->damaged = true;
                return 0;
            }
            x->started[i] = true;
            x->previous[i] = v[i];
        }
    }
    if (bestatus()->abort_flag) return 0;
    int64_t largest = v[0];
    for (int i = 1; i < set->count; i++)
        if (v[i] > largest) largest = v[i];
    int32_t smaller = 0;
    for (int i = 0; i < set->count; i++)
        if (v[i] < largest) smaller |= 1 << i;
    if (smaller == 0) {
        if (file_write_full(set->output, &largest, 8) != 0) {
            add_error_errno(640);
            x->write_failed = true;
            return 0;
        }
        // All inputs hold the value just written, so all bits are set: two inputs give 3, three
        // give 7.
        smaller = (1 << set->count) - 1;
    }
    x->advanced = smaller;
    return smaller;
}

}  // namespace

int comb_intersection(TempFiles *root, const MemBuf *sets, int32_t) {
    static const char tag[] = "comb_intersection:options:";
    const std::vector<int32_t> list = set_numbers(sets);
    // The upper limit protects the fixed arrays here and in intersect_step, which hold
    // kSortMaxWays entries.
    if (list.size() < 2 || list.size() > size_t(kSortMaxWays)) return -15;
    int r = prepare_sets(root, list, tag);
    if (r != 0) return r;
    // The merge inputs keep pointers to these names, so each needs storage that lasts through the
    // merge; the two rotating buffers would not do for more inputs.
    std::string names[kSortMaxWays];
    MergeSet walk{};
    walk.count = int32_t(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        names[i] = search_keyref_file_name(list[i]);
        walk.inputs[i].name = names[i].c_str();
        walk.inputs[i].record_size = 8;
    }
    walk.output = ws_create_file(root, kCombOut, FILE_TYPE_STDIO);
    if (!walk.output) {
        log_printf("%s: Can't open %s", tag, "comb");
        add_error_errno(631);
        return -1;
    }
    Intersection state;
    walk.callback = intersect_step;
    walk.owner = &state;
    walk.dir = root;
    snprintf(walk.title, sizeof walk.title, "%s", loc_str("Intersecting search results"));
    bestatus_set_minor_phase(walk.title);
    const int32_t w = merge_sorted_files(&walk);
    // Closed and freed before any status is looked at, so every outcome below releases the output.
    const int closed = file_close_status(walk.output);
    file_free(&walk.output);
    // A stop for damage, a failed write or an abort may look like a normal end to the merge, so
    // each is checked separately before the result counts as complete.
    if (state.damaged) return -15;
    if (w < 0 || state.write_failed) return -1;
    if (bestatus()->abort_flag) return -5;
    if (closed != 0) {
        add_error_errno(640);
        return -1;
    }
    // The inputs are walked upwards, so the output already ascends without duplicates and needs no
    // sort; its size gives the count.
    const int64_t size = tf_file_size(root, kCombOut);
    if (size < 0) return -1;
    return int(size / 8);
}

int comb_write_set(TempFiles *root, int32_t set, int32_t options, const char *tag) {
    const std::string results = search_file_name(set);
    const std::string kr = search_keyref_file_name(set);
    if (tf_rename(root, kCombOut, kr.c_str()) != 0) {
        log_printf("%s: Can't rename comb.out to %s", tag, kr.c_str());
        add_error_errno(634);
        return -1;
    }
    // The old records no longer match the new keyrefs, so they go before anything else can fail.
    tf_unlink(root, results.c_str());
    File *in = ws_open_file(root, kr.c_str(), FILE_TYPE_STDIO);
    const int64_t size = in ? file_size(in) : -1;
    if (!in || size < 0 || size % 8 != 0) {
        file_free(&in);
        search_remove_set(root, set);
        return -15;
    }
    ResultWriter w;
    w.file = ws_create_file(root, results.c_str(), FILE_TYPE_GZIP);
    File *keep = ws_create_file(root, kCombKeep, FILE_TYPE_STDIO);
    if (!w.file || !keep) {
        add_error_errno(637);
        file_free(&in);
        file_free(&w.file);
        file_free(&keep);
        tf_unlink(root, kCombKeep);
        search_remove_set(root, set);
        return -1;
    }
    w.buffer = membuf_new();
    w.buffer->element_size = int32_t(sizeof(SearchResult));
    std::vector<int64_t> chunk(kKeyrefChunk);
    int64_t left = size / 8;
    bool dropped = false, failed = false;
    SearchResult rec;
    while (left > 0 && !w.failed && !failed) {
        // 20000 keyrefs are read as 8192, 8192 and 3616, which bounds the memory whatever the size
        // of the set.
        const int32_t n = int32_t(left < kKeyrefChunk ? left : kKeyrefChunk);
        if (file_read_full(in, chunk.data(), n * 8) != 0) {
            failed = true;
            break;
        }
        left -= n;
        for (int32_t i = 0; i < n && !w.failed; i++) {
            if (!make_result(chunk[size_t(i)], &rec)) {
                dropped = true;  // the node is gone
                continue;
            }
            w.add(rec);
            // Written only for keyrefs that gave a record, so this file and the result file name
            // the same nodes.
            if (file_write_full(keep, &chunk[size_t(i)], 8) != 0) failed = true;
        }
    }
    file_free(&in);
    // Writes the last partial batch; it has to come before the close and before the buffer is
    // freed.
    w.flush();
    if (file_close_status(w.file) != 0) w.failed = true;
    file_free(&w.file);
    membuf_free(w.buffer);
    if (file_close_status(keep) != 0) failed = true;
    file_free(&keep);
    if (w.failed || failed) {
        add_error_errno(637);
        tf_unlink(root, kCombKeep);
        search_remove_set(root, set);
        return -1;
    }
    // With keyrefs 3, 5, 8 and node 5 gone, the kept file holds 3, 8 and replaces the set's. When
    // none was dropped, the renamed file is already right. The result file keeps the order of
    // comb.out in either case.
    int r = 0;
    if (dropped)
        r = tf_rename(root, kCombKeep, kr.c_str());
    else
        tf_unlink(root, kCombKeep);
    // The keyref file ascends by value whatever order the set was made in.
    if (r == 0 && (options & 1)) r = search_sort_set(root, set);
    if (r != 0) {
        search_remove_set(root, set);
        return -1;
    }
    return w.count;
}
