#include "engine/foundation/dataset/dataset.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/sort_report.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/error_codes.h"
#include "tests/support/full_tmpfs.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Key, count, and padding to 40 bytes.
struct Entry {
    uint32_t key;
    uint32_t n;
    uint8_t pad[32];
};
static_assert(sizeof(Entry) == 40);

Entry entry(uint32_t key, uint32_t n = 1) {
    Entry e{};
    e.key = key;
    e.n = n;
    return e;
}

int32_t by_key(void *, const void *a, const void *b) {
    const uint32_t x = static_cast<const Entry *>(a)->key, y = static_cast<const Entry *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<Entry> entries_in(const fs::path &p) {
    std::string b = sktest::read_file(p);
    std::vector<Entry> v(b.size() / sizeof(Entry));
    if (!v.empty()) memcpy(v.data(), b.data(), v.size() * sizeof(Entry));
    return v;
}

std::vector<uint32_t> keys_in(const fs::path &p) {
    std::vector<uint32_t> k;
    for (auto &e : entries_in(p)) k.push_back(e.key);
    return k;
}

void write_entries(const fs::path &p, const std::vector<Entry> &v, int extra_bytes = 0) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size() * sizeof(Entry)));
    out << std::string(size_t(extra_bytes), 'z');
}

std::vector<Entry> entries_of(std::initializer_list<uint32_t> keys) {
    std::vector<Entry> v;
    for (uint32_t k : keys) v.push_back(entry(k));
    return v;
}

void quiet(const char *) {}

class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        node_ = tf_new(nullptr, dir_.path().c_str());
        ASSERT_NE(node_, nullptr);
        clear_engine_errors();
        sort_set_report_hook(quiet);
    }
    void TearDown() override {
        ds_free(&ds_);
        ds_free(&other_);
        tf_free(&node_);
        sort_set_report_hook(nullptr);
    }
    DataSet *table(const char *name, uint32_t flags = 0) {
        DataSet *ds = ds_new_in_dir(node_, name, flags);
        EXPECT_NE(ds, nullptr);
        ds_set_record_size(ds, sizeof(Entry));
        ds_set_compare(ds, by_key, nullptr);
        return ds;
    }
    fs::path file(const char *name) { return dir_.path() / name; }
    sktest::TempDir dir_{"ds"};
    TempFiles *node_ = nullptr;
    DataSet *ds_ = nullptr;
    DataSet *other_ = nullptr;
};

TEST_F(DataSetTest, CountOfAnExistingFileIgnoresATrailingPartialRecord) {
    write_entries(file("t"), entries_of({1, 2, 3}), 17);
    ds_ = ds_new_in_dir(node_, "t", 0);
    ASSERT_NE(ds_, nullptr);
    EXPECT_EQ(ds_->count, 3 * 40 + 17);  // record size 1 until set
    EXPECT_STREQ(ds_->path, file("t").c_str());
    ASSERT_EQ(ds_set_record_size(ds_, 40), 0);
    EXPECT_EQ(ds_->count, 3);
    Entry e;
    EXPECT_EQ(ds_read_record(ds_, 2, &e), 0);
    EXPECT_EQ(e.key, 3u);
    EXPECT_EQ(ds_read_record(ds_, 3, &e), -1);
    // Creating with 0x100 starts over.
    ds_free(&ds_);
    ds_ = ds_new_in_dir(node_, "t", DS_REMOVE_EXISTING);
    EXPECT_EQ(ds_->count, 0);
    EXPECT_FALSE(fs::exists(file("t")));
    EXPECT_EQ(ds_new_in_dir(node_, std::string(32, 'n').c_str(), 0), nullptr);
    DataSet *numbered = ds_new_numbered(node_, 7, 0);
    ASSERT_NE(numbered, nullptr);
    EXPECT_STREQ(numbered->path, file("7").c_str());
    ds_free(&numbered);
    EXPECT_EQ(numbered, nullptr);
}

