#include "engine/foundation/sort/sort.h"

#include "engine/foundation/sort/record_sort.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/sort/sort_report.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/error_codes.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rec {
    uint64_t key;
    uint64_t seq;  // position in the input
    bool operator==(const Rec &o) const { return key == o.key && seq == o.seq; }
};
static_assert(sizeof(Rec) == 16);

int32_t by_key(void *, const void *a, const void *b) {
    const uint64_t x = static_cast<const Rec *>(a)->key, y = static_cast<const Rec *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

int64_t key_of(const void *r) { return int64_t(static_cast<const Rec *>(r)->key); }

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMany = 200000;
#else
constexpr size_t kMany = 1000000;
#endif

std::vector<Rec> random_records(size_t n, uint64_t key_range, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<Rec> v(n);
    for (size_t i = 0; i < n; i++) v[i] = {key_range ? rng() % key_range : rng(), i};
    return v;
}

void write_records(const fs::path &p, const std::vector<Rec> &v) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size() * sizeof(Rec)));
}

std::vector<Rec> read_records(const fs::path &p) {
    std::string b = sktest::read_file(p);
    std::vector<Rec> v(b.size() / sizeof(Rec));
    if (!v.empty()) memcpy(v.data(), b.data(), v.size() * sizeof(Rec));
    return v;
}

std::vector<std::string> reports;
void keep_report(const char *text) { reports.push_back(text); }

enum Engine { kKWay, kTwoWay };
const char *engine_name(Engine e) { return e == kKWay ? "k-way" : "two-way"; }

class SortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        node_ = tf_new(nullptr, dir_.path().c_str());
        ASSERT_NE(node_, nullptr);
        clear_engine_errors();
        bestatus()->abort_flag = 0;
        reports.clear();
        sort_set_report_hook(keep_report);
    }
    void TearDown() override {
        sort_set_report_hook(nullptr);
        bestatus()->abort_flag = 0;
        tf_free(&node_);
    }
    SortSpec sort_spec(size_t count, int32_t buffer_records) {
        items_.assign(size_t(buffer_records), Rec{});
        SortSpec s{};
        s.items = items_.data();
        s.buffer_records = buffer_records;
        s.count = int64_t(count);
        s.record_size = sizeof(Rec);
        s.compare = by_key;
        s.dir = node_;
        snprintf(s.title, sizeof s.title, "Test keys");
        return s;
    }
    int64_t run(Engine e, SortSpec *s, const char *in, const char *out) {
        return e == kKWay ? ds_sort_file(s, in, out) : merge_sort_file(s, in, out);
    }
    // Every file of the folder but the ones named.
    std::vector<std::string> leftovers(std::vector<std::string> keep) {
        std::vector<std::string> extra;
        for (auto &e : fs::directory_iterator(dir_.path())) {
            std::string n = e.path().filename();
            if (std::find(keep.begin(), keep.end(), n) == keep.end()) extra.push_back(n);
        }
        return extra;
    }
    sktest::TempDir dir_{"sort"};
    TempFiles *node_ = nullptr;
    std::vector<Rec> items_;
};

