// The browser's, block viewer's and Find panel's commands on the engine
// thread, over catalog scans made on that thread.
#include "engine/control/search/search.h"
#include "engine/foundation/errors/errors.h"
#include "tests/engine/control/engine/engine_fixture.h"
#include "tests/support/catalog_scan.h"
#include "tests/support/error_codes.h"

#include <fstream>
#include <optional>

using namespace sktest;

namespace {

// Sends commands to the engine through link_->call over one catalog scan of an image filled with
// the letter b, then checks their return values, the completions recorded in control_ and the
// lines in log_. Several of the file system's operations are replaced: the selection ones note the
// keynums of each call in g_selects before they really select, and the compressed-size and
// attribute ones answer by node id. Those operations are plain functions with no access to the
// fixture, so g_selects is global, and it is cleared before and after each test.
struct SelectCall {
    std::vector<int64_t> keynums;
};
std::vector<SelectCall> g_selects;

// Records a single node as a group of one, so tests can treat both kinds of selection call alike.
int record_select_node(FileSystem *fs, int64_t keynum, int32_t value) {
    g_selects.push_back({{keynum}});
    return cat_select_keynum(fs, keynum, value);
}
// Turns the first count keyrefs into keynums and records them as one group. A node that can't be
// selected makes the result -1, but the ones after it are still tried.
int record_select_siblings(FileSystem *fs, MemBuf *keyrefs, int32_t value, int32_t count) {
    SelectCall c;
    const int64_t *kr = reinterpret_cast<const int64_t *>(keyrefs->data);
    for (int32_t i = 0; i < count; i++) c.keynums.push_back(keyref_keynum(kr[i]));
    g_selects.push_back(c);
    int r = 0;
    for (int64_t kn : c.keynums)
        if (cat_select_keynum(fs, kn, value) != 0) r = -1;
    return r;
}
int fake_compressed(FileSystem *fs, int64_t keynum, int64_t *out, int64_t) {
    const CatKey *k = cat_get_key_by_num(fs, keynum, 0);
    // Only k0, whose id is 100, has an answer; the others fail, which lets a test see the command
    // without a result.
    if (!k || k->id != 100) return -1;
    out[0] = 123;
    out[1] = 4567;
    return 0;
}

// Attributes as a module lists them: 32-byte records of a word, the name,
// the value and its length, on the heap. k0 has three (one without a name),
// k1 answers records of another size.
struct XattrRec {
    int64_t word;
    char *name;
    uint8_t *data;
    int64_t length;
};
MemBuf *fake_xattrs(FileSystem *fs, int64_t keynum) {
    const CatKey *k = cat_get_key_by_num(fs, keynum, 0);
    if (!k || (k->id != 100 && k->id != 101)) return nullptr;
    MemBuf *mb = membuf_new();
    if (k->id == 101) {
        // A record size of 16 doesn't match the 32 bytes of XattrRec, so the reader has to check
        // element_size before it uses the records.
        mb->element_size = 16;
        membuf_append(mb, nullptr, 1);
        return mb;
    }
    mb->element_size = int32_t(sizeof(XattrRec));
    // The zero byte in the middle shows whether a reader goes by the stored length of 3 or stops
    // at the first zero.
    uint8_t *value = static_cast<uint8_t *>(malloc(3));
    memcpy(value, "x\0z", 3);
    const XattrRec recs[3] = {{0, strdup("user.tag"), value, 3},
                              {0, nullptr, static_cast<uint8_t *>(malloc(1)), 1},
                              {0, strdup("empty"), nullptr, 0}};
    membuf_append(mb, recs, 3);
    return mb;
}

constexpr int64_t kBigFile = (16 << 20) + 4096;  // past the 16 MiB cap

class BrowseCommands : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        big_image_ = (base_.path() / "big.img").string();
        // The image is 8192 bytes longer than k2, so a read of that file ends before the medium
        // does. The single letter makes it easy to check any byte that comes back.
        std::ofstream(big_image_, std::ios::binary) << std::string(size_t(kBigFile + 8192), 'b');
        start();
        install_catalog_module_hooks();
        // Type 3 is registered before catalog_scan makes a scan of that type below.
        fs_register_type(as_module(&hfs_), 3);
        g_selects.clear();
        // Root: k0 (10 bytes), k1 (20 bytes), k2 (big, the whole image),
        // folder F holding k3.
        fs_ = link_->call([this](ScanEngine &e) {
            Media *m = media_new(big_image_.c_str(), "Big", MEDIA_ATTACH_FILE, 0);
            media_.push_back(m);
            std::vector<CatalogNode> nodes = {
                {100, 2, "k0"}, {101, 2, "k1"}, {102, 2, "k2"}, {103, 2, "F", true}, {104, 103, "k3"}};
            nodes[0].data_size = 10, nodes[0].start = 0;
            nodes[1].data_size = 20, nodes[1].start = 1;
            // k2 starts at the beginning of the image, so equal offsets in the file and in the
            // medium mean the same bytes.
            nodes[2].data_size = uint64_t(kBigFile), nodes[2].start = 0;
            nodes[4].data_size = 5, nodes[4].start = 2;
            FileSystem *fs = catalog_scan(m, e.tfroot(), 3, nodes);
            if (fs) {
                // The operations are replaced only once the scan has made its file system, since
                // they belong to that object.
                fs->ops.select_node = record_select_node;
                fs->ops.select_siblings = record_select_siblings;
                fs->ops.compressed_info = fake_compressed;
                fs->ops.xattr_list = fake_xattrs;
            }
            return fs;
        });
        ASSERT_NE(fs_, nullptr);
        // The index in k_ matches the digit in the name: k_[0] to k_[2] lie in the root, and k3,
        // which is in folder F, is added after them as k_[3].
        for (int64_t id = 100; id <= 102; id++) k_.push_back(catalog_keyref(fs_, 2, id));
        k_.push_back(catalog_keyref(fs_, 103, 104));
        folder_ = catalog_keyref(fs_, 2, 103);
        // Drops calls recorded while the scan was made, so tests count only their own completions.
        control_.clear();
    }
    void TearDown() override {
        stop();
        g_selects.clear();
        EngineTest::TearDown();
    }
    std::vector<int64_t> keynums(std::initializer_list<int> which) {
        std::vector<int64_t> v;
        for (int i : which) v.push_back(keyref_keynum(k_[size_t(i)]));
        return v;
    }
    // Later matches overwrite earlier ones, so the newest call wins. Without a match the result is
    // a default RecordedCall.
    RecordedCall last(const std::string &selector) {
        RecordedCall got;
        for (const RecordedCall &c : control_.calls())
            if (c.selector == selector) got = c;
        return got;
    }

    // The module is registered by its address, so it is a member and lives as long as the fixture.
    FakeModule hfs_{"HFS", "Macintosh Filesystem"};
    std::string big_image_;
    FileSystem *fs_ = nullptr;
    std::vector<int64_t> k_;
    int64_t folder_ = 0;
};

