// Searches over catalog scans into result files, read back with the reader
// the application uses, and the combination of result sets.
#include "engine/control/search/search.h"

#include "engine/control/keyref/keyref.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/be_status.h"
#include "engine/media/media/media.h"
#include "tests/support/catalog_scan.h"
#include "tests/support/control_workspace.h"
#include "tests/support/error_codes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace sktest;

namespace {

// Copies each record out of the callback, so the vector doesn't depend on the reader's own
// storage. When reading fails part way, the vector still holds the records delivered before the
// failure; callers that care must pass a status pointer, because without one the reader's result
// is dropped.
std::vector<SearchResult> read_set(const std::string &path, int *status = nullptr) {
    std::vector<SearchResult> out;
    const int r = search_read_results(
        path.c_str(),
        [](void *arg, const SearchResult *rec) {
            static_cast<std::vector<SearchResult> *>(arg)->push_back(*rec);
            return 0;
        },
        &out);
    if (status) *status = r;
    return out;
}

// Keeps the order of the result file. Tests that don't care about that order sort the names
// themselves.
std::vector<std::string> names_of(const std::vector<SearchResult> &v) {
    std::vector<std::string> out;
    for (const SearchResult &r : v) out.push_back(r.node.name);
    return out;
}

// Reads a keyref file as raw 8-byte values in host byte order. A missing file gives an empty
// vector, and an incomplete value at the end is left out: 12 bytes yield one keyref, since the
// second read comes up short and ends the loop.
std::vector<int64_t> keyrefs_in(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int64_t> v;
    int64_t x;
    while (in.read(reinterpret_cast<char *>(&x), 8)) v.push_back(x);
    return v;
}

// The disk image, media and filesystem module that the searches run over. A test first fills the
// catalog through scan() or scan_of_names(), then searches with run() or by_name(), which read the
// result file back from the workspace.
class Search : public ControlWorkspace {
  protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_catalog_module_hooks();
        // The module is registered under type 3, the same type number that scan() hands to
        // catalog_scan. The two have to agree.
        fs_register_type(as_module(&hfs_), 3);
        image_ = dir_.path() / "disk.img";
        std::ofstream(image_, std::ios::binary) << std::string(64 * 512, 'x');
        media_ = media_new(image_.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
        ASSERT_NE(media_, nullptr);
        // Drops whatever errors the setup recorded, so that a later engine_error_recorded() can't
        // be satisfied by one of them.
        clear_engine_errors();
    }
    void TearDown() override {
        // The base takes its workspace down while the module hooks and the media are still in
        // place; the media goes last.
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
        media_free(&media_);
    }

    // The filesystem is returned because keyrefs are computed from it with catalog_keyref(). A
    // null scan is recorded as a failure but doesn't stop the test.
    FileSystem *scan(const std::vector<CatalogNode> &nodes) {
        FileSystem *fs = catalog_scan(media_, root_, 3, nodes);
        EXPECT_NE(fs, nullptr);
        return fs;
    }
    // Files below the root with these names, ids from 100.
    FileSystem *scan_of_names(const std::vector<std::string> &names) {
        std::vector<CatalogNode> nodes;
        for (size_t i = 0; i < names.size(); i++) {
            // The braces give id, parent id and name, and a fourth value marks a folder. Parent 2
            // is the root folder, so the third name becomes file 102 directly below the root.
            CatalogNode n{int64_t(100 + i), 2, names[i]};
            n.data_size = 1;
            nodes.push_back(n);
        }
        return scan(nodes);
    }
    std::string path_of(const char *name) { return ws_path_ + "/" + name; }

    // Runs a search over every scan; the result file's records.
    std::vector<SearchResult> run(SearchInfo &info, int expect = 0) {
        MemBuf *everywhere = keyref_membuf({kKeyrefAllScans});
        if (!info.keyrefs) info.keyrefs = everywhere;
        EXPECT_EQ(search_execute(&info, root_), expect);
        membuf_free(everywhere);
        if (info.keyrefs == everywhere) info.keyrefs = nullptr;
        return read_set(path_of(search_file_name(info.set)));
    }
    // Sorts the names, so expected lists must be in byte order, with capitals before small
    // letters: IMG, IMG_0001.JPG, img_lower.jpg. Flags choose where the pattern has to match,
    // options how the characters are compared. The records go to set 1, replacing those of the
    // call before.
    std::vector<std::string> by_name(const char *pattern, uint32_t flags, uint64_t options = 0) {
        SearchInfo info;
        info.criterion = SEARCH_BY_NAME;
        info.name = pattern;
        info.flags = flags;
        info.options = options;
        info.set = 1;
        std::vector<std::string> got = names_of(run(info));
        std::sort(got.begin(), got.end());
        return got;
    }

