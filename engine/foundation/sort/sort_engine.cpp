// Both merge-sort engines: they differ only in their scratch names, error
// codes, progress texts and result, so one merge runs them.
#include "engine/foundation/sort/sort.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/sort/record_io.h"
#include "engine/foundation/sort/record_sort.h"
#include "engine/foundation/sort/sort_report.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes of each way's read buffer and of the output buffer.
constexpr int64_t kIoChunk = 256 * 1024;
// Transfers are whole buffers already, so plain descriptors: a stream would
// copy part of every buffer once more. The cache is not bypassed either
// (that would force scratch data out to disk): scratch files give their
// pages back as they are read and are removed at the end.
constexpr uint32_t kScratchType = FILE_TYPE_FD;

struct Reader {
    File *f;
    char *buf;
    int64_t n, pos;
    bool ended;
    int64_t consumed;  // bytes of the file read so far
};

// Where run formation put a run: its scratch file, byte offset and records.
struct RunPlace {
    int32_t file;
    int64_t offset;
    int64_t count;
};

// Merging every run at once reads each run through a buffer of its own: at
// most this many at a time. More runs are merged in two rounds (groups of
// neighbouring runs first), and past the square of it, or past the memory
// for their end records, the passes do the work.
constexpr int32_t kMergeFanIn = 256;
constexpr int64_t kMaxListedRuns = int64_t(kMergeFanIn) * kMergeFanIn;
constexpr int64_t kMaxEndBytes = 32 << 20;
// The read buffers of such a merge together, at most.
constexpr int64_t kOneMergeBufferBytes = 16 << 20;

struct Sorter {
    SortSpec *sort_spec;
    bool two_way;
    int ways;
    int32_t rs;
    const char *folder;
    const char *in_path;
    const char *out_path;
    char *io;        // ways read buffers, then the output buffer
    int64_t chunk;   // records per buffer
    char *scratch;   // two records for the in-memory sort
    Reader rd[kSortMaxWays];
    File *outs[kSortMaxWays];
    File *target;    // output being filled
    char *wbuf;
    int64_t wn;
    char *prev[kSortMaxWays];
    char *last;      // last record written in this pass (duplicates)
    int64_t last_key;
    int64_t since_sample;
    // Run formation's runs and each one's first and last record, while there
    // are few enough of them to merge at once.
    std::vector<RunPlace> runs;
    std::vector<char> run_ends;
    bool runs_listed;
    // The last run stays in the buffer until the merge is chosen: one merge
    // of every run reads it from there, the passes from its scratch file.
    int64_t held;  // its records, 0 none
    int held_file;
    // With a prefix: the entries a written run is sorted as, and the buffer
    // its records are gathered into.
    std::vector<SortEntry> entries;
    std::vector<char> gather;
};

void scratch_path(const Sorter &s, int index, char *buf, size_t size) {
    if (s.two_way)
        snprintf(buf, size, "%s/%d", s.folder, index);
    else
        snprintf(buf, size, "%s/sort.%d", s.folder, index);
}

File *open_scratch(const Sorter &s, int index, const char *mode) {
    char path[1100];
    scratch_path(s, index, path, sizeof path);
    return file_open(path, mode, kScratchType);
}

// 1 and *rec, 0 at the end of the file (a partial record ends it), -1.
int reader_next(Sorter &s, Reader &r, char **rec) {
    if (r.pos >= r.n) {
        if (r.ended) return 0;
        const int64_t want = s.chunk * s.rs;
        const int64_t got = record_read_fill(r.f, r.buf, want);
        if (got < 0) return -1;
        // A scratch file is never read twice: what has been read gives its
        // pages back at once, for the output to reuse, so the pass holds
        // about one copy of the data in the system's cache instead of two.
        if (got > 0)
            fallocate(file_fileno(r.f), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, r.consumed, got);
        r.consumed += got;
        r.n = got / s.rs;
        r.pos = 0;
        if (got < want) r.ended = true;
        if (r.n == 0) return 0;
    }
    *rec = r.buf + r.pos++ * s.rs;
    return 1;
}

