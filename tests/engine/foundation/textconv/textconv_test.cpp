#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/textconv/idlist.h"
#include "engine/foundation/textconv/texttok.h"
#include "engine/foundation/textconv/utf16.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Utf16, BothOrdersMarksAndSurrogates) {
    struct Case {
        const char *what;
        Bytes bytes;
        int big_endian;
        std::string utf8;
    };
    const Case cases[] = {
        {"mark wins over the flag", {0xFF, 0xFE, 0x41, 0x00}, 1, "A"},
        {"big-endian mark", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9}, 0, "A\xC3\xA9"},
        {"no mark, little-endian", {0x41, 0x00, 0xAC, 0x20}, 0, "A\xE2\x82\xAC"},
        {"no mark, big-endian", {0x00, 0x41, 0x20, 0xAC}, 1, "A\xE2\x82\xAC"},
        {"pair little-endian", {0x3D, 0xD8, 0x00, 0xDE}, 0, "\xF0\x9F\x98\x80"},
        {"pair big-endian", {0xD8, 0x3D, 0xDE, 0x00}, 1, "\xF0\x9F\x98\x80"},
        {"high surrogate last", {0x41, 0x00, 0x3D, 0xD8}, 0, "A\xED\xA0\xBD"},
        {"lone low surrogate",
         {0x00, 0xDE, 0x42, 0x00},
         0,
         "\xED\xB8\x80"
         "B"},
        {"high then non-low",
         {0x3D, 0xD8, 0x41, 0x00},
         0,
         "\xED\xA0\xBD"
         "A"},
        {"two-byte form", {0xFF, 0x07}, 0, "\xDF\xBF"},
        {"mark only", {0xFE, 0xFF}, 0, ""},
        {"nothing", {}, 0, ""},
    };
    for (const Case &c : cases) {
        const int32_t units = int32_t(c.bytes.size() / 2);
        char out[32];
        EXPECT_EQ(utf16_to_utf8(c.bytes.data(), units, out, sizeof out, c.big_endian), 0) << c.what;
        EXPECT_EQ(std::string(out), c.utf8) << c.what;

        MemBuf *mb = membuf_alloc(0, 0);
        membuf_append(mb, "old", 3);
        EXPECT_EQ(utf16_to_membuf(c.bytes.data(), units, mb, c.big_endian), 0) << c.what;
        EXPECT_EQ(std::string(mb->data ? mb->data : "", size_t(mb->count)), c.utf8) << c.what;
        membuf_destroy(&mb);
    }
}

