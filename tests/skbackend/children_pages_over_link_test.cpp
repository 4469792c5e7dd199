// Pages of a folder's children over the link from the real SKBackend, after
// a Quick Scan of an HFS+ image holding a folder of 1,203 files: the same
// records as the whole listing, bad arguments refused, and a page asked for
// while a scan runs refused at once as busy.
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "tests/support/backend_process.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using namespace std::chrono_literals;
using sklink::Value;
using sktest::BackendClient;
using sktest::BackendProcess;

const std::string kToken = "0123456789abcdef0123456789abcdef";
// Chosen against the page size of 500 used below: two full pages and a rest of 203.
constexpr int kChildren = 1203;

// The bytes are copied, so the records are properly aligned wherever the buffer lies. The division
// drops an incomplete record at the end, and an empty buffer gives an empty vector without calling
// memcpy.
std::vector<NodeInfo> records(const sklink::Bytes &b) {
    std::vector<NodeInfo> out(b.size() / sizeof(NodeInfo));
    if (!out.empty()) memcpy(out.data(), b.data(), out.size() * sizeof(NodeInfo));
    return out;
}

class ChildrenPagesOverLink : public ::testing::Test {
  protected:
    // After a skip or a failed assertion here the test body does not run but TearDown does, and it
    // tells by be_ whether a backend was ever started.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, so each backend has to be gone before the next one starts; TearDown
        // waits for that.
        name_ = "sktest-pages-" + std::to_string(getpid());
        // image_ is built from this path and later compared as text with the file name in the
        // device list, so both sides need the same spelling of the path.
        const auto d = std::filesystem::canonical(dir_.path());
        {
            // The block closes the stream, so the whole description is on disk before the Python
            // script reads it.
            std::ofstream f(d / "volume.json");
            f << R"({"volume": {"name": "Pages", "size": "16M"}, "entries": [)"
              << R"({"path": "Big", "type": "folder"}, {"path": "lone.txt", "data": "x"})";
            // 7 and 1203 have no common factor, so (i * 7) % 1203 gives every number from 0 to
            // 1202 once, but not in order: i = 1 names n7.txt and i = 172 names n1.txt. The names
            // are therefore unique, and the entries are not already sorted.
            for (int i = 0; i < kChildren; i++)
                f << ", {\"path\": \"Big/n" << (i * 7) % kChildren << ".txt\", \"data\": \"" << i
                  << "\"}";
            f << "]}";
        }
        image_ = (d / "pages.img").string();
        ASSERT_EQ(sktest::run({"/usr/bin/python3",
                               SKARVEL_SOURCE_DIR "/tests/fixtures/hfsplus/build_image.py",
                               (d / "volume.json").string(), image_, "--manifest",
                               (d / "manifest.json").string()}),
                  0);
        std::filesystem::create_directories(d / "home");
        be_ = std::make_unique<BackendProcess>(
            std::vector<std::string>{"-uhome", (d / "home").string(), "-appname", "SkTest", "-ui",
                                     name_, "-workspacename", "WS", "-workspace", d.string()},
            kToken);
        std::string why;
        ASSERT_TRUE(app_.connect(name_, kToken, &why)) << why;
        ASSERT_TRUE(app_.attach());
    }
    // The backend is asked to quit and its exit status read while the client is still connected;
    // only then is the link dropped. That way the status belongs to the quit and not to a lost
    // connection.
    void TearDown() override {
        if (!be_) return;
        ASSERT_TRUE(app_.call("quit:", {Value(int32_t(0))}).ok());
        EXPECT_EQ(be_->wait_exit(20s), 0);
        app_.drop();
    }

    // Looks only at reports from index `from` on. Callers take that index before they make the
    // call, so a report that arrives during the call is still found and an older one of the same
    // selector is not. On timeout the result is empty.
    std::optional<sklink::Args> wait_for(const std::string &selector, size_t from,
                                         std::chrono::milliseconds within = 20s) {
        std::optional<sklink::Args> got;
        app_.serve_until(
            [&] {
                // The range is searched again at each poll. The comma expression stores the
                // arguments of the first match and then yields true, which ends the wait.
                for (size_t i = from; i < app_.reports.size(); i++)
                    if (app_.reports[i].selector == selector)
                        return got = app_.reports[i].args, true;
                return false;
            },
            within);
        return got;
    }

    // Adds the image as a scan target, has the device list refreshed, and fetches the list only
    // once the refresh is reported complete. The result is 0 when no device has the image as its
    // file, so callers check for an id above 0.
    int32_t medium_id() {
        EXPECT_EQ(app_.call("add_file_scan_target:", {Value(image_)}).value.as_i32(99), 0);
        size_t mark = app_.reports.size();
        EXPECT_TRUE(app_.call("refresh_device_list_async:", {app_.receiver()}).ok());
        auto done = wait_for("refresh_device_list_complete:", mark);
        EXPECT_TRUE(done && (*done)[0].as_i32() == 0);
        mark = app_.reports.size();
        EXPECT_TRUE(app_.call("fetch_devices:", {app_.receiver()}).ok());
        int32_t id = 0;
        app_.serve_until(
            [&] {
                // Devices arrive one per report. A record with an empty name and media id 0 ends
                // the list, and the search runs on to it even after the image was found. Reports
                // of another size are passed over before their bytes are read as a DevInfo.
                for (size_t i = mark; i < app_.reports.size(); i++) {
                    if (app_.reports[i].selector != "add_device:") continue;
                    const sklink::Bytes &b = app_.reports[i].args[0].as_bytes();
                    if (b.size() != sizeof(DevInfo)) continue;
                    auto *dv = reinterpret_cast<const DevInfo *>(b.data());
                    if (image_ == dv->file) id = dv->media_id;
                    if (dv->name[0] == 0 && dv->media_id == 0) return true;
                }
                return false;
            },
            60s);
        return id;
    }

    std::vector<NodeInfo> listing(int64_t keyref) {
        sklink::Result r = app_.call("node_children_info:", {Value(keyref)});
        EXPECT_TRUE(r.ok()) << r.message;
        return records(r.value.as_bytes());
    }

    // The first node named name below -2, breadth first.
    std::optional<NodeInfo> find(const char *name, int max_asked = 200) {
        // The list grows while it is walked, so it is indexed and not iterated: push_back may move
        // the elements. The limit on calls ends the search even if the folders never run out.
        std::vector<int64_t> todo = {-2};
        for (size_t i = 0; i < todo.size() && int(i) < max_asked; i++)
            for (const NodeInfo &n : listing(todo[i])) {
                // The length limit keeps the comparison inside the array if a name fills it
                // without a terminating zero.
                if (strncmp(n.name, name, sizeof n.name) == 0) return n;
                if (n.flags & NI_FOLDER) todo.push_back(n.keyref);
            }
        return std::nullopt;
    }

    // The records and the status of one page.
    std::pair<std::vector<NodeInfo>, int32_t> page(int64_t keyref, int32_t start, int32_t count,
                                                   std::chrono::milliseconds within = 20s) {
        const size_t mark = app_.reports.size();
        EXPECT_TRUE(app_.call("node_children_page:start:count:proxy:",
                              {Value(keyref), Value(start), Value(count), app_.receiver()})
                        .ok());
        // INT32_MIN stands for no answer in time. None of the statuses expected in these tests has
        // that value, so a timeout cannot pass for a refusal.
        auto done = wait_for("node_info_complete:status:", mark, within);
        if (!done) return {{}, INT32_MIN};
        return {records((*done)[0].as_bytes()), (*done)[1].as_i32()};
    }

    // Returns void because the ASSERT macros return from the function they stand in without a
    // value.
    void quick_scan(int32_t id) {
        const size_t mark = app_.reports.size();
        ASSERT_TRUE(
            app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(1)), app_.receiver()})
                .ok());
        auto done = wait_for("scan_complete:n_keys:", mark, 120s);
        ASSERT_TRUE(done);
        ASSERT_EQ((*done)[0].as_i32(), 0);
    }

    sktest::TempDir dir_;
    std::string name_, image_;
    std::unique_ptr<BackendProcess> be_;
    BackendClient app_;
};