int writer_flush(Sorter &s) {
    if (s.wn == 0) return 0;
    const int r = record_write_all(s.target, s.wbuf, s.wn * s.rs);
    s.wn = 0;
    return r;
}

int writer_put(Sorter &s, const char *rec) {
    if (s.wn == s.chunk && writer_flush(s) != 0) return -1;
    memcpy(s.wbuf + s.wn * s.rs, rec, size_t(s.rs));
    s.wn++;
    return 0;
}

int fail(int code) {
    add_error(code);
    return -1;
}

// Closes an output; 0, or -1 when what it buffered did not reach the file.
int close_output(File **f) {
    if (!*f) return 0;
    const int r = file_flush(*f);
    file_free(f);
    return r;
}

void close_all(Sorter &s) {
    for (int w = 0; w < kSortMaxWays; w++) {
        file_free(&s.rd[w].f);
        file_free(&s.outs[w]);
    }
    s.target = nullptr;
}

int aborted() { return *static_cast<volatile int32_t *>(&bestatus()->abort_flag) != 0; }

void report_pass(const Sorter &s, int pass) {
    sort_report(loc_str("%s, pass %d"), s.sort_spec->title, pass);
    if (s.two_way) trace_record(pass == 0 ? 148 : 150, "sn", s.sort_spec->title, pass);
}

bool sampling(const SortSpec *sort_spec) { return sort_spec->samples && sort_spec->sample_capacity > 0; }

void take_sample(Sorter &s, int64_t key, int64_t written) {
    SortSpec *sort_spec = s.sort_spec;
    s.last_key = key;
    if (!sampling(sort_spec)) return;
    s.since_sample++;
    if (s.since_sample == sort_spec->sample_interval && sort_spec->sample_count < sort_spec->sample_capacity) {
        sort_spec->samples[sort_spec->sample_count++] = {key, written - 1};
        s.since_sample = 0;
    }
}

// Bytes the records of a run sorted as entries are gathered into at a time.
constexpr int64_t kGatherBytes = 1 << 20;

bool entries_ready(Sorter &s, int64_t n) {
    try {
        if (s.entries.size() < size_t(n + 2)) s.entries.resize(size_t(n + 2));
        if (s.gather.empty()) s.gather.resize(size_t(std::max<int64_t>(1, kGatherBytes / s.rs) * s.rs));
    } catch (...) {
        return false;
    }
    return true;
}

// Sorts n records of the buffer and writes them to out as one run; *first
// and *last: where its first and last records are.
int write_run(Sorter &s, int64_t n, File *out, const char **first, const char **last) {
    SortSpec *sort_spec = s.sort_spec;
    const char *items = static_cast<const char *>(sort_spec->items);
    const size_t rs = size_t(s.rs);
    if (sort_spec->prefix_of && entries_ready(s, n)) {
        // 24 bytes a record move in the passes instead of the record.
        const SortEntry *e = s.entries.data();
        record_sort_entries(items, n, s.rs, sort_spec->compare, sort_spec->user_data,
                            sort_spec->prefix_of, s.entries.data());
        *first = items + size_t(e[0].index) * rs;
        *last = items + size_t(e[n - 1].index) * rs;
        const int64_t per = int64_t(s.gather.size() / rs);
        // The records lie anywhere in the buffer: those a few entries on
        // are asked for ahead.
        constexpr int64_t kAhead = 16;
        for (int64_t i = 0; i < n; i += per) {
            const int64_t k = std::min(per, n - i);
            char *dst = s.gather.data();
            for (int64_t j = i; j < i + k; j++) {
                if (j + kAhead < n) __builtin_prefetch(items + size_t(e[j + kAhead].index) * rs);
                memcpy(dst + size_t(j - i) * rs, items + size_t(e[j].index) * rs, rs);
            }
            if (record_write_all(out, dst, k * s.rs) != 0) return -1;
        }
        return 0;
    }
    record_sort(sort_spec->items, n, s.rs, sort_spec->compare, sort_spec->user_data, s.scratch);
    *first = items;
    *last = items + size_t(n - 1) * rs;
    return record_write_all(out, items, n * s.rs);
}