TEST_F(SortTest, ManyRandomRecordsThroughASixteenRecordBufferMatchStdSort) {
    for (Engine e : {kKWay, kTwoWay}) {
        SCOPED_TRACE(engine_name(e));
        std::vector<Rec> v = random_records(kMany, 0, e == kKWay ? 1 : 2);
        write_records(dir_.path() / "in", v);
        SortSpec s = sort_spec(v.size(), 16);
        ASSERT_EQ(run(e, &s, "in", "out"), int64_t(v.size()));
        std::sort(v.begin(), v.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
        EXPECT_TRUE(read_records(dir_.path() / "out") == v);
        EXPECT_FALSE(fs::exists(dir_.path() / "in"));
        EXPECT_TRUE(leftovers({"out"}).empty());
        fs::remove(dir_.path() / "out");
    }
    // An output that exists, the input's own name included, is replaced and
    // leaves nothing else behind.
    for (Engine e : {kKWay, kTwoWay}) {
        for (const char *out : {"out", "in"}) {
            SCOPED_TRACE(testing::Message() << engine_name(e) << " into " << out);
            std::vector<Rec> v = random_records(5000, 0, 3);
            write_records(dir_.path() / "in", v);
            if (strcmp(out, "in") != 0) std::ofstream(dir_.path() / out, std::ios::binary) << "an older file";
            SortSpec s = sort_spec(v.size(), 16);
            ASSERT_EQ(run(e, &s, "in", out), int64_t(v.size()));
            std::sort(v.begin(), v.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
            EXPECT_TRUE(read_records(dir_.path() / out) == v);
            EXPECT_TRUE(leftovers({out}).empty());
            fs::remove(dir_.path() / out);
        }
    }
}

TEST_F(SortTest, DuplicatesDropOnlyInTheKWayEngine) {
    std::vector<Rec> v = random_records(20000, 500, 3);
    std::vector<uint64_t> keys;
    for (auto &r : v) keys.push_back(r.key);
    std::sort(keys.begin(), keys.end());
    std::vector<uint64_t> unique_keys = keys;
    unique_keys.erase(std::unique(unique_keys.begin(), unique_keys.end()), unique_keys.end());
    for (Engine e : {kKWay, kTwoWay}) {
        SCOPED_TRACE(engine_name(e));
        write_records(dir_.path() / "in", v);
        SortSpec s = sort_spec(v.size(), 16);
        s.flags = SORT_DROP_DUPLICATES | SORT_KEEP_INPUT;
        const std::vector<uint64_t> &want = e == kKWay ? unique_keys : keys;
        // The k-way engine answers the records written, the two-way the records read.
        EXPECT_EQ(run(e, &s, "in", "out"), int64_t(e == kKWay ? want.size() : v.size()));
        std::vector<uint64_t> got;
        for (auto &r : read_records(dir_.path() / "out")) got.push_back(r.key);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(read_records(dir_.path() / "in") == v);  // kept
    }
}

TEST_F(SortTest, EqualRecordsComeOutInWayOrder) {
    struct Case {
        Engine engine;
        int32_t buffer;
        size_t count;
        int ways;
    };
    // All keys equal: the lower way always wins, so the ways' files come
    // out one after the other, the runs of way w being those with
    // run % ways == w.
    const Case cases[] = {{kTwoWay, 4, 8, 2}, {kTwoWay, 4, 22, 2}, {kKWay, 16, 7 * 16, 7},
                          {kKWay, 16, 20 * 16 + 5, 7}, {kKWay, 5, 40, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << engine_name(c.engine) << " " << c.count);
        std::vector<Rec> v(c.count);
        for (size_t i = 0; i < c.count; i++) v[i] = {42, i};
        write_records(dir_.path() / "in", v);
        SortSpec s = sort_spec(v.size(), c.buffer);
        ASSERT_EQ(run(c.engine, &s, "in", "out"), int64_t(c.count));
        std::vector<Rec> out = read_records(dir_.path() / "out");
        ASSERT_EQ(out.size(), c.count);
        int last_way = 0;
        for (const Rec &r : out) {
            const int way = int(r.seq / uint64_t(c.buffer) % uint64_t(c.ways));
            EXPECT_GE(way, last_way) << "record " << r.seq;
            last_way = way;
        }
    }
}

struct AbortAt {
    int pass;  // abort when this merge pass writes its first record
    int passes_seen = 0;
};

void abort_visitor(void *data, void *record) {
    AbortAt *a = static_cast<AbortAt *>(data);
    if (!record) {
        a->passes_seen++;
        return;
    }
    if (a->passes_seen == a->pass) bestatus()->abort_flag = 1;
}

TEST_F(SortTest, AnAbortLeavesTheInputAndTheOutputNameAsTheyWere) {
    std::vector<Rec> v = random_records(3000, 0, 4);
    const std::string input_bytes = [&] {
        write_records(dir_.path() / "in", v);
        return sktest::read_file(dir_.path() / "in");
    }();
    struct Case {
        Engine engine;
        int pass;  // 0: during run formation
        int code;
        const char *output;
    };
    const Case cases[] = {{kKWay, 0, 80, "out"}, {kKWay, 1, 85, "out"}, {kKWay, 3, 85, "in"},
                          {kTwoWay, 0, 80, "out"}, {kTwoWay, 2, 85, "out"}, {kTwoWay, 5, 85, "in"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << engine_name(c.engine) << " pass " << c.pass);
        clear_engine_errors();
        if (c.output == std::string("out")) {
            std::ofstream(dir_.path() / "out") << "previous output";
        }
        SortSpec s = sort_spec(v.size(), 16);
        AbortAt at{c.pass};
        s.visitor = abort_visitor;
        s.visitor_data = &at;
        bestatus()->abort_flag = c.pass == 0 ? 1 : 0;
        EXPECT_EQ(run(c.engine, &s, "in", c.output), -1);
        bestatus()->abort_flag = 0;
        EXPECT_TRUE(sktest::engine_error_recorded(c.code));
        EXPECT_EQ(sktest::read_file(dir_.path() / "in"), input_bytes);
        if (c.output == std::string("out")) {
            EXPECT_EQ(sktest::read_file(dir_.path() / "out"), "previous output");
        }
        EXPECT_TRUE(leftovers({"in", "out"}).empty());
    }
}

TEST_F(SortTest, ProgressAndPassesShowInTheStatusBlock) {
    struct Case {
        Engine engine;
        size_t count;
        std::vector<std::string> passes;
        const char *format;
    };
    const Case cases[] = {
        // One buffer's worth still goes through one merge pass.
        {kKWay, 10, {"Test keys, pass 0", "Test keys, pass 1"}, "Sorted %p of %P keys"},
        {kKWay, 16 * 7 * 2,
         {"Test keys, pass 0", "Test keys, pass 1", "Test keys, pass 2"}, "Sorted %p of %P keys"},
        {kTwoWay, 10, {"Test keys, pass 0", "Test keys, pass 1"}, "Sorted %p of %P items"},
        {kTwoWay, 128,
         {"Test keys, pass 0", "Test keys, pass 1", "Test keys, pass 2", "Test keys, pass 3"},
         "Sorted %p of %P items"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << engine_name(c.engine) << " " << c.count);
        reports.clear();
        write_records(dir_.path() / "in", random_records(c.count, 0, 5));
        SortSpec s = sort_spec(c.count, 16);
        ASSERT_EQ(run(c.engine, &s, "in", "in"), int64_t(c.count));
        EXPECT_EQ(reports, c.passes);
        EXPECT_STREQ(bestatus()->progress_fmt, c.format);
        EXPECT_EQ(bestatus()->progress, int64_t(c.count));
        EXPECT_EQ(bestatus()->max_progress, int64_t(c.count));
    }
}

// Records whose order leaves ties, with a field the visitor numbers.
struct Numbered {
    uint64_t key;
    uint64_t seq;
    uint64_t number;
};
static_assert(sizeof(Numbered) == 24);

int32_t numbered_by_key(void *, const void *a, const void *b) {
    const uint64_t x = static_cast<const Numbered *>(a)->key, y = static_cast<const Numbered *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

int64_t numbered_key(const void *r) { return int64_t(static_cast<const Numbered *>(r)->key); }

// Coarser than the key, so equal words are common and the comparison decides.
void numbered_prefix(const void *r, uint64_t w[2]) {
    const uint64_t key = static_cast<const Numbered *>(r)->key;
    w[0] = key >> 40;
    w[1] = (key >> 3) & ((uint64_t(1) << 37) - 1);
}

struct Numbering {
    int passes = 0;
    uint64_t next = 0;
};

void number_records(void *data, void *record) {
    Numbering *n = static_cast<Numbering *>(data);
    if (!record) {
        n->passes++;
        n->next = 0;
        return;
    }
    static_cast<Numbered *>(record)->number = n->next++;
}

// Where the runs allow it, every run is merged at once; the file, the result,
// the samples and the pass texts must be those of the passes (which a
// visitor that sees every pass still gets), with ties in run order.
TEST_F(SortTest, OneMergeOfEveryRunWritesWhatThePassesWrite) {
    enum Input { kRandom, kAscending, kDescending };
    struct Case {
        Engine engine;
        size_t count;
        int32_t buffer;
        uint64_t key_range;
        Input input;
        uint32_t flags;
        bool one_merge;  // expected to take one merge
    };
    const Case cases[] = {
        {kKWay, 5000, 100, 40, kRandom, 0, true},
        {kKWay, 5000, 100, 300, kRandom, SORT_DROP_DUPLICATES, true},
        {kKWay, 5050, 100, 0, kRandom, 0, true},  // a short last run
        {kTwoWay, 5000, 100, 40, kRandom, 0, true},
        {kTwoWay, 777, 10, 0, kRandom, 0, true},
        {kKWay, 5000, 100, 0, kAscending, 0, false},   // one natural run per file
        {kTwoWay, 5000, 100, 0, kDescending, 0, true},
        {kKWay, 40000, 100, 40, kRandom, 0, true},     // two rounds: groups of runs first
        {kTwoWay, 30050, 100, 0, kRandom, 0, true},     // the same, a held last run
        {kKWay, 5000, 100, 2, kRandom, SORT_DROP_DUPLICATES, true},
        {kKWay, 5000, 100, 1, kRandom, SORT_DROP_DUPLICATES, false},  // runs meet on equal keys
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << engine_name(c.engine) << " " << c.count << " keys below "
                                        << c.key_range << " flags " << c.flags);
        std::mt19937_64 rng(c.count + c.key_range);
        std::vector<Numbered> v(c.count);
        for (size_t i = 0; i < c.count; i++) {
            const uint64_t key = c.input == kAscending    ? i
                                 : c.input == kDescending ? c.count - i
                                 : c.key_range            ? rng() % c.key_range
                                                          : rng();
            v[i] = {key, i, 0};
        }
        const std::string input(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(Numbered));
        struct Result {
            int64_t answer;
            std::string file;
            std::vector<SortSample> samples;
            std::vector<std::string> reports;
            int visitor_passes;
        };
        auto sort_once = [&](bool visitor, bool last_pass_only, bool prefixed = false) {
            std::ofstream(dir_.path() / "in", std::ios::binary) << input;
            std::vector<Numbered> items(size_t(c.buffer));
            SortSpec s{};
            s.items = items.data();
            s.buffer_records = c.buffer;
            s.count = int64_t(c.count);
            s.record_size = sizeof(Numbered);
            s.compare = numbered_by_key;
            s.dir = node_;
            s.flags = c.flags | (last_pass_only ? uint32_t(SORT_VISITOR_LAST_PASS) : 0u);
            snprintf(s.title, sizeof s.title, "Test keys");
            std::vector<SortSample> samples(c.count / 50 + 2);
            s.samples = samples.data();
            s.sample_capacity = int32_t(samples.size());
            s.sample_interval = 50;
            s.key_of = numbered_key;
            if (prefixed) s.prefix_of = numbered_prefix;
            Numbering numbering;
            if (visitor) {
                s.visitor = number_records;
                s.visitor_data = &numbering;
            }
            reports.clear();
            Result r;
            r.answer = run(c.engine, &s, "in", "out");
            r.file = sktest::read_file(dir_.path() / "out");
            samples.resize(size_t(std::max(0, s.sample_count)));
            r.samples = samples;
            r.reports = reports;
            r.visitor_passes = numbering.passes;
            EXPECT_TRUE(leftovers({"out"}).empty());
            fs::remove(dir_.path() / "out");
            return r;
        };
        const Result passes = sort_once(true, false);
        const Result merged = sort_once(true, true);
        const Result plain = sort_once(false, false);
        // Runs and merges that order by prefixes first write the same file.
        const Result prefixed = sort_once(false, false, true);
        EXPECT_TRUE(prefixed.file == plain.file);
        if (c.one_merge) {
            EXPECT_GE(passes.visitor_passes, 2);
        }
        EXPECT_EQ(merged.visitor_passes, c.one_merge ? 1 : passes.visitor_passes);
        for (const Result *r : {&merged, &plain, &prefixed}) {
            EXPECT_EQ(r->answer, passes.answer);
            EXPECT_EQ(r->reports, passes.reports);
            ASSERT_EQ(r->samples.size(), passes.samples.size());
            for (size_t i = 0; i < r->samples.size(); i++) {
                EXPECT_EQ(r->samples[i].key, passes.samples[i].key) << i;
                EXPECT_EQ(r->samples[i].ordinal, passes.samples[i].ordinal) << i;
            }
        }
        EXPECT_TRUE(merged.file == passes.file);
        // Without the visitor's numbers, the plain sort's records are the same.
        ASSERT_EQ(plain.file.size(), passes.file.size());
        std::vector<Numbered> a(plain.file.size() / sizeof(Numbered)), b(a.size());
        memcpy(a.data(), plain.file.data(), plain.file.size());
        memcpy(b.data(), passes.file.data(), passes.file.size());
        for (size_t i = 0; i < a.size(); i++) {
            ASSERT_EQ(a[i].key, b[i].key) << i;
            ASSERT_EQ(a[i].seq, b[i].seq) << i;
            ASSERT_EQ(b[i].number, i);
        }
        if (!c.one_merge || c.flags) continue;
        // Ties come out in run order: the in-memory sort of every run, then a
        // stable merge.
        std::vector<Numbered> model = v;
        char scratch[2 * sizeof(Numbered)];
        for (size_t at = 0; at < model.size(); at += size_t(c.buffer))
            record_sort(model.data() + at, int64_t(std::min(model.size() - at, size_t(c.buffer))),
                        sizeof(Numbered), numbered_by_key, nullptr, scratch);
        std::stable_sort(model.begin(), model.end(),
                         [](const Numbered &x, const Numbered &y) { return x.key < y.key; });
        for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i].seq, model[i].seq) << i;
    }
}

