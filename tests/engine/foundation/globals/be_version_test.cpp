// Version texts and their numbers, and the system error text.
#include "engine/foundation/globals/be_globals.h"
#include "skarvel_version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(BeVersion, TextsParseIntoTheirNumbers) {
    struct Case {
        const char *text, *bundle;
        int status, major, minor, patch, build;
    } cases[] = {
        {"4.0.0", "1", 0, 4, 0, 0, 1},  {"3.2.7", "1234", 0, 3, 2, 7, 1234},
        {"5.1.2", "9", -1, 5, 1, 2, 9},  // a bad major number is reported, the rest kept
        {"4.1", "", 0, 4, 1, 0, 0},     {"", "", -1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(be_set_version(c.text, c.bundle), c.status) << c.text;
        EXPECT_STREQ(be_version_string(), c.text);
        EXPECT_STREQ(be_bundle_version_string(), c.bundle);
        EXPECT_EQ(be_major_version(), c.major) << c.text;
        EXPECT_EQ(be_version_minor(), c.minor) << c.text;
        EXPECT_EQ(be_version_patch(), c.patch) << c.text;
        EXPECT_EQ(be_build_number(), c.build) << c.text;
    }
    std::string long_text(100, '4');
    be_set_version(long_text.c_str(), "1");
    EXPECT_EQ(strlen(be_version_string()), 31u);
    be_set_version(SKARVEL_VERSION_STRING, "1");
}

TEST(BeVersion, StrerrorFillsTheBuffer) {
    char buf[128];
    be_strerror_r(ENOENT, buf, sizeof buf);
    EXPECT_STREQ(buf, strerror(ENOENT));
    char tiny[4];
    be_strerror_r(ENOENT, tiny, sizeof tiny);
    EXPECT_EQ(strlen(tiny), 3u);
}

}  // namespace
