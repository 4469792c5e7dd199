// A strings table of the user's language changes the texts: its own
// program, since a table is loaded once per process.
#include "VXCommon/foundation/vx_byte_value.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(VXStringsTable, TranslatedDurationsAndUnits) {
    sktest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "en.lproj");
    std::ofstream(dir.path() / "en.lproj/Localizable.strings")
        << "\"A few seconds\" = \"Moments\";\n"
           "\"%u days\" = \"%u whole days\";\n"
           "\"%u minutes\" = \"%s minutes\";\n"  // takes another argument: not used
           "\"bytes\" = \"octets\";\n";
    ASSERT_EQ(VXLoadLocalizedStrings(dir.path().c_str()), 0);
    EXPECT_EQ(VXString::stringWithTimeInterval(10, 1), "Moments");
    EXPECT_EQ(VXString::stringWithTimeInterval(176400, 1), "2 whole days");
    EXPECT_EQ(VXString::stringWithTimeInterval(930, 1), "15 minutes");
    char *s = VXCopyLocalizedString("A few seconds");
    EXPECT_STREQ(s, "Moments");
    free(s);
    // "octets" gives the binary units their French names.
    EXPECT_EQ(VXBinaryUnitLabels().at(1), "Kio");
    VXByteValue v;
    EXPECT_EQ(v.humanReadableStringBase2WithBytes(2048), "2 Kio");
    EXPECT_EQ(v.humanReadableStringBase10WithBytes(0), "0 octets");
}

}  // namespace
