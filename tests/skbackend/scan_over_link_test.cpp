// A Deep Scan of an image run and browsed over the link, as the application
// does it, against the real SKBackend.
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/scan_info.h"
#include "tests/support/backend_process.h"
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
using sktest::BackendProcess;

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A picture cjpeg encodes: flat gradients with noisy squares.
bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    std::string ppm = path + ".ppm";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    std::filesystem::remove(ppm);
    return rc == 0;
}

class ScanOverLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
            GTEST_SKIP() << "needs cjpeg and python3";
        name_ = "sktest-scan-" + std::to_string(getpid());
        const auto d = std::filesystem::canonical(dir_.path());
        ASSERT_TRUE(make_jpeg((d / "a.jpg").string(), 640, 480, 1));
        ASSERT_TRUE(make_jpeg((d / "b.jpg").string(), 320, 240, 2));
        for (const char *n : {"a.jpg", "b.jpg"})
            jpeg_sizes_.insert(int64_t(std::filesystem::file_size(d / n)));
        std::ofstream(d / "desc.json") << R"({"image": {"size": "16M", "fill": "random", "seed": 3},
            "samples": [{"name": "a.jpg", "file": "a.jpg", "offset": 1048576},
                        {"name": "b.jpg", "file": "b.jpg", "offset": 9441280}]})";
        image_ = (d / "medium.img").string();
        std::filesystem::create_directories(d / "home");
        ASSERT_EQ(sktest::run({"/usr/bin/python3",
                               SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                               (d / "desc.json").string(), image_, "--manifest",
                               (d / "built.json").string(), "--base", d.string()}),
                  0);
        be_ = std::make_unique<BackendProcess>(
            // A home of its own: the settings changed here stay in the test.
            std::vector<std::string>{"-uhome", (d / "home").string(), "-appname", "SkTest", "-ui",
                                     name_, "-workspacename", "WS", "-workspace", d.string()},
            kToken);
        std::string why;
        ASSERT_TRUE(app_.connect(name_, kToken, &why)) << why;
        ASSERT_TRUE(app_.attach());
    }
    void TearDown() override {
        if (!be_) return;
        ASSERT_TRUE(app_.call("quit:", {Value(int32_t(0))}).ok());
        EXPECT_EQ(be_->wait_exit(20s), 0);
        app_.drop();
    }

    // The arguments of the first report with this selector after from.
    std::optional<sklink::Args> wait_for(const std::string &selector, size_t from,
                                         std::chrono::milliseconds within = 20s) {
        std::optional<sklink::Args> got;
        app_.serve_until(
            [&] {
                for (size_t i = from; i < app_.reports.size(); i++)
                    if (app_.reports[i].selector == selector)
                        return got = app_.reports[i].args, true;
                return false;
            },
            within);
        return got;
    }

    // The file target's medium id, through the device list.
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
                for (size_t i = mark; i < app_.reports.size(); i++) {
                    if (app_.reports[i].selector != "add_device:") continue;
                    const sklink::Bytes &b = app_.reports[i].args[0].as_bytes();
                    if (b.size() != sizeof(DevInfo)) continue;
                    auto *d = reinterpret_cast<const DevInfo *>(b.data());
                    if (image_ == d->file) id = d->media_id;
                    if (d->name[0] == 0 && d->media_id == 0) return true;
                }
                return false;
            },
            60s);
        return id;
    }

    sktest::TempDir dir_;
    std::string name_, image_;
    std::set<int64_t> jpeg_sizes_;
    std::unique_ptr<BackendProcess> be_;
    BackendClient app_;
};

std::vector<NodeInfo> records(const sklink::Bytes &b) {
    std::vector<NodeInfo> out(b.size() / sizeof(NodeInfo));
    if (!out.empty()) memcpy(out.data(), b.data(), out.size() * sizeof(NodeInfo));
    return out;
}

TEST_F(ScanOverLink, DeepScanOfAnImageFoundAndBrowsed) {
    const int32_t id = medium_id();
    ASSERT_GT(id, 0);
    size_t mark = app_.reports.size();
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    auto done = wait_for("scan_complete:n_keys:", mark, 180s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)[0].as_i32(), 0);
    EXPECT_GT((*done)[1].as_i64(), 0);
    EXPECT_EQ(app_.call("be_state").value.as_i32(), 0);

    sklink::Bytes scans = app_.call("scans_info").value.as_bytes();
    ASSERT_GE(scans.size(), sizeof(ScanInfo));
    EXPECT_EQ(scans.size() % sizeof(ScanInfo), 0u);

    // Down from the scans' root, as the browser does.
    std::set<int64_t> found_sizes;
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
            todo.push_back(n.keyref);
        }
    }
    for (int64_t s : jpeg_sizes_)
        EXPECT_TRUE(found_sizes.count(s)) << "a JPEG of " << s << " bytes";
}

TEST_F(ScanOverLink, ASecondScanWhileOneRunsIsRefusedAndTheFirstCompletes) {
    const int32_t id = medium_id();
    ASSERT_GT(id, 0);
    ASSERT_EQ(app_.call("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                           Value(int32_t(100)), Value(int32_t(0))})
                  .value.as_i32(99),
              0);
    ASSERT_EQ(app_.call("error_list").value.as_string(), "");
    size_t mark = app_.reports.size();
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    ASSERT_TRUE(
        app_.call("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), app_.receiver()}).ok());
    auto first = wait_for("scan_complete:n_keys:", mark, 5s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0].as_i32(), -6);
    EXPECT_EQ((*first)[1].as_i64(), 0);
    EXPECT_NE(app_.call("be_state").value.as_i32(), 0);

    // The running scan goes on to its own completion.
    size_t after = 0;
    for (size_t i = mark; i < app_.reports.size(); i++)
        if (app_.reports[i].selector == "scan_complete:n_keys:") after = i + 1;
    auto second = wait_for("scan_complete:n_keys:", after, 240s);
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
    const int32_t id = medium_id();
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
    for (int i = 0; i < 200 && !std::filesystem::exists(scan_folder); i++)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    ASSERT_NE(app_.call("be_state").value.as_i32(), 0) << "the scan ended before the kill";
    app_.drop();
    be_.reset();  // SIGKILL
    ASSERT_TRUE(std::filesystem::exists(scan_folder));

    be_ = std::make_unique<BackendProcess>(
        std::vector<std::string>{"-uhome", (d / "home").string(), "-appname", "SkTest", "-ui",
                                 name_, "-workspacename", "WS", "-workspace", d.string()},
        kToken);
    app_ = BackendClient();
    std::string why;
    ASSERT_TRUE(app_.connect(name_, kToken, &why)) << why;
    ASSERT_TRUE(app_.attach());
    auto told = wait_for("error:", 0, 20s);
    ASSERT_TRUE(told) << "no message when the application attached";
    EXPECT_NE((*told)[0].as_string().find("was interrupted"), std::string::npos)
        << (*told)[0].as_string();
    sklink::Bytes scans = app_.call("scans_info").value.as_bytes();
    ASSERT_EQ(scans.size(), sizeof(ScanInfo));
    ScanInfo si;
    memcpy(&si, scans.data(), sizeof si);
    EXPECT_EQ(si.flags & kScanInfoInterrupted, kScanInfoInterrupted);
    EXPECT_EQ(si.state, 3);
    EXPECT_NE((*told)[0].as_string().find(si.name), std::string::npos) << "names the scan";
}

}  // namespace
