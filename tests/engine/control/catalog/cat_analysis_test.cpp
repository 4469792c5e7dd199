// Analyses over whole catalogs: duplicate names and empty folders hidden,
// files matched by name patterns, calibration items, the candidates shown to
// the user, the catalog check and the start-order table.
#include "engine/control/catalog/cat_analysis.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_internal.h"
#include "engine/control/catalog/cat_pass_reader.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/abl_info.h"
#include "engine/media/ablcal/abl_table.h"
#include "tests/engine/control/catalog/tree_catalog.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_control.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using sktest::SyntheticCatalog;
using sktest::SynthFile;

// Adds a recording receiver to the tree catalog. The same object is registered for both routes, so
// reported() finds a text whichever thread sent it.
class CatAnalysis : public sktest::TreeCatalog {
  protected:
    void SetUp() override {
        TreeCatalog::SetUp();
        fe_set_control(&control_, &control_, pthread_self());
        bestatus()->abort_flag = 0;
    }
    // The calibration table hangs on the file system object, so it is freed before the base class
    // takes that down. The abort flag is global and would stop the analyses of later tests.
    void TearDown() override {
        bestatus()->abort_flag = 0;
        fe_set_control(nullptr, nullptr, pthread_self());
        cat_free_calibration(fs());
        TreeCatalog::TearDown();
    }
    // The size is fixed at 10, so that files made here differ in their dates and not in their
    // sizes.
    static SynthFile dated(int64_t id, int64_t pid, const char *name, uint32_t date,
                           uint32_t flags = 0) {
        SynthFile f = file(id, pid, name, 10, flags);
        f.modified = date;
        return f;
    }
    // A file in descriptor form with one data and one resource extent: the
    // first resource extent follows the data extents.
    static void forks(SyntheticCatalog &c, int64_t id, const char *name, uint64_t data,
                      uint32_t rsrc, uint32_t data_start, uint32_t rsrc_start) {
        CatKey k{};
        CatExtra e{};
        k.id = id;
        k.pid = 2;
        k.kind = 1;
        // The tree links start out unset; the node is written with its parent given by id alone.
        k.parent_keynum = k.child_keynum = k.link_keynum = kCatKnNone;
        e.file.data_size = data;
        e.file.rsrc_size = rsrc;
        e.file.data_extents = 1;
        e.file.rsrc_extents = 1;
        e.file.desc[0] = {data_start, 1};
        e.file.desc[1] = {rsrc_start, 1};
        // An ASSERT in a helper leaves only the helper, so the calling builder goes on after a
        // failure.
        ASSERT_EQ(cat_write_node(c.fs(), name, &k, &e), 0);
    }
    // Names of the visible keys below pid, with their dates.
    std::multiset<std::string> visible(int64_t pid) {
        // A multiset keeps equal entries apart: two visible files of the same name and date count
        // twice, where a set would conceal the second.
        std::multiset<std::string> out;
        for (int64_t kn = 0; kn < fs()->key_cache->count; kn++) {
            const CatKey *k = key(kn);
            if (k->pid != pid || (k->flags & CK_HIDDEN)) continue;
            char name[256];
            cat_get_name(fs(), k, name, int(sizeof name));
            out.insert(std::string(name) + "@" + std::to_string(k->modified_date));
        }
        return out;
    }
    std::string folder_path() { return (dir_.path() / "HFS.1").string(); }
    std::string bytes(const char *name) { return sktest::read_file(dir_.path() / "HFS.1" / name); }
    // Looks for the text as a part of any text in any recorded call, so callers need not know
    // which kind of report carried it.
    bool reported(const std::string &text) {
        for (const auto &c : control_.calls())
            for (const auto &t : c.texts)
                if (t.find(text) != std::string::npos) return true;
        return false;
    }

    sktest::RecordingControl control_;
};

// ---- Duplicate names ----