// Run formation: the records read, or -1.
int64_t form_runs(Sorter &s, File *input) {
    SortSpec *sort_spec = s.sort_spec;
    for (int w = 0; w < s.ways; w++) {
        s.outs[w] = open_scratch(s, w, "wb");
        if (!s.outs[w]) return fail(s.two_way && w == 1 ? 77 : 76);
    }
    BeStatus *st = bestatus();
    st->max_progress = sort_spec->count;
    st->progress = 0;
    report_pass(s, 0);
    bestatus_set_progress_fmt(loc_str(s.two_way ? "Sorted %p of %P items" : "Sorted %p of %P keys"));
    int64_t done = 0;
    int64_t file_bytes[kSortMaxWays] = {};
    s.runs_listed = true;
    for (int64_t run = 0; done < sort_spec->count; run++) {
        const int64_t want = std::min<int64_t>(sort_spec->buffer_records, sort_spec->count - done);
        const int64_t got = record_read_fill(input, static_cast<char *>(sort_spec->items), want * s.rs);
        const int64_t n = got < 0 ? 0 : got / s.rs;
        if (n == 0) {
            if (s.two_way) {
                log_printf("merge sort error: errno=%d, n=%d, keys %lld %lld", file_get_error(input),
                           int(want), (long long)done, (long long)sort_spec->count);
                if (got < 0) trace_record(95, "n", file_get_error(input));
            }
            return fail(78);
        }
        if (!s.two_way && n < want) {
            log_printf("sort: %s ended after %lld of %lld records", s.in_path,
                       (long long)(done + n), (long long)sort_spec->count);
            return fail(682);
        }
        const int w = int(run % s.ways);
        const bool last = done + n == sort_spec->count;
        const bool listed = s.runs_listed && int64_t(s.runs.size()) < kMaxListedRuns &&
                            int64_t(s.run_ends.size()) + 2 * s.rs <= kMaxEndBytes;
        const char *items = static_cast<const char *>(sort_spec->items);
        const char *first = items, *end = items + (n - 1) * s.rs;
        if (last && listed) {
            // Merged from the buffer, so sorted in it.
            record_sort(sort_spec->items, n, s.rs, sort_spec->compare, sort_spec->user_data, s.scratch);
            s.held = n;
            s.held_file = w;
        } else if (write_run(s, n, s.outs[w], &first, &end) != 0) {
            return fail(79);
        }
        if (listed) {
            s.runs.push_back({w, file_bytes[w], n});
            s.run_ends.insert(s.run_ends.end(), first, first + s.rs);
            s.run_ends.insert(s.run_ends.end(), end, end + s.rs);
        } else {
            s.runs_listed = false;
        }
        file_bytes[w] += n * s.rs;
        done += n;
        st->progress = done;
        if (aborted()) return fail(80);
    }
    for (int w = 0; w < s.ways; w++)
        if (w != s.held_file || s.held == 0)
            if (close_output(&s.outs[w]) != 0) return fail(79);
    return done;
}

// The passes read every run from the files: the held one is written out.
int write_held_run(Sorter &s) {
    if (s.held == 0) return 0;
    File *&out = s.outs[s.held_file];
    const int r = record_write_all(out, static_cast<const char *>(s.sort_spec->items), s.held * s.rs);
    s.held = 0;
    if (r != 0 || close_output(&out) != 0) return fail(79);
    return 0;
}