TEST_F(ChildrenPagesOverLink, PagesOfAScannedFolderMatchItsWholeListing) {
    const int32_t id = medium_id();
    ASSERT_GT(id, 0);
    quick_scan(id);
    const auto big = find("Big");
    ASSERT_TRUE(big);
    const std::vector<NodeInfo> whole = listing(big->keyref);
    ASSERT_EQ(whole.size(), size_t(kChildren));
    const auto lone = find("lone.txt");
    ASSERT_TRUE(lone);

    // On success the status is the folder's total number of children, not the size of the page:
    // start 1000 with count 500 gives status 1203 and 203 records. Starting exactly at the end is
    // valid and gives an empty page. A count of 0 or 2001 and a negative start give -15, and a
    // file in place of a folder gives -1.
    struct Case {
        int64_t keyref;
        int32_t start, count;
        int32_t status;
        int records;
    } cases[] = {
        {big->keyref, 0, 500, kChildren, 500},     {big->keyref, 500, 500, kChildren, 500},
        {big->keyref, 1000, 500, kChildren, 203},  {big->keyref, 1203, 10, kChildren, 0},
        {big->keyref, 0, 0, -15, 0},               {big->keyref, 0, 2001, -15, 0},
        {big->keyref, -3, 10, -15, 0},             {lone->keyref, 0, 10, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.keyref) + ":" + std::to_string(c.start) + ":" +
                     std::to_string(c.count));
        auto [got, st] = page(c.keyref, c.start, c.count);
        EXPECT_EQ(st, c.status);
        ASSERT_EQ(got.size(), size_t(c.records));
        // Record i of a page has to equal record start + i of the whole listing in every byte, so
        // a page that is shifted or in another order fails.
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(memcmp(&got[i], &whole[size_t(c.start) + i], sizeof(NodeInfo)), 0) << i;
    }
    // The volume's root folder, a special root of the file system, too.
    const std::vector<NodeInfo> top = listing(big->parent_keyref);
    // The page below starts at 1, so with fewer than two entries it would have nothing to compare.
    ASSERT_GE(top.size(), 2u);
    auto [got, st] = page(big->parent_keyref, 1, 500);
    EXPECT_EQ(st, int32_t(top.size()));
    ASSERT_EQ(got.size(), top.size() - 1);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(memcmp(&got[i], &top[i + 1], sizeof(NodeInfo)), 0) << i;
}