TEST_F(CatAnalysis, DuplicateNamesLeaveTheNewestVisible) {
    // The newest a.txt, date 3, stands between dates 1 and 2, so keeping simply the first or the
    // last one added would fail. In "mixed" the folder and the hidden file have date 9, later than
    // both visible files. If they took part, c.txt@5 would be hidden too.
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.folder(10, 2, "three"), 0);
        ASSERT_EQ(c.file(dated(20, 10, "a.txt", 1)), 0);
        ASSERT_EQ(c.file(dated(21, 10, "a.txt", 3)), 0);
        ASSERT_EQ(c.file(dated(22, 10, "a.txt", 2)), 0);
        ASSERT_EQ(c.file(dated(23, 10, "b.txt", 1)), 0);
        // Folders and hidden keys of the name are passed over.
        ASSERT_EQ(c.folder(11, 2, "mixed"), 0);
        ASSERT_EQ(c.folder(30, 11, "c.txt", 9), 0);
        ASSERT_EQ(c.file(dated(31, 11, "c.txt", 9, CK_HIDDEN)), 0);
        ASSERT_EQ(c.file(dated(32, 11, "c.txt", 4)), 0);
        ASSERT_EQ(c.file(dated(33, 11, "c.txt", 5)), 0);
        // The same name in another folder is no duplicate.
        ASSERT_EQ(c.folder(12, 2, "other"), 0);
        ASSERT_EQ(c.file(dated(40, 12, "a.txt", 1)), 0);
    });
    // Two of the a.txt files and c.txt with date 4 make three.
    EXPECT_EQ(cat_hide_duplicate_names(fs()), 3);
    EXPECT_EQ(visible(10), (std::multiset<std::string>{"a.txt@3", "b.txt@1"}));
    EXPECT_EQ(visible(11),
              (std::multiset<std::string>{"c.txt@9", "c.txt@5"}));  // folder and newest file
    EXPECT_EQ(visible(12), (std::multiset<std::string>{"a.txt@1"}));
    // Nothing is left to hide.
    EXPECT_EQ(cat_hide_duplicate_names(fs()), 0);
}

TEST_F(CatAnalysis, DuplicatesOfEqualDateKeepTheLaterKey) {
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.file(dated(20, 2, "same", 7)), 0);
        ASSERT_EQ(c.file(dated(21, 2, "same", 7)), 0);
        ASSERT_EQ(c.file(dated(22, 2, "same", 7)), 0);
    });
    EXPECT_EQ(cat_hide_duplicate_names(fs()), 2);
    std::vector<int64_t> shown;
    for (int64_t kn = 0; kn < fs()->key_cache->count; kn++)
        if (key(kn)->pid == 2 && !(key(kn)->flags & CK_HIDDEN)) shown.push_back(kn);
    // Keys of one parent and name lie next to each other. The visible one must be the last of its
    // run: the key before it still belongs to folder 2, and the key after it, if there is one,
    // does not.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(key(shown[0] - 1)->pid, 2);  // the keys before it went
    EXPECT_TRUE(shown[0] + 1 >= fs()->key_cache->count || key(shown[0] + 1)->pid != 2);
}

TEST_F(CatAnalysis, DuplicateHidingVerboseAbortAndOrder) {
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.file(dated(0x20, 2, "dup.bin", 1)), 0);
        ASSERT_EQ(c.file(dated(0x21, 2, "dup.bin", 2)), 0);
    });
    {
        sktest::LogCapture log;
        // Verbose mode names each hidden file in the log and to the receiver. Ids are printed in
        // hexadecimal, so file 0x20 shows as id=20.
        cat_set_verbose(fs(), 1);
        EXPECT_EQ(cat_hide_duplicate_names(fs()), 1);
        EXPECT_TRUE(log.has("Hid duplicate file id=20 pid=2 dup.bin")) << log.text();
        EXPECT_TRUE(log.has("1 duplicate names hidden"));
        EXPECT_TRUE(reported("Hid duplicate file id=20 pid=2 dup.bin"));
        EXPECT_TRUE(reported("1 duplicate names hidden"));
    }
    // With the abort flag set both analyses give up with -1, and each records a code of its own.
    bestatus()->abort_flag = 1;
    EXPECT_EQ(cat_hide_duplicate_names(fs()), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(165));
    EXPECT_EQ(cat_hide_empty_directories(fs()), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(166));
    bestatus()->abort_flag = 0;

    // The search relies on equal names of a folder being neighbours. Keys sorted by id do not give
    // that, so the call refuses. The abort flag is cleared first, so that this failure comes from
    // the order.
    fs()->sort = CAT_ORDER_ID;
    EXPECT_EQ(cat_hide_duplicate_names(fs()), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(164));
}

// ---- Empty folders ----