TEST(Utf16, DestinationTooSmall) {
    const Bytes euro = {0xAC, 0x20};  // needs 3 bytes and the NUL
    char out[4] = "xyz";
    EXPECT_EQ(utf16_to_utf8(euro.data(), 1, out, 3, 0), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(utf16_to_utf8(euro.data(), 1, out, 4, 0), 0);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    const Bytes ab_euro = {0x41, 0, 0x42, 0, 0xAC, 0x20};
    EXPECT_EQ(utf16_to_utf8(ab_euro.data(), 3, out, 4, 0), -1);
    EXPECT_STREQ(out, "AB");  // what fit
    EXPECT_EQ(utf16_to_utf8(ab_euro.data(), 3, out, 0, 0), -1);
}

// A name from a medium that holds a NUL keeps what follows it (its
// extension); plain text still ends there.
TEST(Utf16, NulInsideANameIsReplaced) {
    const std::vector<uint8_t> name = {0, 'a', 0, 0, 0, 'b', 0, '.', 0, 'j', 0, 'p', 0, 'g'};
    char out[32];
    ASSERT_EQ(utf16_name_to_utf8(name.data(), 7, out, sizeof out, 1), 0);
    EXPECT_STREQ(out, "a_b.jpg");
    ASSERT_EQ(utf16_to_utf8(name.data(), 7, out, sizeof out, 1), 0);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(utf16_name_to_utf8(name.data(), 7, out, 4, 1), -1);
    EXPECT_STREQ(out, "a_b");
}

TEST(Utf16, ByteOrderMarkAppended) {
    MemBuf *mb = membuf_alloc(0, 0);
    membuf_append(mb, "x", 1);
    ASSERT_EQ(membuf_add_utf8_bom(mb), 0);
    EXPECT_EQ(std::string(mb->data, size_t(mb->count)), "x\xEF\xBB\xBF");
    membuf_destroy(&mb);
}

TEST(Charset, LegacyEncodingsToUtf8) {
    struct Case {
        uint32_t encoding;
        Bytes bytes;
        int result;
        std::string utf8;
    };
    const Case cases[] = {
        {TEXT_ENCODING_MAC_ROMAN, {0xA5}, 0, "\xE2\x80\xA2"},          // bullet
        {TEXT_ENCODING_MAC_ROMAN, {'M', 0x8A, 'r'}, 0, "M\xC3\xA4r"},  // a umlaut
        {TEXT_ENCODING_WINDOWS_LATIN1,
         {0x80, 'x'},
         0,
         "\xE2\x82\xAC"
         "x"},
        {TEXT_ENCODING_WINDOWS_LATIN1, {0xE9}, 0, "\xC3\xA9"},
        // The five bytes the code page leaves undefined keep their C1 code
        // points: a name holding one still converts.
        {TEXT_ENCODING_WINDOWS_LATIN1, {'M', 0x81, 'l'}, 0, "M\xC2\x81l"},
        {TEXT_ENCODING_WINDOWS_LATIN1, {0x8D, 0x8F, 0x90, 0x9D}, 0, "\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {TEXT_ENCODING_WINDOWS_LATIN1, {0x9F, 0xFF}, 0, "\xC5\xB8\xC3\xBF"},
        {TEXT_ENCODING_ISO_LATIN1, {0x80}, 0, "\xC2\x80"},
        {TEXT_ENCODING_DOS_LATIN1, {0x8E, 'R'}, 0, "\xC3\x84R"},  // A umlaut, code page 850
        {TEXT_ENCODING_DOS_LATIN1, {0xE5}, 0, "\xC3\x95"},       // O tilde
        {TEXT_ENCODING_MAC_JAPANESE, {0x82, 0xA0}, 0, "\xE3\x81\x82"},
        {TEXT_ENCODING_MAC_JAPANESE, {0x82}, -1, ""},  // cut character
        {TEXT_ENCODING_UTF8, {0xC3, 0xA9}, 0, "\xC3\xA9"},
        {TEXT_ENCODING_UTF8, {0xC3}, -1, ""},
        {0x7777, {'a'}, -1, ""},
        {TEXT_ENCODING_MAC_ROMAN, {}, 0, ""},
    };
    for (const Case &c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(cfstr_bytes_to_utf8(c.bytes.data(), c.bytes.size(), c.encoding, out, sizeof out),
                  c.result)
            << c.encoding;
        EXPECT_EQ(std::string(out), c.utf8) << c.encoding;
    }
    char out[4] = "zz";
    EXPECT_EQ(macroman_to_utf8("\xA5\xA5", 2, out, sizeof out), -1);  // 6 bytes do not fit
    EXPECT_STREQ(out, "");
    EXPECT_EQ(macroman_to_utf8("\xA5", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "\xE2\x80\xA2");
    EXPECT_EQ(latin1_to_utf8("\x80", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
}

// Every defined byte of the code page converts as the system's converter
// has it.
TEST(Charset, WindowsLatin1AgreesWithTheSystemConverter) {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP1252 converter";
    for (int b = 1; b < 256; b++) {
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        char in = char(b), ref[8] = {}, ours[8] = "junk";
        char *ip = &in, *op = ref;
        size_t il = 1, ol = sizeof ref - 1;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
        ASSERT_EQ(latin1_to_utf8(&in, 1, ours, sizeof ours), 0) << b;
        EXPECT_STREQ(ours, ref) << b;
    }
    iconv_close(cd);
}

std::vector<std::string> tokens(MemBuf *mb) {
    std::vector<std::string> out;
    auto *t = reinterpret_cast<const MembufToken *>(mb->data);
    for (int i = 0; i < mb->count; ++i)
        out.push_back(t[i].kind == 0 || t[i].kind == '"'
                          ? std::string(1, char(t[i].kind ? t[i].kind : 'w')) + t[i].text
                          : std::string(1, char(t[i].kind)));
    return out;
}

TEST(TextTokenize, LocalisationAndTableForms) {
    MemBuf *mb = membuf_alloc(0, 0);
    const char *strings =
        "\"Open\" = \"\xC3\x96"
        "ffnen\"; // note\n/* block\n */ \"A \\\"b\\\"\"=\"c\";";
    ASSERT_EQ(text_tokenize(strings, "=;", " \t\n", "//", "/*", "*/", mb, 0), 8);
    EXPECT_EQ(tokens(mb), (std::vector<std::string>{"\"Open", "=",
                                                    "\"\xC3\x96"
                                                    "ffnen",
                                                    ";", "\"A \"b\"", "=", "\"c", ";"}));

    ASSERT_EQ(text_tokenize("name=a\\,b", "=", " \t", "", "", "", mb, 1), 3);
    EXPECT_EQ(tokens(mb), (std::vector<std::string>{"wname", "=", "wa\\,b"}));
    ASSERT_EQ(text_tokenize("name=a\\,b", "=", " \t", "", "", "", mb, 0), 3);
    EXPECT_EQ(tokens(mb), (std::vector<std::string>{"wname", "=", "wa,b"}));
    membuf_destroy(&mb);
}

TEST(IdList, NamesGetSequentialNumbers) {
    idlist_clear();
    IdEntry *a = idlist_get_or_add("hfs");
    IdEntry *b = idlist_get_or_add("ntfs");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->number, 0);
    EXPECT_EQ(b->number, 1);
    EXPECT_EQ(idlist_get_or_add("hfs"), a);
    EXPECT_EQ(idlist_find("ntfs"), b);
    EXPECT_EQ(idlist_find("fat"), nullptr);
    EXPECT_EQ(idlist_find_id(1), b);
    EXPECT_EQ(idlist_find_id(2), nullptr);
    EXPECT_EQ(a->next, b);  // appended at the end

    IdEntry *l = idlist_get_or_add("a-very-long-module-name");
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->name, "a-very-long-mod");
    EXPECT_EQ(idlist_get_or_add("a-very-long-module-name"), l);  // found again, not added twice
    EXPECT_EQ(l->number, 2);

    idlist_clear();
    EXPECT_EQ(idlist_find("hfs"), nullptr);
    EXPECT_EQ(idlist_get_or_add("fat")->number, 0);
    idlist_clear();
}

}  // namespace
