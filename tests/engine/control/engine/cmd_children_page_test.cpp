// Pages of a folder's children on the engine thread, over a catalog scan of
// a folder of 1,203 files: the same records, in the same order, as the
// whole listing, and every bad argument answered without reading past it.
#include "engine/include/node_info.h"
#include "tests/engine/control/engine/engine_fixture.h"
#include "tests/support/catalog_scan.h"

#include <cstring>
#include <string>
#include <vector>

using namespace sktest;

namespace {

// Builds one folder in a fake HFS catalog, keeps its whole listing as a reference, and compares
// page requests with it. SetUp starts the engine, makes the scan and stores the reference in
// whole_, so the tests begin from a listing already known to hold kChildren records. The tests
// then go through page(), which runs the request on the engine thread and returns the copied
// records together with the status. A good request answers the total number of children as its
// status, and a bad one a negative code.
constexpr int kChildren = 1203;

// Copies the records out, so the caller can free the buffer straight afterwards. A null buffer, or
// one with no data, gives an empty vector.
std::vector<NodeInfo> records(const MemBuf *mb) {
    std::vector<NodeInfo> v;
    if (!mb || !mb->data) return v;
    const auto *ni = reinterpret_cast<const NodeInfo *>(mb->data);
    v.assign(ni, ni + mb->count);
    return v;
}

class ChildrenPages : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
        install_catalog_module_hooks();
        // The type number 3 given here is the one passed to catalog_scan below, so the module has
        // to be registered before the scan is made.
        fs_register_type(as_module(&hfs_), 3);
        fs_ = link_->call([this](ScanEngine &e) {
            Media *m = media_new(image_.c_str(), "Pages", MEDIA_ATTACH_FILE, 0);
            media_.push_back(m);
            std::vector<CatalogNode> nodes = {{100, 2, "Big", true}, {101, 2, "lone"}};
            char name[32];
            for (int i = 0; i < kChildren; i++) {
                // 7 shares no factor with 1203, so the names f0000 to f1202 come up once each but
                // not in id order: i = 1 gives f0007, and i = 172 gives 1204 % 1203, which is
                // f0001.
                snprintf(name, sizeof name, "f%04d", (i * 7) % kChildren);
                nodes.push_back({1000 + i, 100, name});
                // Sizes run from 0 to 1202, so the first file is the one empty file. The
                // omit_empty_files test depends on it.
                nodes.back().data_size = uint64_t(i);
            }
            return catalog_scan(m, e.tfroot(), 3, nodes);
        });
        ASSERT_NE(fs_, nullptr);
        folder_ = catalog_keyref(fs_, 2, 100);
        file_ = catalog_keyref(fs_, 2, 101);
        // This snapshot is taken before a test changes anything, so later marks don't show in
        // whole_.
        MemBuf *all = link_->call([this](ScanEngine &e) { return e.node_children_info(folder_); });
        whole_ = records(all);
        membuf_free(all);
        ASSERT_EQ(whole_.size(), size_t(kChildren));
    }
    void TearDown() override {
        stop();
        EngineTest::TearDown();
    }
    // The page's records and the status.
    std::pair<std::vector<NodeInfo>, int> page(int64_t keyref, int32_t start, int32_t count) {
        MemBuf *mb = membuf_new();
        const int st = link_->call(
            [&](ScanEngine &e) { return e.node_children_page(keyref, start, count, mb); });
        std::vector<NodeInfo> v = records(mb);
        membuf_free(mb);
        return {v, st};
    }

    FakeModule hfs_{"HFS", "Macintosh Filesystem"};
    FileSystem *fs_ = nullptr;
    int64_t folder_ = 0, file_ = 0;
    std::vector<NodeInfo> whole_;
};

TEST_F(ChildrenPages, PagesAreSlicesOfTheWholeListing) {
    // A page is cut at the end of the listing: 1000 + 500 passes 1203, so 203 records come back. A
    // start at or beyond 1203 gives none, yet is no error.
    struct Case {
        int32_t start, count;
        int want_records;
    } cases[] = {{0, 500, 500}, {500, 500, 500}, {1000, 500, 203}, {1203, 10, 0},
                 {1202, 2000, 1}, {0, 2000, 1203}, {5000, 1, 0},
                 // Out of order, and the same page twice.
                 {700, 3, 3}, {0, 1, 1}, {700, 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
        auto [got, st] = page(folder_, c.start, c.count);
        // The status is the folder's total, not the size of this page, even when the page is
        // empty.
        EXPECT_EQ(st, kChildren);
        ASSERT_EQ(got.size(), size_t(c.want_records));
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(memcmp(&got[i], &whole_[size_t(c.start) + i], sizeof(NodeInfo)), 0) << i;
    }
}

TEST_F(ChildrenPages, BadArgumentsAndNonFoldersFail) {
    // A count must lie in 1 to 2000 and a start must not be negative, otherwise the answer is -15.
    // 2000 itself is accepted in the slices test. A keyref that names no folder answers -1.
    struct Case {
        int64_t keyref;
        int32_t start, count;
        int want;
    } cases[] = {
        {folder_, 0, 0, -15},  {folder_, 0, 2001, -15}, {folder_, -1, 10, -15},
        {folder_, 0, -5, -15}, {file_, 0, 10, -1},      {-1, 0, 10, -1},
        {folder_ + 5000, 0, 10, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.keyref) + "," + std::to_string(c.start) + "," +
                     std::to_string(c.count));
        auto [got, st] = page(c.keyref, c.start, c.count);
        EXPECT_EQ(st, c.want);
        EXPECT_TRUE(got.empty());
    }
}