TEST_F(CatAnalysis, EmptyFoldersGoFoldersWithHiddenChildrenStay) {
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.folder(10, 2, "holds-hidden"), 0);
        ASSERT_EQ(c.file(dated(20, 10, "gone", 1, CK_HIDDEN)), 0);
        ASSERT_EQ(c.folder(11, 2, "empty"), 0);
        ASSERT_EQ(c.folder(12, 2, "outer"), 0);
        ASSERT_EQ(c.folder(13, 12, "inner-empty"), 0);
        ASSERT_EQ(c.folder(14, 2, "already", 0, CK_HIDDEN), 0);
    });
    sktest::LogCapture log;
    cat_set_verbose(fs(), 1);
    // The two are "empty" and "inner-empty". "holds-hidden" stays because a hidden child is still
    // a child, and "already" is not counted because it was hidden before. Hiding does not spread
    // upwards: "outer" stays although its one child goes in this same call.
    EXPECT_EQ(cat_hide_empty_directories(fs()), 2);
    auto hidden = [&](int64_t pid, int64_t id) {
        return (cat_find_entry(fs(), pid, id, 0)->flags & CK_HIDDEN) != 0;
    };
    EXPECT_FALSE(hidden(2, 10));
    EXPECT_TRUE(hidden(2, 11));
    EXPECT_FALSE(hidden(2, 12));  // its only child is hidden now, it still has one
    EXPECT_TRUE(hidden(12, 13));
    EXPECT_TRUE(log.has("Hid empty directory empty"));
    EXPECT_TRUE(log.has("2 empty directories hidden"));
    EXPECT_TRUE(reported("2 empty directories hidden"));
}

TEST_F(CatAnalysis, EmptyFoldersOfALargeTreeMatchItsChildCounts) {
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.generate(20000, 5), 0);
        // Chains of extra folders: each holds the next, the last is empty.
        constexpr int64_t base = 0x180000000LL;
        // Every third folder hangs from the root and the next two hang from the one before, which
        // gives 200 chains of three with one empty folder at the end of each. The ids start above
        // 32 bits, so they need their full width.
        for (int64_t j = 0; j < 600; j++)
            ASSERT_EQ(c.folder(base + j, j % 3 == 0 ? 2 : base + j - 1, "extra"), 0);
    });
    const int64_t n = fs()->key_cache->count;
    // The expected result is worked out independently: a folder is empty when no key, hidden or
    // not, names it as parent. The set is filled before the call under test.
    std::set<int64_t> parents;
    for (int64_t kn = 0; kn < n; kn++) parents.insert(key(kn)->pid);
    int64_t want = 0;
    for (int64_t kn = 0; kn < n; kn++)
        if ((key(kn)->flags & CK_FOLDER) && !parents.count(key(kn)->id)) want++;
    // Guards against a tree without empty folders, for which the comparison below would prove
    // nothing.
    ASSERT_GT(want, 0);
    EXPECT_EQ(cat_hide_empty_directories(fs()), want);
    for (int64_t kn = 0; kn < n; kn++) {
        const CatKey *k = key(kn);
        if (!(k->flags & CK_FOLDER)) continue;
        EXPECT_EQ((k->flags & CK_HIDDEN) != 0, !parents.count(k->id)) << "keynum " << kn;
    }
}

// ---- Matching names ----

