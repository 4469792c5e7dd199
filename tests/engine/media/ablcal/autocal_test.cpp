#include "engine/media/ablcal/autocal.h"

#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const char *const kTables[2] = {"dc1", "df1"};
const int64_t k3GiB = int64_t(3) << 30;

// One file: its start and length.
struct FileAt {
    int64_t start;
    int64_t length;
};

// A volume's files as its catalog lists them, and the same files as found on
// the medium (shifted by the volume's place), with some missing and others
// found that the catalog does not know.
struct Fixture {
    std::vector<FileAt> first, second;
    std::vector<std::pair<int64_t, int64_t>> common;  // {first start, second start}, by length
};

uint64_t g_seed;
uint64_t next_random() {
    g_seed = g_seed * 6364136223846793005ull + 1442695040888963407ull;
    return g_seed >> 33;
}

Fixture make_fixture(int files, int64_t base, int64_t shift) {
    g_seed = 12345;
    Fixture fx;
    std::set<int64_t> lengths;
    auto fresh_length = [&lengths](int64_t at_least) {
        int64_t len;
        do len = at_least + int64_t(next_random() % 5000000); while (!lengths.insert(len).second);
        return len;
    };
    int64_t start = base;
    for (int i = 0; i < files; i++) {
        start += 1 + int64_t(next_random() % (1 << 20));
        const FileAt f = {start, fresh_length(1000)};
        fx.first.push_back(f);
        if (next_random() % 10 == 0) continue;  // not found on the medium
        fx.second.push_back({f.start + shift, f.length});
        fx.common.push_back({f.start, f.start + shift});
        if (next_random() % 8 == 0)  // a file the catalog does not know
            fx.second.push_back({f.start + shift + 1 + int64_t(next_random() % 500), fresh_length(1000)});
    }
    // The shortest file of each list is one the other list lacks, so the
    // length walk records every common file.
    fx.first.push_back({base, fresh_length(1) % 500 + 1});
    fx.second.push_back({base + shift, 700});
    std::sort(fx.second.begin(), fx.second.end(),
              [](const FileAt &x, const FileAt &y) { return x.start < y.start; });
    std::vector<std::pair<int64_t, int64_t>> by_length;
    std::vector<FileAt> lens = fx.first;
    std::sort(lens.begin(), lens.end(),
              [](const FileAt &x, const FileAt &y) { return x.length > y.length; });
    for (const FileAt &f : lens)
        for (const auto &c : fx.common)
            if (c.first == f.start) by_length.push_back(c);
    fx.common = by_length;
    return fx;
}

std::vector<int64_t> starts_of(const std::vector<FileAt> &files) {
    std::vector<int64_t> s;
    for (const FileAt &f : files) s.push_back(f.start);
    std::sort(s.begin(), s.end());
    return s;
}

std::vector<AutocalSpan> by_length(const std::vector<FileAt> &files) {
    std::vector<AutocalSpan> s;
    for (const FileAt &f : files) s.push_back({f.start, f.length});
    std::stable_sort(s.begin(), s.end(),
                     [](const AutocalSpan &x, const AutocalSpan &y) { return x.length > y.length; });
    return s;
}

std::vector<AutocalResult> results_of(const MemBuf *out) {
    const auto *r = reinterpret_cast<const AutocalResult *>(out->data);
    return std::vector<AutocalResult>(r, r + out->count);
}

std::vector<std::string> g_reports;
void record_report(const char *text) { g_reports.push_back(text); }
const char *module_name() { return "Macintosh Filesystem"; }

class AutocalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.ok());
        prefs_set_home(home.path().c_str());
        prefs_clear_all();
        log_path = (home.path() / "ScanEngineLog.txt").string();
        log_set_path(log_path.c_str());
        folder = tf_new(nullptr, home.path().c_str());
        ASSERT_NE(folder, nullptr);
        g_reports.clear();
        const AutocalHooks hooks = {module_name, record_report};
        autocal_set_hooks(&hooks);
        autocal_init();
        bestatus_clear();
        clear_engine_errors();
        out = membuf_new();
    }
    void TearDown() override {
        membuf_free(out);
        tf_free(&folder);
        autocal_set_hooks(nullptr);
        fm_node_free(fm_root());
        prefs_clear_all();
        log_close();
    }
    // A start table of 32-byte records in the given order.
    void write_table(const char *name, const std::vector<FileAt> &files) {
        DataSet *ds = ds_new_in_dir(folder, name, DS_REMOVE_EXISTING);
        ASSERT_NE(ds, nullptr);
        ds_set_record_size(ds, kAutocalRecordSize);
        ASSERT_EQ(ds_open_write(ds), 0);
        for (const FileAt &f : files) {
            uint8_t rec[kAutocalRecordSize];
            memset(rec, 0xa5, sizeof rec);
            memcpy(rec + kAutocalStartAt, &f.start, 8);
            memcpy(rec + kAutocalLengthAt, &f.length, 8);
            ASSERT_NE(ds_append(ds, rec), nullptr);
        }
        ds_free(&ds);
    }
    void write_in_start_order(const Fixture &fx) {
        std::vector<FileAt> a = fx.first, b = fx.second;
        for (auto *v : {&a, &b})
            std::sort(v->begin(), v->end(),
                      [](const FileAt &x, const FileAt &y) { return x.start < y.start; });
        write_table(kTables[0], a);
        write_table(kTables[1], b);
    }
    void write_in_length_order(const Fixture &fx) {
        std::vector<FileAt> a = fx.first, b = fx.second;
        for (auto *v : {&a, &b})
            std::stable_sort(v->begin(), v->end(),
                             [](const FileAt &x, const FileAt &y) { return x.length > y.length; });
        write_table(kTables[0], a);
        write_table(kTables[1], b);
    }
    std::string text_of(const char *name) const { return sktest::read_file(home.path() / name); }
    std::string log_text() {
        log_close();
        return sktest::read_file(log_path);
    }

    sktest::TempDir home{"skautocal"};
    std::string log_path;
    TempFiles *folder = nullptr;
    MemBuf *out = nullptr;
};

TEST_F(AutocalTest, GapMethodFindsOffsetBeyond2GiB) {
    // Catalog starts beyond 4 GiB, medium starts 3 GiB further on.
    const int64_t base = int64_t(5) << 30;
    const Fixture fx = make_fixture(300, base, k3GiB);
    write_in_start_order(fx);
    ASSERT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_GAPS), 0);
    const std::vector<AutocalResult> r = results_of(out);
    ASSERT_FALSE(r.empty());
    const int32_t matches = int32_t(fx.common.size()) + 1;  // the shortest files line up too
    EXPECT_EQ(r[0].offset, -k3GiB);
    EXPECT_EQ(r[0].value, int32_t(-k3GiB));
    EXPECT_EQ(r[0].count, matches);
    for (size_t k = 1; k < r.size(); k++) EXPECT_LT(r[k].count, matches / 4) << k;

    // Every shift around the best bin, counted here by set lookups; the
    // score sets the best count against the runner-up (or itself).
    const std::vector<int64_t> a = starts_of(fx.first), b = starts_of(fx.second);
    const std::set<int64_t> in_a(a.begin(), a.end());
    std::string want;
    std::vector<int> counts;
    for (int64_t s = -k3GiB - 100; s < -k3GiB + 100; s++) {
        int n = 0;
        for (int64_t x : b) n += in_a.count(x + s) ? 1 : 0;
        want += std::to_string(s) + " " + std::to_string(n) + "\n";
        counts.push_back(n);
    }
    EXPECT_EQ(text_of("c2-0.out"), want);
    std::sort(counts.rbegin(), counts.rend());
    EXPECT_EQ(counts[0], matches);
    EXPECT_EQ(r[0].num, matches);
    EXPECT_EQ(r[0].den, matches + (counts[1] > 0 ? counts[1] : matches));

    const std::string log = log_text();
    EXPECT_NE(log.find("Corr score "), std::string::npos);
    EXPECT_NE(log.find("Corr Binned results\n\n"), std::string::npos);
    EXPECT_NE(log.find("Corr [0]: "), std::string::npos);
    EXPECT_NE(log.find(std::to_string(-k3GiB) + "\n"), std::string::npos);
    EXPECT_NE(std::find(g_reports.begin(), g_reports.end(), "Refining starts correlation"),
              g_reports.end());
}