void abort_on_record(void *, void *record) {
    if (record) bestatus()->abort_flag = 1;
}

TEST_F(SortTest, AnAbortDuringOneMergeLeavesTheFilesAsTheyWere) {
    std::vector<Rec> v = random_records(3000, 0, 9);
    write_records(dir_.path() / "in", v);
    const std::string input_bytes = sktest::read_file(dir_.path() / "in");
    for (Engine e : {kKWay, kTwoWay}) {
        SCOPED_TRACE(engine_name(e));
        clear_engine_errors();
        std::ofstream(dir_.path() / "out") << "previous output";
        SortSpec s = sort_spec(v.size(), 100);
        s.visitor = abort_on_record;
        s.flags = SORT_VISITOR_LAST_PASS;
        EXPECT_EQ(run(e, &s, "in", "out"), -1);
        bestatus()->abort_flag = 0;
        EXPECT_TRUE(sktest::engine_error_recorded(85));
        EXPECT_EQ(sktest::read_file(dir_.path() / "in"), input_bytes);
        EXPECT_EQ(sktest::read_file(dir_.path() / "out"), "previous output");
        EXPECT_TRUE(leftovers({"in", "out"}).empty());
    }
}

struct ScratchSeen {
    fs::path dir;
    std::vector<std::string> names;
    bool done = false;
};