// One merge pass from the names base_in + k to base_out + k: the records
// written, or -1; *another is set when more than one run came out.
int64_t merge_pass(Sorter &s, int pass, int base_in, int base_out, int64_t expected,
                   bool *another) {
    SortSpec *sort_spec = s.sort_spec;
    BeStatus *st = bestatus();
    report_pass(s, pass);
    st->progress = 0;
    st->max_progress = expected;
    for (int w = 0; w < s.ways; w++) {
        s.rd[w] = Reader{open_scratch(s, base_in + w, "rb"), s.io + w * s.chunk * s.rs, 0, 0, false, 0};
        if (!s.rd[w].f) return fail(s.two_way && w == 1 ? 82 : 81);
    }
    for (int w = 0; w < s.ways; w++) {
        s.outs[w] = open_scratch(s, base_out + w, "wb");
        if (!s.outs[w]) return fail(s.two_way && w == 1 ? 84 : 83);
    }
    SortWay *way = sort_spec->way;
    for (int w = 0; w < s.ways; w++) {
        way[w] = SortWay{nullptr, s.prev[w], kSortNeedsRecord, 0, s.rd[w].f};
    }
    if (sort_spec->visitor) sort_spec->visitor(sort_spec->visitor_data, nullptr);
    const bool drop = !s.two_way && (sort_spec->flags & SORT_DROP_DUPLICATES);
    int out = 0;
    s.target = s.outs[0];
    s.wn = 0;
    s.since_sample = 0;
    sort_spec->sample_count = 0;
    int64_t written = 0;
    *another = false;
    for (;;) {
        for (int w = 0; w < s.ways; w++) {
            if (way[w].state != kSortNeedsRecord) continue;
            char *rec = nullptr;
            const int r = reader_next(s, s.rd[w], &rec);
            if (r < 0) {
                if (s.two_way) trace_record(95, "n", file_get_error(s.rd[w].f));
                return fail(36);
            }
            if (r == 0) {
                way[w].state = kSortEnded;
                continue;
            }
            way[w].current = rec;
            way[w].state = way[w].has_previous &&
                                   sort_spec->compare(sort_spec->user_data, way[w].previous, rec) > 0
                               ? kSortNewRun
                               : kSortHasRecord;
        }
        int best = 0;
        for (int w = 1; w < s.ways; w++) {
            if (way[w].state < way[best].state ||
                (way[w].state == kSortHasRecord && way[best].state == kSortHasRecord &&
                 sort_spec->compare(sort_spec->user_data, way[w].current, way[best].current) < 0))
                best = w;
        }
        const int32_t state = way[best].state;
        if (state == kSortEnded) break;
        if (state == kSortNewRun) {
            for (int w = 0; w < s.ways; w++)
                if (way[w].state == kSortNewRun) way[w].state = kSortHasRecord;
            *another = true;
            if (writer_flush(s) != 0) return fail(79);
            out = (out + 1) % s.ways;
            s.target = s.outs[out];
            continue;
        }
        char *rec = static_cast<char *>(way[best].current);
        memcpy(way[best].previous, rec, size_t(s.rs));
        way[best].has_previous = 1;
        way[best].state = kSortNeedsRecord;
        if (drop && written > 0 && sort_spec->compare(sort_spec->user_data, s.last, rec) == 0) continue;
        const int64_t key = sort_spec->key_of ? sort_spec->key_of(rec) : 0;
        if (sort_spec->visitor) sort_spec->visitor(sort_spec->visitor_data, rec);
        if (writer_put(s, rec) != 0) return fail(79);
        if (drop) memcpy(s.last, rec, size_t(s.rs));
        written++;
        take_sample(s, key, written);
        st->progress = written;
        if (aborted()) return fail(85);
    }
    if (writer_flush(s) != 0) return fail(79);
    for (int w = 0; w < s.ways; w++) {
        file_free(&s.rd[w].f);
        way[w].input = nullptr;
        if (close_output(&s.outs[w]) != 0) return fail(79);
    }
    return written;
}