TEST(CatNamePattern, ComparesExactly) {
    // A leading `*` compares the end of the name, so "a.b.jpg" fits "*.jpg", while "jpg" lacks the
    // dot and does not. Without `*` the whole name must be equal. Upper and lower case differ in
    // both forms.
    struct Case {
        const char *name, *pattern;
        bool match;
    } cases[] = {
        {"x.jpg", "*.jpg", true},    {"x.JPG", "*.jpg", false},
        {"a.b.jpg", "*.jpg", true},  {"x.jpg.bak", "*.jpg", false},
        {"README", "README", true},  {"README.txt", "README", false},
        {"readme", "README", false}, {"notes.txt", "notes.txt", true},
        {"notes", "*.", false},      {"x.", "*.", true},
        {"jpg", "*.jpg", false},     {"x.jpg", "x.jpg", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cat_name_matches(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST_F(CatAnalysis, MatchingNameListRecordsDataAndResourceForks) {
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.file(file(20, 2, "x.jpg", 100)), 0);
        ASSERT_EQ(c.file(file(21, 2, "README", 50)), 0);
        ASSERT_EQ(c.file(file(22, 2, "x.JPG", 100)), 0);
        ASSERT_EQ(c.file(file(23, 2, "README.txt", 100)), 0);
        ASSERT_EQ(c.file(file(24, 2, "small.jpg", 5)), 0);
        forks(c, 25, "Icon", 3, 4096, 500, 777);
        SynthFile run = file(26, 2, "run.dat", 2);
        run.rsrc_size = 64;  // 64-bit extent form: no resource start
        ASSERT_EQ(c.file(run), 0);
        SynthFile tiny = file(27, 2, "tiny.rsrc", 2);
        tiny.rsrc_size = 5;
        ASSERT_EQ(c.file(tiny), 0);
    });
    MemBuf *patterns = membuf_new();
    // The patterns lie in fixed slots of 16 bytes, so the element size must be set before the
    // first append.
    patterns->element_size = 16;
    char slot[16] = "*.jpg";
    membuf_append(patterns, slot, 1);
    // Cleared so that nothing of the longer life of the slot remains behind the next pattern's
    // terminator.
    memset(slot, 0, sizeof slot);
    strcpy(slot, "README");
    membuf_append(patterns, slot, 1);
    // Key numbers depend on the sort order of the catalog, so they are looked up by id and not
    // written down as constants.
    auto kn = [&](int64_t id) { return cat_keynum(fs(), cat_find_entry(fs(), 2, id, 0)); };
    auto records = [&](const char *name) {
        const std::string b = bytes(name);
        std::vector<CatNameMatch> v(b.size() / sizeof(CatNameMatch));
        if (!v.empty()) memcpy(v.data(), b.data(), v.size() * sizeof(CatNameMatch));
        // Compared as a set of keynum, fork, start and size, so the order of the records in the
        // file does not matter.
        std::set<std::vector<int64_t>> s;
        for (const auto &r : v) s.insert({r.keynum, r.fork, r.start, r.size});
        return s;
    };
    // With a minimum of 10 and no resource forks, x.jpg and README remain. small.jpg has 5 bytes,
    // x.JPG differs in case and README.txt is not the whole name. The expected starts are the id
    // times 8: 20 gives 160 and 21 gives 168.
    EXPECT_EQ(cat_make_matching_name_list(fs(), patterns, "dc1", 10, 0), 2);
    EXPECT_EQ(records("dc1"),
              (std::set<std::vector<int64_t>>{{kn(20), 0, 160, 100}, {kn(21), 0, 168, 50}}));
    // The last argument adds resource forks whatever the file is called: Icon with 4096 bytes at
    // 777, and run.dat with 64 bytes and start -1, since its extent form has none. The 5 bytes of
    // tiny.rsrc are below the minimum.
    EXPECT_EQ(cat_make_matching_name_list(fs(), patterns, "dc1", 10, 1), 4);
    EXPECT_EQ(records("dc1"), (std::set<std::vector<int64_t>>{{kn(20), 0, 160, 100},
                                                              {kn(21), 0, 168, 50},
                                                              {kn(25), 1, 777, 4096},
                                                              {kn(26), 1, -1, 64}}));
    membuf_free(patterns);
    EXPECT_EQ(cat_make_matching_name_list(fs(), nullptr, "sub/none", 0, 0), -1);
}

TEST(CatRsrcStart, ByKindAndExtentForm) {
    CatExtra desc{};
    desc.file.data_extents = 2;
    desc.file.rsrc_extents = 1;
    // Two data extents fill slots 0 and 1, so the first resource extent is in slot 2 and the
    // answer is 900.
    desc.file.desc[2] = {900, 4};
    // Each variant copies the good record and changes one field, so a -1 can be put down to that
    // field. With 16 data extents the answer is -1 although a resource extent is counted.
    CatExtra run = desc;
    run.extent_form = CE_EXTENT_RUN;
    CatExtra none = desc;
    none.file.rsrc_extents = 0;
    CatExtra full = desc;
    full.file.data_extents = 16;
    struct Case {
        uint8_t kind;
        const CatExtra *e;
        int64_t want;
    } cases[] = {{1, &desc, 900}, {4, &desc, -1}, {5, &desc, -1},
                 {1, &run, -1},   {1, &none, -1}, {1, &full, -1}};
    for (const Case &c : cases) {
        CatKey k{};
        k.kind = c.kind;
        EXPECT_EQ(cat_rsrc_start(&k, c.e), c.want) << int(c.kind);
    }
}

TEST_F(CatAnalysis, PassReaderAnswersWhatTheCatalogReaderDoes) {
    for (int32_t encoding : {0, 1}) {
        SCOPED_TRACE(encoding);
        fs()->name_encoding = encoding;
        build([](SyntheticCatalog &c) {
            ASSERT_EQ(c.folder(2, 1, "root"), 0);
            // The names try the limits of a 256-byte buffer. 300 letters are simply too long. 254
            // letters and a two-byte character make 256 bytes, but 255 fit beside the terminator,
            // so the cut falls inside that character. The third name is not valid UTF-8.
            const std::string names[] = {"plain.jpg", "caf\xC3\xA9.jpg", "\x8E\x8F",
                                         std::string(300, 'x'), std::string(254, 'y') + "\xC3\xA9"};
            int64_t id = 20;
            for (const std::string &n : names) ASSERT_EQ(c.file(file(id++, 2, n.c_str(), 10)), 0);
        });
        CatPassReader reader(fs());
        ASSERT_TRUE(reader.ok());
        for (int64_t kn = 0; kn < fs()->key_cache->count; kn++) {
            const CatKey *k = key(kn);
            // Size 5 cuts most of the names, and size 1 leaves room for the terminator alone.
            for (int size : {256, 5, 1}) {
                char want[256], got[256];
                const int a = cat_get_name(fs(), k, want, size);
                const int b = reader.name(k, got, size);
                EXPECT_EQ(b, a) << kn << " " << size;
                // After a failure the buffers need not hold a string, so they are not compared.
                if (a < 0 || b < 0) continue;
                EXPECT_STREQ(got, want) << kn << " " << size;
            }
            // Both records start zeroed, because memcmp below looks at the whole structure,
            // including bytes that neither reader may have set.
            CatExtra e1{}, e2{};
            ASSERT_TRUE(reader.extra(k, &e2));
            ASSERT_EQ(cat_read_extra_into(fs(), k, &e1), 0);
            EXPECT_EQ(memcmp(&e1, &e2, sizeof e1), 0);
        }
        // A copy of a real key with positions far beyond the few records and names of this
        // catalog. The reader has to refuse them and not read past its data.
        CatKey past = *key(0);
        past.extra_index = 1000;
        past.name_offset = 1 << 20;
        CatExtra e{};
        char name[16];
        EXPECT_FALSE(reader.extra(&past, &e));
        EXPECT_EQ(reader.name(&past, name, int(sizeof name)), -1);
        // The largest index whose byte position still fits.
        past.extra_index = INT64_MAX / int64_t(sizeof(CatExtra));
        // The index times the record size still fits in 64 bits, but adding one more record size
        // does not. A bounds check that computes the end of the record by addition would overflow
        // here.
        EXPECT_FALSE(reader.extra(&past, &e));
        EXPECT_EQ(cat_read_extra_into(fs(), &past, &e), -1);
    }
}

// ---- Calibration items ----

TEST_F(CatAnalysis, CalibrationKeepsUniqueSizesOnly) {
    // Both files of size 10 drop out because a size must belong to one fork alone. The empty file
    // and the one a byte above kCatCalMaxFork are left out as well, so only size 20 remains.
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.file(file(20, 2, "a", 10)), 0);
        ASSERT_EQ(c.file(file(21, 2, "b", 10)), 0);
        ASSERT_EQ(c.file(file(22, 2, "c", 20)), 0);
        ASSERT_EQ(c.file(file(23, 2, "empty", 0)), 0);
        ASSERT_EQ(c.file(file(24, 2, "huge", uint64_t(kCatCalMaxFork) + 1)), 0);
    });
    sktest::LogCapture log;
    // One item is too few to calibrate, so the call fails, yet the file with the item found has
    // been written and can be read below.
    EXPECT_EQ(cat_autocal_prep(fs()), -1);
    const std::string b = bytes("calibration");
    ASSERT_EQ(b.size(), sizeof(CatCalItem));
    CatCalItem only;
    memcpy(&only, b.data(), sizeof only);
    EXPECT_EQ(only.keynum, cat_keynum(fs(), cat_find_entry(fs(), 2, 22, 0)));
    EXPECT_EQ(only.size, 20);
    // The start of the synthetic file is its id times 8, here 176.
    EXPECT_EQ(only.start, 22 * 8);
    EXPECT_TRUE(log.has("Found 1 unique calibration items"));
    EXPECT_TRUE(
        log.has("There are not enough uniquely sized file forks on the disk for autocalibration"));
    EXPECT_TRUE(
        reported("There are not enough uniquely sized file forks on the disk for autocalibration"));
    // After the failure no table is left for lookups.
    EXPECT_EQ(fs()->n_cal, 0u);

    // Like the hiding of duplicates, the preparation refuses a catalog sorted by id.
    fs()->sort = CAT_ORDER_ID;
    EXPECT_EQ(cat_autocal_prep(fs()), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(132));
}