TEST_F(BrowseCommands, ASelectionListSelectsEachGroupInItsOwnCall) {
    // A 0 in the list closes a group: k0, k1, 0, k2 becomes one call with two nodes and one with a
    // single node. There is still just one completion for the whole list.
    const int st = link_->call([this](ScanEngine &e) {
        return e.node_select_list(keyref_membuf({k_[0], k_[1], 0, k_[2]}), 1);
    });
    EXPECT_EQ(st, 0);
    ASSERT_EQ(g_selects.size(), 2u);
    EXPECT_EQ(g_selects[0].keynums, keynums({0, 1}));
    EXPECT_EQ(g_selects[1].keynums, keynums({2}));
    EXPECT_EQ(control_.count_of("node_select_complete:"), 1);
    NodeInfo ni{};
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.node_info(&ni, k_[1]); }), 0);
    // The recording operations pass the selection on, so the key itself must now show a select
    // state.
    EXPECT_NE(ni.flags & NI_SELECT_MASK, 0u);

    g_selects.clear();
    // A leading 0 makes the first group empty, and that ends the list at once: k0 and k1 are not
    // selected, yet the status is 0.
    EXPECT_EQ(link_->call([this](ScanEngine &e) {
                  return e.node_select_list(keyref_membuf({0, k_[0], k_[1]}), 1);
              }),
              0);
    EXPECT_TRUE(g_selects.empty());
    EXPECT_EQ(last("node_select_complete:").number, 0);
    // A list naming no file system fails the selection.
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.node_select(keyref_membuf({12345}), 1); }),
              -15);
}

