#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/misc/byteorder.h"
#include "engine/foundation/misc/fourcc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(FourCC, TextAndBack) {
    const uint32_t code = fourcc_from_text("TEXT");
    EXPECT_EQ(code, 0x54455854u);
    char buf[5];
    EXPECT_STREQ(fourcc_to_text(code, buf), "TEXT");
    EXPECT_STREQ(fourcc_to_text_trim(fourcc_from_text("ab  "), buf), "ab");
    EXPECT_STREQ(fourcc_text_trim(fourcc_from_text("ttf ")), "ttf");
    EXPECT_STREQ(fourcc_text_trim(fourcc_from_text("    ")), "");
    EXPECT_EQ(fourcc_from_text("\xE1\xE2\xE3\xE4"), 0x61626364u);  // 7-bit characters
    EXPECT_STREQ(fourcc_text(0xE1E2E3E4u), "abcd");
    EXPECT_EQ(fourcc_from_text("ab"), 0x61620000u);  // a short text stops at its NUL

    const char *texts[4];
    const char *names[4] = {"8BIM", "JPEG", "PDF ", "MooV"};
    for (int i = 0; i < 4; ++i) texts[i] = fourcc_text(fourcc_from_text(names[i]));
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(texts[i], names[i]);

    EXPECT_EQ(fourcc_compare("abcd", "abcd"), 0);
    EXPECT_EQ(fourcc_compare("abcd", "abce"), -1);
    EXPECT_EQ(fourcc_compare("zbcd", "abcd"), 25);
}

TEST(ByteOrder, BothOrdersAndBitStrings) {
    const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF0};
    EXPECT_EQ(get_u16_be(b), 0x0102u);
    EXPECT_EQ(get_u24_be(b), 0x010203u);
    EXPECT_EQ(get_u32_be(b + 1), 0x02030405u);  // unaligned
    EXPECT_EQ(get_u64_be(b), 0x0102030405060708ull);
    EXPECT_EQ(get_u16_le(b), 0x0201u);
    EXPECT_EQ(get_u24_le(b), 0x030201u);
    EXPECT_EQ(get_u32_le(b + 1), 0x05040302u);
    EXPECT_EQ(get_u64_le(b + 1), 0xF008070605040302ull);
    EXPECT_EQ(get_u16_order(b, 1), 0x0102u);
    EXPECT_EQ(get_u16_order(b, 0), 0x0201u);
    EXPECT_EQ(get_u32_order(b, 1), 0x01020304u);
    EXPECT_EQ(get_u32_order(b, 0), 0x04030201u);

    struct Case {
        uint64_t offset;
        int count;
        uint32_t value;
    };
    const Case cases[] = {{0, 8, 0x01},        {7, 1, 1},        {6, 1, 0},    {4, 8, 0x10},
                          {0, 16, 0x0102},     {12, 12, 0x203},  {64, 4, 0xF}, {68, 4, 0},
                          {1, 31, 0x01020304}, {39, 17, 0x10607}};
    for (const Case &c : cases)
        EXPECT_EQ(get_bits_be(b, c.offset, c.count), c.value) << c.offset << "+" << c.count;
}

TEST(StrUtil, PrefixesSuffixesAndSearch) {
    EXPECT_EQ(str_begins_with("iNode123", "iNode"), 1);
    EXPECT_EQ(str_begins_with("iNo", "iNode"), 0);
    EXPECT_EQ(str_begins_with("x", ""), 1);
    EXPECT_STREQ(str_skip_prefix("dir_42", "dir_"), "42");
    EXPECT_EQ(str_skip_prefix("dir", "dir_"), nullptr);
    EXPECT_STREQ(path_skip_folder("/a/b/c", "/a/b"), "c");
    EXPECT_EQ(path_skip_folder("/a/bc", "/a/b"), nullptr);
    EXPECT_EQ(path_skip_folder(nullptr, "/a"), nullptr);
    EXPECT_EQ(str_ends_with_nocase("photo.JPG", ".jpg"), 1);
    EXPECT_EQ(str_ends_with_nocase("jpg", ".jpg"), 0);
    EXPECT_EQ(str_ends_with_nocase(nullptr, ".jpg"), 0);
    EXPECT_EQ(mem_ends_with("abc.gz junk", 6, ".gz"), 1);
    EXPECT_EQ(mem_ends_with("abc.GZ", 6, ".gz"), 0);

    const char data[] = "xx\0yyNeedle zz";
    const size_t n = sizeof data - 1;
    EXPECT_EQ(mem_find_str(data, n, "Needle"), data + 5);  // past an embedded NUL
    EXPECT_EQ(mem_find_str(data, 8, "Needle"), nullptr);   // only within length
    EXPECT_EQ(mem_find_str(data, n, ""), data);
    EXPECT_EQ(mem_find_str_nocase(data, n, "nEEDLE"), data + 5);
    EXPECT_EQ(mem_find_str_nocase(data, 10, "nEEDLE"), nullptr);
    EXPECT_EQ(mem_find_str_nocase(data, n, ""), data);
    EXPECT_EQ(mem_is_ascii("plain", 5), 1);
    EXPECT_EQ(mem_is_ascii("caf\xC3\xA9", 5), 0);
    EXPECT_EQ(mem_is_ascii("caf\xC3\xA9", 3), 1);
}