TEST_F(CatAnalysis, CalibrationPrefersTheResourceForkAndCutsToTheLowestStarts) {
    constexpr int kFiles = 6000;
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        char name[32];
        // Starts fall as sizes rise: file 0 has size 100 and start 18000, file 5999 has size 6099
        // and start 3. Odd files also carry bit 40. A comparison of full 64-bit starts would
        // therefore throw out the odd files first.
        for (int i = 0; i < kFiles; i++) {
            snprintf(name, sizeof name, "f%d", i);
            SynthFile f;
            f.id = 100 + i;
            f.pid = 2;
            f.name = name;
            f.data_size = uint64_t(100 + i);
            // Low 32 bits decide: the high bits must not.
            f.start = int64_t((kFiles - i) * 3) | (i % 2 ? (int64_t(1) << 40) : 0);
            ASSERT_EQ(c.file(f), 0);
        }
        // Its data size is unique too, but the resource fork wins.
        forks(c, 50, "withrsrc", 1, 77, 9, 1);
    });
    sktest::LogCapture log;
    ASSERT_EQ(cat_autocal_prep(fs()), 0);
    // 6000 data forks and the one resource fork. The data fork of "withrsrc" is not counted beside
    // it.
    EXPECT_TRUE(log.has("Found 6001 unique calibration items"));
    ASSERT_EQ(fs()->n_cal, uint32_t(kCatCalMaxItems));
    const auto *items = static_cast<const CatCalItem *>(fs()->calibration);
    // The cut goes by start, but the kept items are ordered by size, strictly rising because no
    // size occurs twice.
    for (uint32_t i = 1; i < fs()->n_cal; i++) ASSERT_LT(items[i - 1].size, items[i].size);
    // The 5,000 lowest starts: the resource fork at 1 and the files of the
    // largest sizes.
    EXPECT_EQ(items[0].size, 77);
    EXPECT_EQ(items[0].start, 1);
    // One of the 5,000 places goes to the resource fork, so 4,999 files stay, numbers 1001 to
    // 5999. The smallest of them has size 1101.
    EXPECT_EQ(items[1].size, 100 + (kFiles - kCatCalMaxItems + 1));
    EXPECT_EQ(items[fs()->n_cal - 1].size, 100 + kFiles - 1);

    int64_t start = 0;
    // The lookup finds a fork by its size and gives the full start, with bit 40 still in it.
    EXPECT_EQ(cat_calibration_lookup(items, fs()->n_cal, 100 + kFiles - 1, &start), 1);
    EXPECT_EQ(start, 3 | (int64_t(1) << 40));
    EXPECT_EQ(cat_calibration_lookup(items, fs()->n_cal, 100, &start), 0);  // cut
    EXPECT_EQ(cat_calibration_lookup(items, fs()->n_cal, 1, &start), 0);    // data fork not used
    // Checked before the call without a table, so that the message found afterwards can only come
    // from that call.
    EXPECT_FALSE(log.has("No calibration information"));
    EXPECT_EQ(cat_calibration_lookup(nullptr, 0, 77, &start), 0);
    EXPECT_TRUE(log.has("No calibration information"));
}