TEST_F(ChildrenPagesOverLink, APageDuringAScanIsRefusedAtOnceAsBusy) {
    const int32_t id = medium_id();
    ASSERT_GT(id, 0);
    // The quick scan comes first so that the folder has a valid key. The refusal below is then
    // owed to the running scan and not to an unknown key.
    quick_scan(id);
    const auto big = find("Big");
    ASSERT_TRUE(big);
    // Slows the scan loop so that the scan is still running when the page is asked for; the value
    // goes back to 0 at the end.
    ASSERT_EQ(app_.call("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                           Value(int32_t(100)), Value(int32_t(0))})
                  .value.as_i32(99),
              0);
    // Taken after the quick scan, so that its completion is not mistaken for that of the scan
    // started next.
    const size_t mark = app_.reports.size();
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    const auto t0 = std::chrono::steady_clock::now();
    auto [got, st] = page(big->keyref, 0, 500, 5s);
    // A missing answer would come back as INT32_MIN after the 5 seconds, so -6 proves that a
    // refusal arrived. The time limit below proves that it did not wait for the scan.
    EXPECT_EQ(st, -6);
    EXPECT_TRUE(got.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // A state other than 0 after the page was answered shows that the scan was still running when
    // the refusal came.
    EXPECT_NE(app_.call("be_state").value.as_i32(), 0);
    // The completion is awaited so that the backend is no longer scanning when TearDown asks it to
    // quit. Its status is not checked, since the scan was cut short.
    app_.call("abort_scan");
    auto done = wait_for("scan_complete:n_keys:", mark, 120s);
    EXPECT_TRUE(done);
    app_.call("set_fm_property:to_value:test:",
              {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
}

}  // namespace