TEST_F(DataSetTest, AppendsGoOutWhenTheBufferIsFull) {
    ds_ = table("t");
    ASSERT_EQ(ds_open_write(ds_), 0);
    for (uint32_t i = 0; i < 820; i++) ASSERT_NE(ds_append(ds_, nullptr), nullptr);
    EXPECT_EQ(fs::file_size(file("t")), 0u);  // 819 records are 32,760 bytes
    EXPECT_EQ(ds_->count, 820);
    auto *p = static_cast<Entry *>(ds_append(ds_, nullptr));
    ASSERT_NE(p, nullptr);
    p->key = 820;  // filled through the returned pointer
    EXPECT_EQ(fs::file_size(file("t")), 820u * 40);
    int32_t n = 0;
    EXPECT_EQ(ds_buffer_end(ds_, &n), reinterpret_cast<char *>(p) + 40);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ds_->count, 821);
    ASSERT_EQ(ds_close(ds_), 0);
    EXPECT_EQ(fs::file_size(file("t")), 821u * 40);
    EXPECT_EQ(entries_in(file("t")).back().key, 820u);
    // Appending after the existing records.
    Entry e = entry(5000);
    ASSERT_EQ(ds_open_append(ds_), 0);
    ASSERT_NE(ds_append(ds_, &e), nullptr);
    ds_free(&ds_);
    EXPECT_EQ(fs::file_size(file("t")), 822u * 40);
    EXPECT_EQ(entries_in(file("t")).back().key, 5000u);
}

TEST_F(DataSetTest, AppendsThatCannotReachTheFileAreRefused) {
    ds_ = table("t");
    Entry e = entry(1);
    // A closed table opens for appending.
    ASSERT_NE(ds_append(ds_, &e), nullptr);
    EXPECT_EQ(ds_->mode, DS_APPEND);
    ASSERT_EQ(ds_close(ds_), 0);
    EXPECT_EQ(keys_in(file("t")), (std::vector<uint32_t>{1}));
    // In a reading mode the records would never be written.
    for (auto open : {ds_rewind, ds_open_rw, ds_open_cached}) {
        clear_engine_errors();
        ASSERT_EQ(open(ds_), 0);
        EXPECT_EQ(ds_append(ds_, &e), nullptr);
        EXPECT_TRUE(sktest::engine_error_recorded(683));
        EXPECT_EQ(ds_->count, 1);
    }
    ds_close(ds_);
    EXPECT_EQ(keys_in(file("t")), (std::vector<uint32_t>{1}));
}

TEST_F(DataSetTest, AFailedWriteIsReportedAndNotCounted) {
    ds_ = ds_new_at_path("full", "/dev/full", 0);  // every write fails
    ASSERT_NE(ds_, nullptr);
    ds_set_record_size(ds_, 40);
    ASSERT_EQ(ds_open_write(ds_), 0);
    int taken = 0;
    while (ds_append(ds_, nullptr) && taken < 2000) taken++;
    EXPECT_EQ(taken, 820);
    EXPECT_TRUE(sktest::engine_error_recorded(684));
    EXPECT_EQ(ds_->count, 820);
    EXPECT_EQ(ds_close(ds_), -1);
    EXPECT_EQ(ds_->count, 0);
}

TEST_F(DataSetTest, SearchesFindFirstLowerBoundAndFloor) {
    write_entries(file("t"), entries_of({2, 4, 4, 4, 7, 9, 9, 12}));
    struct Case {
        uint32_t key;
        int64_t find, lower, floor;
    };
    const Case cases[] = {{1, -1, 0, -1}, {2, 0, 0, 0},  {3, -1, 1, 0},  {4, 1, 1, 3},
                          {8, -1, 5, 4},  {9, 5, 5, 6},  {12, 7, 7, 7}, {13, -1, -1, 7}};
    ds_ = table("t");
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "closed");
        if (cached) {
            ASSERT_EQ(ds_open_cached(ds_), 0);
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.key);
            Entry key = entry(c.key), got{};
            EXPECT_EQ(ds_find(ds_, &key, &got), c.find);
            if (c.find >= 0) {
                EXPECT_EQ(got.key, c.key);
            }
            EXPECT_EQ(ds_lower_bound(ds_, &key, nullptr), c.lower);
            got = {};
            EXPECT_EQ(ds_find_floor(ds_, &key, &got), c.floor);
            if (c.floor >= 0) {
                EXPECT_LE(got.key, c.key);
            }
        }
    }
    ds_close(ds_);
    ds_set_count(ds_, 0);
    Entry key = entry(4);
    EXPECT_EQ(ds_find(ds_, &key, nullptr), -1);
    EXPECT_EQ(fs::file_size(file("t")), 0u);
}

