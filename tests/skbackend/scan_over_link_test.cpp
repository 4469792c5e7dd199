// A Deep Scan of an image run and browsed over the link, as the application
// does it, against the real SKBackend.
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/scan_info.h"
#include "tests/support/backend_session.h"
#include "tests/support/built_medium.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sklink::Value;
using sktest::BackendClient;

class ScanOverLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
            GTEST_SKIP() << "needs cjpeg and python3";
        const auto d = std::filesystem::canonical(dir_.path());
        ASSERT_TRUE(sktest::build_jpeg_medium(d.string(), sktest::kTwoJpegsApart, 3));
        // The scan's results are matched with the two pictures by size alone, so the sizes are
        // noted from the files the medium was built from.
        for (const char *n : {"a.jpg", "b.jpg"})
            jpeg_sizes_.insert(int64_t(std::filesystem::file_size(d / n)));
        image_ = (d / "medium.img").string();
        std::string why;
        ASSERT_TRUE(be_.start(d, "sktest-scan", &why)) << why;
    }
    // Also runs after a skipped SetUp, so quit() has to return true when no session was started.
    void TearDown() override { EXPECT_TRUE(be_.quit()); }

    sktest::TempDir dir_;
    std::string image_;
    std::set<int64_t> jpeg_sizes_;
    sktest::BackendSession be_;
    // A reference into the session, so be_ has to be declared before it. Assigning to app_
    // replaces the session's own client.
    BackendClient &app_ = be_.app;
};

// Copies the reply into aligned records. Bytes short of a full record at the end are dropped, and
// an empty reply gives no records.
std::vector<NodeInfo> records(const sklink::Bytes &b) {
    std::vector<NodeInfo> out(b.size() / sizeof(NodeInfo));
    if (!out.empty()) memcpy(out.data(), b.data(), out.size() * sizeof(NodeInfo));
    return out;
}

TEST_F(ScanOverLink, DeepScanOfAnImageFoundAndBrowsed) {
    const int32_t id = be_.medium_id(image_);
    ASSERT_GT(id, 0);
    // Type 3 is the Deep Scan. The completion carries two values: a status, 0 for success, and the
    // number of keys.
    auto done = be_.scan(id, 3, 180s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)[0].as_i32(), 0);
    EXPECT_GT((*done)[1].as_i64(), 0);
    EXPECT_EQ(app_.call("be_state").value.as_i32(), 0);

    sklink::Bytes scans = app_.call("scans_info").value.as_bytes();
    ASSERT_GE(scans.size(), sizeof(ScanInfo));
    EXPECT_EQ(scans.size() % sizeof(ScanInfo), 0u);

    // Down from the scans' root, as the browser does.
    std::set<int64_t> found_sizes;
    // The vector is used as a stack, so the walk goes depth first from key -2. It stops after 400
    // calls even if nodes are left.
    std::vector<int64_t> todo = {-2};
    int asked = 0;
    while (!todo.empty() && asked < 400) {
        int64_t kr = todo.back();
        todo.pop_back();
        asked++;
        sklink::Result r = app_.call("node_children_info:", {Value(kr)});
        ASSERT_TRUE(r.ok()) << r.message;
        for (const NodeInfo &n : records(r.value.as_bytes())) {
            // Files answer no children; every node is asked once.
            if (!(n.flags & NI_FOLDER)) found_sizes.insert(n.dsize);
            // Files are pushed as well as folders, so the call has to succeed for a file too, and
            // each file uses up one of the 400 calls.
            todo.push_back(n.keyref);
        }
    }
    // Other files in the results do no harm; the test only needs a file of each picture's exact
    // size.
    for (int64_t s : jpeg_sizes_)
        EXPECT_TRUE(found_sizes.count(s)) << "a JPEG of " << s << " bytes";
}