TEST_F(AutocalTest, LengthMethodFindsOffsetBeyond2GiB) {
    const Fixture fx = make_fixture(300, int64_t(5) << 30, k3GiB);
    write_in_length_order(fx);
    ASSERT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_LENGTHS), 0);
    const std::vector<AutocalResult> r = results_of(out);
    ASSERT_EQ(r.size(), 1u);
    const int n = int(fx.common.size());
    EXPECT_EQ(r[0].offset, -k3GiB);
    EXPECT_EQ(r[0].value, 0);
    EXPECT_EQ(r[0].count, 0);
    EXPECT_EQ(r[0].num, n - 1);
    EXPECT_EQ(r[0].den, n + 1);

    std::string want;
    for (const auto &c : fx.common) want += std::to_string(c.first) + " " + std::to_string(c.second) + "\n";
    EXPECT_EQ(text_of("csl.out"), want);
    EXPECT_NE(log_text().find("Corr-s/l Found " + std::to_string(n) + " coincident sizes\n"),
              std::string::npos);
}

TEST_F(AutocalTest, BothMethodsAgreeInMemoryAndOnTables) {
    const Fixture fx = make_fixture(120, 0, 1000);
    const std::vector<int64_t> a = starts_of(fx.first), b = starts_of(fx.second);
    ASSERT_EQ(autocal_correlate_gaps(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                     folder, out),
              0);
    const std::vector<AutocalResult> gaps = results_of(out);
    const std::string c2 = text_of("c2-0.out");
    write_in_start_order(fx);
    ASSERT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_GAPS), 0);
    ASSERT_EQ(results_of(out).size(), gaps.size());
    EXPECT_EQ(memcmp(out->data, gaps.data(), gaps.size() * sizeof(AutocalResult)), 0);
    EXPECT_EQ(text_of("c2-0.out"), c2);
    EXPECT_EQ(gaps[0].offset, -1000);

    const std::vector<AutocalSpan> sa = by_length(fx.first), sb = by_length(fx.second);
    ASSERT_EQ(autocal_correlate_lengths(sa.data(), int32_t(sa.size()), sb.data(),
                                        int32_t(sb.size()), folder, out),
              0);
    const std::vector<AutocalResult> lengths = results_of(out);
    const std::string csl = text_of("csl.out");
    write_in_length_order(fx);
    ASSERT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_LENGTHS), 0);
    ASSERT_EQ(results_of(out).size(), lengths.size());
    EXPECT_EQ(memcmp(out->data, lengths.data(), lengths.size() * sizeof(AutocalResult)), 0);
    EXPECT_EQ(text_of("csl.out"), csl);
    EXPECT_EQ(lengths[0].offset, -1000);
}

TEST_F(AutocalTest, IdenticalAndShiftedLists) {
    std::vector<FileAt> files;
    g_seed = 99;
    for (int64_t i = 0, at = 0; i < 40; i++) {
        at += 1 + int64_t(next_random() % (1 << 20));
        files.push_back({at, 5000 - i * 7});
    }
    struct Case {
        const char *what;
        int64_t shift;
    };
    for (const Case &c : {Case{"identical", 0}, Case{"plus 1000", 1000}, Case{"plus 3 GiB", k3GiB}}) {
        SCOPED_TRACE(c.what);
        std::vector<FileAt> shifted = files;
        for (FileAt &f : shifted) f.start += c.shift;
        const std::vector<int64_t> a = starts_of(files), b = starts_of(shifted);
        ASSERT_EQ(autocal_correlate_gaps(a.data(), 40, b.data(), 40, folder, out), 0);
        EXPECT_EQ(results_of(out)[0].offset, -c.shift);
        EXPECT_EQ(results_of(out)[0].count, 40);

        const std::vector<AutocalSpan> sa = by_length(files), sb = by_length(shifted);
        ASSERT_EQ(autocal_correlate_lengths(sa.data(), 40, sb.data(), 40, folder, out), 0);
        const std::vector<AutocalResult> r = results_of(out);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].offset, -c.shift);
        EXPECT_EQ(r[0].num, 39 - 1);  // 39 coincidences: the last length is never paired
        EXPECT_EQ(r[0].den, 39 + 1);
    }
}