int32_t fold_equal(void *, void *held, const void *next) {
    Entry *h = static_cast<Entry *>(held);
    const Entry *n = static_cast<const Entry *>(next);
    if (h->key != n->key) return 0;
    h->n += n->n;
    return DS_FOLD | DS_MARK;
}

TEST_F(DataSetTest, MergeAdjacentKeepsOnlyFoldedRecords) {
    write_entries(file("t"), entries_of({1, 1, 2, 3, 3, 3}));
    ds_ = table("t");
    ds_->fold = fold_equal;
    ASSERT_EQ(ds_merge_adjacent(ds_), 0);
    EXPECT_EQ(ds_->count, 2);
    EXPECT_EQ(ds_->mode, DS_CLOSED);
    std::vector<Entry> out = entries_in(file("t"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].key, 1u);
    EXPECT_EQ(out[0].n, 2u);
    EXPECT_EQ(out[1].key, 3u);
    EXPECT_EQ(out[1].n, 3u);
}

TEST_F(DataSetTest, MergeAdjacentOverManyBuffersMatchesAModel) {
    std::mt19937 rng(11);
    std::vector<Entry> in;
    for (uint32_t k = 0; in.size() < 50000; k++) {
        const uint32_t n = rng() % 4;  // 0 to 3 copies of each key
        for (uint32_t i = 0; i < n; i++) in.push_back(entry(k, i + 1));
    }
    std::map<uint32_t, uint32_t> model;  // keys seen twice or more, summed
    std::map<uint32_t, int> copies;
    for (auto &e : in) {
        copies[e.key]++;
        model[e.key] += e.n;
    }
    for (auto &[k, c] : copies)
        if (c < 2) model.erase(k);
    write_entries(file("t"), in);
    ds_ = table("t");
    ds_->fold = fold_equal;
    ASSERT_EQ(ds_merge_adjacent(ds_), 0);
    std::vector<Entry> out = entries_in(file("t"));
    ASSERT_EQ(out.size(), model.size());
    EXPECT_EQ(ds_->count, int64_t(model.size()));
    size_t i = 0;
    for (auto &[k, n] : model) {
        EXPECT_EQ(out[i].key, k);
        EXPECT_EQ(out[i].n, n);
        i++;
    }
}

struct Join {
    std::vector<uint32_t> both;
    int calls = 0;
};

int32_t intersect(void *data, const void *a, const void *b) {
    Join *j = static_cast<Join *>(data);
    j->calls++;
    const Entry *x = static_cast<const Entry *>(a), *y = static_cast<const Entry *>(b);
    if (!x) return DS_JOIN_ADVANCE_B;
    if (!y) return DS_JOIN_ADVANCE_A;
    if (x->key < y->key) return DS_JOIN_ADVANCE_A;
    if (y->key < x->key) return DS_JOIN_ADVANCE_B | 8;  // 8 has no effect
    j->both.push_back(x->key);
    return DS_JOIN_ADVANCE_A | DS_JOIN_ADVANCE_B | 4;
}

TEST_F(DataSetTest, MergeCompareWalksTwoTablesInStep) {
    write_entries(file("a"), entries_of({1, 3, 4, 8, 10}));
    write_entries(file("b"), entries_of({3, 5, 8, 9, 10, 11}));
    ds_ = table("a");
    other_ = table("b");
    EXPECT_EQ(ds_merge_compare(ds_, 2, other_, 2), -1);  // no join callback
    Join j;
    ds_->join = intersect;
    ds_->user_data = &j;
    ASSERT_EQ(ds_merge_compare(ds_, 2, other_, 2), 0);
    EXPECT_EQ(j.both, (std::vector<uint32_t>{3, 8, 10}));
    EXPECT_EQ(j.calls, 8);
    EXPECT_EQ(ds_->mode, DS_CLOSED);
    EXPECT_EQ(other_->mode, DS_CLOSED);
    // A callback that moves neither side, or asks to stop, ends the walk.
    for (int32_t flags : {0, DS_JOIN_STOP | DS_JOIN_ADVANCE_A}) {
        static int32_t answer;
        static int calls;
        answer = flags;
        calls = 0;
        ds_->join = [](void *, const void *, const void *) {
            calls++;
            return answer;
        };
        ASSERT_EQ(ds_merge_compare(ds_, 2, other_, 2), 0);
        EXPECT_EQ(calls, 1);
    }
}