void list_scratch(void *data, void *record) {
    ScratchSeen *s = static_cast<ScratchSeen *>(data);
    if (record || s->done) return;
    for (auto &e : fs::directory_iterator(s->dir)) s->names.push_back(e.path().filename());
    std::sort(s->names.begin(), s->names.end());
    s->done = true;
}

TEST_F(SortTest, WaysShrinkToWhatTheBufferHolds) {
    struct Case {
        int32_t buffer;
        int32_t ways;
        int scratch;  // files "sort.N" during the first pass; 0: code 622
    };
    const Case cases[] = {{16, 0, 14}, {17, 0, 16}, {16, 3, 6}, {5, 0, 4}, {4, 0, 0}, {40, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffer << " records, ways " << c.ways);
        clear_engine_errors();
        write_records(dir_.path() / "in", random_records(100, 0, 6));
        SortSpec s = sort_spec(100, c.buffer);
        s.ways = c.ways;
        ScratchSeen seen{dir_.path(), {}, false};
        s.visitor = list_scratch;
        s.visitor_data = &seen;
        const int64_t r = ds_sort_file(&s, "in", "in");
        if (c.scratch == 0) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(sktest::engine_error_recorded(622));
            continue;
        }
        ASSERT_EQ(r, 100);
        std::vector<std::string> want{"in"};
        for (int i = 0; i < c.scratch; i++) want.push_back("sort." + std::to_string(i));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen.names, want);
    }
}