TEST_F(AutocalTest, LengthWalkPairsFirstRecordsAndNeedsTwoCoincidences) {
    struct Case {
        const char *what;
        std::vector<AutocalSpan> a, b;
        std::vector<int64_t> pairs;  // first, second start of each coincidence
        int rc;
    };
    const std::vector<Case> cases = {
        {"a length twice in one list pairs the first records",
         {{10, 900}, {11, 900}, {12, 500}, {13, 100}},
         {{20, 900}, {21, 500}, {22, 50}},
         {10, 20, 12, 21},
         0},
        {"exactly one coincidence",
         {{10, 900}, {11, 900}, {12, 400}},
         {{20, 900}, {21, 500}},
         {10, 20},
         -1},
        {"lengths only one list has are passed over",
         {{1, 800}, {2, 700}, {3, 600}, {4, 500}, {5, 1}},
         {{9, 950}, {6, 800}, {7, 650}, {8, 600}, {10, 550}, {11, 500}, {12, 2}},
         {1, 6, 3, 8, 4, 11},
         0},
        {"an empty list", {{1, 800}, {2, 700}}, {}, {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(autocal_correlate_lengths(c.a.data(), int32_t(c.a.size()), c.b.data(),
                                            int32_t(c.b.size()), folder, out),
                  c.rc);
        const MemBuf *list = autocal_coincidences();
        ASSERT_EQ(list->count * 2, int32_t(c.pairs.size()));
        const auto *t = reinterpret_cast<const int64_t *>(list->data);
        for (int32_t k = 0; k < list->count; k++) {
            EXPECT_EQ(t[3 * k], c.pairs[size_t(2 * k)]) << k;
            EXPECT_EQ(t[3 * k + 1], c.pairs[size_t(2 * k + 1)]) << k;
        }
        if (c.rc != 0) {
            EXPECT_EQ(out->count, 0);
        }
    }
}

TEST_F(AutocalTest, LengthScoresFromTheLargestGroups) {
    // Offsets 5 (x4), -7 (x3), 9 (x1): two results in group order, each
    // against the next group.
    MemBuf *list = autocal_coincidences();
    list->count = 0;
    for (int64_t off : {5, -7, 5, 9, -7, 5, 5, -7}) {
        const int64_t c[3] = {1000 + off, 1000, 1};
        membuf_append(list, c, 1);
    }
    ASSERT_EQ(autocal_score_coincidences(list, nullptr, out), 0);
    const std::vector<AutocalResult> r = results_of(out);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].offset, 5);
    EXPECT_EQ(r[0].num, 4 - 3);
    EXPECT_EQ(r[0].den, 4 + 3);
    EXPECT_EQ(r[1].offset, -7);
    EXPECT_EQ(r[1].num, 3 - 1);
    EXPECT_EQ(r[1].den, 3 + 1);

    // Counts beyond the 16-bit score are halved together.
    list->count = 0;
    for (int i = 0; i < 40000; i++) {
        const int64_t c[3] = {i < 30000 ? 100 : 200, 0, 1};
        membuf_append(list, c, 1);
    }
    ASSERT_EQ(autocal_score_coincidences(list, nullptr, out), 0);
    const std::vector<AutocalResult> big = results_of(out);
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[0].offset, 100);
    EXPECT_EQ(big[0].num, 15000 - 5000);
    EXPECT_EQ(big[0].den, 15000 + 5000);
    EXPECT_GT(big[1].den, 0);
    EXPECT_EQ(big[1].offset, 200);
}

TEST_F(AutocalTest, CommonRunsKeepWholeRunsLongestFirst) {
    struct Case {
        const char *what;
        std::vector<uint8_t> ga, gb;
        int32_t keep;
        std::vector<AutocalRun> want;
    };
    const std::vector<Case> cases = {
        {"a run's tail is not a run of its own",
         {1, 2, 3, 4, 9, 1, 2, 3, 4, 5},
         {1, 2, 3, 4, 5},
         3,
         {{5, 0, 5}, {0, 0, 4}}},
        {"the limit keeps the longest", {1, 2, 3, 4, 9, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 1, {{5, 0, 5}}},
        {"equal runs: the first found wins", {7, 7, 7}, {7}, 2, {{0, 0, 1}, {1, 0, 1}}},
        {"runs end at either string's edge", {4, 5, 6}, {5, 6, 4, 5}, 4, {{0, 2, 2}, {1, 0, 2}}},
        {"no common byte", {1, 2}, {3}, 4, {}},
    };
    MemBuf *runs = membuf_new();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(autocal_common_runs(c.ga.data(), int32_t(c.ga.size()), c.gb.data(),
                                      int32_t(c.gb.size()), c.keep, runs),
                  int32_t(c.want.size()));
        ASSERT_EQ(runs->count, int32_t(c.want.size()));
        const auto *r = reinterpret_cast<const AutocalRun *>(runs->data);
        for (size_t k = 0; k < c.want.size(); k++) {
            EXPECT_EQ(r[k].i, c.want[k].i) << k;
            EXPECT_EQ(r[k].j, c.want[k].j) << k;
            EXPECT_EQ(r[k].length, c.want[k].length) << k;
        }
    }
    membuf_free(runs);
}