// Put in place of the real write operation to make each write to the registered path fail.
int32_t failing_write(File *, const void *, int32_t) {
    return -1;
}

TEST_F(CatAnalysis, FailedWritesAreFailuresNotShorterFiles) {
    build([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "root"), 0);
        ASSERT_EQ(c.file(file(20, 2, "a.jpg", 10)), 0);
        ASSERT_EQ(c.file(file(21, 2, "b.jpg", 20)), 0);
        SynthFile r = file(22, 2, "c", 30);
        r.rsrc_size = 40;
        ASSERT_EQ(c.file(r), 0);
    });
    MemBuf *patterns = membuf_new();
    patterns->element_size = 8;
    // Five characters, the two written zeros and the literal's own terminator fill the slot of 8
    // bytes exactly.
    membuf_append(patterns, "*.jpg\0\0", 1);
    // Each writer records its own code. With a minimum of 35 the files of 10, 20 and 30 bytes fall
    // away and the resource fork of 40 is left, so the second case fails while writing a resource
    // fork.
    struct Case {
        const char *file;
        std::function<int64_t()> run;
        int code;
    } cases[] = {
        {"dc1", [&] { return cat_make_matching_name_list(fs(), patterns, "dc1", 0, 0); }, 373},
        {"dc2", [&] { return cat_make_matching_name_list(fs(), patterns, "dc2", 35, 1); }, 476},
        {"calibration", [&] { return int64_t(cat_autocal_prep(fs())); }, 136},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder_path() + "/" + c.file;
        // Zeroed first, so that write is the one operation replaced.
        FileVfOps ops{};
        ops.write = failing_write;
        ASSERT_NE(file_vf_register(path.c_str(), &ops, nullptr), nullptr);
        // Errors of an earlier case are removed, so the code found below belongs to this run.
        clear_engine_errors();
        // -3 marks a failed write and differs from the -1 given for a wrong sort order or too few
        // calibration items.
        EXPECT_EQ(c.run(), -3);
        file_vf_unregister(path.c_str());
        EXPECT_TRUE(sktest::engine_error_recorded(c.code));
    }
    membuf_free(patterns);
    // The last case fails while writing its items and must not leave a table in memory.
    EXPECT_EQ(fs()->n_cal, 0u);
}