// A table whose file lost records behind its back: the walk reports the
// failed read (code 36) instead of a complete merge.
TEST_F(DataSetTest, MergeCompareTellsAReadErrorFromTheEnd) {
    write_entries(file("a"), entries_of({1, 3, 4, 8, 10}));
    write_entries(file("b"), entries_of({3, 5, 8}));
    ds_ = table("a");
    other_ = table("b");
    ASSERT_EQ(ds_->count, 5);
    fs::resize_file(file("a"), 2 * sizeof(Entry) + 7);
    Join j;
    ds_->join = intersect;
    ds_->user_data = &j;
    clear_engine_errors();
    EXPECT_EQ(ds_merge_compare(ds_, 2, other_, 2), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(36));
}

// Folding that runs out of room part-way leaves the table as it was; with
// room it folds.
TEST_F(DataSetTest, MergeAdjacentThatFailsPartWayKeepsTheTable) {
    const std::string vol = (dir_.path() / "vol").string();
    const int r = sktest::in_small_tmpfs(vol, 4096, [](const std::string &v) {
        TempFiles *node = tf_new(nullptr, v.c_str());
        if (!node) return 1;
        std::vector<Entry> in;
        for (uint32_t k = 0; k < 25000; k++) {
            in.push_back(entry(k));
            in.push_back(entry(k));
        }
        write_entries(v + "/t", in);
        const std::string before = sktest::read_file(v + "/t");
        DataSet *ds = ds_new_in_dir(node, "t", 0);
        if (!ds) return 2;
        ds_set_record_size(ds, sizeof(Entry));
        ds_set_compare(ds, by_key, nullptr);
        ds->fold = fold_equal;
        if (!sktest::fill_leaving(v, 256 * 1024)) return 3;
        if (ds_merge_adjacent(ds) != -1) return 4;
        if (ds->count != 50000) return 5;
        if (sktest::read_file(v + "/t") != before) return 6;
        if (fs::exists(v + "/t.fold")) return 7;
        unlink((v + "/.filler").c_str());
        if (ds_merge_adjacent(ds) != 0 || ds->count != 25000) return 8;
        if (entries_in(v + "/t").size() != 25000) return 9;
        ds_free(&ds);
        tf_free(&node);
        return 0;
    });
    if (r == sktest::kNoTmpfs) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(r, 0);
}

int32_t count_each(void *record, int32_t one, void *extra, void *user_data) {
    EXPECT_EQ(one, 1);
    auto *seen = static_cast<std::vector<uint32_t> *>(user_data);
    seen->push_back(static_cast<Entry *>(record)->key);
    return static_cast<Entry *>(record)->key == *static_cast<uint32_t *>(extra) ? 7 : 0;
}