TEST_F(ChildrenPages, ScansAndTheScanListPageToo) {
    // The keyref -2 stands for the list of scans, which holds the single scan made in SetUp.
    MemBuf *mb = link_->call([](ScanEngine &e) { return e.node_children_info(-2); });
    const std::vector<NodeInfo> scans = records(mb);
    membuf_free(mb);
    ASSERT_EQ(scans.size(), 1u);
    auto [got, st] = page(-2, 0, 10);
    EXPECT_EQ(st, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].keyref, scans[0].keyref);
    auto [past, total] = page(-2, 1, 10);
    EXPECT_EQ(total, 1);
    EXPECT_TRUE(past.empty());
}

TEST_F(ChildrenPages, LaterPagesShowMarksMadeAfterTheFirst) {
    auto first = page(folder_, 0, 500);
    ASSERT_EQ(first.second, kChildren);
    // Record 600 lies on the second page, at 600 - 500 = 100, which is the index checked below.
    const NodeInfo &target = whole_[600];
    ASSERT_EQ(target.flags & 3, 0u);
    ASSERT_EQ(link_->call([&](ScanEngine &) {
                  return cat_select_keynum(fs_, keyref_keynum(target.keyref), 1);
              }),
              0);
    auto [got, st] = page(folder_, 500, 500);
    ASSERT_EQ(st, kChildren);
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got[100].keyref, target.keyref);
    // Pages must be built from the current state of the catalog. A page served from a copy made at
    // the first request would still show 0 here.
    EXPECT_EQ(got[100].flags & 3, 1u);
}

TEST_F(ChildrenPages, TheAsyncFormAnswersTheTotal) {
    // Drops what was recorded before, so the list below holds the statuses of these two requests
    // alone.
    control_.clear();
    // The comma expression gives the lambda an int to return, whatever the async call itself
    // returns.
    link_->call([this](ScanEngine &e) { return e.node_children_page_async(folder_, 1000, 500), 0; });
    link_->call([this](ScanEngine &e) { return e.node_children_page_async(folder_, 0, 0), 0; });
    std::vector<int64_t> statuses;
    for (const RecordedCall &c : control_.calls())
        if (c.selector == "node_info_complete1:status:") statuses.push_back(c.number);
    EXPECT_EQ(statuses, (std::vector<int64_t>{kChildren, -15}));
}

}  // namespace

namespace {

// A module that leaves empty files out of its listing leaves them out of
// the pages and their total as well.
TEST_F(ChildrenPages, FilesTheListingOmitsArePagedOutToo) {
    // Set on the engine thread, like the other work on the scan, and put back to 0 at the end.
    link_->call([this](ScanEngine &) { return fs_->omit_empty_files = 1; });
    MemBuf *all = link_->call([this](ScanEngine &e) { return e.node_children_info(folder_); });
    const std::vector<NodeInfo> listed = records(all);
    membuf_free(all);
    ASSERT_LT(listed.size(), size_t(kChildren));  // the file of 0 bytes is left out
    auto [got, st] = page(folder_, 0, 2000);
    // The total must shrink with the listing. If it still counted the omitted file, a caller
    // paging up to the total would wait for a record that never comes.
    EXPECT_EQ(st, int(listed.size()));
    ASSERT_EQ(got.size(), listed.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(memcmp(&got[i], &listed[i], sizeof(NodeInfo)), 0) << i;
    link_->call([this](ScanEngine &) { return fs_->omit_empty_files = 0; });
}

}  // namespace

namespace {

// The catalog's root, named by its special keynum, pages as it is listed.
TEST_F(ChildrenPages, TheCatalogRootPagesAsItIsListed) {
    const int64_t root = fs_keyref(fs_, kKnCatalog);
    MemBuf *all = link_->call([root](ScanEngine &e) { return e.node_children_info(root); });
    const std::vector<NodeInfo> listed = records(all);
    membuf_free(all);
    // The two children are "Big" and "lone", the nodes given parent 2 in SetUp.
    ASSERT_EQ(listed.size(), 2u);
    auto [got, st] = page(root, 0, 10);
    EXPECT_EQ(st, 2);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(memcmp(&got[i], &listed[i], sizeof(NodeInfo)), 0) << i;
    // Starting at 1 skips the first child but leaves the total at 2.
    auto [second, total] = page(root, 1, 10);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(memcmp(&second[0], &listed[1], sizeof(NodeInfo)), 0);
}

}  // namespace