TEST_F(AutocalTest, TooShortListsAndAbortGiveNoResults) {
    const std::vector<int64_t> one = {5}, some = {1, 50, 300, 7000};
    EXPECT_EQ(autocal_correlate_gaps(one.data(), 1, some.data(), 4, folder, out), -1);
    EXPECT_EQ(autocal_correlate_gaps(some.data(), 4, nullptr, 0, folder, out), -1);
    EXPECT_NE(log_text().find("Corr No results from correlate3\n"), std::string::npos);

    // Missing tables.
    EXPECT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_GAPS), -1);
    EXPECT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_LENGTHS), -1);
    EXPECT_EQ(autocal_correlate_starts_lengths(nullptr, kTables, out, AUTOCAL_GAPS), -1);

    bestatus_set_abort_flag();
    EXPECT_EQ(autocal_correlate_gaps(some.data(), 4, some.data(), 4, folder, out), -1);
    EXPECT_EQ(out->count, 0);
    bestatus_clear();
}

TEST_F(AutocalTest, SettingsOfTheHfsGroup) {
    const char *group = "Scanning/Macintosh Filesystem";
    EXPECT_EQ(memcmp(autocal_config(), &kAutocalDefaults, sizeof kAutocalDefaults), 0);
    int64_t stored = 0;
    ASSERT_EQ(prefs_get_int64(group, "corr_c1_retain", &stored), 0);
    EXPECT_EQ(stored, 64);

    ASSERT_EQ(fm_property_set_int_by_path(group, "max_acorr_starts", 3), 0);
    ASSERT_EQ(fm_property_set_int_by_path(group, "corr_n_final", 1), 0);
    ASSERT_EQ(fm_property_set_int_by_path(group, "corr_c1_retain", -5), 0);
    autocal_read_settings();
    EXPECT_EQ(autocal_config()->max_acorr_starts, 3);
    EXPECT_EQ(autocal_config()->max_bcorr_starts, 4096);
    EXPECT_EQ(autocal_config()->corr_n_final, 1);
    EXPECT_EQ(autocal_config()->corr_c1_retain, 0);  // a negative count means none

    // The run rereads them: three first-list starts give two gaps, too few
    // for the runs to be kept with a retain count of 0.
    const Fixture fx = make_fixture(50, 0, 1000);
    write_in_start_order(fx);
    EXPECT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_GAPS), -1);
    ASSERT_EQ(fm_property_set_int_by_path(group, "corr_c1_retain", 64), 0);
    ASSERT_EQ(autocal_correlate_starts_lengths(folder, kTables, out, AUTOCAL_GAPS), 0);
    EXPECT_EQ(out->count, 1);  // corr_n_final
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "c2-1.out", ec));

    autocal_set_hooks(nullptr);
    autocal_read_settings();
    EXPECT_EQ(memcmp(autocal_config(), &kAutocalDefaults, sizeof kAutocalDefaults), 0);
}

TEST_F(AutocalTest, DiagnosticCorrelations) {
    const std::vector<int64_t> a = {100, 250, 600, 1000, 1900, 2000, 3500};
    std::vector<int64_t> b = {7, 9};
    for (int64_t x : a) b.push_back(x + 40);
    ASSERT_GT(autocal_correlate_shifts(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                       3, folder, "shifts.out", out),
              0);
    const std::vector<AutocalResult> r = results_of(out);
    EXPECT_EQ(r[0].value, 2);
    EXPECT_EQ(r[0].count, 7);
    EXPECT_EQ(r[0].offset, -40);
    EXPECT_LE(r.size(), 3u);
    EXPECT_NE(text_of("shifts.out").find("\n2 7\n"), std::string::npos);
    EXPECT_NE(std::find(g_reports.begin(), g_reports.end(), "Correlating starts"), g_reports.end());

    autocal_pattern_probe(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
    EXPECT_NE(log_text().find("Corr2 n=4, 28\n"), std::string::npos);
}

}  // namespace
