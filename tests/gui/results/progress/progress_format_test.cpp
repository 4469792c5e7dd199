// The progress formats of a status-block copy: every placeholder, the
// characters that are not one, and fields another process left without a
// NUL or with bytes that are not UTF-8.
#include "gui/results/progress/progress_format.h"

#include "VXCommon/foundation/vx_strings.h"
#include "gui/core/extensions/sk_extensions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds one block of known counts and runs the format filler, the field reader and the
// detail-text joiner over it. The table cases copy a format into a field of their own and compare
// the filled text. The later tests write into the block's own fields, up to the last byte or
// ending in broken UTF-8. Expected sizes and the large number come from the formatting helpers, so
// the cases do not fix how those group digits or pick units.
BeStatus sample() {
    BeStatus s;
    std::memset(&s, 0, sizeof s);
    s.progress = 500;
    s.max_progress = 900;
    s.block = 7;
    s.end_block = 9;
    s.count = 3;
    // Steps count from zero in the block but from one in the text: step 1 of 3 is shown by %e as
    // 2.
    s.progress_step = 1;
    s.n_progress_steps = 3;
    s.fm_id = 0x4a504547;  // "JPEG"
    s.v[0] = 10;
    s.v[1] = 20;
    s.v[2] = 30;
    s.v[3] = 2000000;
    return s;
}

QString size(uint64_t v) {
    return SKExtensions::stringWithFormattedSize(v);
}

struct FormatCase {
    const char *format;
    QString expected;
};

class FillFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FillFormat, GivesTheText) {
    const BeStatus s = sample();
    char field[64] = {};
    // strncpy adds no NUL when the source fills its count, so the copy stops at 63 bytes and the
    // zeroed last byte ends the text.
    std::strncpy(field, GetParam().format, sizeof field - 1);
    QByteArray buffer;
    EXPECT_EQ(progressFillFormat(s, field, &buffer), GetParam().expected) << GetParam().format;
}

// A placeholder that is not recognised is copied as it stands and scanning goes on right after it,
// so "%v%p" gives "%v500". A pair of percent signs is used up as one, which is why "%%p" gives
// "%p" and not "%500".
INSTANTIATE_TEST_SUITE_P(
    Placeholders, FillFormat,
    ::testing::Values(
        FormatCase{"%p of %P", "500 of 900"}, FormatCase{"%z/%Z", size(500) + "/" + size(900)},
        FormatCase{"block %b to %B", "block 7 to 9"},
        FormatCase{"%c files, step %e of %E", "3 files, step 2 of 3"}, FormatCase{"[%t]", "[JPEG]"},
        FormatCase{"%v0 %v1 %v2 %v3", "10 20 30 " + VXString::formatNumber(int64_t(2000000))},
        FormatCase{"%V0 %V3", size(10) + " " + size(2000000)}, FormatCase{"100%%", "100%"},
        FormatCase{"%%p", "%p"}, FormatCase{"%v7", "%v7"}, FormatCase{"%vz", "%vz"},
        FormatCase{"%v%p", "%v500"}, FormatCase{"end %V", "end %V"},
        FormatCase{"%x and %q", "%x and %q"}, FormatCase{"50%", "50%"}, FormatCase{"", ""},
        FormatCase{"Scanned %z of %Z (block %b)",
                   "Scanned " + size(500) + " of " + size(900) + " (block 7)"}));

TEST(ProgressFields, AreReadInsideTheirFieldAndAsStrictUtf8) {
    BeStatus s = sample();
    // Without a NUL the text ends at the field's end, not in progress1_fmt.
    std::memset(s.progress_fmt, 'a', sizeof s.progress_fmt);
    std::strcpy(s.progress1_fmt, "next");
    QByteArray buffer;
    EXPECT_EQ(progressFillFormat(s, s.progress_fmt, &buffer), QString(64, 'a'));
    EXPECT_EQ(progressDetailText(s, &buffer), QString(64, 'a') + " next");
    std::memset(s.minor_phase, 'm', sizeof s.minor_phase);
    EXPECT_EQ(progressFieldText(s.minor_phase), QString(512, 'm'));
    // Invalid UTF-8 is shown as nothing, a formatted one included.
    std::strcpy(s.minor_phase, "disk\xff");
    EXPECT_EQ(progressFieldText(s.minor_phase), "");
    // The byte c3 opens a two-byte sequence that the NUL cuts short. The valid "500 " in front of
    // it is dropped as well.
    std::strcpy(s.summary_fmt, "%p \xc3");
    EXPECT_EQ(progressFillFormat(s, s.summary_fmt, &buffer), "");
    std::strcpy(s.minor_phase, "Lecture \xc3\xa9tape");
    EXPECT_EQ(progressFieldText(s.minor_phase), QString::fromUtf8("Lecture \xc3\xa9tape"));
}

TEST(ProgressFields, DetailTextJoinsWhatIsThere) {
    BeStatus s = sample();
    QByteArray buffer;
    EXPECT_EQ(progressDetailText(s, &buffer), "");
    std::strcpy(s.progress1_fmt, "%c found");
    EXPECT_EQ(progressDetailText(s, &buffer), "3 found");
    std::strcpy(s.progress_fmt, "%p read");
    EXPECT_EQ(progressDetailText(s, &buffer), "500 read 3 found");
    // A NUL in the first byte empties the field, and the joining space goes with it.
    s.progress1_fmt[0] = 0;
    EXPECT_EQ(progressDetailText(s, &buffer), "500 read");
}

}  // namespace
