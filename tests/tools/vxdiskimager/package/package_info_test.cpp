// "info.xml": the text makefile writes, byte for byte, and the loose reading
// of texts other writers made.
#include "tools/vxdiskimager/package/package_info.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using VX::PackageInfo;

// Holds the package description to its contract in both directions: print must give one fixed
// text, and parse must pull the size, digest and flag out of texts that stray from it. Printing is
// compared as one string, so indentation and line ends count, while parsing is compared field by
// field. Missing or malformed structure leaves a field at its default, but a size text that does
// not start as an unsigned number, or is too large, must throw. The tests share no state and can
// run in any order.
TEST(PackageInfo, PrintedTextIsGolden) {
    PackageInfo info;
    info.size = 1000;
    info.md5 = "9654290a889a848f44f4e8171552a937";
    EXPECT_EQ(info.print(),
              "<info>\n"
              "    <img>\n"
              "        <uncompressed_size>1000</uncompressed_size>\n"
              "        <uncompressed_md5>9654290a889a848f44f4e8171552a937</uncompressed_md5>\n"
              "    </img>\n"
              "</info>\n");
    // The same object is printed again with the digest unchanged. The size is now 2^64 - 1, the
    // largest uint64_t, which a signed or narrower conversion would print wrongly. The flag adds a
    // line after the img element; while it is false, no line appears at all.
    info.configure = true;
    info.size = 18446744073709551615ull;
    EXPECT_EQ(info.print(),
              "<info>\n"
              "    <img>\n"
              "        <uncompressed_size>18446744073709551615</uncompressed_size>\n"
              "        <uncompressed_md5>9654290a889a848f44f4e8171552a937</uncompressed_md5>\n"
              "    </img>\n"
              "    <configskwf>true</configskwf>\n"
              "</info>\n");
}

TEST(PackageInfo, ReadsLoosely) {
    struct Case {
        const char *name;
        std::string text;
        uint64_t size;
        std::string md5;
        bool configure;
    };
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // A field that the text does not supply is expected as 0, an empty string or false, even when
    // the text is no document at all.
    const std::vector<Case> cases = {
        {"printed form",
         "<info><img><uncompressed_size>512</uncompressed_size><uncompressed_md5>" + md5 +
             "</uncompressed_md5></img><configskwf>true</configskwf></info>",
         512, md5, true},
        {"root of another name",
         "<package><img><uncompressed_size>7</uncompressed_size></img></package>", 7, "", false},
        {"declaration and comment before the root",
         "<?xml version=\"1.0\"?><!-- x "
         "--><i><img><uncompressed_size>9</uncompressed_size></img></i>",
         9, "", false},
        {"no img", "<info><configskwf>true</configskwf></info>", 0, "", true},
        {"configuration only exactly true", "<info><configskwf>True</configskwf></info>", 0, "",
         false},
        {"configuration with blanks", "<info><configskwf> true</configskwf></info>", 0, "", false},
        {"element child is no text",
         "<info><img><uncompressed_size><b>5</b></uncompressed_size></img></info>", 0, "", false},
        {"leading digits count",
         "<info><img><uncompressed_size>12abc</uncompressed_size></img></info>", 12, "", false},
        {"not a document", "<info><img>", 0, "", false},
        {"empty", "", 0, "", false},
        {"upper-case digest kept as written",
         "<info><img><uncompressed_md5>ABCDEF</uncompressed_md5></img></info>", 0, "ABCDEF", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PackageInfo info = PackageInfo::parse(c.text.data(), c.text.size());
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(info.md5, c.md5);
        EXPECT_EQ(info.configure, c.configure);
    }
}

TEST(PackageInfo, SizeThatIsNoNumberThrows) {
    // A minus sign needs its own refusal: std::stoull, for one, accepts "-5" and wraps it to
    // 18446744073709551611.
    for (const std::string text :
         {"<info><img><uncompressed_size>abc</uncompressed_size></img></info>",
          "<info><img><uncompressed_size>-5</uncompressed_size></img></info>"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(PackageInfo::parse(text.data(), text.size()), std::invalid_argument);
    }
    // This is 2^64, one more than the largest size printed above, so the digits are valid but the
    // value does not fit. That is told apart from text that is no number by the exception type.
    const std::string huge =
        "<info><img><uncompressed_size>18446744073709551616</uncompressed_size></img></info>";
    EXPECT_THROW(PackageInfo::parse(huge.data(), huge.size()), std::out_of_range);
}

}  // namespace
