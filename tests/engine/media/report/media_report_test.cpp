#include "engine/media/report/media_report.h"

#include "tests/engine/media/report/report_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using MediaReportTest = sktest::MediaReportTest;

TEST_F(MediaReportTest, ReportsReachTheInstalledBridgeOnly) {
    const std::string long_text(600, 'x');
    media_report_status("%s", long_text.c_str());
    media_report_status("Cloning to %s", "/dev/sdb");
    media_report_slow_read("/dev/sdc", 8192, 3100);
    EXPECT_TRUE(reports().has_status(std::string(511, 'x')));
    EXPECT_TRUE(reports().has_status("Cloning to /dev/sdb"));
    ASSERT_EQ(reports().slow_reports().size(), 1u);
    EXPECT_EQ(reports().slow_reports()[0].device, "/dev/sdc");
    EXPECT_EQ(reports().slow_reports()[0].offset, 8192);
    EXPECT_EQ(reports().slow_reports()[0].duration_ms, 3100u);

    // Without a bridge nothing is sent anywhere.
    media_report_set_hooks(nullptr);
    media_report_status("lost");
    media_report_slow_read("/dev/sdc", 0, 1);
    EXPECT_FALSE(reports().has_status("lost"));
    EXPECT_EQ(reports().slow_reports().size(), 1u);
}

}  // namespace