TEST_F(ScanOverLink, ASecondScanWhileOneRunsIsRefusedAndTheFirstCompletes) {
    const int32_t id = be_.medium_id(image_);
    ASSERT_GT(id, 0);
    // Slows the first scan so that it is still running when the second request arrives.
    ASSERT_EQ(app_.call("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                           Value(int32_t(100)), Value(int32_t(0))})
                  .value.as_i32(99),
              0);
    // The list has to be empty beforehand; otherwise the error number looked for at the end could
    // come from something earlier.
    ASSERT_EQ(app_.call("error_list").value.as_string(), "");
    size_t mark = app_.reports.size();
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    // The call itself is answered as usual. The refusal comes later as a completion report with
    // status -6 and 0 keys, through the same selector as a real completion.
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    auto first = be_.wait_for("scan_complete:n_keys:", mark, 5s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0].as_i32(), -6);
    EXPECT_EQ((*first)[1].as_i64(), 0);
    EXPECT_NE(app_.call("be_state").value.as_i32(), 0);

    // The running scan goes on to its own completion.
    size_t after = 0;
    // Finds the index just past the last completion so far. With the refusal at index 7 the next
    // wait starts at 8, so the refusal is not taken for the end of the running scan.
    for (size_t i = mark; i < app_.reports.size(); i++)
        if (app_.reports[i].selector == "scan_complete:n_keys:") after = i + 1;
    auto second = be_.wait_for("scan_complete:n_keys:", after, 240s);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].as_i32(), 0);
    EXPECT_GT((*second)[1].as_i64(), 0);
    EXPECT_EQ(app_.call("be_state").value.as_i32(), 0);
    // The refusal is on the backend list (error_list waits for the engine).
    EXPECT_NE(app_.call("error_list").value.as_string().find("282"), std::string::npos);
    app_.call("set_fm_property:to_value:test:",
              {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
}

// A Deep Scan killed with -9 while it runs: the next backend on the same
// workspace lists it as interrupted and tells an application that attaches
// why, though it was found before anyone attached.
TEST_F(ScanOverLink, AKilledDeepScanComesBackInterruptedWithItsMessage) {
    const int32_t id = be_.medium_id(image_);
    ASSERT_GT(id, 0);
    // Slow enough to be killed in the middle.
    ASSERT_EQ(app_.call("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                           Value(int32_t(2000)), Value(int32_t(0))})
                  .value.as_i32(99),
              0);
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    const auto d = std::filesystem::canonical(dir_.path());
    const auto scan_folder = d / "WS" / "Scan.01";
    // Waits up to 4 seconds, 200 times 20 ms, for the scan to make its folder. The kill has to
    // come after that, since the next backend can only know of the scan from what is on disk.
    for (int i = 0; i < 200 && !std::filesystem::exists(scan_folder); i++)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    ASSERT_NE(app_.call("be_state").value.as_i32(), 0) << "the scan ended before the kill";
    app_.drop();
    be_.process.reset();  // SIGKILL
    ASSERT_TRUE(std::filesystem::exists(scan_folder));

    // app_ refers to the session's client, so this gives the session a fresh one before it starts
    // again. The wait for "error:" below searches from index 0, to include a message that arrived
    // during the attach.
    app_ = BackendClient();
    std::string why;
    ASSERT_TRUE(be_.start(d, "sktest-scan", &why)) << why;
    auto told = be_.wait_for("error:", 0, 20s);
    ASSERT_TRUE(told) << "no message when the application attached";
    EXPECT_NE((*told)[0].as_string().find("was interrupted"), std::string::npos)
        << (*told)[0].as_string();
    sklink::Bytes scans = app_.call("scans_info").value.as_bytes();
    // Exactly one record: the interrupted scan is listed once and nothing else is in the
    // workspace.
    ASSERT_EQ(scans.size(), sizeof(ScanInfo));
    ScanInfo si;
    memcpy(&si, scans.data(), sizeof si);
    EXPECT_EQ(si.flags & kScanInfoInterrupted, kScanInfoInterrupted);
    EXPECT_EQ(si.state, 3);
    EXPECT_NE((*told)[0].as_string().find(si.name), std::string::npos) << "names the scan";
}

}  // namespace