// ---- Allocation-block candidates ----

void put(std::string &b, size_t at, uint64_t v, int width) {
    // Writes the lowest byte first: 0x10000 in 4 bytes becomes 00 00 01 00.
    for (int i = 0; i < width; i++) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Builds the expected 280 bytes by hand, without the structure itself, so a moved field shows up
// as a difference. The numbers are at 4, 8, 12 and 144 and the texts at 16 and 152. Bytes not set
// here must be zero in the result too.
std::string abl_record(int32_t cls, int32_t bs, int32_t conf, const char *size_src, int64_t off,
                       const char *off_src) {
    std::string b(280, '\0');
    put(b, 4, uint32_t(cls), 4);
    put(b, 8, uint32_t(bs), 4);
    put(b, 12, uint32_t(conf), 4);
    memcpy(&b[16], size_src, strlen(size_src));
    put(b, 144, uint64_t(off), 8);
    memcpy(&b[152], off_src, strlen(off_src));
    return b;
}

TEST_F(CatAnalysis, AblInfoMatchesItsGolden) {
    abl_sources_forget();
    fs()->abl_table = abl_new();
    AblTable *t = fs()->abl_table;
    // An HFS+ volume's candidates are class 2, an HFS wrapper's class 1.
    ASSERT_NE(abl_add(t, ABL_CLASS_HFS, "Header pair", abl_score(1, 4), 4096, 0, 0x10000,
                      ABL_SET_SIZE | ABL_SET_OFFSET),
              nullptr);
    ASSERT_NE(abl_add(t, ABL_CLASS_HFSP, "Starts gap analysis", abl_score(9, 10), 512, 0, 0x200,
                      ABL_SET_SIZE | ABL_SET_OFFSET),
              nullptr);
    ASSERT_NE(abl_add(t, ABL_CLASS_FAT, "Other class", abl_score(10, 10), 8192, 0, 0,
                      ABL_SET_SIZE | ABL_SET_OFFSET),
              nullptr);
    // The user's own choice, which is listed after the candidates from the table.
    fs()->user_abl = {2048, 0, 0x400};
    MemBuf *info = cat_abl_info(fs());
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->element_size, 280);
    ASSERT_EQ(info->count, 3);
    // Built with an explicit length because the records contain zero bytes, which would end a
    // plain C string.
    const std::string got(info->data, size_t(info->count) * 280);
    // The better score comes first: 9/10 gives 90 and 1/4 gives 25. The FAT entry is left out
    // despite its full score. The user's record closes the list with confidence 0, and its class
    // and source texts equal those of the row before it.
    const std::string want =
        abl_record(2, 512, 90, "Starts gap analysis", 0x200, "Starts gap analysis") +
        abl_record(1, 4096, 25, "Header pair", 0x10000, "Header pair") +
        abl_record(1, 2048, 0, "Header pair", 0x400, "Header pair");
    EXPECT_EQ(got, want);
    membuf_free(info);

    // Without a table the user's record is still there, now with class 0 and empty texts.
    abl_free(&fs()->abl_table);
    info = cat_abl_info(fs());
    ASSERT_EQ(info->count, 1);
    EXPECT_EQ(std::string(info->data, 280), abl_record(0, 2048, 0, "", 0x400, ""));
    membuf_free(info);
}