// Whether one merge of every run, equal records taken in run order, writes
// what the passes would. A pass merges the files' runs group by group as it
// finds them apart by a descent; run formation deals the runs out in turn,
// so while every run of a file starts below the end of the run before it in
// that file, each pass merges neighbouring runs and equal records keep run
// order through every pass. Checked on the runs' first and last records,
// pass by pass. Such a descent also parts the last record of every group
// from the first of the next, so duplicate dropping, which compares across
// them, drops the same records as in the passes. A visitor sees every pass,
// so only one that asked for it (SORT_VISITOR_LAST_PASS) allows one merge.
// The passes the merge stands for, or 0 when the passes must run.
int one_merge_passes(const Sorter &s) {
    const SortSpec *sort_spec = s.sort_spec;
    if (!s.runs_listed || s.runs.size() <= size_t(s.ways)) return 0;
    if (sort_spec->visitor && !(sort_spec->flags & SORT_VISITOR_LAST_PASS)) return 0;
    auto cmp = [sort_spec](const char *a, const char *b) {
        return sort_spec->compare(sort_spec->user_data, a, b);
    };
    struct Ends {
        const char *first, *last;
    };
    std::vector<Ends> level(s.runs.size()), next;
    for (size_t i = 0; i < level.size(); i++)
        level[i] = {s.run_ends.data() + 2 * i * size_t(s.rs), s.run_ends.data() + (2 * i + 1) * size_t(s.rs)};
    const size_t ways = size_t(s.ways);
    int passes = 0;
    while (level.size() > 1) {
        for (size_t i = 0; i + ways < level.size(); i++)
            if (cmp(level[i].last, level[i + ways].first) <= 0) return 0;
        next.clear();
        for (size_t j = 0; j < level.size(); j += ways) {
            Ends g = level[j];
            for (size_t k = j + 1; k < std::min(level.size(), j + ways); k++) {
                if (cmp(level[k].first, g.first) < 0) g.first = level[k].first;
                if (cmp(level[k].last, g.last) > 0) g.last = level[k].last;
            }
            next.push_back(g);
        }
        level.swap(next);
        passes++;
    }
    return passes;
}

// Removes a file's name at once and leaves giving back its pages and blocks
// to another thread, which closes the last descriptor: for a large file
// that takes a tenth of a sort. Inline where no thread can be had.
void remove_in_background(const char *path) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (unlink(path) != 0) log_printf_errno("sort: can't remove %s", path);
    if (fd < 0) return;
    try {
        std::thread([fd] { close(fd); }).detach();
    } catch (...) {
        close(fd);
    }
}

// One run of run formation as a merge input.
struct RunInput {
    int fd;
    int64_t pos, end;  // bytes of the run still in the file
    char *buf;
    int64_t n, at;     // records in buf, next one
    bool ended;
};