TEST_F(DataSetTest, ReadingRecordByRecord) {
    write_entries(file("t"), entries_of({5, 6, 7, 8}));
    ds_ = table("t");
    std::vector<uint32_t> seen;
    uint32_t stop = 7;
    EXPECT_EQ(ds_for_each(ds_, 2, count_each, &seen, &stop), 7);
    EXPECT_EQ(seen, (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(ds_->mode, DS_CLOSED);
    ASSERT_EQ(ds_rewind(ds_), 0);
    Entry e;
    ASSERT_EQ(ds_read_next(ds_, &e), 0);
    EXPECT_EQ(e.key, 5u);
    auto *p = static_cast<Entry *>(ds_next_record(ds_));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->key, 6u);
    auto *s0 = static_cast<Entry *>(ds_read_to_slot(ds_, 3, 0));
    auto *s1 = static_cast<Entry *>(ds_read_to_slot(ds_, 0, 1));
    ASSERT_TRUE(s0 && s1);
    EXPECT_EQ(s0->key, 8u);
    EXPECT_EQ(s1->key, 5u);
    EXPECT_EQ(ds_read_to_slot(ds_, 4, 0), nullptr);
    ASSERT_EQ(ds_seek_read(ds_, 2 * 40), 0);
    EXPECT_EQ(static_cast<Entry *>(ds_next_record(ds_))->key, 7u);
    EXPECT_EQ(static_cast<Entry *>(ds_next_record(ds_))->key, 8u);
    EXPECT_EQ(ds_next_record(ds_), nullptr);
    // Code 3 leaves the table as it is.
    EXPECT_EQ(ds_reopen(ds_, 3), 0);
    EXPECT_EQ(ds_->mode, DS_READ);
    // While writing, records already written out cannot be read.
    ASSERT_EQ(ds_open_write(ds_), 0);
    EXPECT_EQ(ds_read_record(ds_, 0, &e), -1);
    EXPECT_EQ(ds_next_record(ds_), nullptr);
}

TEST_F(DataSetTest, ClearAndRemove) {
    write_entries(file("t"), entries_of({1, 2, 3}));
    ds_ = table("t");
    ASSERT_EQ(ds_open_append(ds_), 0);
    Entry e = entry(4);
    ds_append(ds_, &e);
    ASSERT_EQ(ds_clear(ds_), 0);
    EXPECT_EQ(ds_->count, 0);
    ds_append(ds_, &e);
    ASSERT_EQ(ds_close(ds_), 0);
    EXPECT_EQ(keys_in(file("t")), (std::vector<uint32_t>{4}));
    ASSERT_EQ(ds_set_count(ds_, 3), 0);  // cut or, here, extended with zeroes
    EXPECT_EQ(fs::file_size(file("t")), 120u);
    ds_remove_file(ds_);
    EXPECT_FALSE(fs::exists(file("t")));
    EXPECT_EQ(ds_->count, 0);
    ds_append(ds_, &e);
    ds_delete(&ds_);
    EXPECT_EQ(ds_, nullptr);
    EXPECT_FALSE(fs::exists(file("t")));
}

TEST_F(DataSetTest, TableSortReplacesItsFile) {
    struct Case {
        uint32_t options;
        std::vector<uint32_t> in, out;
    };
    const Case cases[] = {
        {0, {5, 3, 9, 1, 3}, {1, 3, 3, 5, 9}},
        {DS_SORT_DROP_DUPLICATES, {1, 1, 2, 2, 2, 3}, {1, 2, 3}},
        {DS_SORT_SHARED_BUFFER | DS_SORT_DROP_DUPLICATES, {3, 3, 1, 2, 1}, {1, 2, 3}},
        {0, {4}, {4}},
        {0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        std::vector<Entry> in;
        for (uint32_t k : c.in) in.push_back(entry(k));
        write_entries(file("t"), in);
        ds_ = table("t");
        ASSERT_EQ(ds_sort(ds_, c.options), 0);
        EXPECT_EQ(ds_->count, int64_t(c.out.size()));
        EXPECT_EQ(keys_in(file("t")), c.out);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
        ds_free(&ds_);
    }
}

TEST_F(DataSetTest, TableSortOfManyRecordsThroughItsOwnBufferAndThroughAPath) {
    std::mt19937 rng(5);
    std::vector<Entry> in;
    for (int i = 0; i < 30000; i++) in.push_back(entry(rng() % 10000));
    write_entries(file("t"), in);
    std::vector<uint32_t> want;
    for (auto &e : in) want.push_back(e.key);
    std::sort(want.begin(), want.end());
    ds_ = table("t");
    ds_set_title(ds_, "%s %d", "keys", 2);
    ASSERT_EQ(ds_sort(ds_, 0), 0);
    EXPECT_EQ(keys_in(file("t")), want);
    // A table made from a path sorts with its scratch files beside it.
    fs::create_directory(dir_.path() / "sub");
    fs::path p = dir_.path() / "sub" / "own";
    write_entries(p, in);
    other_ = ds_new_at_path("own", p.c_str(), DS_SORT_SHARED_BUFFER);
    ds_set_record_size(other_, 40);
    ds_set_compare(other_, by_key, nullptr);
    ASSERT_EQ(ds_sort_titled(other_, "Own", 0), 0);
    EXPECT_EQ(keys_in(p), want);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "sub"), fs::directory_iterator()),
              1);
}

TEST_F(DataSetTest, RecordsTooLargeForTwoWaysCannotBeSorted) {
    ds_ = ds_new_in_dir(node_, "big", 0);
    ds_set_record_size(ds_, 7000);
    ds_set_compare(ds_, by_key, nullptr);
    ASSERT_EQ(ds_open_write(ds_), 0);
    for (int i = 0; i < 3; i++) ds_append(ds_, nullptr);
    EXPECT_LT(ds_sort(ds_, 0), 0);
    EXPECT_TRUE(sktest::engine_error_recorded(622));
    EXPECT_EQ(fs::file_size(file("big")), 21000u);
}

}  // namespace