    // Registered by its address, so it is a member and lives as long as the fixture.
    FakeModule hfs_{"HFS", "Macintosh Filesystem"};
    std::filesystem::path image_;
    Media *media_ = nullptr;
};

// Neither anchor flag means a match anywhere, one anchors that end, and both together ask for the
// whole name. With IMG and both flags, IMG_0001.JPG fails at the end and old IMG.JPG at the start,
// which leaves only IMG. Without the case option img_lower.jpg never matches.
TEST_F(Search, NameModesMatchAtTheStartTheEndTheWholeNameOrNowhere) {
    scan_of_names({"IMG_0001.JPG", "old IMG.JPG", "IMG", "img_lower.jpg", "notes.txt"});
    struct Case {
        const char *pattern;
        uint32_t flags;
        uint64_t options;
        std::vector<std::string> want;
    } cases[] = {
        {"IMG", SEARCH_AT_START, 0, {"IMG", "IMG_0001.JPG"}},
        {"IMG", SEARCH_AT_START | SEARCH_AT_END, 0, {"IMG"}},
        {".JPG", SEARCH_AT_END, 0, {"IMG_0001.JPG", "old IMG.JPG"}},
        {"IMG", 0, 0, {"IMG", "IMG_0001.JPG", "old IMG.JPG"}},
        {"img", SEARCH_AT_START, SEARCH_CASE_INSENSITIVE, {"IMG", "IMG_0001.JPG", "img_lower.jpg"}},
        // The start is tested as a prefix even when the search runs backwards.
        {"IMG", SEARCH_AT_START, SEARCH_BACKWARDS, {"IMG", "IMG_0001.JPG"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(by_name(c.pattern, c.flags, c.options), c.want) << c.pattern << " " << c.flags;

    // Checked by membership and not as a complete list: two names that must be there, and no name
    // that contains the pattern. The comparison is case sensitive, so img_lower.jpg counts as not
    // containing IMG.
    const std::vector<std::string> without = by_name("IMG", SEARCH_NOT_CONTAINS);
    EXPECT_NE(std::find(without.begin(), without.end(), "notes.txt"), without.end());
    EXPECT_NE(std::find(without.begin(), without.end(), "img_lower.jpg"), without.end());
    for (const std::string &n : without) EXPECT_EQ(n.find("IMG"), std::string::npos) << n;
}

// The stored name has a plain e followed by the combining accent U+0301 (cc 81), the pattern the
// single letter U+00C9 (c3 89). They meet only after composing and folding case. The second file,
// without an accent, shows that accents are compared and not stripped.
TEST_F(Search, NonAsciiNamesCompareComposedAndCaseFolded) {
    // "Café" stored decomposed, searched composed and in capitals.
    scan_of_names({"Cafe\xcc\x81 menu", "Cafe menu"});
    EXPECT_EQ(by_name("CAF\xc3\x89", SEARCH_AT_START, SEARCH_CASE_INSENSITIVE),
              (std::vector<std::string>{"Cafe\xcc\x81 menu"}));
}

TEST_F(Search, ResultsCarryTheNodeAndItsParentsName) {
    FileSystem *fs = scan({{10, 2, "Photos", true}, {11, 10, "IMG_0001.JPG"}});
    SearchInfo info;
    info.criterion = SEARCH_BY_NAME;
    info.name = "IMG";
    info.set = 3;
    const std::vector<SearchResult> got = run(info);
    // Stops the test here if the count is off, because the lines below index the first record.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(info.count, 1);
    EXPECT_STREQ(got[0].parent_name, "Photos");
    EXPECT_EQ(got[0].node.keyref, catalog_keyref(fs, 10, 11));

    // The bytes as the application decodes them: one headerless record of
    // 640 bytes, keyref at 0, name at 120, the parent's name at 384.
    gzFile gz = gzopen(path_of("search.3").c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    // The buffer is larger than one record, so a second record or extra bytes at the end would
    // show as a size other than 640.
    std::string raw(2000, '\0');
    raw.resize(size_t(gzread(gz, raw.data(), unsigned(raw.size()))));
    gzclose(gz);
    ASSERT_EQ(raw.size(), 640u);
    int64_t keyref;
    // Copied out with memcpy because the bytes of a string need not be aligned for a 64-bit load.
    memcpy(&keyref, raw.data(), 8);
    EXPECT_EQ(keyref, catalog_keyref(fs, 10, 11));
    // Compares the terminator as well: 12 characters and the NUL make 13 bytes. The length is
    // passed explicitly because a string built from the literal alone would end at its NUL.
    EXPECT_EQ(raw.substr(120, 13), std::string("IMG_0001.JPG\0", 13));
    EXPECT_EQ(raw.substr(384, 7), std::string("Photos\0", 7));
    // The parent's name takes 384 to 390 with its NUL, so the remaining 249 bytes must be zero.
    // The unused end of a record carries no leftover memory into the file.
    EXPECT_EQ(raw.substr(391), std::string(640 - 391, '\0'));
}

// Sizes are summed over the chosen forks: "both" has 100 + 50 = 150 and ties with "data" at 150 +
// 0, but with the data fork alone it counts 100 and drops out. Ranges include both ends, since
// rows with equal bounds still match. The folder's modification date is 1000, yet the date row for
// exactly 1000 returns only "both".
TEST_F(Search, SizeAndDateSkipFoldersAndCountTheChosenForks) {
    CatalogNode both{20, 2, "both"};
    both.data_size = 100, both.rsrc_size = 50, both.modified = 1000, both.created = 500;
    CatalogNode data{21, 2, "data"};
    data.data_size = 150, data.modified = 2000, data.created = 1000;
    CatalogNode folder{22, 2, "folder", true};
    folder.modified = 1000;
    scan({both, data, folder});
    struct Case {
        int32_t criterion;
        uint32_t flags;
        int64_t low, high;
        std::vector<std::string> want;
    } cases[] = {
        {SEARCH_BY_SIZE, SEARCH_DATA_FORK | SEARCH_RSRC_FORK, 150, 150, {"both", "data"}},
        {SEARCH_BY_SIZE, SEARCH_DATA_FORK, 150, 150, {"data"}},
        {SEARCH_BY_SIZE, SEARCH_RSRC_FORK, 50, 50, {"both"}},
        {SEARCH_BY_SIZE, SEARCH_DATA_FORK, 0, INT64_MAX, {"both", "data"}},
        {SEARCH_BY_DATE, 0, 1000, 1000, {"both"}},
        {SEARCH_BY_DATE, SEARCH_CREATED, 1000, 1000, {"data"}},
        {SEARCH_BY_DATE, 0, 0, 5000, {"both", "data"}},
    };
    for (const Case &c : cases) {
        SearchInfo info;
        info.criterion = c.criterion;
        info.flags = c.flags;
        // The same bounds go into the size and the date range; the criterion decides which of the
        // two the search looks at.
        info.size_min = info.date_min = c.low;
        info.size_max = info.date_max = c.high;
        info.set = 2;
        std::vector<std::string> got = names_of(run(info));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want) << c.criterion << " " << c.flags << " " << c.low;
    }
}

// Fills the catalog with 12,000 files, enough for two full batches and a shorter last one, and
// watches the search through its written callback. The callback notes the size of each write and,
// if a test has set stop_flag, raises that status flag from inside the search.
class SearchBatches : public Search {
  protected:
    void SetUp() override {
        Search::SetUp();
        std::vector<CatalogNode> nodes;
        char name[16];
        for (int i = 0; i < 12000; i++) {
            // Five digits with leading zeros keep all names six characters long, f00000 to f11999,
            // which fits the buffer with its NUL.
            snprintf(name, sizeof name, "f%05d", i);
            nodes.push_back({int64_t(100 + i), 2, name});
        }
        scan(nodes);
    }
    SearchInfo all_files() {
        SearchInfo info;
        info.criterion = SEARCH_BY_NAME;
        info.name = "f";
        info.flags = SEARCH_AT_START;
        info.set = 7;
        // The lambda captures nothing, so that it converts to a plain function pointer. The
        // fixture reaches it through written_arg and must outlive the search.
        info.written = [](void *arg, int32_t n) {
            auto *self = static_cast<SearchBatches *>(arg);
            self->writes.push_back(n);
            if (self->stop_flag) *self->stop_flag = 1;
        };
        info.written_arg = this;
        return info;
    }
    std::vector<int32_t> writes;
    // Null lets the search run to its end. Otherwise it points at a flag in the engine's status,
    // which goes up at the first write.
    int32_t *stop_flag = nullptr;
};

TEST_F(SearchBatches, TwelveThousandMatchesGoOutInBatchesOfFiveThousand) {
    SearchInfo info = all_files();
    EXPECT_EQ(run(info).size(), 12000u);
    EXPECT_EQ(info.count, 12000);
    EXPECT_EQ(writes, (std::vector<int32_t>{5000, 5000, 2000}));
}

TEST_F(SearchBatches, AnEarlyEndKeepsTheMatchesAndAnAbortRemovesTheFile) {
    stop_flag = &bestatus()->early_end_flag;
    SearchInfo info = all_files();
    // Stopped after the first write: the result waiting then is kept too.
    EXPECT_EQ(run(info).size(), 5001u);
    EXPECT_EQ(info.count, 5001);
    // The test lowers this flag itself, so the second search starts without it. The abort flag is
    // different: the search has to lower that one, as checked below.
    bestatus()->early_end_flag = 0;

    writes.clear();
    stop_flag = &bestatus()->abort_flag;
    SearchInfo aborted = all_files();
    MemBuf *everywhere = keyref_membuf({kKeyrefAllScans});
    aborted.keyrefs = everywhere;
    // The flag goes up in the first write callback, when a batch of results has already gone out.
    // An abort therefore has to undo work: the count returns to 0 and the file is removed, where
    // the early end above kept its 5,001 records.
    EXPECT_EQ(search_execute(&aborted, root_), -5);
    membuf_free(everywhere);
    EXPECT_EQ(aborted.count, 0);
    EXPECT_EQ(bestatus()->abort_flag, 0);
    EXPECT_FALSE(std::filesystem::exists(path_of(search_file_name(7))));
}

// Both files of set 4 exist beforehand with other content. A search without a match must still
// remove them, or the old records and keyrefs would pass for its result.
TEST_F(Search, NoMatchLeavesNoFileAndAStaleKeyrefFileGoes) {
    scan_of_names({"a", "b"});
    std::ofstream(path_of("search.4")) << "old";
    std::ofstream(path_of("search.4.kr")) << "12345678";
    SearchInfo info;
    info.criterion = SEARCH_BY_NAME;
    info.name = "zzz";
    info.set = 4;
    EXPECT_TRUE(run(info).empty());
    EXPECT_EQ(info.count, 0);
    EXPECT_FALSE(std::filesystem::exists(path_of("search.4")));
    EXPECT_FALSE(std::filesystem::exists(path_of("search.4.kr")));

    SearchInfo odd;
    odd.criterion = 3;
    EXPECT_EQ(search_execute(&odd, root_), -15);
}

// The pattern occurs in no name and the test is negated, so everything below the start folder is a
// result and only the order matters.
TEST_F(Search, AFolderSearchListsAFoldersFilesBeforeItsSubFoldersContents) {
    FileSystem *fs = scan({{10, 2, "A", true},
                           {11, 10, "A1", true},
                           {12, 11, "x"},
                           {13, 10, "a1"},
                           {14, 2, "B", true},
                           {15, 14, "b1"},
                           {16, 2, "r1"}});
    SearchInfo info;
    info.criterion = SEARCH_BY_NAME;
    info.name = "zzz";
    info.flags = SEARCH_NOT_CONTAINS | SEARCH_IN_FOLDER;
    info.set = 5;
    // The scope is the root folder itself, node 2 with parent 1. run() leaves a scope set by the
    // caller alone, so it is freed here after the search.
    MemBuf *where = keyref_membuf({catalog_keyref(fs, 1, 2)});
    info.keyrefs = where;
    const std::vector<SearchResult> got = run(info);
    membuf_free(where);
    std::vector<std::string> parents;
    // Collapses runs of results with the same parent. Each parent appearing once proves that a
    // folder's own entries come out together: three for root (A, B, r1), two for A, one for A1,
    // one for B, seven in all. Going down into A before finishing root would list root twice.
    for (const SearchResult &r : got)
        if (parents.empty() || parents.back() != r.parent_name) parents.push_back(r.parent_name);
    EXPECT_EQ(parents, (std::vector<std::string>{"root", "A", "A1", "B"}));
    EXPECT_EQ(got.size(), 7u);
}

// The links all lead to one outside file with known content. Writing through any of them would
// change it, so reading it back at the end covers the search and the combination together.
TEST_F(Search, LinksPlantedAtTheSetsNamesAreReplacedNotFollowed) {
    scan_of_names({"IMG_1", "IMG_2"});
    const std::string victim = (dir_.path() / "victim").string();
    std::ofstream(victim) << "precious";
    for (const char *name : {"search.8", "search.8.kr", "comb.out", "search.9.kr.new"})
        std::filesystem::create_symlink(victim, path_of(name));
    SearchInfo info;
    info.criterion = SEARCH_BY_NAME;
    info.name = "IMG";
    info.set = 8;
    EXPECT_EQ(run(info).size(), 2u);
    // symlink_status looks at the name itself. A check that follows links would also report a
    // regular file while the link was still there.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path_of("search.8"))));
    // A set whose keyref file is a link: the link is not read, the file is
    // made again from the records.
    std::filesystem::create_symlink(victim, path_of("search.8.kr"));
    // Set 9 gets the same records but no keyref file, so the union has to build one for it as
    // well. Both sets hold the same two keyrefs, which is why the union counts 2 and not 4.
    std::filesystem::copy_file(path_of("search.8"), path_of("search.9"));
    MemBuf *sets = membuf_new();
    sets->element_size = 4;
    const int32_t numbers[2] = {8, 9};
    membuf_append(sets, numbers, 2);
    EXPECT_EQ(comb_union(root_, sets, 0), 2);
    membuf_free(sets);
    std::ifstream in(victim);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(path_of("search.8.kr")));
    EXPECT_FALSE(std::filesystem::is_symlink(path_of("comb.out")));
}

// ---- Result and keyref files ----

TEST_F(Search, TheReaderRefusesACutOrForeignStreamAndKeyrefFilesAreChecked) {
    // Leaves a good result file in set 1, which is copied and cut short further down.
    scan_of_names({"IMG_1"});
    SearchInfo info;
    info.criterion = SEARCH_BY_NAME;
    info.name = "IMG";
    info.set = 1;
    ASSERT_EQ(run(info).size(), 1u);
    // The same records, one byte short, in a well-formed stream.
    std::string raw(sizeof(SearchResult) - 1, 'r');
    // The stream is sound and only its content is a byte too short for one record, so the refusal
    // must come from the record length. No partial record reaches the callback.
    gzFile gz = gzopen(path_of("cut").c_str(), "wb");
    gzwrite(gz, raw.data(), unsigned(raw.size()));
    gzclose(gz);
    int status = 0;
    EXPECT_TRUE(read_set(path_of("cut"), &status).empty());
    EXPECT_EQ(status, -15);
    // Exactly one record's worth of plain bytes, so the length gives nothing away. zlib's gzread
    // passes a file without a gzip header through unchanged, so the reader has to notice the
    // missing header itself.
    std::ofstream(path_of("plain")) << std::string(sizeof(SearchResult), 'p');
    read_set(path_of("plain"), &status);
    EXPECT_EQ(status, -15);
    // A gzip file cut short.
    const std::string whole = path_of(search_file_name(1));
    std::filesystem::copy_file(whole, path_of("short"));
    // A gzip file ends in 8 bytes of checksum and length. Removing 6 leaves the compressed data
    // whole and only this trailer incomplete, and that alone must fail. Only the status is
    // checked, since records may have been delivered before the end was reached.
    std::filesystem::resize_file(path_of("short"), std::filesystem::file_size(whole) - 6);
    read_set(path_of("short"), &status);
    EXPECT_EQ(status, -15);

    // A keyref file must rise strictly, compared as signed numbers: -5, 1, 7 passes and returns
    // its count of 3, while the repeated 7 is refused. So is a length of 12, which is one and a
    // half keyrefs.
    const int64_t good[3] = {-5, 1, 7}, bad[2] = {7, 7};
    EXPECT_EQ(search_check_keyrefs(good, sizeof good), 3);
    EXPECT_EQ(search_check_keyrefs(bad, sizeof bad), -15);
    EXPECT_EQ(search_check_keyrefs(good, 12), -15);
}

// Ten files below the root, with k_[i] the keyref of file 100 + i. The combinations leave their
// keyrefs in comb.out, and comb_write_set turns that file into a numbered set of records with a
// keyref file beside it.
class Combine : public Search {
  protected:
    void SetUp() override {
        Search::SetUp();
        std::vector<std::string> names;
        for (int i = 0; i < 10; i++) names.push_back("k" + std::to_string(i));
        fs_ = scan_of_names(names);
        for (int i = 0; i < 10; i++) k_.push_back(catalog_keyref(fs_, 2, 100 + i));
    }
    // Set `set` holding the keyrefs, made by the combination's own writer.
    void make_set(int32_t set, const std::vector<int64_t> &krs, bool keep_kr = true) {
        std::ofstream out(path_of("comb.out"), std::ios::binary);
        out.write(reinterpret_cast<const char *>(krs.data()), std::streamsize(krs.size() * 8));
        // Closed before the next call, because comb_write_set opens the file by name and must find
        // all the bytes in it.
        out.close();
        // The return value is the number of records written. A failed assertion leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(comb_write_set(root_, set, 0, "test"), int(krs.size()));
        // Leaves a set with records alone, so that a combination has to derive the keyrefs from
        // them.
        if (!keep_kr) std::filesystem::remove(path_of(search_keyref_file_name(set)));
    }
    std::vector<int64_t> keys(std::initializer_list<int> which) {
        std::vector<int64_t> v;
        for (int i : which) v.push_back(k_[size_t(i)]);
        return v;
    }
    MemBuf *sets(const std::vector<int32_t> &numbers) {
        MemBuf *mb = membuf_new();
        mb->element_size = 4;
        for (int32_t n : numbers) membuf_append(mb, &n, 1);
        return mb;
    }
    // Returns the number of keyrefs left in comb.out, or a negative status. Option 1 asks for
    // catalog order.
    int combine(bool uni, const std::vector<int32_t> &numbers, int32_t options = 0) {
        MemBuf *mb = sets(numbers);
        const int r = uni ? comb_union(root_, mb, options) : comb_intersection(root_, mb, options);
        membuf_free(mb);
        return r;
    }
    // The result set as the application reads it, and its keyref file.
    std::vector<int64_t> set_keyrefs(int32_t set) {
        int status = 1;
        std::vector<int64_t> v;
        for (const SearchResult &r : read_set(path_of(search_file_name(set)), &status))
            v.push_back(r.node.keyref);
        EXPECT_EQ(status, 0);
        // Records may stand in either order, depending on the options, but the keyref file must
        // hold exactly their keyrefs in rising order. The comparison sorts the records' keyrefs
        // first and so ties the two files to each other for each set read this way.
        std::vector<int64_t> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(keyrefs_in(path_of(search_keyref_file_name(set))), sorted);
        return sorted;
    }
    static std::vector<int64_t> sorted(std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    FileSystem *fs_ = nullptr;
    std::vector<int64_t> k_;
};

TEST_F(Combine, AUnionCountsASharedKeyrefOnceAndReadsBack) {
    make_set(1, keys({1, 2}));
    make_set(2, keys({3, 2}), false);  // its keyref file made from its records
    // k2 is in both sets, so four keyrefs come down to three. comb_write_set uses comb.out up,
    // which is why the union is run again before the second write.
    EXPECT_EQ(combine(true, {1, 2}), 3);
    EXPECT_EQ(comb_write_set(root_, 9, 0, "test"), 3);
    EXPECT_EQ(set_keyrefs(9), sorted(keys({1, 2, 3})));
    // In catalog order the same set comes out.
    EXPECT_EQ(combine(true, {1, 2}, 1), 3);
    EXPECT_EQ(comb_write_set(root_, 9, 1, "test"), 3);
    EXPECT_EQ(set_keyrefs(9), sorted(keys({1, 2, 3})));
    const std::vector<SearchResult> recs = read_set(path_of("search.9"));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_STREQ(recs[0].parent_name, "root");
}

// The first part keeps k2 and k3 out of {1, 2, 3} and {2, 3, 4}. The second uses eight sets, the
// longest list these tests have accepted.
TEST_F(Combine, IntersectionsOfTwoAndOfEightSets) {
    make_set(1, keys({1, 2, 3}));
    make_set(2, keys({2, 3, 4}), false);
    EXPECT_EQ(combine(false, {1, 2}), 2);
    EXPECT_EQ(comb_write_set(root_, 3, 0, "test"), 2);
    EXPECT_EQ(set_keyrefs(3), sorted(keys({2, 3})));

    // Set 10 + i holds every keyref but k_i: only k8 and k9 are in all eight.
    std::vector<int32_t> eight;
    for (int i = 0; i < 8; i++) {
        std::vector<int64_t> v;
        for (int j = 0; j < 10; j++)
            if (j != i) v.push_back(k_[size_t(j)]);
        // Sets with an even i keep their keyref file and the others lose it, so one intersection
        // mixes stored and rebuilt keyrefs.
        make_set(10 + i, v, i % 2 == 0);
        eight.push_back(10 + i);
    }
    EXPECT_EQ(combine(false, eight), 2);
    EXPECT_EQ(comb_write_set(root_, 20, 0, "test"), 2);
    EXPECT_EQ(set_keyrefs(20), sorted(keys({8, 9})));
}

TEST_F(Combine, BadSetListsAndDamagedSetsAreRefused) {
    make_set(1, keys({1}));
    // One set is too few to combine, and the list of nine is refused too, while eight is accepted
    // in the test above.
    EXPECT_EQ(combine(false, {1}), -15);
    EXPECT_EQ(combine(false, {1, 1, 1, 1, 1, 1, 1, 1, 1}), -15);
    clear_engine_errors();
    // Set 6 was never made. The errors are cleared before each call, so the intersection and the
    // union each have to record 638 themselves.
    EXPECT_EQ(combine(false, {1, 6}), -15);
    EXPECT_TRUE(engine_error_recorded(638));
    clear_engine_errors();
    EXPECT_EQ(combine(true, {1, 6}), -15);
    EXPECT_TRUE(engine_error_recorded(638));

    // A keyref file that is no whole number of keyrefs, and one out of order.
    make_set(2, keys({2, 3}));
    // Two keyrefs take 16 bytes; 12 leaves one and a half.
    std::filesystem::resize_file(path_of("search.2.kr"), 12);
    EXPECT_EQ(combine(false, {1, 2}), -15);
    EXPECT_EQ(combine(true, {1, 2}), -15);
    {
        const std::vector<int64_t> backwards = {k_[3], k_[2]};
        std::ofstream(path_of("search.2.kr"), std::ios::binary)
            .write(reinterpret_cast<const char *>(backwards.data()), 16);
    }
    // Set 5 contains both keyrefs of set 2, so there are matches to be found and the refusal can
    // only be about set 2's file.
    make_set(5, keys({1, 2, 3, 4}));
    EXPECT_EQ(combine(false, {5, 2}), -15);
    // A result stream cut inside a record, without a keyref file.
    std::filesystem::remove(path_of("search.2.kr"));
    {
        gzFile gz = gzopen(path_of("search.2").c_str(), "wb");
        const std::string part(100, 'z');
        gzwrite(gz, part.data(), unsigned(part.size()));
        gzclose(gz);
    }
    EXPECT_EQ(combine(false, {1, 2}), -15);
    // A failed rebuild must not leave a keyref file behind, since a later combination would take
    // it as the set's own.
    EXPECT_FALSE(std::filesystem::exists(path_of("search.2.kr")));
}

TEST_F(Combine, KeyrefsThatNoLongerNameANodeAreDropped) {
    // A well-formed keyref of this filesystem for an id that no node has. Three keyrefs go in and
    // two records come out, and set_keyrefs() confirms that the keyref file has lost the third as
    // well.
    const int64_t gone = fs_keyref(fs_, 99999);
    std::vector<int64_t> v = keys({4, 5});
    v.push_back(gone);
    std::ofstream out(path_of("comb.out"), std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size() * 8));
    out.close();
    EXPECT_EQ(comb_write_set(root_, 1, 0, "test"), 2);
    EXPECT_EQ(set_keyrefs(1), sorted(keys({4, 5})));
    // Nothing to rename: the rename's failure, code 634.
    clear_engine_errors();
    // The first call has already taken comb.out away, so this one finds no input.
    EXPECT_EQ(comb_write_set(root_, 1, 0, "test"), -1);
    EXPECT_TRUE(engine_error_recorded(634));
}

}  // namespace