TEST_F(SortTest, SamplesKeepWholeKeysOfTheLastPass) {
    for (Engine e : {kKWay, kTwoWay}) {
        SCOPED_TRACE(engine_name(e));
        std::vector<Rec> v = random_records(1000, 0, 7);  // keys use all 64 bits
        write_records(dir_.path() / "in", v);
        SortSpec s = sort_spec(v.size(), 16);
        std::vector<SortSample> samples(100);
        s.samples = samples.data();
        s.sample_capacity = 100;
        s.sample_interval = 64;
        s.key_of = key_of;
        ASSERT_EQ(run(e, &s, "in", "in"), 1000);
        std::vector<Rec> out = read_records(dir_.path() / "in");
        // 15 samples every 64 records, then the last key with the count.
        ASSERT_EQ(s.sample_count, 16);
        for (int i = 0; i < 15; i++) {
            EXPECT_EQ(samples[size_t(i)].ordinal, 64 * (i + 1) - 1);
            EXPECT_EQ(uint64_t(samples[size_t(i)].key), out[size_t(64 * (i + 1) - 1)].key);
        }
        EXPECT_EQ(samples[15].ordinal, 1000);
        EXPECT_EQ(uint64_t(samples[15].key), out.back().key);
    }
}

TEST_F(SortTest, FailuresAnswerMinusOneAndLeaveNoScratchFiles) {
    SortSpec s = sort_spec(10, 16);
    EXPECT_EQ(ds_sort_file(&s, "missing", "out"), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(75));
    // An input shorter than its count.
    write_records(dir_.path() / "in", random_records(10, 0, 8));
    s = sort_spec(40, 16);
    EXPECT_EQ(ds_sort_file(&s, "in", "out"), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(682));
    s = sort_spec(40, 16);
    EXPECT_EQ(merge_sort_file(&s, "in", "out"), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(78));
    s = sort_spec(10, 3);
    EXPECT_EQ(merge_sort_file(&s, "in", "out"), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(622));
    EXPECT_TRUE(leftovers({"in"}).empty());
    s = sort_spec(0, 16);
    EXPECT_EQ(ds_sort_file(&s, "in", "out"), 0);
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
}

