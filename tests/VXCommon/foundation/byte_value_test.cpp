#include "VXCommon/foundation/vx_byte_value.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

TEST(VXByteValue, SizeTexts) {
    QLocale::setDefault(QLocale::c());
    VXByteValue v;
    struct Case {
        uint64_t bytes;
        bool base2;
        const char *text;
    } cases[] = {
        {1, false, "1 byte"},       {0, false, "0 bytes"},       {1000, false, "1 KB"},
        {1024, true, "1 KiB"},      {1536, true, "1.5 KiB"},     {999, false, "999 bytes"},
        {999600, false, "1 MB"},    {1234567, false, "1.23 MB"}, {1000000000000, false, "1 TB"},
        {1048576, true, "1 MiB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.base2 ? v.humanReadableStringBase2WithBytes(c.bytes)
                          : v.humanReadableStringBase10WithBytes(c.bytes),
                  c.text)
            << c.bytes;
    EXPECT_EQ(v.SIBinaryHumanReadableStringFromByteCount(1536), "1.5 KB");
    v.setMaxFractionDigits(0);
    EXPECT_EQ(v.humanReadableStringBase10WithBytes(1500000), "2 MB");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(VXByteNumber::alternateHumanReadableStringFromByteCount(1536), "1,5 KiB");
    QLocale::setDefault(QLocale::c());
}

TEST(VXByteValue, ScaledValues) {
    EXPECT_DOUBLE_EQ(VXByteNumber::humanValue(999999), 1.0);
    EXPECT_EQ(VXByteNumber::humanReadableLabel(999999), "MB");
    EXPECT_DOUBLE_EQ(VXByteNumber::humanValueScale(999999), 2);
    EXPECT_DOUBLE_EQ(VXByteNumber::humanValue(1500), 1.5);
    EXPECT_DOUBLE_EQ(VXByteNumber::alternateHumanValue(1536), 1.5);
    EXPECT_EQ(VXByteNumber::alternateHumanReadableLabel(1536), "KiB");
    EXPECT_DOUBLE_EQ(VXByteNumber::humanValueUsingScale(2000000, 2), 2.0);
    EXPECT_DOUBLE_EQ(VXByteNumber::humanValueUsingScale(1500, 0.5), 1.5);  // below 1: humanValue
}

TEST(VXByteValue, ReadingSizeTexts) {
    QLocale::setDefault(QLocale::c());
    struct Case {
        const char *text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"2 GB", true, 2000000000},
        {"2 GIB", true, 2147483648},
        {"2 gib", true, 2147483648},
        {"1.5 kib", true, 1536},
        {"512", true, 512},
        {"  7 k ", true, 7000},
        {"1.5", false, 0},    // a plain number must be whole
        {"-1 KB", false, 0},  // negative
        {"2 KBX", false, 0},  // trailing text
        {"2 KK", false, 0},   // two unit letters
        {"2 B", false, 0},    // a byte suffix without a unit
        {"18446744073709551616", false, 0},
        {"16 EIB", false, 0},  // 2^64
        {"15 EIB", true, 15ull << 60},
        {"", false, 0},
        {"KB", false, 0},
    };
    for (const Case &c : cases) {
        uint64_t v = 99;
        EXPECT_EQ(VXByteValue::getByteValueFromString(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(VXFormatters, IntegerHexCapitalsAndSizes) {
    VXIntegerFormatter integer;
    integer.setMinimum(1);
    integer.setMaximum(500);
    struct Case {
        const char *text;
        QValidator::State state;
    } integers[] = {{"12", QValidator::Acceptable},
                    {"", QValidator::Invalid},  // an emptied field is 0, below the minimum
                    {"501", QValidator::Invalid},
                    {"1a", QValidator::Invalid},
                    {"0", QValidator::Invalid}};
    for (const Case &c : integers) {
        QString s = c.text;
        int pos = 0;
        EXPECT_EQ(integer.validate(s, pos), c.state) << c.text;
    }
    EXPECT_EQ(integer.errorDescription(), "Input is not a valid integer");

    KVHexFormatter hex;
    QString s = "00FFab";
    int pos = 0;
    EXPECT_EQ(hex.validate(s, pos), QValidator::Acceptable);
    s = "0x10";
    EXPECT_EQ(hex.validate(s, pos), QValidator::Invalid);
    s = "";
    EXPECT_EQ(hex.validate(s, pos), QValidator::Acceptable);
    EXPECT_EQ(longLongValueFromHex("ff"), 255);
    EXPECT_EQ(longLongValueFromHex("zz"), 0);

    VXUppercaseStringFormatter upper;
    s = "abC";
    EXPECT_EQ(upper.validate(s, pos), QValidator::Acceptable);
    EXPECT_EQ(s, "ABC");

    int64_t value = 0;
    EXPECT_TRUE(VXSizeFormatter::valueForString("1.5 GB", &value));
    EXPECT_EQ(value, 1500000000);
    EXPECT_EQ(VXSizeFormatter::stringForValue(1500000000), "1.5 GB");
    EXPECT_FALSE(VXSizeFormatter::valueForString("lots", &value));
}

}  // namespace