TEST_F(BrowseCommands, TreeTotalsOfAListStopAtAKeyrefNamingNothing) {
    // The command takes its keyrefs as raw bytes, eight for each, so the vector is copied into a
    // string with an explicit length.
    auto list = [](std::vector<int64_t> krs) {
        return std::string(reinterpret_cast<const char *>(krs.data()), krs.size() * 8);
    };
    const std::string bad = list({k_[0], 0x0F000000000000FFLL, k_[1]});
    // The middle keyref names nothing. The totals up to there are still delivered with the -1
    // status: k0's one file and 10 bytes, but not k1's 20.
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.tree_info_list(bad); }), -1);
    EXPECT_EQ(last("tree_info_complete2:status:").number, -1);
    EXPECT_EQ(control_.last_tree_info.files, 1);
    EXPECT_EQ(control_.last_tree_info.bytes, 10);

    // An empty list succeeds, and its zeros replace the totals left by the command before.
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.tree_info_list(std::string()); }), 0);
    EXPECT_EQ(control_.last_tree_info.files, 0);
    EXPECT_EQ(control_.last_tree_info.bytes, 0);

    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.tree_info(folder_, 0); }), 0);
    EXPECT_EQ(control_.last_tree_info.files, 1);
    EXPECT_EQ(control_.last_tree_info.bytes, 5);
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.tree_info(-1, 0); }), -1);
}

TEST_F(BrowseCommands, SmallQueriesAnswerAsTheBrowserExpects) {
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.make_file_listing(0, 0); }), -1);

    auto info = link_->call([this](ScanEngine &e) { return e.compressed_info_for_keyref(k_[0]); });
    ASSERT_TRUE(info.has_value());
    // The answer is two raw 64-bit numbers in 16 bytes, copied out with memcpy because a string's
    // data can't be read as integers directly.
    ASSERT_EQ(info->size(), 16u);
    int64_t sizes[2];
    memcpy(sizes, info->data(), 16);
    EXPECT_EQ(sizes[0], 123);
    EXPECT_EQ(sizes[1], 4567);
    EXPECT_FALSE(link_->call([this](ScanEngine &e) { return e.compressed_info_for_keyref(k_[1]); }));
    EXPECT_FALSE(link_->call([](ScanEngine &e) { return e.compressed_info_for_keyref(-1); }));
    auto attrs = link_->call([this](ScanEngine &e) { return e.extended_attributes_for_keyref(k_[0]); });
    ASSERT_TRUE(attrs.has_value());
    // The list held three records; the one without a name is left out.
    ASSERT_EQ(attrs->size(), 2u);
    EXPECT_EQ((*attrs)[0].name, "user.tag");
    // The length must be given here, or the expected string would end at its zero byte and be just
    // "x".
    EXPECT_EQ((*attrs)[0].data, std::string("x\0z", 3));
    EXPECT_EQ((*attrs)[1].name, "empty");
    EXPECT_EQ((*attrs)[1].data, "");
    // Records of another size, no list, no file system: nil.
    for (int64_t kr : {k_[1], k_[2], int64_t(-1)})
        EXPECT_FALSE(link_->call([kr](ScanEngine &e) { return e.extended_attributes_for_keyref(kr); }));

    int64_t parent = 0;
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.node_parent(k_[3], &parent); }), 0);
    EXPECT_EQ(parent, folder_);
    link_->call([&](ScanEngine &e) { return e.fork_start(k_[1], 0); });
    char line[64];
    // Only the start of the log line is built, with the keyref in hexadecimal, so the test doesn't
    // depend on the position after the equals sign.
    snprintf(line, sizeof line, "fork_start(%llx, 0) = ", (unsigned long long)k_[1]);
    EXPECT_TRUE(log_.has(line));
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.fork_start(-1, 0); }), -1);
    EXPECT_TRUE(log_.has("No fs for keyref ffffffffffffffff"));

    MemBuf *children = link_->call([this](ScanEngine &e) { return e.node_children_info(folder_); });
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->count, 1);
    EXPECT_STREQ(reinterpret_cast<NodeInfo *>(children->data)->name, "k3");
    membuf_free(children);
    // The async forms answer with their completion and its status.
    control_.clear();
    link_->call([this](ScanEngine &e) { return e.node_info_async(k_[0]), 0; });
    link_->call([](ScanEngine &e) { return e.node_info_async(-1), 0; });
    link_->call([this](ScanEngine &e) { return e.node_children_info_async(folder_), 0; });
    link_->call([this](ScanEngine &e) { return e.node_info_list_async(keyref_membuf({k_[0], -1})), 0; });
    std::vector<int64_t> statuses;
    for (const RecordedCall &c : control_.calls())
        if (c.selector == "node_info_complete1:status:") statuses.push_back(c.number);
    // All the async forms share one completion selector, so the order of the statuses tells the
    // calls apart. The list holding k0 and -1 still ends with 0, unlike the single request for -1.
    EXPECT_EQ(statuses, (std::vector<int64_t>{0, -1, 0, 0}));

    MemBuf *infos = link_->call(
        [this](ScanEngine &e) { return e.node_info_list(keyref_membuf({k_[2], k_[0]})); });
    ASSERT_EQ(infos->count, 2);
    // Records come back in the order asked for, so k2 precedes k0 although its id is higher.
    EXPECT_STREQ(reinterpret_cast<NodeInfo *>(infos->data)[0].name, "k2");
    membuf_free(infos);
}