// 1 and *rec, 0 once the run ended, -1 on a read error.
int run_next(Sorter &s, RunInput &in, int64_t chunk, char **rec) {
    if (in.at >= in.n) {
        if (in.ended) return 0;
        const int64_t want = std::min(chunk * s.rs, in.end - in.pos);
        int64_t got = 0;
        while (got < want) {
            const ssize_t r = pread(in.fd, in.buf + got, size_t(want - got), in.pos + got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            got += r;
        }
        if (got > 0) fallocate(in.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, in.pos, got);
        in.pos += got;
        in.n = got / s.rs;
        in.at = 0;
        if (got < want || in.pos >= in.end) in.ended = true;
        if (in.n == 0) return 0;
    }
    *rec = in.buf + in.at++ * s.rs;
    return 1;
}

// The inputs merged into out (a tree of losers: an ended input loses to
// every record, equal records go to the lower input): the records written,
// or -1. The final round has the passes' visitor calls, duplicate dropping
// and samples; a first round only orders.
int64_t merge_inputs(Sorter &s, std::vector<RunInput> &in, int64_t chunk, File *out, bool final,
                     int64_t progress_base) {
    SortSpec *sort_spec = s.sort_spec;
    BeStatus *st = bestatus();
    const int32_t count = int32_t(in.size());
    std::vector<char *> cur(static_cast<size_t>(count), nullptr);
    // With a prefix, each current record's words: most compares of the tree
    // end on them.
    const sort_prefix_fn prefix_of = sort_spec->prefix_of;
    std::vector<SortEntry> words(prefix_of ? static_cast<size_t>(count) : 0);
    int32_t leaves = 1;
    while (leaves < count) leaves *= 2;
    auto wins = [&](int32_t a, int32_t b) {
        const char *x = a < count ? cur[size_t(a)] : nullptr, *y = b < count ? cur[size_t(b)] : nullptr;
        if (!x || !y) return x != nullptr || (!y && a < b);
        if (prefix_of) {
            const uint64_t *wa = words[size_t(a)].word, *wb = words[size_t(b)].word;
            if (wa[0] != wb[0]) return wa[0] < wb[0];
            if (wa[1] != wb[1]) return wa[1] < wb[1];
        }
        const int32_t c = sort_spec->compare(sort_spec->user_data, x, y);
        return c < 0 || (c == 0 && a < b);
    };
    auto advance = [&](int32_t i) {
        char *rec = nullptr;
        const int r = run_next(s, in[size_t(i)], chunk, &rec);
        if (r < 0) {
            if (s.two_way) trace_record(95, "n", errno);
            return false;
        }
        cur[size_t(i)] = r > 0 ? rec : nullptr;
        if (r > 0 && prefix_of) prefix_of(rec, words[size_t(i)].word);
        return true;
    };
    for (int32_t i = 0; i < count; i++)
        if (!advance(i)) return fail(36);
    std::vector<int32_t> loser(static_cast<size_t>(leaves)), winner(static_cast<size_t>(2 * leaves));
    for (int32_t i = 0; i < leaves; i++) winner[size_t(leaves + i)] = i;
    for (int32_t node = leaves - 1; node >= 1; node--) {
        const int32_t a = winner[size_t(2 * node)], b = winner[size_t(2 * node + 1)];
        const bool a_wins = wins(a, b);
        winner[size_t(node)] = a_wins ? a : b;
        loser[size_t(node)] = a_wins ? b : a;
    }
    int32_t top = winner[1];
    const bool drop = final && !s.two_way && (sort_spec->flags & SORT_DROP_DUPLICATES);
    s.target = out;
    s.wn = 0;
    int64_t written = 0;
    while (top < count && cur[size_t(top)]) {
        char *rec = cur[size_t(top)];
        const bool skip = drop && written > 0 && sort_spec->compare(sort_spec->user_data, s.last, rec) == 0;
        if (!skip) {
            const int64_t key = final && sort_spec->key_of ? sort_spec->key_of(rec) : 0;
            if (final && sort_spec->visitor) sort_spec->visitor(sort_spec->visitor_data, rec);
            if (writer_put(s, rec) != 0) return fail(79);
            if (drop) memcpy(s.last, rec, size_t(s.rs));
            written++;
            if (final) take_sample(s, key, written);
            st->progress = progress_base + written;
            if (aborted()) return fail(85);
        }
        if (!advance(top)) return fail(36);
        int32_t w = top;
        for (int32_t node = (top + leaves) / 2; node >= 1; node /= 2) {
            if (wins(loser[size_t(node)], w)) std::swap(loser[size_t(node)], w);
        }
        top = w;
    }
    if (writer_flush(s) != 0) return fail(79);
    return written;
}

// Every run of run formation merged into the scratch file "ways" (the first
// output of a second pass), with the passes' progress, samples, visitor
// calls, duplicate dropping and failure codes: the records written, or -1.
// Beyond kMergeFanIn runs, groups of neighbouring runs are merged first into
// the scratch file "ways + 1". The status shows the texts of the passes it
// stands for.
int64_t merge_all_runs(Sorter &s, int passes, int64_t expected) {
    SortSpec *sort_spec = s.sort_spec;
    BeStatus *st = bestatus();
    for (int pass = 1; pass <= passes; pass++) report_pass(s, pass);
    st->progress = 0;
    st->max_progress = expected;
    if (s.held > 0 && close_output(&s.outs[s.held_file]) != 0) return fail(79);
    for (int w = 0; w < s.ways; w++) {
        s.rd[w] = Reader{open_scratch(s, w, "rb"), nullptr, 0, 0, false, 0};
        if (!s.rd[w].f) return fail(s.two_way && w == 1 ? 82 : 81);
    }
    s.outs[0] = open_scratch(s, s.ways, "wb");
    if (!s.outs[0]) return fail(83);
    const int32_t count = int32_t(s.runs.size());
    const int32_t width = std::min(count, kMergeFanIn);
    const int64_t chunk = std::max<int64_t>(1, std::min<int64_t>(s.chunk, kOneMergeBufferBytes / width / s.rs));
    std::vector<char> bufs;
    try {
        bufs.resize(size_t(width) * size_t(chunk * s.rs));
    } catch (...) {
        log_printf("sort: no memory for %lld bytes of buffers", (long long)(width * chunk * s.rs));
        return fail(622);
    }
    auto buffer = [&](size_t i) { return bufs.data() + i * size_t(chunk * s.rs); };
    auto run_input = [&](int32_t i, size_t slot) {
        const RunPlace &p = s.runs[size_t(i)];
        // The held run is read in place from the run buffer.
        if (s.held > 0 && i == count - 1)
            return RunInput{-1, 0, 0, static_cast<char *>(sort_spec->items), s.held, 0, true};
        return RunInput{file_fileno(s.rd[p.file].f), p.offset, p.offset + p.count * s.rs, buffer(slot), 0, 0, false};
    };
    // The last written record goes to the in-memory sort's scratch instead
    // of the run buffer's slots, which may hold the held run.
    s.last = s.scratch;
    std::vector<RunInput> in;
    if (count <= kMergeFanIn) {
        for (int32_t i = 0; i < count; i++) in.push_back(run_input(i, size_t(i)));
    } else {
        File *&first = s.outs[1];
        first = open_scratch(s, s.ways + 1, "wb");
        if (!first) return fail(83);
        std::vector<RunPlace> groups;
        int64_t offset = 0;
        for (int32_t g = 0; g < count; g += kMergeFanIn) {
            std::vector<RunInput> group;
            for (int32_t i = g; i < std::min(count, g + kMergeFanIn); i++)
                group.push_back(run_input(i, size_t(i - g)));
            const int64_t n = merge_inputs(s, group, chunk, first, false, offset / s.rs);
            if (n < 0) return -1;
            groups.push_back({0, offset, n});
            offset += n * s.rs;
        }
        if (close_output(&first) != 0) return fail(79);
        first = open_scratch(s, s.ways + 1, "rb");
        if (!first) return fail(81);
        st->progress = 0;
        for (size_t g = 0; g < groups.size(); g++)
            in.push_back(RunInput{file_fileno(first), groups[g].offset,
                                  groups[g].offset + groups[g].count * s.rs, buffer(g), 0, 0, false});
    }
    if (sort_spec->visitor) sort_spec->visitor(sort_spec->visitor_data, nullptr);
    s.since_sample = 0;
    sort_spec->sample_count = 0;
    const int64_t written = merge_inputs(s, in, chunk, s.outs[0], true, 0);
    if (written < 0) return -1;
    for (int w = 0; w < s.ways; w++) file_free(&s.rd[w].f);
    file_free(&s.outs[1]);
    if (close_output(&s.outs[0]) != 0) return fail(79);
    return written;
}

int64_t run_sort(Sorter &s) {
    SortSpec *sort_spec = s.sort_spec;
    File *input = file_open(s.in_path, "rb", kScratchType);
    if (!input) {
        log_printf("sort: can't open %s", s.in_path);
        return fail(75);
    }
    if (sort_spec->count < 1) {
        file_free(&input);
        return 0;
    }
    const int64_t read = form_runs(s, input);
    file_free(&input);
    if (read < 0) return -1;
    int p = 0;
    int64_t written = read;
    if (const int passes = one_merge_passes(s)) {
        written = merge_all_runs(s, passes, s.two_way ? sort_spec->count : written);
        if (written < 0) return -1;
        p = 1;
    } else {
        if (write_held_run(s) != 0) return -1;
        for (int pass = 1;; pass++) {
            bool another = false;
            written = merge_pass(s, pass, s.ways * p, s.ways * (1 - p),
                                 s.two_way ? sort_spec->count : written, &another);
            if (written < 0) return -1;
            p = 1 - p;
            if (!another) break;
        }
    }
    if (sampling(sort_spec) && s.since_sample > 0 && sort_spec->sample_count < sort_spec->sample_capacity)
        sort_spec->samples[sort_spec->sample_count++] = {s.last_key, written};
    char result[1100];
    scratch_path(s, s.ways * p, result, sizeof result);
    // The sorted file takes the output's name first, so a failure leaves the
    // input as it was; the input goes only once its replacement is in place.
    // A sort in place trades names with the input, which it has just read as
    // a file: replacing it would have the file system write the new file out
    // at once. The old file is then removed as an input is.
    const bool in_place = strcmp(s.in_path, s.out_path) == 0;
    if (in_place && renameat2(AT_FDCWD, result, AT_FDCWD, s.out_path, RENAME_EXCHANGE) == 0) {
        remove_in_background(result);
    } else if (rename(result, s.out_path) != 0) {
        log_printf_errno("sort: can't rename %s to %s", result, s.out_path);
        return -1;
    }
    if (!in_place && !(sort_spec->flags & SORT_KEEP_INPUT)) remove_in_background(s.in_path);
    if (s.two_way) trace_record(151, "q", (long long)read);
    return s.two_way ? read : written;
}

}  // namespace