// Merges two sorted files of keys into the union (each key once).
struct Union {
    std::vector<uint64_t> keys;
};

int32_t union_step(MergeSet *set) {
    Union *u = static_cast<Union *>(set->owner);
    const Rec *a = static_cast<const Rec *>(set->inputs[0].record);
    const Rec *b = static_cast<const Rec *>(set->inputs[1].record);
    if (!a && !b) return 0;
    if (a && (!b || a->key < b->key)) {
        u->keys.push_back(a->key);
        return 1;
    }
    if (b && (!a || b->key < a->key)) {
        u->keys.push_back(b->key);
        return 2;
    }
    u->keys.push_back(a->key);
    return 3;
}

TEST_F(SortTest, WalkOfSortedFilesAdvancesTheInputsItIsAskedTo) {
    write_records(dir_.path() / "a", {{1, 0}, {3, 0}, {5, 0}, {7, 0}});
    write_records(dir_.path() / "b", {{2, 0}, {3, 0}, {8, 0}});
    MergeSet set{};
    set.inputs[0] = {"a", sizeof(Rec), nullptr};
    set.inputs[1] = {"b", sizeof(Rec), nullptr};
    set.count = 2;
    set.callback = union_step;
    Union u;
    set.owner = &u;
    set.dir = node_;
    EXPECT_EQ(merge_sorted_files(&set), 0);
    EXPECT_EQ(u.keys, (std::vector<uint64_t>{1, 2, 3, 5, 7, 8}));
    set.inputs[1].name = "missing";
    EXPECT_EQ(merge_sorted_files(&set), -1);
    set.count = 9;
    EXPECT_EQ(merge_sorted_files(&set), -1);
    // A callback that asks only ended inputs to move ends the walk.
    set.count = 1;
    set.inputs[0].name = "a";
    set.callback = [](MergeSet *) -> int32_t { return 1; };
    EXPECT_EQ(merge_sorted_files(&set), 1);
}

// An input that cannot be read, or ends inside a record, fails the walk
// (code 36) instead of passing for a shorter input.
TEST_F(SortTest, WalkTellsAReadErrorFromTheEnd) {
    write_records(dir_.path() / "a", {{1, 0}, {3, 0}});
    fs::create_directory(dir_.path() / "folder");  // opens, every read fails
    {
        std::ofstream cut(dir_.path() / "cut", std::ios::binary);
        Rec r{2, 0};
        cut.write(reinterpret_cast<const char *>(&r), sizeof r);
        cut.write(reinterpret_cast<const char *>(&r), sizeof r / 2);
    }
    for (const char *bad : {"folder", "cut"}) {
        SCOPED_TRACE(bad);
        clear_engine_errors();
        MergeSet set{};
        set.inputs[0] = {"a", sizeof(Rec), nullptr};
        set.inputs[1] = {bad, sizeof(Rec), nullptr};
        set.count = 2;
        set.callback = union_step;
        Union u;
        set.owner = &u;
        set.dir = node_;
        EXPECT_EQ(merge_sorted_files(&set), -1);
        EXPECT_TRUE(sktest::engine_error_recorded(36));
    }
}

}  // namespace