TEST_F(BrowseCommands, DataAnswersAreCappedAtSixteenMebibytes) {
    const int32_t media_id = media_get_id(media_.back());
    // A request for 2^40 bytes comes back as 16777216. Both the file (16781312 bytes) and the
    // image are longer than that, so it is the cap that cuts the answer and not the end of the
    // data. A negative offset and a length of zero or less give null.
    struct Case {
        int64_t offset, length, want;  // want -1: null
    } cases[] = {
        {0, 512, 512}, {0, int64_t(1) << 40, 16 << 20}, {-1, 512, -1}, {0, 0, -1}, {100, -5, -1},
    };
    for (const Case &c : cases) {
        MemBuf *file = link_->call(
            [&](ScanEngine &e) { return e.file_data(k_[2], c.offset, c.length, 0); });
        MemBuf *medium = link_->call(
            [&](ScanEngine &e) { return e.media_data(media_id, c.offset, c.length); });
        if (c.want < 0) {
            EXPECT_EQ(file, nullptr) << c.offset << " " << c.length;
            EXPECT_EQ(medium, nullptr) << c.offset << " " << c.length;
        } else {
            ASSERT_NE(file, nullptr);
            ASSERT_NE(medium, nullptr);
            EXPECT_EQ(file->count, c.want);
            EXPECT_EQ(medium->count, c.want);
            // Looks at the last byte, which shows that the data reaches the end of the buffer.
            EXPECT_EQ(file->data[c.want - 1], 'b');
        }
        membuf_free(file);
        membuf_free(medium);
    }
}

TEST_F(BrowseCommands, SearchAndCombineCommandsAnswerWithTheirCompletions) {
    const int st = link_->call([](ScanEngine &e) {
        return e.search_list_by_name(keyref_membuf({kKeyrefAllScans}), "k", SEARCH_AT_START, 1);
    });
    EXPECT_EQ(st, 0);
    RecordedCall done = last("search_complete:count:set:");
    EXPECT_EQ(done.number, 0);
    // The texts are the match count and the set number. k0 to k3 begin with "k" and the folder F
    // does not, which makes four matches in set 1.
    EXPECT_EQ(done.texts, (std::vector<std::string>{"4", "1"}));
    EXPECT_TRUE(log_.has("Searching by name \"k\", flags=2, result file search.1"));
    EXPECT_TRUE(log_.has("Found 4 matches"));

    link_->call([](ScanEngine &e) {
        return e.search_list_by_size(keyref_membuf({kKeyrefAllScans}), 10, 20, SEARCH_DATA_FORK, 2);
    });
    // Both ends of the range count: k0 has exactly 10 bytes and k1 exactly 20.
    EXPECT_EQ(last("search_complete:count:set:").texts, (std::vector<std::string>{"2", "2"}));

    auto sets = [](std::vector<int32_t> v) {
        MemBuf *mb = membuf_new();
        mb->element_size = 4;
        for (int32_t n : v) membuf_append(mb, &n, 1);
        return mb;
    };
    // Set 1 holds k0 to k3, set 2 holds k0 and k1. Operation 1 answers 2, the files found in both;
    // joining the sets would give 4.
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.comb_search(sets({1, 2}), 1, 3, 0); }), 2);
    EXPECT_EQ(last("search_complete:count:set:").texts, (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(std::filesystem::exists(ws_path_ + "/search.3"));
    // The working file must be gone once its content has become the result of set 3.
    EXPECT_FALSE(std::filesystem::exists(ws_path_ + "/comb.out"));

    // Operation 0 renames a comb.out that is not there.
    clear_engine_errors();
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.comb_search(sets({1}), 0, 4, 0); }), -1);
    EXPECT_EQ(last("search_complete:count:set:").number, -1);
    EXPECT_TRUE(log_.has("Can't rename comb.out to search.4.kr"));

    // A comparison of one scan: -15 and an empty report.
    EXPECT_EQ(link_->call([this](ScanEngine &e) { return e.scan_op(keyref_membuf({k_[0]}), 1, 6, 0); }),
              -15);
    done = last("scan_op_complete0:set:msg:");
    EXPECT_EQ(done.number, -15);
    // Even a refused comparison reports the set number it was given, 6, so the receiver can tell
    // which request failed.
    EXPECT_EQ(done.texts, (std::vector<std::string>{"6", ""}));
}

}  // namespace
