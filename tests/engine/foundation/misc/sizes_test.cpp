#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/misc/arith.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct DecimalUnits {
    explicit DecimalUnits(int on) { set_decimal_units(on); }
    ~DecimalUnits() { set_decimal_units(0); }
};

TEST(SizeText, BinaryAndDecimalSteps) {
    struct Case {
        int decimal;
        int64_t bytes;
        int bytes_form;
        const char *text;
    };
    const Case cases[] = {
        {0, 0, 1, "0 bytes"},          {0, 1024, 1, "1024 bytes"},
        {0, 1025, 1, "1.0KB"},         {0, 1536, 1, "1.5KB"},
        {0, 1LL << 30, 1, "1024.0MB"}, {0, (1LL << 30) + 1, 1, "1.0GB"},
        {0, 5LL << 40, 1, "5.0TB"},    {0, 500, 0, "500"},
        {0, 1025, 0, "1.0KB"},         {1, 1500, 1, "1.5KB"},
        {1, 1000, 1, "1000 bytes"},    {1, 2500000, 1, "2.5MB"},
        {1, 1024, 0, "1.0KB"},
    };
    for (const Case &c : cases) {
        DecimalUnits units(c.decimal);
        EXPECT_STREQ(size_text_flag(c.bytes, c.bytes_form), c.text) << c.bytes;
        char buf[32];
        EXPECT_EQ(size_string(c.bytes, c.bytes_form, buf, sizeof buf), int(strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(SizeText, FourAnswersLiveAtOnceAndShortBuffersAreCut) {
    const char *a = size_text(1), *b = size_text(2048), *c = size_text(3 << 20), *d = size_text(0);
    EXPECT_STREQ(a, "1 bytes");
    EXPECT_STREQ(b, "2.0KB");
    EXPECT_STREQ(c, "3.0MB");
    EXPECT_STREQ(d, "0 bytes");
    char small[4];
    EXPECT_EQ(size_string(1536, 1, small, sizeof small), 3);
    EXPECT_STREQ(small, "1.5");
    size_string_buf(100, small, sizeof small);
    EXPECT_STREQ(small, "100");
}

TEST(SizeParse, UnitsAndFailures) {
    struct Case {
        int decimal;
        const char *text;
        int64_t bytes;
    };
    const Case cases[] = {
        {0, "4Ki", 4096},   {1, "4Ki", 4096},  {0, "2m", 2097152},   {1, "2m", 2000000},
        {1, "2M", 2000000}, {0, "1.5K", 1536}, {0, "3G", 3LL << 30}, {0, "1t", 1LL << 40},
        {0, "7", 7},        {0, "10x", 10},    {0, "  12k", 12288},  {0, "", -1},
        {0, "abc", -1},     {0, "K", -1},      {0, "1e30T", -1},     {0, "inf", -1},
        {0, "0.5", 0},
    };
    for (const Case &c : cases) {
        DecimalUnits units(c.decimal);
        EXPECT_EQ(size_parse(c.text), c.bytes) << c.text << " decimal " << c.decimal;
    }
    EXPECT_EQ(size_parse(nullptr), -1);
}

TEST(SizeParse, ReadsBackWhatSizeTextWrites) {
    for (int64_t bytes : {int64_t(500), int64_t(1536), int64_t(3) << 20, int64_t(7) << 30})
        EXPECT_EQ(size_parse(size_text_flag(bytes, 0)), bytes);
}

TEST(StrParseUint, DigitsOnly) {
    struct Case {
        const char *text;
        int64_t value;
    };
    const Case cases[] = {{"007", 7},
                          {"0", 0},
                          {"7a", -1},
                          {"", -1},
                          {"-1", -1},
                          {" 1", -1},
                          {"9223372036854775807", INT64_MAX},
                          {"9223372036854775808", -1}};
    for (const Case &c : cases) EXPECT_EQ(str_parse_uint(c.text), c.value) << c.text;
    EXPECT_EQ(str_parse_uint(nullptr), -1);
}

TEST(WordsToNumber, Table) {
    struct Case {
        const char *text;
        int64_t value;
    };
    const Case cases[] = {
        {"three hundred twelve", 312},
        {"ninety nine", 99},
        {"five five", -1},
        {"twenty ten", -1},
        {"Eighteen", 18},
        {"eight", 8},
        {"fourty two", 42},
        {"one thousand two hundred thirty four", 1234},
        {"two million three hundred thousand seven", 2300007},
        {"one hundred hundred", -1},
        {"seven\tthousand\t\tsix", 7006},
        {"zero", 0},
        {"", 0},
        {"sixty six apples", 66},
    };
    for (const Case &c : cases) EXPECT_EQ(words_to_number(c.text), c.value) << c.text;
}

TEST(RomanToNumber, DigitsCountsAndSubtraction) {
    struct Case {
        const char *text;
        int limit;
        int value;
        int taken;
    };
    const Case cases[] = {
        {"MCMXCIV", 0, 1994, 7}, {"xyz", 0, 10, 1}, {"IIX", 0, 8, 3}, {"iv", 0, 4, 2},
        {"XLII.", 0, 42, 4},     {"abc", 0, 0, 0},  {"", 0, 0, 0},    {"MMXXIV", 2, 2000, 2},
        {"MDCLXVI", 0, 1666, 7}, {"IX", 1, 1, 1},
    };
    for (const Case &c : cases) {
        int count = c.limit;
        EXPECT_EQ(roman_to_number(c.text, &count), c.value) << c.text;
        EXPECT_EQ(count, c.taken) << c.text;
    }
    EXPECT_EQ(roman_to_number("XIV", nullptr), 14);
}

TEST(Arith, Table) {
    EXPECT_EQ(gcd64(12, 18), 6u);
    EXPECT_EQ(gcd64(7, 0), 7u);
    EXPECT_EQ(gcd64(0, 9), 9u);
    EXPECT_EQ(gcd64(1ULL << 40, 3ULL << 20), 1ULL << 20);
    EXPECT_EQ(round_up(512, 1), 512u);
    EXPECT_EQ(round_up(512, 1024), 1024u);
    EXPECT_EQ(round_up(512, 0), 0u);
    EXPECT_EQ(round_up(0, 33), 33u);
    for (uint32_t v : {1u, 2u, 4096u, 0x80000000u}) EXPECT_EQ(is_power_of_two(v), 1) << v;
    for (uint32_t v : {0u, 3u, 6u, 0xFFFFFFFFu}) EXPECT_EQ(is_power_of_two(v), 0) << v;
    EXPECT_EQ(popcount32(0), 0);
    EXPECT_EQ(popcount32(0xF0F00001u), 9);
    EXPECT_EQ(bit_reverse32(1), 0x80000000u);
    EXPECT_EQ(bit_reverse32(0x12345678u), 0x1E6A2C48u);
    EXPECT_EQ(bit_reverse8(0x01), 0x80);
    EXPECT_EQ(bit_reverse8(0xB4), 0x2D);
}

TEST(RandomRange, StaysInRangeAndReachesEveryValue) {
    srandom(1);
    EXPECT_EQ(random_range32(5, 5), 5);
    EXPECT_EQ(random_range32(9, 3), 9);
    EXPECT_EQ(random_range64(-4, -4), -4);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int v = random_range32(-3, 4);
        ASSERT_GE(v, -3);
        ASSERT_LT(v, 4);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    for (int i = 0; i < 2000; ++i) {
        int32_t v = random_range32(INT32_MIN, INT32_MAX);
        ASSERT_LT(v, INT32_MAX);
        int64_t w = random_range64(-(int64_t(1) << 62), int64_t(1) << 62);
        ASSERT_GE(w, -(int64_t(1) << 62));
        ASSERT_LT(w, int64_t(1) << 62);
        int64_t x = random_range64(1000, 1001);
        ASSERT_EQ(x, 1000);
    }
    // Wide ranges use the upper bits too.
    bool high = false;
    for (int i = 0; i < 200 && !high; ++i) high = random_range64(0, INT64_MAX) > (int64_t(1) << 61);
    EXPECT_TRUE(high);
}

}  // namespace