TEST(StrUtil, CopiesAndHash) {
    char buf[6];
    EXPECT_EQ(str_ncopy(buf, "abcdefgh", sizeof buf), 6);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(str_ncopy(buf, "ab", sizeof buf), 3);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'Q';
    EXPECT_EQ(str_ncopy(buf, "ab", 0), 0);
    EXPECT_EQ(buf[0], 'Q');
    copy_bytes_cstr(buf, sizeof buf, "0123456789", 3);
    EXPECT_STREQ(buf, "012");
    copy_bytes_cstr(buf, sizeof buf, "0123456789", 10);
    EXPECT_STREQ(buf, "01234");

    EXPECT_EQ(str_hash131(""), 0u);
    EXPECT_EQ(str_hash131("ab"), 97u * 131 + 98);
    EXPECT_EQ(str_hash131("\xFF"), 0xFFFFFFFFu);  // bytes count as signed characters
}

TEST(StrUtil, CaseTrimAndEscapes) {
    char up[] = "Name.jpg\xC3\xA9";
    str_upper_ascii(up);
    EXPECT_STREQ(up, "NAME.JPG\xC3\xA9");
    str_lower_ascii(up);
    EXPECT_STREQ(up, "name.jpg\xC3\xA9");

    struct Case {
        const char *in, *r, *l, *both;
    };
    const Case cases[] = {
        {" \tab c\r\n", " \tab c", "ab c\r\n", "ab c"},
        {"abc", "abc", "abc", "abc"},
        {" \t\r\n", "", " \t\r\n", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        std::string r = c.in, l = c.in, both = c.in;
        str_rtrim(r.data());
        str_ltrim(l.data());
        str_trim(both.data());
        EXPECT_STREQ(r.c_str(), c.r);
        EXPECT_STREQ(l.c_str(), c.l);
        EXPECT_STREQ(both.c_str(), c.both);
    }
    char t[] = "ab  \n";
    char *end = str_rtrim_end(t);
    EXPECT_EQ(end, t + 2);
    EXPECT_EQ(*end, 0);

    EXPECT_STREQ(str_unescape("a\\tb\\n\\r\\e\\\\\\q"), "a\tb\n\r\x1b\\q");
    EXPECT_STREQ(str_unescape("trailing\\"), "trailing\\");
    std::string longtext(2000, 'x');
    EXPECT_EQ(strlen(str_unescape(longtext.c_str())), 1023u);
}

TEST(StrUtil, Replace) {
    struct Case {
        const char *pattern, *repl, *text;
        int size, count, result;
        const char *out;
    };
    const Case cases[] = {
        {"o", "0", "foo boo", 32, 0, 4, "f00 b00"}, {"o", "0", "foo boo", 32, 2, 2, "f00 boo"},
        {"%N", "name", "[%N]", 32, 0, 1, "[name]"}, {"x", "yy", "axbx", 6, 0, -1, "ayyby"},
        {"x", "yy", "axbx", 7, 0, 2, "ayybyy"},     {"zz", "q", "abc", 4, 0, 0, "abc"},
        {"", "q", "abc", 8, 0, 0, "abc"},           {"abc", "", "abcabc", 8, 0, 2, ""},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_EQ(str_replace(c.pattern, c.repl, c.text, buf, c.size, c.count), c.result) << c.text;
        EXPECT_STREQ(buf, c.out) << c.text;
    }

    char in[12] = "a-b-c";
    EXPECT_EQ(str_replace_in_place("-", "--", in, sizeof in, 0), 2);
    EXPECT_STREQ(in, "a--b--c");
    EXPECT_EQ(str_replace_in_place("-", "----", in, sizeof in, 0), -1);
    EXPECT_STREQ(in, "a--b--c");  // unchanged when it did not fit
    EXPECT_EQ(str_replace_first_in_place("--", "+", in, sizeof in), 1);
    EXPECT_STREQ(in, "a+b--c");
    EXPECT_EQ(str_replace_first_in_place("#", "+", in, sizeof in), 0);
    EXPECT_EQ(str_replace_in_place("a", "b", in, 0, 0), 0);
}

TEST(StrUtil, SlashesPrintfAndList) {
    char name[] = "a/b/c";
    name_replace_slashes(name);
    EXPECT_STREQ(name, "a/b/c");
    set_slash_replacement(':');
    name_replace_slashes(name);
    EXPECT_STREQ(name, "a:b:c");
    set_slash_replacement(0);

    char *s = str_printf_alloc("%s-%03d", "scan", 7);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "scan-007");
    free(s);

    int x = 0;
    void **list = single_item_list(&x);
    EXPECT_EQ(list[0], &x);
}

}  // namespace