TEST(CatAblInfo, ConfidenceIsTruncatedAndCapped) {
    struct Case {
        int16_t num, den;
        // The score is turned into whole percent: 2/3 gives 66 and not 67, 5/4 would be 125 and is
        // capped at 100, and a denominator of zero gives 0 instead of a division.
        int32_t want;
    } cases[] = {{2, 3, 66}, {5, 4, 100}, {3, 0, 0}, {0, 7, 0}, {7, 7, 100}};
    for (const Case &c : cases) {
        abl_sources_forget();
        // A zeroed structure with a table is enough for this call, so no catalog is built. It
        // comes from calloc and must go back through free.
        FileSystem *fs = static_cast<FileSystem *>(calloc(1, sizeof(FileSystem)));
        fs->abl_table = abl_new();
        ASSERT_NE(abl_add(fs->abl_table, 3, "s", abl_score(c.num, c.den), 512, 0, 0, ABL_SET_SIZE),
                  nullptr);
        MemBuf *info = cat_abl_info(fs);
        // The one candidate and the user's record, which is added even when its values are zero.
        // The candidate comes first and is the one checked.
        ASSERT_EQ(info->count, 2);
        EXPECT_EQ(reinterpret_cast<const AblInfo *>(info->data)->confidence, c.want)
            << c.num << "/" << c.den;
        membuf_free(info);
        abl_free(&fs->abl_table);
        free(fs);
    }
}

// ---- Catalog check and start-order table ----

TEST_F(CatAnalysis, CheckTreeNeedsTheKeysFile) {
    build([](SyntheticCatalog &c) { ASSERT_EQ(c.folder(2, 1, "root"), 0); });
    MemBuf *report = membuf_new();
    // A sound catalog adds nothing to the report.
    EXPECT_EQ(cat_check_tree(fs(), report), 0);
    EXPECT_EQ(report->count, 0);
    // The keys were loaded before, but the check depends on the file on disk and notices that it
    // has gone.
    ASSERT_EQ(unlink((folder_path() + "/keys").c_str()), 0);
    EXPECT_EQ(cat_check_tree(fs(), report), -1);
    // The length is bounded by the count plus one, so the comparison does not run on if the text
    // has no terminator in that range.
    EXPECT_EQ(std::string(report->data, strnlen(report->data, size_t(report->count) + 1)),
              "HFS: no keys file");
    membuf_free(report);
    EXPECT_EQ(cat_make_file_listing(fs(), "listing"), -1);
}

TEST_F(CatAnalysis, KnstartsIsLeftEmptyAndKeptUnlessRemade) {
    build([](SyntheticCatalog &c) { ASSERT_EQ(c.folder(2, 1, "root"), 0); });
    sktest::LogCapture log;
    EXPECT_EQ(cat_make_knstarts(fs(), 0), 0);
    EXPECT_EQ(bytes("knstarts"), "");
    // An empty text alone would not prove that the file was made, so its existence is checked
    // separately.
    EXPECT_TRUE(std::filesystem::exists(folder_path() + "/knstarts"));
    { std::ofstream(folder_path() + "/knstarts") << std::string(16, 'k'); }
    // The 16 bytes were written in a block of their own, which closes the stream, so they are on
    // disk when this call looks. A file with content is kept as it is.
    EXPECT_EQ(cat_make_knstarts(fs(), 0), 0);
    EXPECT_TRUE(log.has("Using existing knstarts"));
    EXPECT_EQ(bytes("knstarts").size(), 16u);
    // The remake flag overrides that and empties the file again.
    EXPECT_EQ(cat_make_knstarts(fs(), CAT_KNSTARTS_REMAKE), 0);
    EXPECT_EQ(bytes("knstarts"), "");
}

}  // namespace