int64_t sort_paths(SortSpec *sort_spec, int two_way, const char *scratch_folder,
                   const char *input_path, const char *output_path) {
    if (!sort_spec || !scratch_folder || !input_path || !output_path || !sort_spec->items ||
        !sort_spec->compare || sort_spec->record_size < 1 || sort_spec->buffer_records < 1)
        return -1;
    Sorter s{};
    s.sort_spec = sort_spec;
    s.two_way = two_way != 0;
    s.rs = sort_spec->record_size;
    s.folder = scratch_folder;
    s.in_path = input_path;
    s.out_path = output_path;
    if (s.two_way) {
        // Its slots are the previous and current record of both ways.
        if (sort_spec->buffer_records < 4) return fail(622);
        s.ways = 2;
    } else {
        int ways = sort_spec->ways == 0 ? kSortMaxWays : std::min(sort_spec->ways, kSortMaxWays);
        if (ways < 2) return fail(622);
        while (sort_spec->buffer_records < 2 * ways + 1) {
            if (--ways < 2) return fail(622);
        }
        s.ways = ways;
    }
    // A scratch file of the input's or output's name would overwrite it.
    for (int i = 0; i < 2 * s.ways; i++) {
        char path[1100];
        scratch_path(s, i, path, sizeof path);
        if (strcmp(path, input_path) == 0 || strcmp(path, output_path) == 0) {
            log_printf("sort: %s is a name the sort needs for its scratch files", path);
            return -1;
        }
    }
    if (sort_spec->sample_count > sort_spec->sample_capacity || sort_spec->sample_count < 0) sort_spec->sample_count = 0;
    s.chunk = std::max<int64_t>(1, kIoChunk / s.rs);
    const int64_t io_bytes = (s.ways + 1) * s.chunk * s.rs + 2 * int64_t(s.rs);
    s.io = static_cast<char *>(malloc(size_t(io_bytes)));
    int64_t result = -1;
    if (!s.io) {
        log_printf("sort: no memory for %lld bytes of buffers", (long long)io_bytes);
        add_error(622);
    } else {
        s.wbuf = s.io + s.ways * s.chunk * s.rs;
        s.scratch = s.wbuf + s.chunk * s.rs;
        char *slots = static_cast<char *>(sort_spec->items);
        for (int w = 0; w < s.ways; w++) s.prev[w] = slots + int64_t(w) * s.rs;
        s.last = slots + int64_t(s.ways) * s.rs;
        result = run_sort(s);
    }
    close_all(s);
    for (int w = 0; w < kSortMaxWays; w++) sort_spec->way[w].input = nullptr;
    for (int i = 0; i < 2 * s.ways; i++) {
        char path[1100];
        scratch_path(s, i, path, sizeof path);
        if (unlink(path) != 0 && errno != ENOENT) log_printf_errno("sort: can't remove %s", path);
    }
    free(s.io);
    return result;
}

namespace {

int64_t sort_in_dir(SortSpec *sort_spec, int two_way, const char *input_name, const char *output_name) {
    if (!sort_spec || !sort_spec->dir || !input_name || !output_name) return -1;
    char in[1024], out[1024];
    if (tf_path_into(sort_spec->dir, input_name, in, sizeof in) != 0 ||
        tf_path_into(sort_spec->dir, output_name, out, sizeof out) != 0)
        return -1;
    return sort_paths(sort_spec, two_way, sort_spec->dir->path, in, out);
}

}  // namespace

int64_t ds_sort_file(SortSpec *sort_spec, const char *input_name, const char *output_name) {
    return sort_in_dir(sort_spec, 0, input_name, output_name);
}

int64_t merge_sort_file(SortSpec *sort_spec, const char *input_name, const char *output_name) {
    return sort_in_dir(sort_spec, 1, input_name, output_name);
}
