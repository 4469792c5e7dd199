#include "engine/media/slowread/slow_read.h"

#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/engine/media/report/report_fixture.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kGroup = "Drive Failure Detection";

class SlowReadTest : public sktest::MediaReportTest {
  protected:
    void TearDown() override {
        slow_read_detection_stop();
        file_set_slow_read_ms(-1);
        MediaReportTest::TearDown();
    }
    // Starts detection over these stored settings (the others at their defaults).
    void start(std::initializer_list<std::pair<const char *, int64_t>> stored) {
        slow_read_detection_stop();
        fm_node_free(fm_root());
        prefs_clear_all();
        for (const auto &s : stored) prefs_set_int64(kGroup, s.first, s.second);
        slow_read_detection_init();
    }
    // Waits up to 5 s for the n-th slow-read report.
    bool wait_for_reports(size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (reports().slow_reports().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(SlowReadTest, FilterWaitsForDistinctSlowOffsetsPerDevice) {
    struct Step {
        const char *device;
        int64_t offset;
        int32_t elapsed_ms;
        bool reported;
    };
    struct Case {
        const char *what;
        int64_t suppress;  // < 0: the default
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"defaults: the third distinct offset, then everything",
         -1,
         {{"/dev/sda", 4096, 3000, false},
          {"/dev/sda", 4096, 3000, false},
          {"/dev/sda", 8192, 3000, false},
          {"/dev/sda", 12288, 3000, true},
          {"/dev/sda", 4096, 3000, true},
          {"/dev/sda", 12288, 3000, true}}},
        {"spin-up allowance and zero times are ignored",
         1,
         {{"/dev/sdb", 0, 4999, false},
          {"/dev/sdb", 0, 5000, true},
          {"/dev/sdc", 4096, 0, false},
          {"/dev/sdc", 4096, 10, true}}},
        {"count 0 reports every slow read",
         0,
         {{"/dev/sdd", 4096, 3000, true},
          {"/dev/sdd", 4096, 3000, true},
          {"/dev/sdd", 0, 1, false}}},
        {"devices keep separate entries",
         2,
         {{"/dev/sde", 4096, 3000, false},
          {"/dev/sdf", 4096, 3000, false},
          {"/dev/sde", 8192, 3000, true},
          {"/dev/sdf", 4096, 3000, false},
          {"/dev/sdf", 12288, 3000, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.suppress < 0)
            start({});
        else
            start({{"slow_read_suppress_count", c.suppress}});
        reports().reset();
        size_t expected = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(std::string(s.device) + " @" + std::to_string(s.offset) + " " +
                         std::to_string(s.elapsed_ms) + " ms");
            File *f = file_new(s.device);
            slow_read_callback(f, s.offset, s.elapsed_ms);
            file_free(&f);
            expected += s.reported;
            const auto got = reports().slow_reports();
            ASSERT_EQ(got.size(), expected);
            if (s.reported) {
                EXPECT_EQ(got.back().device, s.device);
                EXPECT_EQ(got.back().offset, s.offset);
                EXPECT_EQ(got.back().duration_ms, uint32_t(s.elapsed_ms));
            }
        }
    }
    // No File, no report (the last case left two).
    slow_read_callback(nullptr, 4096, 3000);
    EXPECT_EQ(reports().slow_reports().size(), 2u);
}

// A read that hangs on a device is reported through the bridge while it
// waits; switching detection off stops the reports, switching it on again
// brings them back.
TEST_F(SlowReadTest, HeldDeviceReadIsReportedUntilDetectionIsSwitchedOff) {
    sktest::TempDir dir("skslow");
    const std::string image = (dir.path() / "disk.img").string();
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(64 * 1024)));
    FaultFile *ff = faultfile_new("fault:slowdisk", image.c_str());
    if (!ff) GTEST_SKIP() << "no failing device can be made here";
    faultfile_set_device(ff, 512);
    faultfile_add_delay(ff, 8192, 12288, -1);
    start({{"slow_read_suppress_count", 0}, {"slow_duration_ms", 50}});
    File *f = file_open("fault:slowdisk", "r", FILE_TYPE_FD);
    ASSERT_NE(f, nullptr);

    auto held_read = [&](bool reported) {
        reports().reset();
        std::vector<uint8_t> buf(4096);
        std::thread reader([&] { file_read_at(f, buf.data(), 4096, 8192); });
        for (int i = 0; i < 500 && faultfile_held(ff) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(faultfile_held(ff), 1);
        if (reported) {
            EXPECT_TRUE(wait_for_reports(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        faultfile_release(ff);
        reader.join();
        return reports().slow_reports();
    };

    auto got = held_read(true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].device, "fault:slowdisk");
    EXPECT_EQ(got[0].offset, 8192);
    EXPECT_GE(got[0].duration_ms, 50u);

    set_setting(kGroup, "slow_detection_enabled", 0);
    EXPECT_TRUE(held_read(false).empty());

    set_setting(kGroup, "slow_detection_enabled", 1);
    EXPECT_FALSE(held_read(true).empty());

    file_free(&f);
    faultfile_free(&ff);
}

TEST_F(SlowReadTest, UnusableSettingsFallBackToDefaults) {
    sktest::TempDir dir("skslow");
    const std::string image = (dir.path() / "disk.img").string();
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(4096)));
    FaultFile *ff = faultfile_new("fault:slowset", image.c_str());
    ASSERT_NE(ff, nullptr);
    faultfile_set_device(ff, 512);
    for (int64_t ms : {0, -5}) {
        SCOPED_TRACE(ms);
        start({{"slow_duration_ms", ms}});
        EXPECT_NE(log_text().find("slow_duration_ms " + std::to_string(ms) +
                                  " is not a usable time, using 3000"),
                  std::string::npos);
        // Devices opened now are still timed.
        File *f = file_open("fault:slowset", "r", FILE_TYPE_FD);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->watchdog, nullptr);
        file_free(&f);
    }
    faultfile_free(&ff);

    start({{"slow_read_suppress_count", -1}});
    EXPECT_NE(log_text().find("slow_read_suppress_count -1 is not a count, using 3"),
              std::string::npos);
    reports().reset();
    File *f = file_new("/dev/sdg");
    for (int64_t offset : {4096, 8192, 12288}) slow_read_callback(f, offset, 3000);
    file_free(&f);
    EXPECT_EQ(reports().slow_reports().size(), 1u);
}

}  // namespace
